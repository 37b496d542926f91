// Recipient lists on arbitrary text: the lists match a plain model of the parsing rules, and an address
// holding CR or LF is refused when the message is sent, before any command of the message goes out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "postrix/mail/mailmessage.h"
#include "postrix/smtp/client.h"
#include "postrix/sys/hostname.h"
#include "support/scriptedtransport.h"

namespace {

struct ModelResult {
    std::vector<postrix::Recipient> recipients;
    bool ok = true;
};

// Tokens are separated by ";". A token with "<" is "display name<address>", whatever follows the first ">"
// dropped; one whose first ">" stands before its "<", or that has no ">", stops the list (false), keeping
// what came before. Any other token is an address. Nothing is trimmed.
ModelResult Model(std::string_view list) {
    ModelResult result;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = list.find(';', start);
        const std::string_view token = list.substr(start, end == std::string_view::npos ? list.npos : end - start);
        const std::size_t open = token.find('<');
        if (open == std::string_view::npos) {
            result.recipients.push_back({std::string(token), ""});
        } else {
            const std::size_t close = token.find('>');
            if (close == std::string_view::npos || close < open) {
                result.ok = false;
                return result;
            }
            result.recipients.push_back(
                {std::string(token.substr(open + 1, close - open - 1)), std::string(token.substr(0, open))});
        }
        if (end == std::string_view::npos) return result;
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view list(reinterpret_cast<const char*>(data), size);
    postrix::MailMessage message;
    const bool ok = message.AppendRecipientList(list, postrix::RecipientKind::To);
    const ModelResult expected = Model(list);
    FUZZ_CHECK(ok == expected.ok, "the result differs from the model");
    FUZZ_CHECK(message.toList == expected.recipients, "the recipients differ from the model");
    FUZZ_CHECK(message.ccList.empty() && message.bccList.empty(), "recipients in the wrong list");

    if (message.toList.empty()) return 0;
    bool lineBreak = false;
    for (const postrix::Recipient& recipient : message.toList) {
        lineBreak = lineBreak || recipient.address.find_first_of("\r\n") != std::string::npos;
    }
    message.sender = "sender@example.org";
    message.bodyText = "text";
    auto transport = std::make_unique<postrix::testing::ScriptedTransport>(
        std::vector<std::string>{"220 hi\r\n", "250 hello\r\n", "250 ok\r\n"}, 4096, false);
    auto log = transport->Log();
    postrix::SmtpClient client("mx.example", 25, std::move(transport));
    if (!client.Connect()) return 0;
    const std::string afterConnect = log->written;
    const bool sent = client.SendMessage(&message);
    if (lineBreak) {
        FUZZ_CHECK(!sent, "a message to an address with a line break was sent");
        // A display name with a line break beside it may be what is refused first, as an invalid header.
        const std::string error = client.GetLastErrorText();
        FUZZ_CHECK(error == "Invalid address" || error == "Invalid header", "the refusal names the address");
        FUZZ_CHECK(client.GetLastFailure() == postrix::SmtpFailure::InvalidArgument, "the refusal's kind");
        FUZZ_CHECK(log->written == afterConnect, "a command went out before the address was refused");
    }
    return 0;
}
