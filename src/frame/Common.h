#pragma once
// Shared helpers of every subsystem: date texts, calendar components, texts of audio status
// codes, the filters that pick the remote-monitoring snapshots out of cloud file lists, the
// running mean of the output volume, a float-array dump, the debugger test and orientation
// texts for log lines. Class operations only.
//
// Threads: any. The date texts share one process-wide formatter lock and the calendar
// components a second lock; the two are never held together. The volume running mean reads
// and writes the settings store without a lock: two calls for the same keys must not overlap.

#include "platform/Clock.h"
#include "platform/DateFormatter.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace platform {
class UserDefaults;
}

namespace frame {

class Common {
public:
    Common() = delete;

    // Date texts in the user's locale and time zone; no date means now.
    static std::string getShortDateString(std::optional<platform::Date> date = std::nullopt);
    static std::string getShortTimeString(std::optional<platform::Date> date = std::nullopt);
    static std::string getMediumTimeString(std::optional<platform::Date> date = std::nullopt);
    static std::string getLongTimeString(std::optional<platform::Date> date = std::nullopt);
    static std::string getMediumDateString(std::optional<platform::Date> date = std::nullopt);
    static std::string getShortDateAndTimeString(std::optional<platform::Date> date = std::nullopt);
    static std::string getMediumDateAndShortTimeString(std::optional<platform::Date> date = std::nullopt);
    static std::string getMediumDateAndLongTimeString(std::optional<platform::Date> date = std::nullopt);

    // `date` (no date: now) in an explicit pattern, in the user's time zone. Patterns name
    // files and fixed-form texts, so the default locale is the POSIX one: ASCII digits and the
    // Gregorian calendar whatever the user's locale. Pass "" for the user's locale.
    static std::string getDateString(std::optional<platform::Date> date, const std::string& fromFormat,
                                     const std::string& locale = platform::kPosixLocale);
    // "yyyy-MM-dd HH:mm:ss" in UTC; no date gives an empty text. Takes no lock.
    static std::string getUTCFormateDate(std::optional<platform::Date> date);

    // The current calendar's components of `date` for the CalendarUnit bits of `unitMask`;
    // no date gives no components.
    static std::optional<platform::DateComponents> getDateComponents(std::uint64_t unitMask,
                                                                     std::optional<platform::Date> date);
    // The first moment of the day of `date` (no date: today).
    static platform::Date dateWithOutTime(std::optional<platform::Date> date = std::nullopt);

    // Texts of audio status codes.
    static std::string getErrorText(std::int32_t code);
    // The code as four quoted characters when all its bytes are printable ('msrv'), else decimal.
    static std::string formatError(std::int32_t code);
    static std::string getOsErrorDetails(std::int32_t code, const std::optional<std::string>& message);
    static std::string getErrorDetails(const std::error_code& error);

    // Raised by the exception helpers; nothing in the system raises or expects it.
    class Exception : public std::runtime_error {
    public:
        Exception(std::string name, const std::string& reason) : std::runtime_error(reason), name_(std::move(name)) {}
        const std::string& name() const { return name_; }

    private:
        std::string name_;
    };
    [[noreturn]] static void raiseException(const std::string& name, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    // The location is also logged when no debugger is attached.
    struct AtLocation {
        std::string text;
    };
    [[noreturn]] static void raiseException(const std::string& name, const AtLocation& location, const char* format,
                                            ...) __attribute__((format(printf, 3, 4)));

    // Predicates over file paths that pick the remote-monitoring snapshots: ".jpg" files in a
    // "MonitorTrace" folder (letter case ignored), and those of the older layout that kept the
    // folder under "Documents".
    using PathPredicate = std::function<bool(const std::string& path)>;
    static PathPredicate filteriCloudRemoteMonitoringImages();
    static PathPredicate filterObsoleteiCloudRemoteMonitoringImages();
    static constexpr const char* kRemoteMonitoringFolder = "MonitorTrace";

    // Folds `lastValue` into the running mean kept under `key` with its count under
    // `observationsKey`, then synchronises the store.
    static void maintainVolumeThresholdForKey(const std::string& key, const std::string& observationsKey,
                                              double lastValue);
    static void maintainVolumeThresholdForKey(const std::string& key, const std::string& observationsKey,
                                              double lastValue, platform::UserDefaults& store);

    // One log line: `name`, then the values sixteen to a line, each eight characters wide.
    static void dumpFloatArray(const float* values, std::int32_t elements, const std::string& name);
    // The text dumpFloatArray logs (after the line prefix).
    static std::string floatArrayText(const float* values, std::int32_t elements, const std::string& name);

    // Whether a debugger (any tracer) is attached to this process. False when it cannot tell.
    static bool amIBeingDebugged();

    // Orientation texts for log lines.
    static std::string interfaceOrientationToString(long orientation);
    static std::string deviceOrientationToString(long orientation);
    static std::string interfaceOrientationMaskToString(unsigned long mask);
    // `item` alone when `text` is empty, else "text | item".
    static std::string appendToString(const std::string& text, const std::string& theMask);
};

} // namespace frame
