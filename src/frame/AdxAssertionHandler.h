#pragma once
// The orderly failure path. A thread that does the system's work installs a handler; from then
// on a failed assertion on that thread is logged, recorded under
// "kActivityInProgressTransientState" (unless a debugger is attached) and posted as
// "kAudioNotificationFatalInteruption" with the reason as a std::string object. The caller goes
// on: nothing is thrown and the process is never stopped. A repeat of the same file and line is
// logged but neither recorded nor posted again.
//
// On a thread without a handler an assertion is only logged.
//
// Threads: any. The memory of the last failure is shared by all threads.

#include "platform/Dispatch.h"

#include <string>
#include <string_view>

namespace platform {
class UserDefaults;
}

namespace frame {

inline constexpr std::string_view kRequireMainThreadToExecute = "Require the Main Thread to execute this.";
inline constexpr std::string_view kRequireMainThreadForOperation = "Require the Main Thread for this operation.";

class AdxAssertionHandler {
public:
    // Gives the calling thread a handler unless it has one; returns the thread's handler.
    // Making a handler re-reads whether a debugger is attached and forgets the last failure.
    static AdxAssertionHandler& install();
    // The calling thread's handler, or nullptr.
    static AdxAssertionHandler* current();

    // The store failures are recorded in; nullptr (the default) is the standard store.
    static void setStore(platform::UserDefaults* store);

    void handleFailureInMethod(const std::string& method, const std::string& object, const std::string& file,
                               long lineNumber, const char* description, ...) __attribute__((format(printf, 6, 7)));
    void handleFailureInFunction(const std::string& function, const std::string& file, long lineNumber,
                                 const char* description, ...) __attribute__((format(printf, 5, 6)));
    // Stores the full failure text under "kActivityInProgressTransientState" and synchronises,
    // unless the process is being debugged.
    void recordErrorInModule(const std::string& file, long lineNumber, const std::string& description);

    // What the assertion macros call: the thread's handler when installed, else a log line.
    static void reportFunctionFailure(const char* function, const char* file, long line, const char* description, ...)
        __attribute__((format(printf, 4, 5)));
    static void reportMethodFailure(const char* method, const std::string& object, const char* file, long line,
                                    const char* description, ...) __attribute__((format(printf, 5, 6)));

    AdxAssertionHandler(const AdxAssertionHandler&) = delete;
    AdxAssertionHandler& operator=(const AdxAssertionHandler&) = delete;
    ~AdxAssertionHandler() = default;

private:
    AdxAssertionHandler();
    void report(const std::string& file, long lineNumber, const std::string& reason, const std::string& fullText);
};

} // namespace frame

// Reports `...` (a printf-style description) when `cond` does not hold, then goes on.
#define ADX_ASSERT(cond, ...)                                                                                          \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ::frame::AdxAssertionHandler::reportFunctionFailure(__func__, __FILE__, __LINE__, __VA_ARGS__);            \
    } while (0)
// The same, naming the object (a short text) the failing method works on.
#define ADX_ASSERT_OBJ(cond, objectText, ...)                                                                          \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ::frame::AdxAssertionHandler::reportMethodFailure(__func__, (objectText), __FILE__, __LINE__,              \
                                                              __VA_ARGS__);                                            \
    } while (0)
// An unconditional report ("Logic Error ..." paths).
#define ADX_FAIL(...) ::frame::AdxAssertionHandler::reportFunctionFailure(__func__, __FILE__, __LINE__, __VA_ARGS__)
// Reports when not called on the main thread.
#define ADX_ASSERT_MAIN_THREAD()                                                                                       \
    ADX_ASSERT(::platform::dispatch::isMainThread(), "%s", ::frame::kRequireMainThreadToExecute.data())
