// An in-memory Transport for the SMTP client: the server's side is a list of replies, handed out in pieces
// of a chosen size, and any one operation can be made to fail.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "postrix/net/transport.h"

namespace postrix::testing {

// Which call of a ScriptedTransport fails, and how.
struct ScriptedFailure {
    std::size_t operation = static_cast<std::size_t>(-1);  // index among Open/Read/Write calls; -1: none
    IoStatus status = IoStatus::Failed;                    // for Read and Write; Open maps it
};

class ScriptedTransport final : public Transport {
public:
    enum class Op { Open, Read, Write, Close, StartTls };
    using Failure = ScriptedFailure;

    // replies[0] is there from the start; replies[i] becomes readable after the i-th WriteAll, as a server
    // answers each command. With `allAtOnce` every reply is readable from the start (a server that runs
    // ahead of the client). A read returns at most `pieceSize` bytes; a read with nothing readable times out.
    ScriptedTransport(std::vector<std::string> replies, std::size_t pieceSize, bool allAtOnce = false,
                      Failure failure = {});

    OpenResult Open(std::string_view host, int port, std::chrono::milliseconds timeout) override;
    IoResult ReadSome(std::span<char> buffer, std::chrono::milliseconds timeout) override;
    IoResult WriteAll(std::string_view data, std::chrono::milliseconds timeout) override;
    // Succeeds with made-up session facts unless SetTlsResult chose otherwise, and, as a real socket does,
    // fails with UnexpectedData when released bytes are waiting unread after the client has written
    // (right after Open, replies[0] is taken as the greeting that follows an implicit TLS handshake).
    TlsResult StartTls(std::string_view serverName, const TlsContext& context,
                       std::chrono::milliseconds timeout) override;
    void SetTlsResult(TlsResult result) { tlsResult_ = std::move(result); }
    void Close() noexcept override;
    bool IsOpen() const noexcept override { return open_; }
    // As the real transport: a cancel makes every operation fail with Cancelled until ResetCancel.
    void Cancel() noexcept override { cancelled_ = true; }
    void ResetCancel() noexcept override { cancelled_ = false; }

    // What the client did; shared, so the test can read it after the client (which owns the transport) is gone.
    struct Record {
        std::string written;                                  // every byte written
        std::vector<Op> operations;                           // every call, in order
        std::size_t failedAt = static_cast<std::size_t>(-1);  // index into operations of the injected failure
        std::string tlsServerName;                            // the name StartTls was asked to verify
        std::size_t tlsAt = static_cast<std::size_t>(-1);     // bytes of `written` before TLS started
    };
    std::shared_ptr<const Record> Log() const { return log_; }

private:
    bool Broken(IoResult& result);

    std::vector<std::string> replies_;
    std::size_t pieceSize_;
    std::size_t released_;  // replies readable so far
    std::string readable_;  // released bytes not yet read
    Failure failure_;
    std::size_t counter_ = 0;  // Open/Read/Write calls so far
    bool open_ = false;
    bool broken_ = false;
    TlsResult tlsResult_{TlsStatus::Ok, {}, {"TLSv1.3", "TLS_AES_128_GCM_SHA256", "CN=mx.example", "AB:CD", {}}};
    std::atomic<bool> cancelled_{false};
    std::shared_ptr<Record> log_ = std::make_shared<Record>();
};

}  // namespace postrix::testing
