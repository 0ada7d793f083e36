#include "platform/audio/SoundLibraryMessages.h"

#include "platform/Log.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>

namespace platform::audio {
namespace {

// The libraries end some lines with a newline of their own; the log adds its own.
std::string withoutTrailingNewlines(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

void alsaMessage(const char* file, int line, const char* function, int err, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

void alsaMessage(const char* file, int line, const char* function, int err, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    va_end(args);
    std::string message = withoutTrailingNewlines(text);
    if (err != 0)
        message += std::string(": ") + snd_strerror(err);
    platform::Log::write(function ? function : "alsa", line, "ALSA lib %s: %s", file ? file : "?", message.c_str());
}

void jackMessage(const char* text) {
    platform::Log::write("jack", 0, "JACK: %s", withoutTrailingNewlines(text ? text : "").c_str());
}

// ---- The sorting standard error stream -----------------------------------------------------------

// Straight to the terminal, all of it (a write may be cut short by a signal or a full pipe).
void toTerminal(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// No line of the libraries is longer: a longer stretch without a line's end is passed on as it
// is, so that nothing is held back without bound.
constexpr std::size_t kLongestHeldLine = 4096;

struct Sorter {
    // The start of a line whose end has not been written yet, held while it may still be one of
    // the libraries' lines. Guarded by the stream's own lock, which the C library holds around
    // every call of sortedWrite.
    std::string pending;
    // The start of the current line has gone to the terminal already: the rest follows it there.
    bool passingLine = false;
};

// The thread is inside sortedWrite: a line written meanwhile (the log's own, when it shows on
// the terminal) goes straight on, so the line being sorted is not disturbed.
thread_local bool tSorting = false;

void sortLine(std::string_view line) {
    if (isSoundLibraryLine(line)) {
        std::string text(line);
        platform::Log::write("soundLibrary", 0, "%s", withoutTrailingNewlines(std::move(text)).c_str());
    } else {
        toTerminal(line.data(), line.size());
    }
}

// Whether the start of a line may still turn out to be one of the libraries' lines.
bool mayBeSoundLibraryLine(std::string_view start) {
    for (std::string_view mark : {std::string_view("ALSA lib "), std::string_view("Expression '")}) {
        const std::size_t n = std::min(start.size(), mark.size());
        if (start.substr(0, n) == mark.substr(0, n))
            return true;
    }
    return false;
}

Sorter& theSorter() {
    static Sorter sorter; // lives as long as the process: the stream may be written at its exit
    return sorter;
}

ssize_t sortedWrite(void* cookie, const char* data, std::size_t size) {
    if (tSorting) {
        toTerminal(data, size);
        return static_cast<ssize_t>(size);
    }
    tSorting = true;
    auto& sorter = *static_cast<Sorter*>(cookie);
    std::string_view text(data, size);
    if (sorter.passingLine) {
        const auto end = text.find('\n');
        const auto rest = end == std::string_view::npos ? text.size() : end + 1;
        toTerminal(text.data(), rest);
        text.remove_prefix(rest);
        sorter.passingLine = end == std::string_view::npos;
    }
    sorter.pending.append(text);
    std::size_t start = 0;
    for (std::size_t end; (end = sorter.pending.find('\n', start)) != std::string::npos; start = end + 1)
        sortLine(std::string_view(sorter.pending).substr(start, end + 1 - start));
    sorter.pending.erase(0, start);
    // A line that cannot be a library's goes on at once, without waiting for its end: a last
    // line without one is not held back until the program's exit and lost there.
    if (!sorter.pending.empty() &&
        (!mayBeSoundLibraryLine(sorter.pending) || sorter.pending.size() > kLongestHeldLine)) {
        toTerminal(sorter.pending.data(), sorter.pending.size());
        sorter.pending.clear();
        sorter.passingLine = true;
    }
    tSorting = false;
    return static_cast<ssize_t>(size);
}

// At exit, what is still held is judged as it stands.
void sortWhatIsHeld() {
    auto& sorter = theSorter();
    if (!sorter.pending.empty()) {
        sortLine(sorter.pending);
        sorter.pending.clear();
    }
}

void replaceStandardError() {
    cookie_io_functions_t functions{};
    functions.write = &sortedWrite;
    FILE* sorted = fopencookie(&theSorter(), "w", functions);
    if (!sorted)
        return;
    // Unbuffered as the stream it replaces: what is not a library's line reaches the terminal at
    // once, in order with what is written on the descriptor directly.
    std::setvbuf(sorted, nullptr, _IONBF, 0);
    std::fflush(stderr);
    stderr = sorted;
    std::atexit(&sortWhatIsHeld);
}

} // namespace

bool isSoundLibraryLine(std::string_view line) {
    const auto startsWith = [line](std::string_view start) { return line.substr(0, start.size()) == start; };
    // PortAudio's check of a call that failed: "Expression 'CALL' failed in 'FILE', line: N".
    return startsWith("ALSA lib ") ||
           (startsWith("Expression '") && line.find("' failed in '") != std::string_view::npos);
}

void routeSoundLibraryMessagesToLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(&alsaMessage);
        jack_set_error_function(&jackMessage);
        jack_set_info_function(&jackMessage);
        replaceStandardError();
    });
}

} // namespace platform::audio
