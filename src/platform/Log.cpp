#include "platform/Log.h"

#include "platform/LogFile.h"
#include "platform/LogRedaction.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <syslog.h>
#include <vector>

namespace platform {
namespace {
std::atomic<bool> gSyslog{false};
std::atomic<bool> gQuiet{false};
// Leaked on purpose: worker threads may still log while static objects are destroyed at exit.
struct Last {
    std::mutex m;
    std::string text;
};
Last& last() {
    static Last* l = new Last;
    return *l;
}
// The test sink; the flag spares the lock while none is set (the usual case).
std::atomic<bool> gHasSink{false};
struct SinkSlot {
    std::mutex m;
    std::shared_ptr<const Log::Sink> sink;
};
SinkSlot& sinkSlot() {
    static SinkSlot* s = new SinkSlot;
    return *s;
}
} // namespace

void Log::write(const char* function, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    writev(function, line, format, args);
    va_end(args);
}

void Log::writev(const char* function, int line, const char* format, va_list args) {
    char prefix[256];
    std::snprintf(prefix, sizeof prefix, "%s line %d $ ", function ? function : "?", line);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(prefix);
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        text.append(buf.data(), static_cast<size_t>(n));
    }
    writeLine(text);
}

void Log::writeLine(const std::string& line) {
    // No destination ever sees a secret (LogRedaction).
    const std::string text = log_redaction::redact(line);
    {
        std::lock_guard lock(last().m);
        last().text = text;
    }
    if (!gQuiet.load(std::memory_order_relaxed)) {
        // One fputs per line keeps lines from different threads whole.
        std::string line = text + "\n";
        std::fputs(line.c_str(), stderr);
    }
    LogFile::append(text);
    if (gSyslog.load(std::memory_order_relaxed)) syslog(LOG_NOTICE, "%s", text.c_str());
    if (gHasSink.load(std::memory_order_acquire)) {
        std::shared_ptr<const Sink> sink;
        {
            std::lock_guard lock(sinkSlot().m);
            sink = sinkSlot().sink;
        }
        // Called outside the lock, so a sink that logs does not deadlock.
        if (sink && *sink) {
            try {
                (*sink)(text);
            } catch (...) {
            }
        }
    }
}

void Log::setSink(Sink sink) {
    std::lock_guard lock(sinkSlot().m);
    if (sink)
        sinkSlot().sink = std::make_shared<const Sink>(std::move(sink));
    else
        sinkSlot().sink.reset();
    gHasSink.store(sinkSlot().sink != nullptr, std::memory_order_release);
}

void Log::setSyslog(bool enabled) {
    if (enabled && !gSyslog.load()) openlog("tessivon", LOG_PID, LOG_USER);
    gSyslog.store(enabled);
}

void Log::setQuiet(bool quiet) { gQuiet.store(quiet); }

bool Log::isQuiet() { return gQuiet.load(); }

std::string Log::lastLine() {
    std::lock_guard lock(last().m);
    return last().text;
}

} // namespace platform
