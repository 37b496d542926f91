#include "postrix/queuerun/runner.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <utility>

#include "postrix/commandline/commandline.h"
#include "postrix/config/settings.h"
#include "postrix/delivery/delivery.h"
#include "postrix/delivery/oauthsend.h"
#include "postrix/mail/boundary.h"
#include "postrix/mail/mailbox.h"
#include "postrix/mail/messageid.h"
#include "postrix/mail/wholemessage.h"
#include "postrix/queue/messagequeue.h"
#include "postrix/queue/schedule.h"
#include "postrix/queuerun/bounce.h"
#include "postrix/queuerun/enqueue.h"
#include "postrix/queuerun/userqueue.h"
#include "postrix/report/console.h"
#include "postrix/report/trace.h"
#include "postrix/smtp/client.h"
#include "postrix/smtp/reply.h"
#include "postrix/sys/filedescriptor.h"
#include "postrix/sys/hostname.h"
#include "postrix/sys/testseam.h"
#include "postrix/text/systemtext.h"

namespace postrix {

namespace {

// Crashed runners leave bytes no envelope names; a day is far longer than any write of a message.
constexpr std::int64_t kOrphanAge = 24 * 60 * 60;

struct Group {
    std::string settingsFile;
    std::string account;
    std::vector<std::string> ids;
};

bool ReadWhole(int fd, std::uint64_t size, std::string& bytes) {
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t used = 0;
    while (used < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        used += static_cast<std::size_t>(got);
    }
    return true;
}

// Who reports a failure: the address the settings send from, else this system's mailer daemon.
std::string ReporterAddress(const RunSettings& settings) {
    const std::string address = EnvelopeAddress(settings.senderAddress);
    return !address.empty() ? address : "MAILER-DAEMON@" + FullyQualifiedHostName();
}

// One flush: the queue, the time it goes by, and what it has done.
class Runner {
public:
    Runner(const MessageQueue& queue, const FlushRequest& request, FlushResult& result)
        : queue_(queue), request_(request), result_(result), now_(QueueNow()) {}

    void Run();

private:
    void RunGroup(const Group& group);
    // The session of a group is open: sends the message `id`. False when the session is lost.
    bool SendOne(SmtpClient& client, HeldMessage& held, const RunSettings& settings);
    void Defer(HeldMessage& held, QueueEnvelope envelope, const std::string& why, const RetryPolicy& policy);
    void Fail(HeldMessage& held, QueueEnvelope envelope, const std::string& why, SmtpClient* client,
              const RunSettings& settings);
    void Say(const std::string& id, const std::string& text) { result_.diagnostics.push_back(id + ": " + text); }

    const MessageQueue& queue_;
    const FlushRequest& request_;
    FlushResult& result_;
    const std::int64_t now_;
};

void Runner::Run() {
    queue_.RemoveOrphans(now_, kOrphanAge);
    std::vector<Group> groups;
    for (const ListedMessage& listed : queue_.List()) {
        if (listed.folder != QueueFolder::New && listed.folder != QueueFolder::Deferred) continue;
        if (!listed.envelope) {
            Say(listed.id, listed.problem);
            if (listed.untrusted) result_.outcome = Outcome::SettingsError;
            continue;
        }
        const QueueEnvelope& envelope = *listed.envelope;
        if (request_.account && envelope.account != (*request_.account == "options" ? "" : *request_.account)) continue;
        const auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
            return g.settingsFile == envelope.settingsFile && g.account == envelope.account;
        });
        if (group == groups.end()) {
            groups.push_back({envelope.settingsFile, envelope.account, {listed.id}});
        } else {
            group->ids.push_back(listed.id);
        }
    }
    for (const Group& group : groups) RunGroup(group);
}

void Runner::RunGroup(const Group& group) {
    CommandLine line;
    line.wholeMessage = true;
    line.verbose = request_.verbose;
    if (!group.account.empty()) line.account = group.account;
    SettingsResult loaded = LoadSettings(group.settingsFile, line);
    for (const std::string& warning : loaded.warnings) Diagnose(warning);
    if (!loaded.settings) {
        // Out of new/ all the same, with the problem as their last error: the path unit watches new/, and a
        // message left there would start the runner again and again.
        for (const std::string& id : group.ids) {
            QueueProblem problem;
            if (std::optional<HeldMessage> held = queue_.Take(id, problem)) {
                Defer(*held, held->Envelope(), loaded.problem, RetryPolicy{});
            } else if (problem) {
                Say(id, problem.text);
            }
        }
        result_.outcome = Outcome::SettingsError;
        return;
    }
    RunSettings& settings = *loaded.settings;
    const RetryPolicy& policy = settings.queue.retry;

    // What is due, locked for this runner; expired messages fail before any session is opened.
    std::vector<HeldMessage> due;
    std::vector<HeldMessage> expired;  // each failed through the session, with its notification
    for (const std::string& id : group.ids) {
        QueueProblem problem;
        std::optional<HeldMessage> held = queue_.Take(id, problem);
        if (!held) {
            if (problem) {
                Say(id, problem.text);
                if (problem.kind == QueueProblem::Kind::Untrusted) result_.outcome = Outcome::SettingsError;
            }
            continue;  // sent or being sent by another runner meanwhile
        }
        if (HasExpired(held->Envelope().created, now_, policy)) {
            expired.push_back(std::move(*held));
        } else if (held->Envelope().nextAttempt <= now_) {
            due.push_back(std::move(*held));
        }
    }
    if (due.empty() && expired.empty()) return;
    const long days = static_cast<long>(policy.lifetime.count() / 86400);
    const std::string expiry = "expired after " +
                               (days > 0 ? std::to_string(days) + " days" : std::to_string(policy.lifetime.count()) + " seconds") +
                               " in the queue";
    // A message to the null sender has no one to be told: it fails at once.
    std::erase_if(expired, [&](HeldMessage& held) {
        if (!held.Envelope().sender.empty()) return false;
        Fail(held, held.Envelope(), expiry, nullptr, settings);
        return true;
    });

    // A "password_command" runs within the session, just before AUTH (the supplier the settings give).
    std::string problem;
    if (settings.oauth) {
        if (const std::optional<DeliveryReport> failed = ObtainAccessToken(settings, group.settingsFile)) {
            problem = failed->diagnostics.empty() ? "cannot get an OAuth2 access token" : failed->diagnostics.front();
        }
    }
    if (!problem.empty()) {
        for (HeldMessage& held : due) Defer(held, held.Envelope(), problem, policy);
        for (HeldMessage& held : expired) Defer(held, held.Envelope(), expiry + "; no notification yet: " + problem, policy);
        result_.outcome = Outcome::SettingsError;
        return;
    }

    SmtpClient client(settings.serverName, settings.port);
    SetUpClient(client, settings, true);
    if (!client.Connect()) {
        const DeliveryReport report = DescribeFailure(client);
        const std::string why = report.diagnostics.empty() ? client.GetLastErrorText() : report.diagnostics.front();
        for (HeldMessage& held : due) Defer(held, held.Envelope(), why, policy);
        // Its sender is told when a session can be had; until then it waits, expired.
        for (HeldMessage& held : expired) Defer(held, held.Envelope(), expiry + "; no notification yet: " + why, policy);
        return;
    }
    for (HeldMessage& held : expired) Fail(held, held.Envelope(), expiry, &client, settings);
    for (std::size_t i = 0; i < due.size(); ++i) {
        if (SendOne(client, due[i], settings)) continue;
        // The session is gone: the rest wait for the next run, with its reason.
        const std::string why = "the session ended: " + client.GetLastErrorText();
        for (std::size_t rest = i + 1; rest < due.size(); ++rest) Defer(due[rest], due[rest].Envelope(), why, policy);
        break;
    }
    client.Disconnect();
}

bool Runner::SendOne(SmtpClient& client, HeldMessage& held, const RunSettings& settings) {
    const RetryPolicy& policy = settings.queue.retry;
    QueueEnvelope envelope = held.Envelope();
    QueueProblem problem;
    const FileDescriptor data(held.OpenVerifiedData(problem));
    std::string bytes;
    if (!data.Valid() || !ReadWhole(data.Get(), envelope.size, bytes)) {
        if (!problem) problem.text = "cannot read the queued message: " + ErrorText(errno);
        QueueProblem moved;
        held.SetAside(moved);
        Say(envelope.id, problem.text + "; set aside, never sent");
        ++result_.failed;
        return true;
    }
    MessageParts parts = SplitMessage(bytes);
    std::string().swap(bytes);
    WholeMessage message(std::move(parts.header), std::move(parts.body));
    message.sender = envelope.sender;
    message.messageId = envelope.messageId;
    for (const QueuedRecipient& recipient : envelope.recipients) {
        if (recipient.state == RecipientState::Pending) message.AppendRecipient(recipient.address, "", RecipientKind::To);
    }
    if (!envelope.dsnNotify.empty() || !envelope.dsnReturn.empty()) {
        DsnRequest dsn = settings.dsn;
        std::string wrong;
        if (!envelope.dsnNotify.empty()) dsn.notify = ParseDsnNotify(envelope.dsnNotify, wrong);
        if (!envelope.dsnReturn.empty()) dsn.ret = ParseDsnReturn(envelope.dsnReturn);
        client.SetDsn(dsn);
    } else {
        client.SetDsn(settings.dsn);
    }

    // Recorded before the message goes: a runner that dies while it is sent leaves it marked, and the
    // next one knows it may already have been delivered once.
    if (envelope.inFlight) {
        ++envelope.resent;
        Diagnose(envelope.id + ": its last session was lost after the end of its data; sent once more with the "
                               "same Message-ID " + envelope.messageId);
    }
    envelope.inFlight = true;
    ++envelope.attempts;
    // Not synced: the mark is for a crash of this process, and the reply's outcome is synced after.
    if (!held.Update(envelope, QueueFolder::Deferred, problem, false)) {
        Say(envelope.id, problem.text);
        return true;
    }
    CrashPoint("flush-marked");
    const bool sent = client.SendMessage(&message);
    CrashPoint("flush-replied");

    // Each recipient's answer, where one came.
    for (const RecipientReply& reply : client.GetRecipientReplies()) {
        for (QueuedRecipient& recipient : envelope.recipients) {
            if (recipient.address != reply.address || recipient.state != RecipientState::Pending) continue;
            recipient.lastReply = reply.code != 0 ? std::to_string(reply.code) + " " + reply.text : std::string();
            if (!reply.accepted && IsPermanentCode(reply.code)) recipient.state = RecipientState::Failed;
        }
    }
    const SessionFacts& facts = client.GetSessionFacts();
    if (sent) {
        for (QueuedRecipient& recipient : envelope.recipients) {
            const auto reply = std::find_if(client.GetRecipientReplies().begin(), client.GetRecipientReplies().end(),
                                            [&](const RecipientReply& r) { return r.address == recipient.address; });
            if (recipient.state == RecipientState::Pending && reply != client.GetRecipientReplies().end() &&
                reply->accepted) {
                recipient.state = RecipientState::Delivered;
            }
        }
        envelope.inFlight = false;
    } else {
        // Lost after the end of data and before its reply: the one window SMTP cannot close. It stays in
        // flight; anything else did not deliver it.
        const bool anyAccepted = std::any_of(client.GetRecipientReplies().begin(), client.GetRecipientReplies().end(),
                                             [](const RecipientReply& r) { return r.accepted; });
        envelope.inFlight = anyAccepted && facts.dataSize.has_value() && facts.dataEndReply.code == 0 &&
                            !client.IsConnected();
    }

    const bool pending = std::any_of(envelope.recipients.begin(), envelope.recipients.end(),
                                     [](const QueuedRecipient& r) { return r.state == RecipientState::Pending; });
    const bool refused = std::any_of(envelope.recipients.begin(), envelope.recipients.end(),
                                     [](const QueuedRecipient& r) { return r.state == RecipientState::Failed; });
    const int code = client.GetLastReplyCode();
    const bool permanent = !sent && (client.GetLastFailure() == SmtpFailure::MessageTooLarge ||
                                     (IsPermanentCode(code) && client.IsConnected() && !refused));
    if (sent && !pending && !refused) {
        if (!held.Remove(problem)) Say(envelope.id, problem.text);
        CrashPoint("flush-removed-all");
        ++result_.delivered;
    } else if (permanent || (!pending && refused)) {
        const DeliveryReport report = sent ? DeliveryReport{} : DescribeFailure(client);
        Fail(held, std::move(envelope),
             permanent ? (report.diagnostics.empty() ? "refused" : report.diagnostics.front())
                       : std::string("refused by the server for some recipients"),
             &client, settings);
    } else {
        const DeliveryReport report = sent ? DeliveryReport{} : DescribeFailure(client);
        Defer(held, std::move(envelope),
              sent ? std::string("some recipients were refused for now")
                   : (report.diagnostics.empty() ? client.GetLastErrorText() : report.diagnostics.front()),
              policy);
    }
    return client.IsConnected();
}

void Runner::Defer(HeldMessage& held, QueueEnvelope envelope, const std::string& why, const RetryPolicy& policy) {
    envelope.lastError = why;
    envelope.nextAttempt = now_ + RetryDelay(std::max(envelope.attempts, 1), policy, RetryJitter()).count();
    QueueProblem problem;
    if (!held.Update(envelope, QueueFolder::Deferred, problem)) Say(envelope.id, problem.text);
    Say(envelope.id, "waits: " + why);
    ++result_.deferred;
}

void Runner::Fail(HeldMessage& held, QueueEnvelope envelope, const std::string& why, SmtpClient* client,
                  const RunSettings& settings) {
    envelope.lastError = why;
    envelope.inFlight = false;
    QueueProblem problem;
    // Kept and listed in failed/: a queued message is never deleted silently.
    if (!held.Update(envelope, QueueFolder::Failed, problem)) Say(envelope.id, problem.text);
    Say(envelope.id, "failed: " + why);
    ++result_.failed;
    if (envelope.sender.empty()) return;  // a notification to the null sender would go nowhere (RFC 5321 6.1)
    if (client == nullptr || !client->IsConnected()) {
        Say(envelope.id, "no notification sent to <" + envelope.sender + ">: no session to send it through");
        return;
    }
    // The original header, for the notification's third part.
    std::string header;
    if (const FileDescriptor data(held.OpenVerifiedData(problem)); data.Valid()) {
        std::string bytes;
        if (ReadWhole(data.Get(), envelope.size, bytes)) header = SplitMessage(bytes).header;
    }
    BounceFacts facts;
    facts.reportingHost = FullyQualifiedHostName();
    facts.boundary = "=_postrix_report_" + RandomBoundarySuffix();
    facts.from = "Mail Delivery System <" + ReporterAddress(settings) + ">";
    facts.messageId = MakeMessageId(ReporterAddress(settings));
    facts.now = static_cast<std::time_t>(now_);
    const std::string notification = DeliveryStatusNotification(envelope, why, header, facts);
    MessageParts parts = SplitMessage(notification);
    WholeMessage bounce(std::move(parts.header), std::move(parts.body));
    bounce.sender = "";  // RFC 3464 section 2 and RFC 5321 4.5.5: a notification goes from the null sender
    bounce.messageId = facts.messageId;
    bounce.AppendRecipient(envelope.sender, "", RecipientKind::To);
    client->SetDsn({});
    if (!client->SendMessage(&bounce)) {
        Say(envelope.id, "the notification to <" + envelope.sender + "> was not accepted: " + client->GetLastErrorText());
    }
}

}  // namespace

FlushResult FlushQueue(const FlushRequest& request) {
    FlushResult result;
    std::string problem;
    std::optional<MessageQueue> queue = OpenUserQueue(request.queue, result.outcome, problem);
    if (!queue) {
        result.diagnostics.push_back(problem);
        return result;
    }
    Runner(*queue, request, result).Run();
    return result;
}

}  // namespace postrix
