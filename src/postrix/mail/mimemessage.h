// A MIME "multipart/mixed" message (RFC 2045, RFC 2046 section 5.1.3) built on the plain mail message:
// the MIME header lines, a preamble, the queued parts each opened by a boundary line and written by the
// content agent of its type, and the closing boundary line.
//
// Also home of the registry of content agents, one per process, which owns every agent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postrix/mail/mailmessage.h"
#include "postrix/mail/mimecontentagent.h"
#include "postrix/mail/textfile.h"
#include "postrix/text/textref.h"

namespace postrix {

// One queued part of a MimeMessage; its fields are the arguments of the agent's AppendPart.
struct MimePart {
    std::int32_t encoding = 0;  // handed to the agent; no agent uses its value
    std::int32_t typeId = 0;    // a ContentTypeId, or any other number (then the part has no agent)
    std::string parameters;     // written right after the content type by the plain-text agent
    bool withFileName = false;  // handed to the agent as its flag
    std::string content;        // the text, or an attachment's path; no white space at either end
    // A TextPlain part whose text is read from the file `content` names (MimeMessage::bodyTextFile), with
    // what ExamineTextFile found of it (nothing when it could not be examined).
    bool contentIsFile = false;
    std::optional<TextFileFacts> fileFacts = std::nullopt;
    // An ApplicationOctetStream part's file as it was when the message was first composed for streaming:
    // the file must still be that one whenever the body is read (MimeMessage::OpenBody), not merely of its
    // size. Nothing: not taken. With it, the charset its part header names (AttachmentCharset), found in
    // the same opening.
    std::optional<FileIdentity> fileIdentity = std::nullopt;
    std::string fileCharset = std::string();
};

// Owns content agents and finds the one serving a content type number. Registration, look-up and
// destruction each hold one lock for their whole run, so several threads may use one registry.
class ContentAgentRegistry {
public:
    ContentAgentRegistry();
    // Deletes every agent, in registration order, each exactly once.
    virtual ~ContentAgentRegistry();
    ContentAgentRegistry(const ContentAgentRegistry&) = delete;
    ContentAgentRegistry& operator=(const ContentAgentRegistry&) = delete;

    // Takes ownership of `agent` and appends it; an agent already present for the same number stays
    // ahead of it. A null agent is a programming error (reported as "mail/mimemessage") and is ignored.
    void Register(std::unique_ptr<MimeContentAgent> agent);

    // The earliest registered agent whose QueryType(typeId) is true, or nullptr when none is. The agent
    // stays owned by the registry and lives as long as it does.
    MimeContentAgent* FindAgent(std::int32_t typeId) const;

    // The number of agents registered so far.
    std::size_t AgentCount() const;

private:
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<MimeContentAgent>> agents_;
};

class MimeMessage : public MailMessage {
public:
    // The boundary a message starts with (see BuildHeader).
    static constexpr std::string_view kDefaultBoundary = "ORVANTA_PaRt_BoUnDaRy_05151998";

    // The first MimeMessage of the process registers a TextPlainAgent (for TextPlain, at the default line
    // width) and an OctetStreamAgent (for ApplicationOctetStream) with the process-wide registry; that pair
    // stays there until exit and serves every message. Later messages register nothing, so a program that
    // composes messages in a loop keeps a registry of constant size. Safe to run on several threads at once.
    MimeMessage();
    ~MimeMessage() override;
    MimeMessage(const MimeMessage&) = default;
    MimeMessage& operator=(const MimeMessage&) = default;

    // The single registry of the process. It exists before the first MimeMessage is made and is destroyed
    // after the last one, at exit, deleting every agent then.
    static ContentAgentRegistry& AgentRegistry();

    // Queues a part. A TextPlain part's `content` is stored exactly as given; any other `content` (a path)
    // without white space at either end. `parameters` is stored as it is; a null text counts as empty. A
    // TextPlain part goes to the head of `parts` (so the text part added last comes first), any other to
    // the tail. Returns true when the part was queued.
    // An ApplicationOctetStream part whose file name (AttachmentFileName of the path) AttachmentNameProblem
    // refuses, because it holds a control character or is not UTF-8, is not queued: AddPart returns false
    // and GetPartError() says why, in words fit to show the user. Nothing else is refused here; a file that
    // cannot be read shows when the message is composed.
    bool AddPart(TextRef content, std::int32_t typeId, TextRef parameters, std::int32_t encoding, bool withFileName);

    // Why the last AddPart that returned false refused its part; empty while none has.
    const std::string& GetPartError() const noexcept { return partError; }

    // The base header lines, then "MIME-Version: 1.0" and "Content-Type: <contentType>; boundary=<boundary>"
    // (the boundary as it is when it is a token, else quoted; on a line of its own when the first line has
    // no room for it). First `boundary` is checked against the texts the body will hold (bodyText,
    // the preamble and every text part): when one holds it, `boundary` becomes ChooseBoundary's choice (the
    // old boundary, "_" and a random suffix) for this message and stays so.
    void BuildHeader() override;

    // Turns bodyText, exactly as it is, into the first text part (an empty one only when no other part has
    // an agent, so that the body always holds a part) (with the parameters
    // "; charset=<charset>" when it holds a byte above 0x7F, none otherwise), then makes bodyText the
    // preamble, an empty line, every part that has an agent between boundary lines, and the closing
    // boundary line. The text part is wrapped at the line width this message holds now (0: not wrapped),
    // which reaches the agents through the call (AppendPartWithWidth) and changes no shared agent: messages
    // may be composed on several threads at once. A part whose type has no agent is left out without a
    // trace; a part whose agent appends nothing leaves its boundary line alone. The text is taken once,
    // at the first composition (bodyText or bodyTextFile): composing again, as each send does, makes the
    // same body of the same parts, and bodyText, holding the body composed before, is not taken as a text
    // again. A message sent again (a new session, a retry) is thus the same message, byte for byte.
    void BuildBody() override;

    // Appends every part of `parts`, head to tail, each after its boundary line, at this message's width.
    virtual void AppendParts();

    // BuildBody for a message to be streamed: when a part is read from a file (an ApplicationOctetStream
    // part, or the text of bodyTextFile), each attachment's identity is taken (MimePart::fileIdentity,
    // the first time only: a file changed or replaced after it has to fail the message, not to change it),
    // a text attachment read once for its charset (MimePart::fileCharset), bodyText becomes the first
    // text part as BuildBody says and is left empty, and nothing else is read; OpenBody then yields, piece
    // by piece, exactly the bytes BuildBody would have made (the agents' OpenPart), reading each file a
    // block at a time. A message without such a part is composed by BuildBody, in bodyText.
    void PrepareBodyStream() override;
    // The body readied by the last composition. A streamed body's source reads the message's parts, agents
    // and boundary as they are then: the message must outlive it and stay unchanged while it is read. With
    // `wholeFilesOnly`, an attachment that cannot be opened fails the source (BodySource::Fault::Missing)
    // rather than being left out; a file that cannot be read whole always fails it (see
    // OctetStreamAgent::OpenPart).
    std::unique_ptr<BodySource> OpenBody() const override;

    // Ends `text` with CR LF if it does not end so, then appends "--<boundary>" and CR LF.
    void AppendBoundary(std::string& text) const;
    // The same with the closing line "--<boundary>--".
    void AppendClosingBoundary(std::string& text) const;

    // Hands `agent` to the process-wide registry. A null agent is a programming error (reported as
    // "mail/mimemessage"); nothing is registered then.
    void RegisterAgent(std::unique_ptr<MimeContentAgent> agent);

    // Public on purpose: users of the message set and read these directly.
    std::string preamble = "This is a multi-part message in MIME format.";
    std::string boundary{kDefaultBoundary};
    std::string contentType = "multipart/mixed";
    std::list<MimePart> parts;
    // A streamed body fails when an attachment cannot be opened, instead of leaving it out (OpenBody).
    bool wholeFilesOnly = false;
    // When not empty, the message text is read from this file instead of bodyText (which should then be
    // empty), its line ends made CR LF, and is never held whole: the first composition's BuildHeader
    // examines the file (ExamineTextFile), in the same reading making sure it does not hold the boundary,
    // makes it the first text part as it would bodyText (none for an empty file beside other parts) and
    // empties this; the part
    // is read while the body is (OpenTextFilePart), and Compose reads it into bodyText. A file that cannot
    // be examined or read, or changes size, fails a streamed body.
    std::string bodyTextFile;
    // What a reading made before the message was put together found of bodyTextFile (ExamineTextFile at
    // this message's line width, looking for its boundary), so that it need not be read again:
    // BuildHeader takes these facts instead of examining the file when they are of the same width and
    // boundary and the file is still the one examined (FileIdentity), and examines it otherwise.
    std::optional<TextFileFacts> bodyTextFileFacts;

private:
    // A text file found not to hold a boundary, as it was then.
    struct BoundaryFreeFile {
        std::string path;
        FileIdentity identity;
        std::string boundary;
    };

    std::string partError;
    bool streamed_ = false;   // the last composition left the body to OpenBody's source
    bool textTaken_ = false;  // bodyText or bodyTextFile has made its part (or none): not taken again
    // What BuildHeader found of the text files, so that composing again does not search a file again
    // while it is still the file that was searched.
    std::vector<BoundaryFreeFile> boundaryFreeFiles_;
    // The text file BuildHeader examined, as it looked for the boundary, and what it found: the
    // composition's text part is made of it without reading the file again.
    std::string examinedPath_;
    std::optional<TextFileFacts> examinedFacts_;

    // Whether the text file `path` holds `text`, searched only when it is not the file it was when it was
    // last found free of it.
    bool TextFileHolds(const std::string& path, const std::string& text);

    // BuildBody's first step: bodyText becomes the first text part, when it must.
    void TakeTextPart();

    // Queues a part whose content is ready as it is (AddPart's rule: TextPlain at the head, others at the tail).
    void InsertPart(std::string content, std::int32_t typeId, std::string parameters, std::int32_t encoding,
                    bool withFileName);
};

}  // namespace postrix
