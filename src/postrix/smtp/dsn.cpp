/*
 * Reads the DSN settings a person writes (NOTIFY and RET values) and turns a DsnRequest into the
 * parameter text appended to MAIL and RCPT. Parsing and the two parameter builders share no state.
 * Both builders return an empty string unless the request asks for something, and they leave xtext
 * encoding to the codec functions.
 */
#include "postrix/smtp/dsn.h"

#include <utility>

#include "postrix/codec/xtext.h"
#include "postrix/mail/idna.h"
#include "postrix/text/asciitext.h"

namespace postrix {

std::optional<DsnNotify> ParseDsnNotify(std::string_view text, std::string& problem) {
    DsnNotify notify;
    bool never = false;
    bool any = false;
    // The bound is start <= size, so the empty text or a text ending in a comma yields one last
    // empty word, which is refused: both "" and "success," fail with "an empty word".
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = TrimBlanks(text.substr(start, end - start));
        // This steps past the comma. After the last word, start becomes size + 1, which ends the
        // loop.
        start = end + 1;
        // Each known word points at a flag of its own, with "never" pointing at a local one, so
        // the duplicate check below treats all four words alike.
        bool* flag = EqualsIgnoringCase(word, "success")   ? &notify.success
                     : EqualsIgnoringCase(word, "failure") ? &notify.failure
                     : EqualsIgnoringCase(word, "delay")   ? &notify.delay
                     : EqualsIgnoringCase(word, "never")   ? &never
                                                           : nullptr;
        if (flag == nullptr) {
            problem = word.empty() ? "an empty word" : "unknown word \"" + std::string(word) + "\"";
            return std::nullopt;
        }
        // For example, "failure, FAILURE" fails here on its second word, since words are matched
        // without regard to letter case.
        if (*flag) {
            problem = "\"" + std::string(word) + "\" given twice";
            return std::nullopt;
        }
        *flag = true;
        any = true;
    }
    // RFC 3461 section 4.1: NEVER says no notification at all, and so goes with no other word.
    if (never && (notify.success || notify.failure || notify.delay)) {
        problem = "\"never\" goes alone";
        return std::nullopt;
    }
    if (!any) {
        problem = "nothing given";
        return std::nullopt;
    }
    return notify;
}

std::optional<DsnReturn> ParseDsnReturn(std::string_view text) {
    if (EqualsIgnoringCase(text, "full")) return DsnReturn::Full;
    if (EqualsIgnoringCase(text, "hdrs")) return DsnReturn::Headers;
    return std::nullopt;
}

std::string EnvelopeIdOf(std::string_view messageId) {
    std::string_view id = TrimBlanks(messageId);
    // Only a matching pair at both ends is removed, so "<a@b" stays whole. The 100-character limit
    // is measured after the brackets are gone.
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    if (id.size() > 100) return {};
    return std::string(id);
}

std::string DsnMailParameters(const DsnRequest& request, std::string_view envelopeId) {
    if (!request.Requested()) return {};
    std::string parameters;
    if (request.ret) parameters += *request.ret == DsnReturn::Full ? " RET=FULL" : " RET=HDRS";
    if (!envelopeId.empty()) parameters += " ENVID=" + EncodeXtext(envelopeId);
    return parameters;
}

std::string DsnRcptParameters(const DsnRequest& request, std::string_view address) {
    if (!request.Requested()) return {};
    std::string parameters;
    if (request.notify) {
        const DsnNotify& notify = *request.notify;
        std::string words;
        // The fixed list puts the words in the order SUCCESS, FAILURE, DELAY, whatever order they
        // were written in. For example, {delay, failure} gives " NOTIFY=FAILURE,DELAY", and no
        // flag set gives NEVER.
        for (const auto& [asked, word] : {std::pair{notify.success, "SUCCESS"}, std::pair{notify.failure, "FAILURE"},
                                          std::pair{notify.delay, "DELAY"}}) {
            if (!asked) continue;
            if (!words.empty()) words += ',';
            words += word;
        }
        parameters += " NOTIFY=" + (words.empty() ? std::string("NEVER") : words);
    }
    // RFC 3461 section 4.2 keeps the address as the sender gave it, whatever a server makes of it later;
    // RFC 6533 gives an internationalised one an address type of its own.
    parameters += HoldsNonAscii(address) ? " ORCPT=utf-8;" + EncodeUtf8AddrXtext(address)
                                         : " ORCPT=rfc822;" + EncodeXtext(address);
    return parameters;
}

}  // namespace postrix
