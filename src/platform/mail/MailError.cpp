/*
 * Joins an error's code and texts into one log line, leaving out the optional parts when empty.
 */
#include "platform/mail/MailError.h"

namespace platform::mail {

std::string MailError::toString() const {
    std::string s = std::to_string(code) + ": " + description;
    if (!recoverySuggestion.empty()) s += " (" + recoverySuggestion + ")";
    if (!detail.empty()) s += " [" + detail + "]";
    return s;
}

} // namespace platform::mail
