#pragma once
// One line per event, "FUNCTION line N $ text", to stderr and, when asked, to syslog and to a
// file (LogFile). Every line is redacted first (LogRedaction): no secret reaches any destination.
// There are no log levels: every event the system logs is worth a line.

#include <cstdarg>
#include <functional>
#include <string>

namespace platform {

class Log {
public:
    // printf-style; the function name and line come first, as every log line of the system has.
    static void write(const char* function, int line, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static void writev(const char* function, int line, const char* format, va_list args);
    static void writeLine(const std::string& text);

    static void setSyslog(bool enabled);
    // Silences stderr (tests that provoke many failures; the launcher while the log has its
    // file); syslog and the file are unaffected.
    static void setQuiet(bool quiet);
    static bool isQuiet();
    // The last line written, for tests that check a failure was reported.
    static std::string lastLine();
    // For tests that must see which thread wrote a line: every line written is also handed to
    // the sink, on the writing thread, until it is cleared with nullptr. Off by default. A line
    // being written while the sink is cleared may still reach it: share what it captures.
    using Sink = std::function<void(const std::string& line)>;
    static void setSink(Sink sink);
};

} // namespace platform

#define ADX_LOG(...) ::platform::Log::write(__func__, __LINE__, __VA_ARGS__)
