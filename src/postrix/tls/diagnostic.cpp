#include "postrix/tls/diagnostic.h"

namespace postrix {

std::string CertificateProblemText(CertificateProblem problem, std::string_view server, std::string_view reason,
                                   const std::vector<std::string>& names, std::string_view fingerprint) {
    std::string text;
    switch (problem) {
    case CertificateProblem::WrongName:
        text = "certificate is for ";
        if (names.empty()) {
            text += "no host name";
        } else {
            // A certificate of a large hosting service can name hundreds of hosts; a few tell the story.
            for (std::size_t i = 0; i < names.size() && i < kShownNames; ++i) {
                if (i > 0) text += ", ";
                text += names[i];
            }
            if (names.size() > kShownNames) text += " and " + std::to_string(names.size() - kShownNames) + " more";
        }
        text += ", not ";
        text += server;
        break;
    case CertificateProblem::NotPinned:
        text = "certificate for ";
        text += server;
        text += " is not the pinned one";
        break;
    case CertificateProblem::NotTrusted:
        text = "certificate for ";
        text += server;
        text += " is not trusted";
        if (!reason.empty()) {
            text += ": ";
            text += reason;
        }
        break;
    }
    if (!fingerprint.empty()) {
        text += "; its SHA-256 fingerprint is ";
        text += fingerprint;
    }
    return text;
}

}  // namespace postrix
