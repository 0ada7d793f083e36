#include "platform/LogRedaction.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cctype>
#include <mutex>
#include <set>
#include <vector>

namespace platform::log_redaction {
namespace {

// Leaked on purpose: worker threads may still log while static objects are destroyed at exit.
struct Secrets {
    std::mutex m;
    std::set<std::string> values;
};
Secrets& secrets() {
    static Secrets* s = new Secrets;
    return *s;
}
std::atomic<bool> gHasSecrets{false};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

void replaceAll(std::string& line, const std::string& secret) {
    const std::string redacted(kRedacted);
    for (std::size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at + redacted.size()))
        line.replace(at, secret.size(), redacted);
}

// After a secret key: its separator ("=" or ":"), then the value up to ";", "," or the line's
// end is replaced (quotes are kept out of the value's end).
void redactKeyedValues(std::string& line) {
    const std::string low = lower(line);
    std::vector<std::pair<std::size_t, std::size_t>> spans; // value start, value end
    for (const char* word : {"password", "passwd", "secret"}) {
        for (std::size_t at = low.find(word); at != std::string::npos; at = low.find(word, at + 1)) {
            std::size_t i = at + std::char_traits<char>::length(word);
            // The rest of the key's name ("Password_Relay", "password\"").
            while (i < low.size() && (std::isalnum(static_cast<unsigned char>(low[i])) || low[i] == '_' ||
                                      low[i] == '.' || low[i] == '"' || low[i] == '\''))
                ++i;
            while (i < low.size() && low[i] == ' ')
                ++i;
            if (i >= low.size() || (low[i] != '=' && low[i] != ':'))
                continue;
            ++i;
            while (i < low.size() && low[i] == ' ')
                ++i;
            std::size_t end = i;
            while (end < low.size() && low[end] != ';' && low[end] != ',' && low[end] != '\n')
                ++end;
            if (end > i)
                spans.emplace_back(i, end);
        }
    }
    std::sort(spans.begin(), spans.end());
    // From the last, so earlier positions stay valid; overlapping spans are merged.
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        auto next = std::next(it);
        if (next != spans.rend() && next->second > it->first)
            continue;
        line.replace(it->first, it->second - it->first, kRedacted);
    }
}

} // namespace

void addSecret(const std::string& secret) {
    if (secret.empty())
        return;
    std::lock_guard lock(secrets().m);
    secrets().values.insert(secret);
    gHasSecrets.store(true, std::memory_order_release);
}

bool isSecretKey(const std::string& key) {
    const std::string low = lower(key);
    return low.find("password") != std::string::npos || low.find("passwd") != std::string::npos ||
           low.find("secret") != std::string::npos;
}

std::string redact(std::string line) {
    if (gHasSecrets.load(std::memory_order_acquire)) {
        std::lock_guard lock(secrets().m);
        // Longest first, so a secret that holds another is replaced whole.
        std::vector<const std::string*> ordered;
        for (const std::string& s : secrets().values)
            if (s.size() >= kMinimumSecretLength)
                ordered.push_back(&s);
        std::sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->size() > b->size(); });
        for (const std::string* s : ordered)
            replaceAll(line, *s);
    }
    redactKeyedValues(line);
    return line;
}

} // namespace platform::log_redaction
