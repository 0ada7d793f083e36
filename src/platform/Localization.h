#pragma once
// The program's user-visible texts, looked up by table and key in the string tables under
// resources/strings/<language>/<Table>.strings. The language is the user's (LC_ALL,
// LC_MESSAGES, LANG: "de_DE.UTF-8" tries "de_DE" then "de"); a table or key it lacks falls back
// to English; a key no table has is returned as it is. Tables are read once and cached.
// Safe from any thread.
//
// Table format: one `"key" = "value";` per line; `//` and `/* */` comments; escapes \" \\ \n \t.

#include <string>
#include <vector>

namespace platform {

std::string localizedString(const std::string& key, const std::string& table = "Localizable");
// `format` with each "%@" replaced by the next of `values` (an empty text once they run out).
std::string fillPlaceholders(const std::string& format, const std::vector<std::string>& values);

class Localization {
public:
    static std::string lookup(const std::string& key, const std::string& table);
    // The language folder chosen from the environment ("en" when none fits).
    static std::string language();
    // Forgets the cached tables and language (tests that change the environment or resources).
    static void reset();
};

} // namespace platform
