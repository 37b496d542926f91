// SmtpClient::SetTls with settings, apart from the rest of the client: only a program that calls it links
// OpenSSL through it, so that a program which makes its contexts otherwise (the command-line program
// loads its TLS library on first use) does not carry the library for a plain session.
#include <memory>
#include <utility>

#include "postrix/openssl/engine.h"
#include "postrix/smtp/client.h"

namespace postrix {

void SmtpClient::SetTls(TlsMode mode, TlsSettings settings) {
    if (mode == TlsMode::Off) {
        SetTls(mode, std::shared_ptr<const TlsContext>());
        return;
    }
    TlsSettingsProblem problem;
    std::shared_ptr<const TlsContext> context = OpenSslEngine().MakeContext(settings, problem);
    if (context == nullptr) context = std::make_shared<const UnusableTlsContext>(std::move(problem.text));
    SetTls(mode, std::move(context));
}

}  // namespace postrix
