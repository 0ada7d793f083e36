/*
 * Finds a text by walking from the chosen language's table to the English one and, failing both,
 * giving back the key. Both the language and the tables are worked out at first use and kept in
 * one process-wide cache, so a change of environment or table files shows only after a reset. A
 * cache miss reads the whole file and parses it while the cache's lock is held, so other threads'
 * lookups wait for it. The placeholder filling at the end uses none of this state.
 */
#include "platform/Localization.h"

#include "platform/Log.h"
#include "platform/Resources.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace platform {
namespace {

using Table = std::map<std::string, std::string>;

struct Cache {
    // Guards both members below; the functions that reach the cache take it before touching
    // either.
    std::mutex m;
    std::optional<std::string> language;
    // (language, table) -> texts; a table that is missing is cached as absent.
    std::map<std::pair<std::string, std::string>, std::optional<Table>> tables;
};
Cache& cache() {
    static Cache* c = new Cache; // used by worker threads up to the end of the process
    return *c;
}

const char* const kFallbackLanguage = "en";

// Empty when there is no resource directory. Without that check the join would give the relative
// path "strings", looked for in the current directory.
std::string stringsDir() {
    std::string res = Resources::directory();
    return res.empty() ? std::string() : (fs::path(res) / "strings").string();
}

// A small reader of `"key" = "value";` entries with comments and backslash escapes.
class Parser {
public:
    Parser(const std::string& text, std::string file) : s_(text), file_(std::move(file)) {}

    // A malformed entry costs a log line, not the table. When a key occurs twice, the later value
    // wins.
    Table parse() {
        Table t;
        for (;;) {
            skipSpaceAndComments();
            if (i_ >= s_.size())
                break;
            std::string key, value;
            // Taken before reading, because an entry may run over several lines and the message
            // should name the one it starts on.
            std::size_t entryLine = line_;
            if (readString(key) && expect('=') && readStringAfterSpace(value) && expect(';')) {
                t[key] = value;
            } else {
                ADX_LOG("String table %s line %zu: not a \"key\" = \"value\"; entry, skipped", file_.c_str(),
                        entryLine);
                // Stops on the newline, which the next pass consumes and counts, so the loop moves
                // on even after a failure.
                skipLine();
            }
        }
        return t;
    }

private:
    void advance() {
        if (s_[i_] == '\n')
            ++line_;
        ++i_;
    }
    void skipSpaceAndComments() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                advance();
            } else if (s_.compare(i_, 2, "//") == 0) {
                skipLine();
            } else if (s_.compare(i_, 2, "/*") == 0) {
                std::size_t end = s_.find("*/", i_ + 2);
                std::size_t stop = end == std::string::npos ? s_.size() : end + 2;
                while (i_ < stop)
                    advance();
            } else if (i_ == 0 && s_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
                i_ = 3; // a byte-order mark
            } else {
                break;
            }
        }
    }
    void skipLine() {
        while (i_ < s_.size() && s_[i_] != '\n')
            ++i_;
    }
    bool expect(char c) {
        skipSpaceAndComments();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool readStringAfterSpace(std::string& out) {
        skipSpaceAndComments();
        return readString(out);
    }
    // Appends to `out`, so the caller passes an empty string. On false, `out` may hold part of a
    // text and must not be used.
    bool readString(std::string& out) {
        if (i_ >= s_.size() || s_[i_] != '"')
            return false;
        ++i_;
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c == '\n')
                return false; // an unterminated text ends at its line
            if (c == '\\' && i_ + 1 < s_.size()) {
                char e = s_[i_ + 1];
                i_ += 2;
                switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                default:
                    out += e;
                    break; // \" \\ and anything else stand for themselves
                }
                continue;
            }
            out += c;
            ++i_;
        }
        return false;
    }

    // A reference, not a copy: the text must outlive the parser, which is why loadTable keeps it
    // in a local.
    const std::string& s_;
    std::string file_;
    std::size_t i_ = 0;
    std::size_t line_ = 1;
};

// A missing file gives nullopt, while an empty one gives an empty table; both then lead lookup on
// to the next language.
std::optional<Table> loadTable(const std::string& language, const std::string& table) {
    std::string dir = stringsDir();
    if (dir.empty())
        return std::nullopt;
    fs::path file = fs::path(dir) / language / (table + ".strings");
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (language == kFallbackLanguage)
            ADX_LOG("String table %s is missing; its keys are shown as they are", file.string().c_str());
        return std::nullopt;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    return Parser(text, file.string()).parse();
}

// The first variable that is set and not empty decides alone: with LC_ALL "fr_FR" and LANG
// "de_DE", and no folder for French, the answer is "en", not "de".
std::string chooseLanguage() {
    std::string dir = stringsDir();
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v)
            continue;
        std::string name(v);
        // Drops the encoding and modifier: "de_DE.UTF-8" becomes "de_DE".
        name = name.substr(0, name.find_first_of(".@"));
        if (name.empty() || name == "C" || name == "POSIX")
            return kFallbackLanguage;
        // "de_DE" first, then "de".
        std::vector<std::string> candidates{name};
        if (auto u = name.find_first_of("_-"); u != std::string::npos)
            candidates.push_back(name.substr(0, u));
        std::error_code ec;
        for (const auto& c : candidates)
            if (!dir.empty() && fs::is_directory(fs::path(dir) / c, ec))
                return c;
        return kFallbackLanguage;
    }
    return kFallbackLanguage;
}

// Lock held.
const Table* tableFor(Cache& c, const std::string& language, const std::string& table) {
    // The pointer returned leads into the cache and holds only until a reset, so it must not be
    // used once the lock is released.
    auto key = std::make_pair(language, table);
    auto it = c.tables.find(key);
    if (it == c.tables.end())
        it = c.tables.emplace(key, loadTable(language, table)).first;
    return it->second ? &*it->second : nullptr;
}

} // namespace

std::string localizedString(const std::string& key, const std::string& table) {
    return Localization::lookup(key, table);
}

std::string Localization::lookup(const std::string& key, const std::string& table) {
    Cache& c = cache();
    std::lock_guard lock(c.m);
    if (!c.language)
        c.language = chooseLanguage();
    for (const std::string& lang : {*c.language, std::string(kFallbackLanguage)}) {
        if (const Table* t = tableFor(c, lang, table)) {
            if (auto it = t->find(key); it != t->end())
                return it->second;
        }
        // When the chosen language is already English, the second round would search the same
        // table again.
        if (lang == kFallbackLanguage)
            break;
    }
    return key;
}

std::string Localization::language() {
    Cache& c = cache();
    std::lock_guard lock(c.m);
    if (!c.language)
        c.language = chooseLanguage();
    return *c.language;
}

void Localization::reset() {
    Cache& c = cache();
    std::lock_guard lock(c.m);
    c.language.reset();
    c.tables.clear();
}

// One pass over `format` alone: a "%@" inside a value is not filled in turn, and a "%" without "@"
// is copied. "%@ of %@" with the single value "3" gives "3 of ".
std::string fillPlaceholders(const std::string& format, const std::vector<std::string>& values) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@') {
            out += next < values.size() ? values[next++] : std::string();
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

} // namespace platform
