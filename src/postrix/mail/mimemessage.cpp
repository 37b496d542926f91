#include "postrix/mail/mimemessage.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "postrix/codec/mimeparameter.h"
#include "postrix/mail/appoctetstream.h"
#include "postrix/mail/attachmentname.h"
#include "postrix/mail/boundary.h"
#include "postrix/mail/headerfold.h"
#include "postrix/mail/textplain.h"
#include "postrix/sys/inputfile.h"
#include "postrix/text/asciitext.h"
#include "postrix/text/debugcheck.h"

namespace postrix {
namespace {

constexpr const char* kSourceFile = "mail/mimemessage";

// Whether the file at `path` is still the one of `identity`.
bool IsStill(const std::string& path, const FileIdentity& identity) {
    const std::optional<InputFile> file = InputFile::Open(path);
    const std::optional<FileIdentity> now = file ? file->Identity() : std::nullopt;
    return now && *now == identity;
}

}  // namespace

ContentAgentRegistry::ContentAgentRegistry() = default;

ContentAgentRegistry::~ContentAgentRegistry() {
    const std::lock_guard<std::mutex> guard(lock_);
    // The order in which a vector destroys its elements is not guaranteed; agents are promised registration
    // order.
    for (auto& agent : agents_) agent.reset();
    agents_.clear();
}

void ContentAgentRegistry::Register(std::unique_ptr<MimeContentAgent> agent) {
    POSTRIX_CHECK(agent != nullptr, kSourceFile);
    if (agent == nullptr) return;
    const std::lock_guard<std::mutex> guard(lock_);
    agents_.push_back(std::move(agent));
}

MimeContentAgent* ContentAgentRegistry::FindAgent(std::int32_t typeId) const {
    const std::lock_guard<std::mutex> guard(lock_);
    for (const auto& agent : agents_) {
        if (agent->QueryType(typeId)) return agent.get();
    }
    return nullptr;
}

std::size_t ContentAgentRegistry::AgentCount() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return agents_.size();
}

ContentAgentRegistry& MimeMessage::AgentRegistry() {
    // Made on first use, so it exists before any message (even one of static storage in another file)
    // and, having been finished before that message's constructor returns, is destroyed after it.
    static ContentAgentRegistry registry;
    return registry;
}

MimeMessage::MimeMessage() {
    // Once per process, on whichever thread comes first; the others wait here until the pair is in, so
    // that no message is ever composed without its agents. An agent a library user registers before the
    // first message stays ahead of the pair, and one registered later stays behind it.
    static const bool defaultAgentsRegistered = [this] {
        RegisterAgent(std::make_unique<TextPlainAgent>(TextPlain, static_cast<std::uint32_t>(GetLineWidth())));
        RegisterAgent(std::make_unique<OctetStreamAgent>(ApplicationOctetStream));
        return true;
    }();
    static_cast<void>(defaultAgentsRegistered);
}

MimeMessage::~MimeMessage() = default;

void MimeMessage::RegisterAgent(std::unique_ptr<MimeContentAgent> agent) {
    POSTRIX_CHECK(agent != nullptr, kSourceFile);
    if (agent == nullptr) return;
    AgentRegistry().Register(std::move(agent));
}

bool MimeMessage::AddPart(TextRef content, std::int32_t typeId, TextRef parameters, std::int32_t encoding,
                          bool withFileName) {
    // A text is sent exactly as given, its last line end included; anything else names a file.
    std::string stored = typeId == TextPlain ? content.Str() : std::string(TrimWhiteSpace(content.View()));
    if (typeId == ApplicationOctetStream) {
        std::string problem = AttachmentNameProblem(AttachmentFileName(stored));
        if (!problem.empty()) {
            partError = std::move(problem);
            return false;
        }
    }
    InsertPart(std::move(stored), typeId, parameters.Str(), encoding, withFileName);
    return true;
}

void MimeMessage::InsertPart(std::string content, std::int32_t typeId, std::string parameters, std::int32_t encoding,
                             bool withFileName) {
    MimePart part;
    part.encoding = encoding;
    part.typeId = typeId;
    part.parameters = std::move(parameters);
    part.withFileName = withFileName;
    part.content = std::move(content);
    if (typeId == TextPlain) {
        parts.push_front(std::move(part));
    } else {
        parts.push_back(std::move(part));
    }
}

void MimeMessage::BuildHeader() {
    // A part that holds the boundary would be cut there by every reader. The text still in bodyText is
    // the part BuildBody will make of it; once taken, bodyText holds only the body composed before, which
    // holds the boundary by design.
    std::vector<std::string_view> texts{preamble};
    if (!textTaken_) texts.push_back(bodyText);
    for (const MimePart& part : parts) {
        if (part.typeId == TextPlain) texts.push_back(part.content);
    }
    std::vector<std::string> files;
    if (!bodyTextFile.empty() && !textTaken_) files.push_back(bodyTextFile);
    for (const MimePart& part : parts) {
        if (part.contentIsFile) files.push_back(part.content);
    }
    std::string chosen = ChooseBoundary(boundary, texts, RandomBoundarySuffix);
    // The text file is examined here, once a composition: the same reading looks for the boundary in it.
    examinedPath_.clear();
    examinedFacts_.reset();
    if (!bodyTextFile.empty() && !textTaken_) {
        const auto width = static_cast<std::uint32_t>(GetLineWidth());
        if (bodyTextFileFacts && bodyTextFileFacts->width == width && bodyTextFileFacts->sought == chosen &&
            bodyTextFileFacts->identity && IsStill(bodyTextFile, *bodyTextFileFacts->identity)) {
            examinedFacts_ = bodyTextFileFacts;
        } else {
            std::string why;
            examinedFacts_ = ExamineTextFile(bodyTextFile, width, why, chosen);
        }
        examinedPath_ = bodyTextFile;
        if (examinedFacts_ && examinedFacts_->identity && !examinedFacts_->holdsSought) {
            boundaryFreeFiles_.push_back({bodyTextFile, *examinedFacts_->identity, chosen});
        }
    }
    // A text file is searched for each choice; one it holds is refused like a text that holds it.
    std::vector<std::string> refused;
    while (
        std::any_of(files.begin(), files.end(), [&](const std::string& file) { return TextFileHolds(file, chosen); })) {
        refused.push_back(chosen);
        std::vector<std::string_view> more = texts;
        more.insert(more.end(), refused.begin(), refused.end());
        chosen = ChooseBoundary(boundary, more, RandomBoundarySuffix);
    }
    boundary = std::move(chosen);
    MailMessage::BuildHeader();
    AppendHeaderLine("MIME-Version: 1.0");
    // A boundary longer than the first line has room for goes on a line of its own.
    const std::vector<std::string> parameters{"boundary=" +
                                              (IsMimeToken(boundary) ? boundary : QuotedString(boundary))};
    AppendHeaderLine(FoldParameters("Content-Type: " + contentType, parameters));
}

bool MimeMessage::TextFileHolds(const std::string& path, const std::string& text) {
    // The identity is taken before the search: a file changed during it is searched again next time.
    const std::optional<InputFile> file = InputFile::Open(path);
    const std::optional<FileIdentity> identity = file ? file->Identity() : std::nullopt;
    if (identity &&
        std::any_of(boundaryFreeFiles_.begin(), boundaryFreeFiles_.end(), [&](const BoundaryFreeFile& free) {
            return free.path == path && free.identity == *identity && free.boundary == text;
        })) {
        return false;
    }
    if (FileHolds(path, text)) return true;
    if (identity) boundaryFreeFiles_.push_back({path, *identity, text});
    return false;
}

void MimeMessage::TakeTextPart() {
    // The text moves into its part, and the body starts in fresh memory: a big text is then held once as
    // the part and once, wrapped, in the body, and never copied in between. It is kept exactly as given:
    // its line ends are the writer's. An empty text still makes its (empty) part when nothing else would
    // be written, for a multipart body needs at least one part (RFC 2046 section 5.1.1).
    std::string text = std::exchange(bodyText, std::string());
    // Taken once: composed again, to be sent again, the message keeps its text, and the body composed
    // before, now in bodyText, is no text of it.
    if (textTaken_) return;
    textTaken_ = true;
    const bool otherParts = std::any_of(parts.begin(), parts.end(), [](const MimePart& part) {
        return AgentRegistry().FindAgent(part.typeId) != nullptr;
    });
    if (!bodyTextFile.empty()) {
        std::string path = std::exchange(bodyTextFile, std::string());
        bodyTextFileFacts.reset();
        std::optional<TextFileFacts> facts;
        if (path == examinedPath_) {
            facts = std::exchange(examinedFacts_, std::nullopt);
        } else {
            std::string why;
            facts = ExamineTextFile(path, static_cast<std::uint32_t>(GetLineWidth()), why);
        }
        examinedPath_.clear();
        if (facts && facts->size == 0 && otherParts) return;
        InsertPart(std::move(path), TextPlain, std::string(), 0, false);
        parts.front().contentIsFile = true;
        parts.front().fileFacts = facts;
        return;
    }
    if (!text.empty() || !otherParts) {
        // Only a text beyond ASCII needs its charset named; an ASCII text stays exactly as it always was.
        const bool ascii = !HoldsNonAscii(text);
        InsertPart(std::move(text), TextPlain, ascii ? std::string() : "; charset=" + charset, 0, false);
    }
}

void MimeMessage::BuildBody() {
    streamed_ = false;
    TakeTextPart();
    bodyText = preamble;
    bodyText += "\r\n\r\n";
    AppendParts();
    AppendClosingBoundary(bodyText);
    MailMessage::BuildBody();
}

void MimeMessage::PrepareBodyStream() {
    const bool fromFiles = !bodyTextFile.empty() || std::any_of(parts.begin(), parts.end(), [](const MimePart& part) {
        return part.typeId == ApplicationOctetStream || part.contentIsFile;
    });
    if (!fromFiles) {
        BuildBody();
        return;
    }
    for (MimePart& part : parts) {
        if (part.typeId != ApplicationOctetStream || part.fileIdentity) continue;
        std::optional<InputFile> file = InputFile::Open(part.content);
        if (!file) continue;
        part.fileIdentity = file->Identity();
        part.fileCharset = AttachmentCharset(part.content, *file);
    }
    TakeTextPart();
    streamed_ = true;
}

namespace {

// The streamed form of BuildBody: the preamble, each part after its boundary line, the closing line.
class MimeBodySource final : public BodySource {
public:
    explicit MimeBodySource(const MimeMessage& message) : message_(message), next_(message.parts.begin()) {}

    bool Next(std::string& out) override { return Step(out, nullptr, nullptr); }
    bool NextCounted(std::string& out, std::uint64_t& plainLines) override { return Step(out, &plainLines, nullptr); }
    bool NextForData(std::string& out, bool& asData) override {
        asData = false;
        return Step(out, nullptr, &asData);
    }

private:
    bool Step(std::string& out, std::uint64_t* plainLines, bool* asData) {
        if (done_) return false;
        const std::size_t start = out.size();
        const std::uint64_t countedBefore = plainLines != nullptr ? *plainLines : 0;
        const bool more = Produce(out, plainLines, asData);
        Track(std::string_view(out).substr(start), plainLines != nullptr && *plainLines != countedBefore);
        return more;
    }

    // The pieces of the preamble and the boundary lines are never data as they are: only a part's own.
    bool Produce(std::string& out, std::uint64_t* plainLines, bool* asData) {
        if (!started_) {
            started_ = true;
            out += message_.preamble;
            out += "\r\n\r\n";
            return true;
        }
        if (part_) {
            const bool more = plainLines != nullptr ? part_->NextCounted(out, *plainLines)
                              : asData != nullptr   ? part_->NextForData(out, *asData)
                                                    : part_->Next(out);
            if (more) return true;
            if (part_->GetFault() != Fault::None) {
                done_ = true;
                return Fail(part_->GetFault(), part_->Problem());
            }
            part_.reset();
            return true;
        }
        // A negative width, taken as unsigned, is wider than any text: nothing is broken then.
        const auto width = static_cast<std::uint32_t>(message_.GetLineWidth());
        while (next_ != message_.parts.end()) {
            const MimePart& part = *next_++;
            MimeContentAgent* agent = MimeMessage::AgentRegistry().FindAgent(part.typeId);
            if (agent == nullptr) continue;
            OpenLine(out, "\r\n");
            if (part.contentIsFile) {
                part_ = OpenTextFilePart(part.content, part.fileFacts, message_.charset, width);
                return true;
            }
            part_ = agent->OpenPart(part.content, part.parameters, part.encoding, part.withFileName, width,
                                    {message_.wholeFilesOnly, part.fileIdentity,
                                     part.fileIdentity ? std::optional(part.fileCharset) : std::nullopt});
            return true;
        }
        OpenLine(out, "--\r\n");
        done_ = true;
        return false;
    }

    // A boundary line, after a CR LF that ends the part before it unless it ends so already.
    void OpenLine(std::string& out, std::string_view end) const {
        if (last_[0] != '\r' || last_[1] != '\n') out += "\r\n";
        out += "--";
        out += message_.boundary;
        out += end;
    }

    // Keeps the last two bytes handed out; counted plain lines end in CR LF.
    void Track(std::string_view appended, bool plainLinesCounted) {
        if (plainLinesCounted) {
            last_[0] = '\r';
            last_[1] = '\n';
        }
        for (const char c : appended.substr(appended.size() - std::min<std::size_t>(appended.size(), 2))) {
            last_[0] = last_[1];
            last_[1] = c;
        }
    }

    const MimeMessage& message_;
    std::list<MimePart>::const_iterator next_;
    std::unique_ptr<BodySource> part_;
    bool started_ = false;
    bool done_ = false;
    char last_[2] = {0, 0};
};

}  // namespace

std::unique_ptr<BodySource> MimeMessage::OpenBody() const {
    if (!streamed_) return MailMessage::OpenBody();
    return std::make_unique<MimeBodySource>(*this);
}

void MimeMessage::AppendParts() {
    // A negative width, taken as unsigned, is wider than any text: nothing is broken then.
    const auto width = static_cast<std::uint32_t>(GetLineWidth());
    for (const MimePart& part : parts) {
        MimeContentAgent* agent = AgentRegistry().FindAgent(part.typeId);
        if (agent == nullptr) continue;
        AppendBoundary(bodyText);
        if (part.contentIsFile) {
            // Composed in memory after all: the text file is read whole into the body.
            const std::unique_ptr<BodySource> text = OpenTextFilePart(part.content, part.fileFacts, charset, width);
            while (text->Next(bodyText)) {}
            continue;
        }
        agent->AppendPartWithWidth(part.content, part.parameters, part.encoding, part.withFileName, width, bodyText);
    }
}

void MimeMessage::AppendBoundary(std::string& text) const {
    if (!text.ends_with("\r\n")) text += "\r\n";
    text += "--";
    text += boundary;
    text += "\r\n";
}

void MimeMessage::AppendClosingBoundary(std::string& text) const {
    if (!text.ends_with("\r\n")) text += "\r\n";
    text += "--";
    text += boundary;
    text += "--\r\n";
}

}  // namespace postrix
