#include "platform/audio/SoundLibraryMessages.h"

#include "platform/Log.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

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

} // namespace

void routeSoundLibraryMessagesToLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(&alsaMessage);
        jack_set_error_function(&jackMessage);
        jack_set_info_function(&jackMessage);
    });
}

} // namespace platform::audio
