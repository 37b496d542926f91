// The SMTP client against a hostile server: the scripted transport plays the fuzzer's bytes as the
// server's replies, cut into pieces of a chosen size, and can fail any one operation. The client must not
// crash or hang, and may report a message sent only when every step really got its positive reply and no
// operation of the message failed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "postrix/mail/mailmessage.h"
#include "postrix/smtp/client.h"
#include "support/scriptedtransport.h"

namespace {

// The complete replies of a byte stream, as RFC 5321 section 4.2 frames them: lines end in LF (a CR before
// it is part of the line end), and a line whose fourth character is "-" is followed by more of the reply.
// A reply is known by its first line's first three characters.
std::vector<std::string> ReplyCodes(std::string_view stream) {
    std::vector<std::string> codes;
    bool inReply = false;
    std::string code;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = stream.find('\n', at);
        if (end == std::string_view::npos) return codes;
        std::string_view line = stream.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!inReply) code = std::string(line.substr(0, 3));
        inReply = line.size() >= 4 && line[3] == '-';
        if (!inReply) codes.push_back(code);
        at = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t piece = data[0] >= 128 ? 4096 : data[0] % 16 + 1;
    const bool allAtOnce = (data[1] & 0x80) != 0;
    postrix::testing::ScriptedFailure failure;
    if ((data[1] & 0x7F) != 0x7F) {
        failure.operation = data[1] & 0x7F;
        constexpr postrix::IoStatus kStatuses[] = {postrix::IoStatus::Failed, postrix::IoStatus::Closed,
                                                   postrix::IoStatus::TimedOut, postrix::IoStatus::Cancelled};
        failure.status = kStatuses[data[2] % 4];
    }
    // The rest: the replies, one released after each command the client writes, separated by 0xFF.
    const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    std::vector<std::string> replies;
    for (std::size_t at = 0;;) {
        const std::size_t end = rest.find('\xFF', at);
        replies.emplace_back(rest.substr(at, end == std::string_view::npos ? rest.npos : end - at));
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    std::string stream;
    for (const std::string& reply : replies) stream += reply;

    auto transport = std::make_unique<postrix::testing::ScriptedTransport>(replies, piece, allAtOnce, failure);
    auto log = transport->Log();
    postrix::SmtpClient client("mx.example", 25, std::move(transport));
    postrix::MailMessage message;
    message.sender = "alice@example.org";
    message.AppendRecipient("bob@example.org", "", postrix::RecipientKind::To);
    message.bodyText = "Hello\r\n.\r\nworld";

    bool sent = false;
    std::size_t operationsOfTheMessage = 0;
    std::string writtenByTheMessage;
    if (client.Connect()) {
        sent = client.SendMessage(&message);
        operationsOfTheMessage = log->operations.size();
        writtenByTheMessage = log->written;
        client.Disconnect();
    }
    FUZZ_CHECK(!client.IsConnected(), "still connected after Disconnect");

    // Greeting, HELO, MAIL, RCPT, DATA, end of data: what each must have been for the message to count.
    const std::vector<std::string> codes = ReplyCodes(stream);
    const bool repliesSaySent = codes.size() >= 6 && codes[0] == "220" && codes[1] == "250" && codes[2] == "250" &&
                                codes[4] == "354" && codes[5] == "250";
    const bool failedDuringTheMessage =
        log->failedAt != static_cast<std::size_t>(-1) && log->failedAt < operationsOfTheMessage;
    if (sent) {
        FUZZ_CHECK(repliesSaySent, "reported sent without a positive reply to every step");
        FUZZ_CHECK(!failedDuringTheMessage, "reported sent although an operation of it failed");
        FUZZ_CHECK(writtenByTheMessage.ends_with("\r\n.\r\n"), "reported sent without the end-of-data marker");
    }
    if (allAtOnce && failure.operation == static_cast<std::size_t>(-1) && repliesSaySent && codes[3] == "250") {
        FUZZ_CHECK(sent, "not sent although every reply was positive and nothing failed");
    }
    return 0;
}
