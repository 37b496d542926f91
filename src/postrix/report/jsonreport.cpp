/*
 * Builds the one-line JSON report of a run. ReportJson takes the session record from the delivery,
 * if there is one, and fills an ordered object whose keys come out in the order they are set. A
 * probe gets the greeting, extensions, size limit, TLS with its chain and the login. Any other run
 * gets the message, TLS without the chain, the recipients, the data reply and the queue ID. The
 * helpers write null for what is absent, so each key of a mode is present whether or not a session
 * exists; Explain both prints a diagnostic and keeps it for this report.
 */
#include "postrix/report/jsonreport.h"

#include "postrix/report/console.h"
#include "postrix/smtp/ehloextensions.h"
#include "postrix/smtp/queueid.h"
#include "postrix/text/terminaltext.h"
#include <nlohmann/json.hpp>

namespace postrix {

namespace {

// Fields in the order written here, which is the order the manual page lists them.
using Json = nlohmann::ordered_json;

// Every text that came from outside (a server, a certificate, a file, the settings) goes through here: a
// program that reads the report may show a field as it is, so what -v, the diagnostics and --probe show
// as "?" (controls, bidirectional overrides; TerminalSafeText) never reaches the object either.
Json Text(std::string_view text) { return TerminalSafeText(text); }

// An absent text becomes null; a present one goes through Text like every outside string.
Json OrNull(const std::optional<std::string>& text) { return text ? Text(*text) : Json(nullptr); }

// Written in the code's own Text() form, or null when the reply carried no enhanced status code.
Json EnhancedCode(const std::optional<EnhancedStatusCode>& code) { return code ? Json(code->Text()) : Json(nullptr); }

// A reply as {"code", "enhanced_code", "text"}; null when none was read.
Json Reply(const SmtpReply& reply) {
    // A reply with no lines was never read; the code field alone is not tested, so an unread reply
    // is null, not {"code": 0, ...}.
    if (reply.lines.empty()) return nullptr;
    Json object;
    object["code"] = reply.code;
    object["enhanced_code"] = EnhancedCode(reply.enhanced);
    object["text"] = Text(reply.Text());
    return object;
}

std::string_view KindName(RecipientKind kind) {
    switch (kind) {
    case RecipientKind::To: return "to";
    case RecipientKind::Cc: return "cc";
    case RecipientKind::Bcc: return "bcc";
    }
    // Reached only for a value outside the three enumerators, which is written as "to".
    return "to";
}

// The count in whole milliseconds, or null for a phase that was not timed.
Json Milliseconds(const std::optional<std::chrono::milliseconds>& duration) {
    return duration ? Json(duration->count()) : Json(nullptr);
}

// withChain is true only from AddProbe, so only a probe lists each certificate's subject, issuer
// and validity dates.
Json Tls(const std::optional<TlsSessionInfo>& tls, bool withChain) {
    if (!tls) return nullptr;
    Json object;
    object["protocol"] = Text(tls->protocol);
    object["cipher"] = Text(tls->cipher);
    object["certificate_subject"] = Text(tls->subject);
    object["certificate_sha256"] = Text(tls->fingerprint);
    if (withChain) {
        object["chain"] = Json::array();
        for (const TlsCertificateFacts& certificate : tls->chain) {
            object["chain"].push_back({{"subject", Text(certificate.subject)},
                                       {"issuer", Text(certificate.issuer)},
                                       {"not_before", Text(certificate.notBefore)},
                                       {"not_after", Text(certificate.notAfter)}});
        }
    }
    return object;
}

// With no session a default SessionTimings is used, so the object always keeps its four keys.
Json Timings(const SessionRecord* session) {
    Json object;
    const SessionTimings timings = session != nullptr ? session->facts.timings : SessionTimings{};
    object["connect"] = Milliseconds(timings.connect);
    object["tls"] = Milliseconds(timings.tls);
    object["auth"] = Milliseconds(timings.auth);
    object["data"] = Milliseconds(timings.data);
    return object;
}

void AddMessage(Json& object, const SessionRecord* session) {
    // An empty Message-ID and an unknown size are both written as null rather than "" or 0.
    object["message_id"] = session != nullptr && !session->messageId.empty() ? Text(session->messageId) : nullptr;
    object["size"] = session != nullptr && session->size ? Json(*session->size) : nullptr;
}

void AddRecipients(Json& object, const SessionRecord* session) {
    // The array is set before the null check, so a run without a session still reports an empty
    // list.
    object["recipients"] = Json::array();
    if (session == nullptr) return;
    for (const RecipientRecord& recipient : session->recipients) {
        const RecipientReply& reply = recipient.reply;
        // A code of 0 means no reply came for this recipient, and is written as null, as is an
        // empty reply text.
        object["recipients"].push_back({{"address", Text(reply.address)},
                                        {"kind", KindName(recipient.kind)},
                                        {"accepted", reply.accepted},
                                        {"code", reply.code != 0 ? Json(reply.code) : Json(nullptr)},
                                        {"enhanced_code", EnhancedCode(reply.enhanced)},
                                        {"text", !reply.text.empty() ? Text(reply.text) : Json(nullptr)}});
    }
}

void AddProbe(Json& object, const SessionRecord* session) {
    // Null both with no session and with a greeting that was never read (Reply on an empty reply).
    object["greeting"] = session != nullptr ? Reply(session->facts.greeting) : nullptr;
    object["extensions"] = Json::array();
    std::optional<std::uint64_t> sizeLimit;
    Json mechanisms = Json::array();
    if (session != nullptr) {
        for (const EhloExtensions::Extension& extension : session->extensions.All()) {
            Json parameters = Json::array();
            for (const std::string& parameter : extension.parameters) parameters.push_back(Text(parameter));
            object["extensions"].push_back(
                {{"keyword", Text(extension.keyword)}, {"parameters", std::move(parameters)}});
        }
        // The size limit comes from the announced SIZE extension; the mechanisms are the AUTH
        // extension's parameters, in the server's order.
        sizeLimit = AnnouncedSizeLimit(session->extensions);
        for (const std::string& name : session->extensions.Parameters("AUTH")) mechanisms.push_back(Text(name));
    }
    object["size_limit"] = sizeLimit ? Json(*sizeLimit) : nullptr;
    object["tls"] = Tls(session != nullptr ? session->tls : std::nullopt, true);
    object["auth_mechanisms"] = std::move(mechanisms);
    // Login is null when no login was attempted; otherwise mechanism may still be null when none
    // was chosen, with succeeded false.
    if (session == nullptr || !session->loginAsked) {
        object["login"] = nullptr;
        return;
    }
    Json login;
    login["mechanism"] =
        session->loginMechanism ? Json(std::string(AuthMechanismName(*session->loginMechanism))) : nullptr;
    login["succeeded"] = session->loggedIn;
    object["login"] = std::move(login);
}

}  // namespace

// The copy kept for the report is not cut at 1024 bytes as the standard-error line is; it is made
// terminal-safe only when the report is written.
void Explain(RunReport& report, const std::string& text) {
    Diagnose(text);
    report.diagnostics.push_back(text);
}

// There is no default case, so a new enumerator without a name draws a compiler warning; "unknown"
// is returned only for a value outside the enumeration.
std::string_view OutcomeName(Outcome outcome) {
    // Every outcome by name, so that a new one cannot go without (the compiler warns of a missing case).
    switch (outcome) {
    case Outcome::Sent: return "sent";
    case Outcome::HelpShown: return "help_shown";
    case Outcome::VersionShown: return "version_shown";
    case Outcome::DryRunShown: return "dry_run_shown";
    case Outcome::LoggedIn: return "logged_in";
    case Outcome::Probed: return "probed";
    case Outcome::Queued: return "queued";
    case Outcome::QueueDone: return "queue_done";
    case Outcome::OutputFailure: return "output_failure";
    case Outcome::UsageError: return "usage_error";
    case Outcome::InputMissing: return "input_missing";
    case Outcome::InputFailure: return "input_failure";
    case Outcome::SettingsError: return "settings_error";
    case Outcome::InvalidRecipient: return "invalid_recipient";
    case Outcome::InvalidMessage: return "invalid_message";
    case Outcome::PermanentFailure: return "permanent_failure";
    case Outcome::NoSecureSession: return "no_secure_session";
    case Outcome::NoAuthMechanism: return "no_auth_mechanism";
    case Outcome::CredentialsRefused: return "credentials_refused";
    case Outcome::PartlyRefused: return "partly_refused";
    case Outcome::UnknownHost: return "unknown_host";
    case Outcome::TemporaryFailure: return "temporary_failure";
    case Outcome::StartupFailure: return "startup_failure";
    }
    return "unknown";
}

std::string ReportJson(const RunReport& report, Outcome outcome) {
    // Null when there was no delivery or the delivery never got a session; every helper below
    // accepts null.
    const SessionRecord* session = report.delivery && report.delivery->session ? &*report.delivery->session : nullptr;
    Json object;
    object["outcome"] = OutcomeName(outcome);
    object["exit_status"] = ExitStatusOf(outcome);
    // An empty server name and an unset port are both null, so a run that never chose a server
    // still reports both keys.
    object["server"] = !report.server.empty() ? Text(report.server) : nullptr;
    object["port"] = report.port ? Json(*report.port) : nullptr;
    if (report.probe) {
        AddProbe(object, session);
    } else {
        AddMessage(object, session);
        object["tls"] = Tls(session != nullptr ? session->tls : std::nullopt, false);
        AddRecipients(object, session);
        object["data_reply"] = session != nullptr ? Reply(session->facts.dataEndReply) : nullptr;
        // The queue ID is read out of the reply to the end of data; null when that reply names
        // none or no session exists.
        object["queue_id"] = session != nullptr ? OrNull(QueueIdOf(session->facts.dataEndReply)) : nullptr;
    }
    // Timings, round trips and diagnostics are written for probes and sends alike.
    object["timings_ms"] = Timings(session);
    object["round_trips"] = session != nullptr ? Json(session->facts.roundTrips) : nullptr;
    object["diagnostics"] = Json::array();
    for (const std::string& diagnostic : report.diagnostics) object["diagnostics"].push_back(Text(diagnostic));
    // Every outside text went through Text, so the object is UTF-8; should one have been missed, its bytes
    // that are no UTF-8 become U+FFFD rather than fail the report.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace postrix
