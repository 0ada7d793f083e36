/*
 * Turns a failed assertion into a log line and, unless it repeats the failure just before it, a
 * stored record and a notification. The static report functions format the description and pass it
 * to the calling thread's handler, or only log it when that thread has none. The handler builds
 * the full text; report() then logs it, drops nested and repeated failures, records and posts. The
 * last failure and the debugger flag are shared by all threads behind one mutex, while the handler
 * and the reporting flag belong to a single thread.
 */
#include "frame/AdxAssertionHandler.h"

#include "frame/Common.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace frame {
namespace {

// Shared by the handlers of all threads. Leaked: a worker thread may report while static
// objects are destroyed at exit.
struct LastFailure {
    std::mutex m;
    // Read when a handler is made, not at each failure, so a debugger attached later goes
    // unnoticed until some thread makes a new handler.
    bool beingDebugged = false;
    std::string file;
    long line = 0;
};
LastFailure& lastFailure() {
    static auto* s = new LastFailure;
    return *s;
}

// Not owned: a store set here must stay alive until it has been replaced and no report still uses
// it.
std::atomic<platform::UserDefaults*> gStore{nullptr};

thread_local std::unique_ptr<AdxAssertionHandler> tHandler;
// Set while this thread reports, so an observer of the fatal notification that fails in turn
// is logged instead of starting another report inside this one.
thread_local bool tReporting = false;

std::string vformat(const char* format, va_list args) {
    if (!format)
        return {};
    // vsnprintf uses up the argument list, so the measuring pass runs on a copy and args stays
    // fresh for the writing pass.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    // n leaves out the closing NUL: "%d items" with 12 gives n = 8 and needs 9 bytes.
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    return std::string(buf.data(), static_cast<size_t>(n));
}

// Reports name the source file, not the build machine's path to it.
std::string fileName(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void logUnhandled(const char* where, const char* file, long line, const std::string& reason) {
    ADX_LOG("*** Assertion failure in %s, %s:%ld (no handler on this thread) Reason = %s", where ? where : "?",
            fileName(file ? file : "").c_str(), line, reason.c_str());
}

} // namespace

AdxAssertionHandler::AdxAssertionHandler() {
    bool debugged = Common::amIBeingDebugged();
    auto& last = lastFailure();
    std::lock_guard lock(last.m);
    last.beingDebugged = debugged;
    // This affects all threads: once a new thread has installed its handler, a failure already
    // reported elsewhere is recorded and posted again.
    last.file.clear();
    last.line = 0;
}

AdxAssertionHandler& AdxAssertionHandler::install() {
    if (!tHandler)
        tHandler.reset(new AdxAssertionHandler());
    return *tHandler;
}

AdxAssertionHandler* AdxAssertionHandler::current() {
    return tHandler.get();
}

void AdxAssertionHandler::setStore(platform::UserDefaults* store) {
    gStore.store(store);
}

void AdxAssertionHandler::handleFailureInMethod(const std::string& method, const std::string& object,
                                                const std::string& file, long lineNumber, const char* description,
                                                ...) {
    va_list args;
    va_start(args, description);
    std::string reason = vformat(description, args);
    va_end(args);
    std::string name = fileName(file);
    // The fixed words take 24 characters and a 64-bit line number at most 20, so 64 bytes hold
    // both. The texts of unknown length are joined as strings and cannot be cut off.
    char head[64];
    std::snprintf(head, sizeof head, " lineNumber = %li Reason = ", lineNumber);
    std::string full = "[AdxAssertionHandler] Assertion failure: METHOD = (" + method + ") for object = (" + object +
                       ") in file = (" + name + ")" + head + reason;
    report(name, lineNumber, reason, full);
}

void AdxAssertionHandler::handleFailureInFunction(const std::string& function, const std::string& file, long lineNumber,
                                                  const char* description, ...) {
    va_list args;
    va_start(args, description);
    std::string reason = vformat(description, args);
    va_end(args);
    std::string name = fileName(file);
    char head[64];
    std::snprintf(head, sizeof head, " lineNumber = %li Reason = ", lineNumber);
    std::string full = "[AdxAssertionHandler] Assertion failure: FUNCTION = (" + function + ") in file = (" + name +
                       ")" + head + reason;
    report(name, lineNumber, reason, full);
}

void AdxAssertionHandler::report(const std::string& file, long lineNumber, const std::string& reason,
                                 const std::string& fullText) {
    ADX_LOG("%s", fullText.c_str());
    if (tReporting)
        return;
    bool repeat;
    {
        // The lock ends with this block because recordErrorInModule() takes the same mutex, which
        // cannot be locked twice by one thread.
        auto& last = lastFailure();
        std::lock_guard lock(last.m);
        // Only the latest failure is remembered: the sequence A, A, B, A records and posts the
        // first A, B and the last A.
        repeat = last.file == file && last.line == lineNumber;
        last.file = file;
        last.line = lineNumber;
    }
    if (repeat)
        return;
    tReporting = true;
    // Recorded before posting, so the text is already stored when the observers run, whatever they
    // do.
    recordErrorInModule(file, lineNumber, fullText);
    try {
        platform::NotificationCenter::defaultCenter().post(
            std::string(notifications::kAudioNotificationFatalInteruption), std::any(reason));
    } catch (const std::exception& e) {
        ADX_LOG("Observer of %s failed: %s", notifications::kAudioNotificationFatalInteruption.data(), e.what());
    } catch (...) {
        ADX_LOG("Observer of %s failed", notifications::kAudioNotificationFatalInteruption.data());
    }
    // Reached after a throwing observer too, since both catch blocks fall through to here. Were
    // the flag left set, this thread would only log from then on.
    tReporting = false;
}

void AdxAssertionHandler::recordErrorInModule(const std::string& file, long lineNumber,
                                              const std::string& description) {
    bool debugged;
    {
        auto& last = lastFailure();
        std::lock_guard lock(last.m);
        debugged = last.beingDebugged;
    }
    if (debugged)
        return;
    try {
        platform::UserDefaults* store = gStore.load();
        if (!store)
            store = &platform::UserDefaults::standard();
        // There is one key for all failures, so a later failure replaces the text of an earlier
        // one.
        store->setString(std::string(settings_keys::kActivityInProgressTransientState), description);
        store->synchronize();
    } catch (const std::exception& e) {
        ADX_LOG("Recording the failure of %s line %ld failed: %s", file.c_str(), lineNumber, e.what());
    } catch (...) {
        ADX_LOG("Recording the failure of %s line %ld failed", file.c_str(), lineNumber);
    }
}

void AdxAssertionHandler::reportFunctionFailure(const char* function, const char* file, long line,
                                                const char* description, ...) {
    va_list args;
    va_start(args, description);
    std::string reason = vformat(description, args);
    va_end(args);
    // The reason is already formatted and goes on as an argument of "%s"; passed as the format
    // itself, a percent sign in it would be read as a conversion. Null names become "?" because a
    // std::string cannot be built from a null pointer.
    if (auto* handler = current())
        handler->handleFailureInFunction(function ? function : "?", file ? file : "?", line, "%s", reason.c_str());
    else
        logUnhandled(function, file, line, reason);
}

void AdxAssertionHandler::reportMethodFailure(const char* method, const std::string& object, const char* file,
                                              long line, const char* description, ...) {
    va_list args;
    va_start(args, description);
    std::string reason = vformat(description, args);
    va_end(args);
    if (auto* handler = current())
        handler->handleFailureInMethod(method ? method : "?", object, file ? file : "?", line, "%s", reason.c_str());
    else
        logUnhandled(method, file, line, reason);
}

} // namespace frame
