// What a run's message must pass before anything is sent: attachment names that could forge header lines or
// MIME parts, or are no UTF-8, and texts declared UTF-8 that are not. Each problem's exact text, and the
// first of several.
#include "postrix/delivery/messagecheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace postrix {
namespace {

// Tests MessageProblem, which takes run settings and the settings file's path and returns the text
// of the first problem found, or an empty string when the message may be sent. Each case starts
// from the passing baseline Plain() and changes one thing through its lambda, so a failing case
// points at the single rule it breaks. kFile names where the settings came from and appears in the
// problem texts about the subject, the sender and a message text written inline.
const std::string kFile = "/etc/postrix/run.ini";

// Baseline that must pass: non-ASCII UTF-8 in the sender, subject and an attachment name, and a
// quote, semicolon and equals sign in another name, so none of these alone counts as a problem.
RunSettings Plain() {
    RunSettings settings;
    settings.senderAddress = "Jörg Müller <me@example.com>";
    settings.subjectText = "Grüße";
    settings.messageText = "Hallo\r\nzweite Zeile\r\n";
    settings.attachments = {"/tmp/report.pdf", "/tmp/Übersicht äöü.txt", "/tmp/a\"b;c=d.txt"};
    settings.ccRecipients = {{"ops@example.org", "Ops, Team"}};
    return settings;
}

TEST(MessageProblem, EachProblemNamesWhatIsWrong) {
    const std::string notUtf8 = " is not valid UTF-8 (line ";
    const std::string advice = "), but \"charset\" is utf-8 (the default); set \"charset\" in " + kFile +
                               " to the charset it is written in, such as iso-8859-1";
    struct Case {
        const char* name;
        std::function<void(RunSettings&)> change;
        std::string problem;
    };
    const Case cases[] = {
        {"good as it is", [](RunSettings&) {}, ""},
        {"an empty text", [](RunSettings& s) { s.messageText.clear(); }, ""},
        {"a name with CR LF, forging a header line",
         [](RunSettings& s) { s.attachments.push_back("/tmp/evil\r\nContent-Type: text-html.txt"); },
         "cannot attach /tmp/evil\r\nContent-Type: text-html.txt: the attachment name \"evil??Content-Type: "
         "text-html.txt\" holds a control character (0x0D)"},
        {"a name with a tab", [](RunSettings& s) { s.attachments.push_back("/tmp/a\tb.txt"); },
         "cannot attach /tmp/a\tb.txt: the attachment name \"a?b.txt\" holds a control character (0x09)"},
        {"a name in Latin-1",
         [](RunSettings& s) {
             s.attachments.push_back(
                 "/tmp/\xDC"
                 "bersicht.txt");
         },
         "cannot attach /tmp/\xDC"
         "bersicht.txt: the attachment name \"?bersicht.txt\" is not valid UTF-8"},
        {"a control character only in a directory is no problem",
         [](RunSettings& s) { s.attachments.push_back("/tmp/odd\x01dir/report.txt"); }, ""},
        {"the text in Latin-1, on its second line",
         [](RunSettings& s) {
             s.messageText =
                 "Hallo\r\nGr\xFC\xDF"
                 "e\r\n";
         },
         "the message text in " + kFile + notUtf8 + "2" + advice},
        {"the text from a file",
         [](RunSettings& s) {
             s.textFile = "/tmp/report.txt";
             s.messageText = "\xE4";
         },
         "the message text from /tmp/report.txt" + notUtf8 + "1" + advice},
        {"the text from a file read while it is sent, as its check found it",
         [](RunSettings& s) {
             s.textFile = "/tmp/report.txt";
             // When the file is streamed, messageText is empty and the line comes from
             // textFileNonUtf8Line, set by an earlier check of the file, so 7 is reported as it
             // stands.
             s.streamTextFile = true;
             s.messageText.clear();
             s.textFileNonUtf8Line = 7;
         },
         "the message text from /tmp/report.txt" + notUtf8 + "7" + advice},
        {"the text from standard input, cut inside a character",
         [](RunSettings& s) {
             s.textFile = "-";
             s.messageText = "line\r\nline\r\n\xE6\x97";
         },
         "the message text from standard input" + notUtf8 + "3" + advice},
        {"a surrogate in the subject", [](RunSettings& s) { s.subjectText = "x\xED\xA0\x80"; },
         "\"subject\" in " + kFile + notUtf8 + "1" + advice},
        {"the sender's display name", [](RunSettings& s) { s.senderAddress = "J\xF6rg <me@example.com>"; },
         "the display name of \"from\" in " + kFile + notUtf8 + "1" + advice},
        {"a Cc display name",
         [](RunSettings& s) {
             s.ccRecipients.push_back({"b@example.org", "B\xE4r"});
         },
         "the display name of Cc recipient <b@example.org>" + notUtf8 + "1" + advice},
        {"another charset takes any bytes",
         [](RunSettings& s) {
             s.charset = "iso-8859-1";
             s.messageText =
                 "Gr\xFC\xDF"
                 "e";
             s.subjectText = "\xE4";
         },
         ""},
        {"utf8 in capitals is UTF-8 too",
         [](RunSettings& s) {
             // The charset is matched without regard to case, so UTF8 is checked as UTF-8; the
             // advice then quotes the value as written and leaves out the note that it is the
             // default.
             s.charset = "UTF8";
             s.messageText = "\xFC";
         },
         "the message text in " + kFile + notUtf8 + "1), but \"charset\" is UTF8; set \"charset\" in " + kFile +
             " to the charset it is written in, such as iso-8859-1"},
        {"a refused name comes before a bad text",
         [](RunSettings& s) {
             // With both faults present only the attachment name's problem is returned, since
             // names are checked before texts.
             s.messageText = "\xFC";
             s.attachments.push_back("/tmp/\x1b[2J.txt");
         },
         "cannot attach /tmp/\x1b[2J.txt: the attachment name \"?[2J.txt\" holds a control character (0x1B)"},
    };
    for (const Case& c : cases) {
        RunSettings settings = Plain();
        c.change(settings);
        EXPECT_EQ(MessageProblem(settings, kFile), c.problem) << c.name;
    }
}

}  // namespace
}  // namespace postrix
