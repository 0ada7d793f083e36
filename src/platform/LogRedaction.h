#pragma once
// Keeps the owner's secrets (the mail password, the relay's password) out of every log line,
// whichever code writes it and whatever it dumps: Log passes each line through redact()
// before any destination sees it.
//
// Two rules, both applied to every line:
// - a secret the program has handled (addSecret: the settings store registers every text it
//   holds under a key that names a password, and the mail and relay code register theirs) is
//   replaced wherever it appears, when it is at least kMinimumSecretLength long (a shorter one
//   would blank out ordinary words);
// - whatever follows a key that names a password or secret ("...Password = value;",
//   "password: value") up to the end of its entry is replaced, so a dump of the store never
//   shows one, however short.
//
// Any thread; never called from the real-time audio callback (which does not log).

#include <cstddef>
#include <string>

namespace platform::log_redaction {

inline constexpr const char* kRedacted = "<redacted>";
inline constexpr std::size_t kMinimumSecretLength = 4;

// Remembers `secret` for the rest of the process (an empty one is ignored).
void addSecret(const std::string& secret);
// Whether `key` names a secret: it holds "password", "passwd" or "secret" in any case.
bool isSecretKey(const std::string& key);
// The line with every secret replaced by kRedacted.
std::string redact(std::string line);

} // namespace platform::log_redaction
