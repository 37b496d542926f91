// The TLS steps of SmtpClient::Connect (see the top of client.h): STARTTLS (RFC 3207) and the handshake
// with its verification, also the first thing of an implicit TLS session (RFC 8314).
#include <string>
#include <utility>

#include "postrix/smtp/client.h"
#include "postrix/text/terminaltext.h"

namespace postrix {

bool SmtpClient::StartTlsStep() {
    if (!extensions_.Has("STARTTLS")) {
        Fail(kNoStartTls, SmtpFailure::NoSecureSession, "the server's reply to EHLO does not offer STARTTLS");
        QuitKeepingFailure();
        return false;
    }
    if (!Command("STARTTLS\r\n", SmtpStep::StartTls)) {
        if (IsReplyFailure(lastError_.kind)) {
            // A 4xx refusal stays a temporary failure like any other; a 5xx one means no TLS from here.
            if (IsPermanentCode(lastError_.reply.code)) lastError_.kind = SmtpFailure::NoSecureSession;
            QuitKeepingFailure();
        }
        return false;
    }
    if (replies_.Kept() != 0) {
        // Bytes that came with the 220 were written before TLS and would be read as if they came over it
        // (RFC 3207 section 6): someone on the path is answering for the server.
        Fail(kDataAfterStartTls, SmtpFailure::NoSecureSession,
             "the server sent " + std::to_string(replies_.Kept()) +
                 " more bytes after its 220 to STARTTLS; they were not read as replies");
        return false;
    }
    if (!OpenTlsSession()) return false;
    // Nothing learnt before TLS can be trusted (RFC 3207 section 4.2): Hello starts the list afresh.
    return Hello();
}

bool SmtpClient::OpenTlsSession() {
    if (FailIfDropped()) return false;
    const UnusableTlsContext none("no TLS context was given");
    TlsResult result = Timed(facts_.timings.tls, [&] {
        return socket_->StartTls(serverName_, tlsContext_ != nullptr ? *tlsContext_ : none, timeouts_.handshake);
    });
    // The detail can carry the certificate's names, which are the server's text.
    std::string detail = TerminalLine(result.detail, 1000, " ");
    switch (result.status) {
    case TlsStatus::Ok:
        secure_ = true;
        tlsInfo_ = std::move(result.info);
        if (trace_) {
            Trace(TraceEvent::Note, "TLS " + tlsInfo_.protocol + ", cipher " + tlsInfo_.cipher);
            Trace(TraceEvent::Note, "server certificate " + tlsInfo_.subject + ", SHA-256 " + tlsInfo_.fingerprint);
        }
        return true;
    case TlsStatus::UnexpectedData:
        if (tlsMode_ == TlsMode::StartTls) {
            Fail(kDataAfterStartTls, SmtpFailure::NoSecureSession, std::move(detail));
        } else {
            Fail(kHandshakeFailed, SmtpFailure::NoSecureSession, detail + " (does the server speak TLS on this port?)");
        }
        break;
    case TlsStatus::NotVerified:
        Fail("Certificate not accepted", SmtpFailure::NoSecureSession, std::move(detail));
        break;
    case TlsStatus::TimedOut: Fail(kHandshakeFailed, SmtpFailure::Timeout, std::move(detail)); break;
    case TlsStatus::Cancelled: Fail(kHandshakeFailed, SmtpFailure::ConnectionLost, std::move(detail)); break;
    case TlsStatus::SettingsUnusable:
    case TlsStatus::HandshakeFailed:
    case TlsStatus::Closed: Fail(kHandshakeFailed, SmtpFailure::NoSecureSession, std::move(detail)); break;
    }
    // Whatever went over the connection cannot be trusted, so it is not used again, not even for QUIT.
    DropConnection({lastError_.kind, lastError_.detail});
    return false;
}

}  // namespace postrix
