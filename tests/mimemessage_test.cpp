/*
 * Tests how MimeMessage composes a message: the order of its header lines, a body made of a
 * preamble, delimiter lines, the text part and the attachment parts, wrapping at each message's
 * own width, the choice between 7Bit and quoted-printable, and a fresh boundary when some text
 * already holds the default one. Expected bodies are built by joining the shared constants and
 * TextPart, so each of them assumes the default boundary unless a test builds its lines from
 * message.boundary. The later tests cover the process-wide ContentAgentRegistry: which agent a
 * type finds, that the registry keeps its agents while messages come and go, and that it deletes
 * them in registration order when the process exits.
 */
#include "postrix/mail/mimemessage.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "postrix/mail/textplain.h"
#include "support/assertioncapture.h"
#include "support/crlflines.h"
#include "support/tempdirectory.h"

namespace postrix {
namespace {

namespace fs = std::filesystem;

// The default boundary as a delimiter line; kClosingLine adds the trailing "--" that closes the
// multipart body.
const std::string kBoundaryLine = "--ORVANTA_PaRt_BoUnDaRy_05151998";
const std::string kClosingLine = "--ORVANTA_PaRt_BoUnDaRy_05151998--";
// The header of a text part sent as 7Bit, with the empty line that separates it from the content.
const std::string kTextHeader = "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7Bit\r\n\r\n";
const std::string kPreamble = "This is a multi-part message in MIME format.\r\n\r\n";

// Compares headers and bodies one line at a time; the header's closing empty line shows up as an
// empty last entry, as the first test expects.
std::vector<std::string> Lines(const std::string& text) { return testing::CrLfLines(text); }

// The expected form of a 7Bit text part: its delimiter line, its header, the content as given,
// then the CR LF that comes before the next boundary line. A content that already ends in CR LF
// therefore ends with two.
std::string TextPart(const std::string& wrapped) { return kBoundaryLine + "\r\n" + kTextHeader + wrapped + "\r\n"; }

// An agent that records, through a pipe or a string, that its destructor ran.
class RecordingAgent : public MimeContentAgent {
public:
    // A negative fd writes to no pipe and a null log records nothing, so a test can watch the
    // destructor through either one or through both.
    RecordingAgent(std::int32_t servedType, char mark, int fd, std::string* log = nullptr)
        : MimeContentAgent(servedType), mark_(mark), fd_(fd), log_(log) {}
    // Leaves its mark once for each deletion, so a mark that appears twice or out of order shows a
    // double delete or a wrong order.
    ~RecordingAgent() override {
        if (log_ != nullptr) log_->push_back(mark_);
        if (fd_ >= 0) (void)!::write(fd_, &mark_, 1);
    }
    // Writes its own sub-header and then the content unchanged, and returns true, so its part can
    // be found in a body by its x-test/recording type.
    bool AppendPart(TextRef content, TextRef, std::int32_t, bool, std::string& body) override {
        body += BuildSubHeader(content, "", 0, false);
        body += content.View();
        return true;
    }
    std::string GetContentType() const override { return "x-test/recording"; }
    std::string BuildSubHeader(TextRef, TextRef, std::int32_t, bool) override {
        return "Content-Type: " + GetContentType() + "\r\n\r\n";
    }

private:
    char mark_;
    int fd_;
    std::string* log_;
};

TEST(MimeMessage, DriversMessageHeaderAndBody) {
    MimeMessage message;
    message.sender = "sender@example.org";
    message.subject = "Greetings";
    message.bodyText = "Hello";
    message.AppendRecipient("to@example.org", "", RecipientKind::To);
    message.SetLineWidth(80);
    message.Compose();

    const std::vector<std::string> header = Lines(message.headerText);
    // Nine entries: eight header fields and the empty line that ends the header. A message with
    // only a To recipient has no Cc line.
    ASSERT_EQ(header.size(), 9u);
    EXPECT_EQ(header[0], "From: sender@example.org");
    EXPECT_EQ(header[1], "To: <to@example.org>");
    // The Date value depends on the moment, so only its prefix and that it is not empty are
    // checked.
    EXPECT_TRUE(header[2].starts_with("Date: ")) << header[2];
    EXPECT_GT(header[2].size(), 6u);
    EXPECT_EQ(header[3], "Message-ID: " + message.messageId);
    EXPECT_EQ(header[4], "Subject: Greetings");
    EXPECT_EQ(header[5], "X-Mailer: Orvanta");
    EXPECT_EQ(header[6], "MIME-Version: 1.0");
    EXPECT_EQ(header[7], "Content-Type: multipart/mixed; boundary=ORVANTA_PaRt_BoUnDaRy_05151998");
    EXPECT_EQ(header[8], "");

    EXPECT_EQ(Lines(message.bodyText),
              (std::vector<std::string>{"This is a multi-part message in MIME format.", "", kBoundaryLine,
                                        "Content-Type: text/plain", "Content-Transfer-Encoding: 7Bit", "", "Hello",
                                        kClosingLine}));
}

// A message of the command line's usual form (bare sender, one To recipient, plain subject, ASCII text whose
// lines fit the width), byte for byte: the form every existing user of the program receives, less the
// empty "Cc: " line it used to have. The Date line is the only part of it that depends on the moment, so it
// is pinned.
class PinnedDateMessage : public MimeMessage {
public:
    // Swaps any Date line for a fixed one and passes every other line on unchanged, so the whole
    // header can be compared byte for byte. This works only as long as Compose adds its header
    // lines through this virtual method.
    void AppendHeaderLine(std::string_view line) override {
        MimeMessage::AppendHeaderLine(line.starts_with("Date: ") ? "Date: Wed, 16 Dec 2026 00:53:07 +0100" : line);
    }
};

TEST(MimeMessage, PlainMessageKeepsItsBytes) {
    const std::string header =
        "From: reports@example.com\r\n"
        "To: <ops@example.org>\r\n"
        "Date: Wed, 16 Dec 2026 00:53:07 +0100\r\n"
        "Message-ID: <0005e4a1b2c3d4e5.009fa0ff@example.com>\r\n"
        "Subject: Nightly report\r\n"
        "X-Mailer: Orvanta\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=ORVANTA_PaRt_BoUnDaRy_05151998\r\n"
        "\r\n";
    const std::string bodyStart =
        "This is a multi-part message in MIME format.\r\n"
        "\r\n"
        "--ORVANTA_PaRt_BoUnDaRy_05151998\r\n"
        "Content-Type: text/plain\r\n"
        "Content-Transfer-Encoding: 7Bit\r\n"
        "\r\n";
    const std::string bodyEnd = "\r\n--ORVANTA_PaRt_BoUnDaRy_05151998--\r\n";
    // Exactly as long as the width: a line of 80 characters at width 80 must go out unbroken, as
    // the expected bodyStart + text + bodyEnd requires.
    const std::string eighty = "The nightly backup finished at 02:14 and copied 1,204 files (3.2 GB) to the NAS.";
    ASSERT_EQ(eighty.size(), 80u);
    for (const std::string& text :
         {std::string("Hello from postrix."), eighty,
          std::string("Line one of the report\r\nLine two, a little longer\r\n\r\nLast line")}) {
        PinnedDateMessage message;
        message.SetLineWidth(80);
        message.sender = "reports@example.com";
        message.subject = "Nightly report";
        message.messageId = "<0005e4a1b2c3d4e5.009fa0ff@example.com>";
        message.bodyText = text;
        message.AppendRecipient("ops@example.org", "", RecipientKind::To);
        message.Compose();
        EXPECT_EQ(message.headerText, header) << text;
        EXPECT_EQ(message.bodyText, bodyStart + text + bodyEnd) << text;
    }
}

struct BodyCase {
    const char* name;
    std::string text;
    std::int32_t lineWidth;
    std::string expectedBody;
};

TEST(MimeMessage, BodyOfTheMessageText) {
    // 100 characters: broken after the 79th at width 80, but already after the 40th at width 76.
    const std::string hundred = std::string(40, 'x') + " " + std::string(38, 'y') + " " + std::string(20, 'z');
    const TextPlainAgent at80(0, 80);
    const TextPlainAgent at76(0, 76);
    // These assertions fix what the cases rely on: the two widths wrap the text differently, so
    // the case that sets its width after construction can tell 80 from the agent's own width.
    ASSERT_EQ(at80.WrapText(hundred), hundred.substr(0, 79) + "\r\n" + std::string(20, 'z'));
    ASSERT_NE(at76.WrapText(hundred), at80.WrapText(hundred));
    const std::vector<BodyCase> cases = {
        // A multipart body needs at least one part (RFC 2046 section 5.1.1).
        {"empty text makes an empty part", "", 80,
         kPreamble + kBoundaryLine + "\r\n" + kTextHeader + kClosingLine + "\r\n"},
        {"blanks are text like any other", " \t \r\n  ", 80,
         kPreamble + TextPart(" \t \r\n  ") + kClosingLine + "\r\n"},
        // The text's own last line end, then the one that belongs to the boundary line (RFC 2046 section 5.1.1).
        {"the text exactly as given, its last line end included", "\r\n\t Hello\r\nWorld \r\n", 80,
         kPreamble + TextPart("\r\n\t Hello\r\nWorld \r\n") + kClosingLine + "\r\n"},
        {"width set after construction applies", hundred, 80,
         kPreamble + TextPart(at80.WrapText(hundred)) + kClosingLine + "\r\n"},
        {"negative width breaks nothing", hundred, -1, kPreamble + TextPart(hundred) + kClosingLine + "\r\n"},
        {"width 0 breaks nothing", hundred, 0, kPreamble + TextPart(hundred) + kClosingLine + "\r\n"},
    };
    // A fresh message for each case, so no width and no part carries over from one case to the
    // next.
    for (const auto& c : cases) {
        MimeMessage message;
        message.bodyText = c.text;
        message.SetLineWidth(c.lineWidth);
        message.Compose();
        EXPECT_EQ(message.bodyText, c.expectedBody) << c.name;
    }
}

// A big text must not be held three times while it is composed: the part takes the text's own memory, and
// the body is wrapped into memory of its own.
TEST(MimeMessage, TheTextMovesIntoItsPartUncopied) {
    MimeMessage message;
    message.SetLineWidth(80);
    std::string words;
    while (words.size() < 100000) words += "word ";
    // The text is about 100 KB, far beyond any short-string buffer, so a move hands over its heap
    // memory and the data pointers below can show whether it was copied.
    message.bodyText = "\r\n " + words;
    const char* const textMemory = message.bodyText.data();
    message.Compose();
    ASSERT_EQ(message.parts.size(), 1u);
    // The part holds the same buffer bodyText had, so the text was moved into it and not copied.
    EXPECT_EQ(message.parts.front().content.data(), textMemory);
    EXPECT_EQ(message.parts.front().content, "\r\n " + words);
    // bodyText now holds the wrapped body in memory of its own.
    EXPECT_NE(message.bodyText.data(), textMemory);
    const TextPlainAgent at80(0, 80);
    EXPECT_EQ(message.bodyText,
              kPreamble + TextPart(at80.WrapText(message.parts.front().content)) + kClosingLine + "\r\n");
}

class MimeMessagePartsTest : public ::testing::Test {
protected:
    // The part expected for note.txt, which holds "abc": YWJj is the base64 of those three bytes.
    // The closing CR LF of the content is followed by the one that comes before the next boundary
    // line.
    static std::string AttachmentPart() {
        return kBoundaryLine +
               "\r\nContent-Type: text/plain; file=note.txt\r\nContent-Transfer-Encoding: base64\r\n"
               "Content-Disposition: attachment; filename=note.txt\r\n\r\nYWJj\r\n\r\n";
    }

    // Members are initialised in the order they are declared, so temp_ must come first: dir_ and
    // attachment_ are made from it.
    testing::TempDirectory temp_;
    const fs::path dir_{temp_.Path()};
    const std::string attachment_ = temp_.Write("note.txt", "abc");
};

TEST_F(MimeMessagePartsTest, TextPartsComeFirstLastAddedFirstOtherPartsInOrder) {
    MimeMessage message;
    message.SetLineWidth(80);
    EXPECT_TRUE(message.AddPart(attachment_, ApplicationOctetStream, "", 0, false));
    EXPECT_TRUE(message.AddPart("A", TextPlain, "", 0, false));
    // Type 5 has no agent, so this part is dropped without a trace, while the missing file below
    // still leaves a delimiter line.
    EXPECT_TRUE(message.AddPart("ignored", 5, "", 0, false));
    EXPECT_TRUE(message.AddPart("  B  ", TextPlain, "; charset=us-ascii", 0, false));
    EXPECT_TRUE(message.AddPart((dir_ / "missing.bin").string(), ApplicationOctetStream, "", 0, false));
    message.bodyText = "Text";
    message.Compose();

    const std::string bParameters = kBoundaryLine +
                                    "\r\nContent-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: "
                                    "7Bit\r\n\r\n  B  \r\n";
    // The order is bodyText, then the added text parts with the last added first (B before A),
    // then the other parts in the order they were added.
    EXPECT_EQ(message.bodyText, kPreamble + TextPart("Text") + bParameters + TextPart("A") + AttachmentPart() +
                                    kBoundaryLine + "\r\n" + kClosingLine + "\r\n");
}

TEST_F(MimeMessagePartsTest, PartWithoutAgentLeavesNoTrace) {
    MimeMessage message;
    message.AddPart("before", TextPlain, "", 0, false);
    // Neither type 5 nor -1 finds an agent, so these parts add no delimiter line at all.
    message.AddPart("nobody serves this", 5, "", 0, false);
    message.AddPart("nor this", -1, "", 0, false);
    message.AddPart(attachment_, ApplicationOctetStream, "", 0, false);
    message.Compose();
    EXPECT_EQ(message.bodyText, kPreamble + TextPart("before") + AttachmentPart() + kClosingLine + "\r\n");
}

TEST_F(MimeMessagePartsTest, AnEmptyTextMakesAPartOnlyWhenNothingElseWould) {
    MimeMessage withAttachment;
    withAttachment.AddPart(attachment_, ApplicationOctetStream, "", 0, false);
    withAttachment.Compose();
    // With an attachment present, the empty bodyText makes no text part.
    EXPECT_EQ(withAttachment.bodyText, kPreamble + AttachmentPart() + kClosingLine + "\r\n");

    MimeMessage withoutAgent;
    withoutAgent.AddPart("nobody serves this", 5, "", 0, false);
    withoutAgent.Compose();
    // Here no other part gets into the body, so the empty text still makes its part and the
    // multipart body is not left without one.
    EXPECT_EQ(withoutAgent.bodyText, kPreamble + kBoundaryLine + "\r\n" + kTextHeader + kClosingLine + "\r\n");
}

// A file name that holds a control character could forge header lines or whole parts; one that is not
// UTF-8 would be shown wrongly. Neither is queued, and the caller learns why.
TEST_F(MimeMessagePartsTest, AddPartRefusesANameNoHeaderCanCarryAndSaysWhy) {
    MimeMessage message;
    // Empty as long as no part has been refused.
    EXPECT_EQ(message.GetPartError(), "");
    ASSERT_TRUE(message.AddPart(attachment_, ApplicationOctetStream, "", 0, true));
    struct Case {
        std::string path;
        std::string error;
    };
    // The message shows each control character or invalid byte as '?' and gives the hex code of
    // the first control character it finds.
    const Case cases[] = {
        {(dir_ / "evil\r\n--ORVANTA_PaRt_BoUnDaRy_05151998\r\nContent-Type: text-html").string(),
         "the attachment name \"evil?"
         "?--ORVANTA_PaRt_BoUnDaRy_05151998?"
         "?Content-Type: text-html\" holds a control "
         "character (0x0D)"},
        {"dir/tab\tname.txt", "the attachment name \"tab?name.txt\" holds a control character (0x09)"},
        {"dir/caf\xE9.txt", "the attachment name \"caf?.txt\" is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        // A refused part is not queued: the count of three parts below confirms it.
        EXPECT_FALSE(message.AddPart(c.path, ApplicationOctetStream, "", 0, true)) << c.error;
        EXPECT_EQ(message.GetPartError(), c.error);
    }
    // Control characters belong in texts, and a directory's name is no file name.
    EXPECT_TRUE(message.AddPart("line one\r\nline two\t", TextPlain, "", 0, false));
    // The control character lies only in the directory name, and only the file name is checked, so
    // this part is accepted.
    EXPECT_TRUE(message.AddPart("dir\x01/name.txt", ApplicationOctetStream, "", 0, false));
    ASSERT_EQ(message.parts.size(), 3u);
    // Drops the part just added, whose file does not exist, so it adds no delimiter line to the
    // expected body.
    message.parts.pop_back();
    message.bodyText = "Text";
    message.Compose();
    EXPECT_EQ(message.bodyText, kPreamble + TextPart("Text") + TextPart("line one\r\nline two\t") + kBoundaryLine +
                                    "\r\nContent-Type: text/plain; file=note.txt\r\n" +
                                    AttachmentPart().substr(AttachmentPart().find("Content-Transfer")) + kClosingLine +
                                    "\r\n");
}

TEST_F(MimeMessagePartsTest, MissingAttachmentLeavesItsBoundaryLineAlone) {
    MimeMessage message;
    message.AddPart((dir_ / "missing.bin").string(), ApplicationOctetStream, "", 0, false);
    message.AddPart(attachment_, ApplicationOctetStream, "", 0, false);
    message.AddPart((dir_ / "missing.bin").string(), ApplicationOctetStream, "", 0, false);
    message.Compose();
    EXPECT_EQ(message.bodyText,
              kPreamble + kBoundaryLine + "\r\n" + AttachmentPart() + kBoundaryLine + "\r\n" + kClosingLine + "\r\n");
}

// Only the content is trimmed, \v and \f included. The parameters keep their blanks, and null for
// either one is taken as an empty string.
TEST(MimeMessage, AddPartTrimsContentOnlyAndTakesNullAsEmpty) {
    MimeMessage message;
    EXPECT_TRUE(message.AddPart(" \t\r\n\v\fcontent \r\n", 1, "  params  ", 7, true));
    EXPECT_TRUE(message.AddPart(nullptr, 1, nullptr, 0, false));
    ASSERT_EQ(message.parts.size(), 2u);
    const MimePart& first = message.parts.front();
    EXPECT_EQ(first.content, "content");
    EXPECT_EQ(first.parameters, "  params  ");
    EXPECT_EQ(first.encoding, 7);
    EXPECT_EQ(first.typeId, 1);
    EXPECT_TRUE(first.withFileName);
    EXPECT_EQ(message.parts.back().content, "");
    EXPECT_EQ(message.parts.back().parameters, "");
}

// Composed again (each send composes), the message is the same: its text is taken once, and the body the
// first composition left in bodyText, which holds the boundary, neither becomes a part nor moves the
// boundary, the one first chosen included.
TEST(MimeMessage, ComposingTwiceGivesTheSameMessage) {
    // The second text holds the default boundary line, so the boundary chosen for it must also
    // stay the same from one composition to the next.
    for (const std::string text : {"Hello", "--ORVANTA_PaRt_BoUnDaRy_05151998\r\nHello"}) {
        MimeMessage message;
        message.sender = "s@example.org";
        message.bodyText = text;
        message.AppendRecipient("to@example.org", "", RecipientKind::To);
        message.SetLineWidth(80);
        message.Compose();
        const std::string boundary = message.boundary;
        const std::string firstHeader = message.headerText;
        const std::string firstBody = message.bodyText;
        message.Compose();
        EXPECT_EQ(message.boundary, boundary) << text;
        EXPECT_EQ(message.headerText, firstHeader) << text;
        EXPECT_EQ(message.bodyText, firstBody) << text;
        EXPECT_EQ(message.bodyText,
                  kPreamble + "--" + boundary + "\r\n" + kTextHeader + text + "\r\n--" + boundary + "--\r\n");
        // A single part shows that the text was taken only once, and that the body left in
        // bodyText by the first composition was not taken as text.
        EXPECT_EQ(message.parts.size(), 1u) << text;
    }
}

// The text part as it goes: ASCII with short lines exactly as always; anything else quoted-printable with a
// charset.
TEST(MimeMessage, TextPartIsSevenBitOnlyWhenItCanBe) {
    const std::string word2000(2000, 'w');
    struct Case {
        const char* name;
        std::string text;
        std::string charset;
        std::string part;  // from the part's Content-Type line to the closing boundary line
    };
    const Case cases[] = {
        {"ASCII", "Hello", "utf-8", kTextHeader + "Hello\r\n"},
        {"German",
         "Gr\xC3\xBC\xC3\x9F"
         "e aus K\xC3\xB6ln",
         "utf-8",
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "Gr=C3=BC=C3=9Fe aus K=C3=B6ln\r\n"},
        {"the charset key", "caf\xE9", "iso-8859-1",
         "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "caf=E9\r\n"},
        {"a word over 998 octets", word2000, "utf-8",
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
             [&] {
                 // A word longer than the width stays whole, and quoted-printable cuts it into lines.
                 std::string lines;
                 // Expected quoted-printable lines: 75 characters plus "=" as a soft line break.
                 // Of the 2000 characters, 26 lines take 1950, and the last 50 end with a plain CR
                 // LF.
                 for (std::size_t at = 0; at < word2000.size(); at += 75) {
                     lines += word2000.substr(at, 75) + (at + 75 < word2000.size() ? "=\r\n" : "\r\n");
                 }
                 return lines;
             }()},
        {"NUL", std::string("a\0b", 3), "utf-8",
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\na=00b\r\n"},
    };
    for (const Case& c : cases) {
        MimeMessage message;
        message.sender = "s@example.org";
        message.bodyText = c.text;
        message.charset = c.charset;
        message.AppendRecipient("to@example.org", "", RecipientKind::To);
        message.SetLineWidth(80);
        message.Compose();
        // The ASCII case gives the plain 7Bit header even though a charset is set; a charset is
        // named only when the text is quoted-printable.
        EXPECT_EQ(message.bodyText, kPreamble + kBoundaryLine + "\r\n" + c.part + kClosingLine + "\r\n") << c.name;
    }
}

TEST(MimeMessage, TextHoldingTheBoundaryGetsAnotherOne) {
    const std::string text = "before\r\n" + kBoundaryLine + "\r\nafter " + kClosingLine;
    MimeMessage message;
    message.sender = "s@example.org";
    message.bodyText = text;
    message.AppendRecipient("to@example.org", "", RecipientKind::To);
    message.AddPart("another text", TextPlain, "", 0, false);
    message.Compose();
    const std::string boundary = message.boundary;
    // The replacement keeps the default as a prefix followed by "_" and stays within the 70
    // characters that RFC 2046 allows a boundary.
    ASSERT_NE(boundary, "ORVANTA_PaRt_BoUnDaRy_05151998");
    EXPECT_TRUE(boundary.starts_with("ORVANTA_PaRt_BoUnDaRy_05151998_")) << boundary;
    EXPECT_LE(boundary.size(), 70u);
    // The longer boundary goes on a folded continuation line that starts with a space, so every
    // header line stays within 78 characters.
    EXPECT_NE(message.headerText.find("\r\nContent-Type: multipart/mixed;\r\n boundary=" + boundary + "\r\n"),
              std::string::npos);
    for (const std::string& line : Lines(message.headerText)) EXPECT_LE(line.size(), 78u) << line;
    const auto part = [&](const std::string& wrapped) {
        return "--" + boundary + "\r\n" + kTextHeader + wrapped + "\r\n";
    };
    EXPECT_EQ(message.bodyText, kPreamble + part(text) + part("another text") + "--" + boundary + "--\r\n");

    // A boundary in a text part added by the caller counts as well.
    MimeMessage other;
    // The boundary is also searched for in text parts added through AddPart, not only in bodyText.
    other.AddPart("x " + kBoundaryLine, TextPlain, "", 0, false);
    other.Compose();
    EXPECT_NE(other.boundary, "ORVANTA_PaRt_BoUnDaRy_05151998");
}

TEST(MimeMessage, BoundaryLinesAlwaysStartALine) {
    MimeMessage message;
    struct Case {
        std::string text;
        std::string expected;
    };
    // Even after a bare CR or LF, and on an empty text, a CR LF comes before the boundary. Only a
    // text that already ends in CR LF gets none.
    const std::vector<Case> cases = {
        {"", "\r\n" + kBoundaryLine + "\r\n"},       {"x", "x\r\n" + kBoundaryLine + "\r\n"},
        {"x\r", "x\r\r\n" + kBoundaryLine + "\r\n"}, {"x\n", "x\n\r\n" + kBoundaryLine + "\r\n"},
        {"x\r\n", "x\r\n" + kBoundaryLine + "\r\n"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        message.AppendBoundary(text);
        EXPECT_EQ(text, c.expected);
        text = c.text;
        message.AppendClosingBoundary(text);
        // The closing line expected is the same one with "--" put before its final CR LF.
        EXPECT_EQ(text, c.expected.substr(0, c.expected.size() - 2) + "--\r\n");
    }
}

TEST(ContentAgentRegistry, FindsTheEarliestRegisteredAgentForANumber) {
    std::string log;
    {
        ContentAgentRegistry registry;
        EXPECT_EQ(registry.FindAgent(0), nullptr);
        auto first = std::make_unique<RecordingAgent>(0, 'a', -1, &log);
        auto second = std::make_unique<RecordingAgent>(1, 'b', -1, &log);
        auto third = std::make_unique<RecordingAgent>(0, 'c', -1, &log);
        MimeContentAgent* firstRaw = first.get();
        MimeContentAgent* secondRaw = second.get();
        registry.Register(std::move(first));
        registry.Register(std::move(second));
        registry.Register(std::move(third));
        // A type finds the agent registered first for it, so the later agent for type 0 ('c') is
        // never found.
        EXPECT_EQ(registry.FindAgent(0), firstRaw);
        EXPECT_EQ(registry.FindAgent(1), secondRaw);
        EXPECT_EQ(registry.FindAgent(2), nullptr);
        EXPECT_EQ(registry.FindAgent(-1), nullptr);
        EXPECT_TRUE(firstRaw->QueryType(0));
        EXPECT_FALSE(firstRaw->QueryType(1));

        testing::AssertionCapture capture;
        // A null agent trips an assertion that is reported from mail/mimemessage, and it is not
        // added: the count stays at three.
        registry.Register(nullptr);
        EXPECT_EQ(capture.Files(), std::vector<std::string>{"mail/mimemessage"});
        EXPECT_EQ(registry.AgentCount(), 3u);
        // As long as the registry lives, none of its agents has been deleted.
        EXPECT_EQ(log, "");
    }
    EXPECT_EQ(log, "abc") << "each agent deleted once, in registration order";
}

TEST(MimeMessage, OnePairOfAgentsServesEveryMessageOfTheProcess) {
    ContentAgentRegistry& registry = MimeMessage::AgentRegistry();
    { MimeMessage first; }
    const std::size_t afterFirst = registry.AgentCount();
    MimeContentAgent* textAgent = registry.FindAgent(TextPlain);
    MimeContentAgent* fileAgent = registry.FindAgent(ApplicationOctetStream);
    // The agent is still a live TextPlainAgent after the message that registered it is gone.
    ASSERT_NE(dynamic_cast<TextPlainAgent*>(textAgent), nullptr) << "the agents outlive their message";
    ASSERT_NE(fileAgent, nullptr);
    EXPECT_EQ(fileAgent->GetContentType(), "application/octet-stream");

    // Composing in a loop must not grow the registry (nor slow down every look-up).
    for (int round = 0; round < 1000; ++round) {
        MimeMessage message;
        message.bodyText = "text";
        message.Compose();
    }
    MimeMessage second;
    // A thousand compositions and another message left the count and both agents as they were.
    EXPECT_EQ(registry.AgentCount(), afterFirst);
    EXPECT_EQ(registry.FindAgent(TextPlain), textAgent);
    EXPECT_EQ(registry.FindAgent(ApplicationOctetStream), fileAgent);

    testing::AssertionCapture capture;
    // A null agent given through a message trips the same assertion and leaves the count
    // unchanged.
    second.RegisterAgent(nullptr);
    EXPECT_EQ(capture.Files(), std::vector<std::string>{"mail/mimemessage"});
    EXPECT_EQ(registry.AgentCount(), afterFirst);
}

// The width is the message's own: composing one message must leave the agent that every other message
// shares as it was, and each message wraps at its width whatever others were composed in between.
TEST(MimeMessage, LineWidthReachesOnlyItsOwnMessage) {
    const std::string text = "aaaaa bbbbbb cccccccccccccccccccccccccccccccccc dddddddddddddddddddd";
    MimeMessage narrow;
    narrow.SetLineWidth(10);
    MimeMessage wide;
    wide.SetLineWidth(40);
    auto* shared = dynamic_cast<TextPlainAgent*>(MimeMessage::AgentRegistry().FindAgent(TextPlain));
    ASSERT_NE(shared, nullptr);
    // The shared agent's own width, recorded so the test can show that composing at 10 or 40
    // leaves it unchanged.
    const std::uint32_t sharedWidth = shared->LineWidth();

    narrow.bodyText = text;
    narrow.Compose();
    EXPECT_EQ(shared->LineWidth(), sharedWidth);
    // The shared agent still wraps at its own width after another message composed at width 10.
    EXPECT_EQ(shared->WrapText(text), TextPlainAgent::WrapText(text, sharedWidth));
    wide.bodyText = text;
    wide.Compose();
    EXPECT_EQ(shared->LineWidth(), sharedWidth);

    EXPECT_EQ(narrow.bodyText, kPreamble + TextPart(TextPlainAgent::WrapText(text, 10)) + kClosingLine + "\r\n");
    EXPECT_EQ(wide.bodyText, kPreamble + TextPart(TextPlainAgent::WrapText(text, 40)) + kClosingLine + "\r\n");
    EXPECT_NE(TextPlainAgent::WrapText(text, 10), TextPlainAgent::WrapText(text, 40));
}

// An agent of a library user's, registered after the first message, is never found before the pair.
TEST(MimeMessage, AgentsRegisteredLaterStayBehindTheDefaultPair) {
    { MimeMessage first; }
    MimeContentAgent* textAgent = MimeMessage::AgentRegistry().FindAgent(TextPlain);
    MimeMessage message;
    // A second agent for TextPlain comes after the default one, so FindAgent keeps returning the
    // default.
    message.RegisterAgent(std::make_unique<RecordingAgent>(TextPlain, 'x', -1));
    message.bodyText = "Hello";
    message.Compose();
    EXPECT_EQ(MimeMessage::AgentRegistry().FindAgent(TextPlain), textAgent);
    // The part is a 7Bit text/plain part, not x-test/recording, so the default agent wrote it.
    EXPECT_EQ(message.bodyText, kPreamble + TextPart("Hello") + kClosingLine + "\r\n");
}

// At a normal exit the process-wide registry deletes every agent once, in registration order, also those
// registered through messages that are gone. Checked in a child process, which exits for real.
TEST(MimeMessage, ProcessRegistryDeletesEveryAgentOnceInOrderAtExit) {
    // The child's destructors write their marks into this pipe, since only the parent can check
    // them.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Flushes the stdio buffers before the fork, so output still held in them is not written
    // twice, once by each process.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ends[0]);
        {
            MimeMessage gone;
            // These agents outlive the message they were registered through, because the registry
            // keeps them.
            gone.RegisterAgent(std::make_unique<RecordingAgent>(0, '1', ends[1]));
            gone.RegisterAgent(std::make_unique<RecordingAgent>(7, '2', ends[1]));
        }
        MimeMessage::AgentRegistry().Register(std::make_unique<RecordingAgent>(0, '3', ends[1]));
        MimeMessage later;
        later.RegisterAgent(std::make_unique<RecordingAgent>(1, '4', ends[1]));
        // exit, unlike _exit, runs the destructors of static objects, and the registry's
        // destructor is what writes the marks.
        std::exit(0);  // the registry is destroyed with the other static objects
    }
    ::close(ends[1]);
    // The parent closed its write end, so read returns 0 once the child exits and its copy of that
    // end closes.
    std::string marks;
    char buffer[64];
    for (ssize_t count; (count = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        marks.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Each agent deleted once, in the order it was registered, whether it came through a message
    // that is gone, through the registry itself or through a live message.
    EXPECT_EQ(marks, "1234");
}

}  // namespace
}  // namespace postrix
