/*
 * Gathers the frame's general helpers: texts for dates, error codes and orientations, exceptions
 * with formatted reasons, filters for cloud snapshot paths and a running mean kept in the settings
 * store. The styled date texts go through one helper that formats under the formatter lock, while
 * calendar arithmetic has a lock of its own. The error texts build on one another: an error code
 * object is reduced to number and message, and the number is then given both a description and a
 * printable form.
 */
#include "frame/Common.h"

#include "frame/StoredNumbers.h"

#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

namespace frame {
namespace {

// Both locks are made before main() runs and never destroyed: worker threads may still format
// a date while static objects are torn down at exit.
std::recursive_mutex& formatterLock() {
    // The language runs this initialiser once even when threads race to it, and a plain pointer
    // has no destructor to run at exit.
    static auto* m = new std::recursive_mutex;
    return *m;
}
std::mutex& calendarLock() {
    static auto* m = new std::mutex;
    return *m;
}
// Initialising this constant is what calls both functions; the comma operator drops their results
// and leaves true.
[[maybe_unused]] const bool gLocksMade = (formatterLock(), calendarLock(), true);

platform::Date orNow(std::optional<platform::Date> date) {
    return date ? *date : platform::Date::now();
}

std::string styled(std::optional<platform::Date> date, platform::DateStyle dateStyle, platform::DateStyle timeStyle) {
    std::lock_guard lock(formatterLock());
    // A missing date is replaced after the lock is obtained, so it means the moment of formatting,
    // not the moment of the call.
    return platform::formatDate(orNow(date), dateStyle, timeStyle);
}

std::string vformat(const char* format, va_list args) {
    va_list copy;
    // The text is formatted twice, first to measure and then to write. The measuring pass uses up
    // its argument list, so it works on a copy and leaves args for the second pass.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A formatting error (negative) and an empty result both give an empty string.
    if (n <= 0)
        return {};
    // The extra byte holds the terminator, which vsnprintf writes and the returned string leaves
    // out.
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    return std::string(buf.data(), static_cast<size_t>(n));
}

// Packs four characters into one number, the first in the highest byte: "!act" becomes 0x21616374,
// or 560030580. The array type admits only literals of four characters plus the terminator, and
// constexpr lets the result serve as a case label. Going through unsigned char keeps a character
// above 0x7F from spreading its sign into the other bytes.
constexpr std::int32_t fourCC(const char (&c)[5]) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) << 24) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 16) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 8) |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(c[3])));
}

// Works byte by byte on its own copy. The cast is needed because tolower is undefined for negative
// values other than EOF, which a plain char can hold.
std::string lowercase(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The extension as the platform's path utilities give it: the text after the last "." of the
// last path component, "" when there is none.
std::string pathExtension(const std::string& path) {
    // The folders are cut off first, so a dot in a folder name is not taken for an extension:
    // "a.b/c" gives "".
    auto slash = path.find_last_of('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = last.find_last_of('.');
    // A leading dot belongs to the name, so ".jpg" has no extension, while "x.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0)
        return {};
    return last.substr(dot + 1);
}

// Makes the test that both cloud filters use. The folder is matched without regard to case, but
// the extension must be exactly "jpg". The lowered folder text is computed once and captured by
// value, so the predicate can outlive this call.
Common::PathPredicate snapshotFilter(const std::string& folderText) {
    std::string needle = lowercase(folderText);
    return [needle](const std::string& path) {
        return pathExtension(path) == "jpg" && lowercase(path).find(needle) != std::string::npos;
    };
}

} // namespace

// ---- Date texts ---------------------------------------------------------------------------

using platform::DateStyle;

// In this group of functions the two styles decide what appears, date first and time second, and
// None leaves that half out. With no date given they describe the current moment.
std::string Common::getShortDateString(std::optional<platform::Date> d) {
    return styled(d, DateStyle::Short, DateStyle::None);
}
std::string Common::getShortTimeString(std::optional<platform::Date> d) {
    return styled(d, DateStyle::None, DateStyle::Short);
}
std::string Common::getMediumTimeString(std::optional<platform::Date> d) {
    return styled(d, DateStyle::None, DateStyle::Medium);
}
std::string Common::getLongTimeString(std::optional<platform::Date> d) {
    return styled(d, DateStyle::None, DateStyle::Long);
}
std::string Common::getMediumDateString(std::optional<platform::Date> d) {
    return styled(d, DateStyle::Medium, DateStyle::None);
}
std::string Common::getShortDateAndTimeString(std::optional<platform::Date> d) {
    return styled(d, DateStyle::Short, DateStyle::Short);
}
std::string Common::getMediumDateAndShortTimeString(std::optional<platform::Date> d) {
    return styled(d, DateStyle::Medium, DateStyle::Short);
}
std::string Common::getMediumDateAndLongTimeString(std::optional<platform::Date> d) {
    return styled(d, DateStyle::Medium, DateStyle::Long);
}

// Despite its name, fromFormat is the pattern the text is written in; nothing is parsed here.
std::string Common::getDateString(std::optional<platform::Date> date, const std::string& fromFormat,
                                  const std::string& locale) {
    std::lock_guard lock(formatterLock());
    return platform::formatDate(orNow(date), fromFormat, locale);
}

// Unlike the texts above, a missing date gives an empty string, not the current moment. The fixed
// pattern, locale and time zone keep the result independent of the user's settings: 0 seconds
// since 1970 reads "1970-01-01 00:00:00".
std::string Common::getUTCFormateDate(std::optional<platform::Date> date) {
    if (!date)
        return {};
    return platform::formatDate(*date, "yyyy-MM-dd HH:mm:ss", platform::kPosixLocale, "UTC");
}

std::optional<platform::DateComponents> Common::getDateComponents(std::uint64_t unitMask,
                                                                  std::optional<platform::Date> date) {
    // Here a missing date gives no components; a caller who wants the current day must pass a
    // date, as dateWithOutTime does.
    if (!date)
        return std::nullopt;
    std::lock_guard lock(calendarLock());
    return platform::dateComponents(unitMask, *date);
}

platform::Date Common::dateWithOutTime(std::optional<platform::Date> date) {
    platform::Date d = orNow(date);
    using namespace platform::CalendarUnit;
    // Only these three units are asked for, so the time of day is lost when the date is put
    // together again from them.
    auto components = getDateComponents(Year | Month | Day, d);
    std::optional<platform::Date> start;
    if (components) {
        // getDateComponents takes and releases this same lock. The mutex is not recursive, so it
        // may be locked here only after that call has returned.
        std::lock_guard lock(calendarLock());
        start = platform::dateFromComponents(*components);
    }
    // On failure the caller still gets a date, but one that keeps its time of day.
    if (!start) {
        ADX_LOG("Start of day of %.3f could not be computed", d.secondsSince1970);
        return d;
    }
    return *start;
}

// ---- Status-code texts -------------------------------------------------------------------

std::string Common::getErrorText(std::int32_t code) {
    // Two kinds of code share this switch: negative numbers and four-character codes packed by
    // fourCC. As case labels they must differ, so adding a code twice does not compile. The text
    // for an unknown code leaves out the number; getOsErrorDetails adds it.
    switch (code) {
    case -10879:
        return "The property is not supported";
    case -10878:
        return "The parameter is not supported";
    case -10877:
        return "The specified element is not valid";
    case -10876:
        return "There is no connection";
    case -10875:
        return "The audio unit is unable to be initialized";
    case -10874:
        return "Too many frames to process";
    case -10871:
        return "External file invalid";
    case -10870:
        return "Unknown file type";
    case -10869:
        return "File not specified";
    case -10868:
        return "Format Not Supported";
    case -10867:
        return "Audio Unit Uninitialised";
    case -10866:
        return "The specified scope is invalid";
    case -10865:
        return "The property cannot be written";
    case -10863:
        return "Cannot Do In Current Context";
    case -10851:
        return "Invalid Property Value";
    case -10850:
        return "Property Not In Use";
    case -10849:
        return "Cannot be performed because the audio unit is initialized";
    case -10848:
        return "Invalid Offline Render";
    case -10847:
        return "Unauthorized";
    case -66749:
        return "InstanceInvalidated";
    case -66745:
        return "Render Timeout";
    case -50:
        return "Audio initialisation failed as an illegal value was used for a property.";
    case fourCC("!act"):
        return "The app attempted to set its audio session inactive, but it is still actively playing and/or "
               "recording.";
    case fourCC("!cat"):
        return "The app tried to perform an operation on a session but its category does not support it. For "
               "instance, if the app calls setPreferredInputNumberOfChannels: while in a playback-only category.";
    case fourCC("!int"):
        return "The app's audio session is non-mixable and trying to go active while in the background. This is "
               "allowed only when the app is the NowPlaying app.";
    case fourCC("!pla"):
        return "The app is not allowed to start recording and/or playing, usually because of a lack of audio key "
               "in its Info.plist.  This could also happen if the app has this key but uses a category that can't "
               "record and/or play in the background (AVAudioSessionCategoryAmbient, "
               "AVAudioSessionCategorySoloAmbient, etc.).";
    case fourCC("!pri"):
        return "The app was not allowed to set the audio category because another app (Phone, etc.) is "
               "controlling it.";
    case fourCC("!rec"):
        return "The app is not allowed to start recording, usually because it is starting a mixable recording "
               "from the background and is not an Inter-App Audio app.";
    case fourCC("!res"):
        return "The operation failed because the device does not have sufficient hardware resources to complete "
               "the action. For example, the operation requires audio input hardware, but the device has no audio "
               "input available.";
    case fourCC("ent?"):
        return "The app does not have the required entitlements to perform an operation.";
    case fourCC("msrv"):
        return "The app attempted to use the audio session during or after a Media Services failure. App should "
               "wait for a AVAudioSessionMediaServicesWereResetNotification and then rebuild all its state.";
    case fourCC("siri"):
        return "The app tried to do something with the audio session that is not allowed while Siri is "
               "recording.";
    case fourCC("what"):
        return "An unspecified audio error has occurred.";
    default:
        return "Unknown Error";
    }
}

std::string Common::formatError(std::int32_t code) {
    // Unsigned, so that the shifts below bring in zeros and not copies of the sign bit.
    auto u = static_cast<std::uint32_t>(code);
    char chars[4];
    for (int i = 0; i < 4; ++i) {
        // Takes the bytes from the highest down, the order in which fourCC packed them, so
        // 560030580 comes back as '!act'. One unprintable byte turns the whole result into
        // decimal: -50 is 0xFFFFFFCE, whose first byte already fails, and gives "-50".
        auto c = static_cast<unsigned char>((u >> (24 - 8 * i)) & 0xFF);
        // Printable in the "C" locale, whatever the user's locale says.
        if (c < 0x20 || c > 0x7E)
            return std::to_string(code);
        chars[i] = static_cast<char>(c);
    }
    return "'" + std::string(chars, 4) + "'";
}

std::string Common::getOsErrorDetails(std::int32_t code, const std::optional<std::string>& message) {
    // Zero is answered before any lookup, since getErrorText would call it an unknown error.
    if (code == 0)
        return (message ? *message : std::string("(null)")) + " :: No error code was recorded";
    // For example, -10868 without a message gives "'Format Not Supported' :: Error Code = -10868".
    if (!message)
        return "'" + getErrorText(code) + "' :: Error Code = " + formatError(code);
    return *message + " :: '" + getErrorText(code) + "' :: Error Code = " + formatError(code);
}

// Only the number and its message are passed on; the category is dropped. A message is always
// supplied, so the "(null)" text cannot come from here.
std::string Common::getErrorDetails(const std::error_code& error) {
    return getOsErrorDetails(error.value(), error.message());
}

// ---- Exceptions --------------------------------------------------------------------------

void Common::raiseException(const std::string& name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The format follows printf rules, so the arguments must match it. The reason is complete and
    // the argument list closed before the throw leaves the function.
    std::string reason = vformat(format, args);
    va_end(args);
    ADX_LOG("NSException: %s", reason.c_str());
    throw Exception(name, reason);
}

void Common::raiseException(const std::string& name, const AtLocation& location, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string reason = vformat(format, args);
    va_end(args);
    ADX_LOG("NSException: %s", reason.c_str());
    // The location is logged only when no tracer is attached. The exception carries just the name
    // and the reason, so a handler cannot recover the location from it.
    if (!amIBeingDebugged())
        ADX_LOG("%s", location.text.c_str());
    throw Exception(name, reason);
}

// ---- Cloud file filters ------------------------------------------------------------------

Common::PathPredicate Common::filteriCloudRemoteMonitoringImages() {
    // The slashes on both sides make the name match a whole folder, at whatever depth it stands.
    return snapshotFilter("/" + std::string(kRemoteMonitoringFolder) + "/");
}

Common::PathPredicate Common::filterObsoleteiCloudRemoteMonitoringImages() {
    // Narrower than the filter above: the folder must stand directly inside one called Documents.
    // A path that passes here therefore passes the other filter too.
    return snapshotFilter("/Documents/" + std::string(kRemoteMonitoringFolder) + "/");
}

// ---- Volume running mean -----------------------------------------------------------------

void Common::maintainVolumeThresholdForKey(const std::string& key, const std::string& observationsKey,
                                           double lastValue) {
    maintainVolumeThresholdForKey(key, observationsKey, lastValue, platform::UserDefaults::standard());
}

void Common::maintainVolumeThresholdForKey(const std::string& key, const std::string& observationsKey, double lastValue,
                                           platform::UserDefaults& store) {
    // A damaged mean or count would spoil every later mean: both are read within their range.
    double mean = StoredNumbers::read(key, store);
    double count = StoredNumbers::read(observationsKey, store);
    // The old mean times its count restores the old sum, so the observations themselves need not
    // be kept. A mean of 0.5 over 3 values and a new value of 0.9 give (1.5 + 0.9) / 4 = 0.6. With
    // a count of 0 the divisor is 1 and the new value becomes the mean.
    double updated = (mean * count + lastValue) / (count + 1.0);
    store.setFloat(key, static_cast<float>(updated));
    // The count weights the mean at the next call, so the two keys must change together.
    store.setFloat(observationsKey, static_cast<float>(count + 1.0));
    store.synchronize();
}

// ---- Diagnostics -------------------------------------------------------------------------

std::string Common::floatArrayText(const float* values, std::int32_t elements, const std::string& name) {
    std::string text = name + ":\n";
    // Null or a count of zero or less leaves just the heading line.
    if (!values || elements <= 0)
        return text;
    for (std::int32_t i = 0; i < elements; ++i) {
        // The separator goes before a value, not after it, so the text has none at its end; a new
        // row starts after 16 values.
        if (i > 0)
            text += (i % 16 == 0) ? "\n" : " ";
        // The largest float has 39 digits before the point; with sign, point and four decimals it
        // still fits.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%0.4f", static_cast<double>(values[i]));
        std::string cell(buf);
        // Sets the cell to exactly 8 characters, which cuts as well as pads: 0.5 becomes "0.5000"
        // and two spaces, while 1234.5 is formatted as "1234.5000" and loses its last digit.
        cell.resize(8, ' ');
        text += cell;
    }
    return text;
}

void Common::dumpFloatArray(const float* values, std::int32_t elements, const std::string& name) {
    std::string text = floatArrayText(values, elements, name);
    // The text goes in as an argument, not as the format, so a percent sign in the name is printed
    // as it stands.
    ADX_LOG("%s", text.c_str());
}

bool Common::amIBeingDebugged() {
    // The kernel names our tracer, if any, in the process status; 0 means none.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Searching backwards from position 0 can match only at the start of the line.
        if (line.rfind("TracerPid:", 0) == 0) {
            try {
                // The label is 10 characters long, and stol skips the white space after it. It
                // throws when no number follows, which then counts as not being traced.
                return std::stol(line.substr(10)) != 0;
            } catch (...) {
                return false;
            }
        }
    }
    // Reached when the file cannot be opened or holds no such line.
    return false;
}

// ---- Orientation texts -------------------------------------------------------------------

std::string Common::interfaceOrientationToString(long orientation) {
    switch (orientation) {
    case 1:
        return "UIInterfaceOrientationPortrait";
    case 2:
        return "UIInterfaceOrientationPortraitUpsideDown";
    case 3:
        return "UIInterfaceOrientationLandscapeRight";
    case 4:
        return "UIInterfaceOrientationLandscapeLeft";
    default:
        return "UIInterfaceOrientationUnknown";
    }
}

// Values 3 and 4 name the opposite landscape sides here compared with the interface orientations
// above, so the two functions cannot stand in for each other.
std::string Common::deviceOrientationToString(long orientation) {
    switch (orientation) {
    case 1:
        return "UIDeviceOrientationPortrait";
    case 2:
        return "UIDeviceOrientationPortraitUpsideDown";
    case 3:
        return "UIDeviceOrientationLandscapeLeft";
    case 4:
        return "UIDeviceOrientationLandscapeRight";
    case 5:
        return "UIDeviceOrientationFaceUp";
    case 6:
        return "UIDeviceOrientationFaceDown";
    default:
        return "UIDeviceOrientationUnknown";
    }
}

std::string Common::interfaceOrientationMaskToString(unsigned long mask) {
    // Each bit is 1 shifted left by the interface orientation's number: portrait is 1 and gives 2,
    // landscape left is 4 and gives 16.
    constexpr unsigned long portrait = 2, upsideDown = 4, landscapeRight = 8, landscapeLeft = 16;
    // 30 is the sum of the four bits. This test must come before the next one, because a full mask
    // also contains 26 (2 + 8 + 16).
    if ((mask & 30) == 30)
        return "MaskAll";
    if ((mask & 26) == 26)
        return "AllButUpsideDown";
    std::string text;
    // Both landscape bits together get the short name, so the pair is tested before the single
    // sides. A mask of 10 (8 + 2) gives "LandscapeRight | Portrait", and a mask with none of the
    // four bits gives an empty text.
    if ((mask & (landscapeLeft | landscapeRight)) == (landscapeLeft | landscapeRight))
        text = appendToString(text, "Landscape");
    else if (mask & landscapeLeft)
        text = appendToString(text, "LandscapeLeft");
    else if (mask & landscapeRight)
        text = appendToString(text, "LandscapeRight");
    if (mask & portrait)
        text = appendToString(text, "Portrait");
    if (mask & upsideDown)
        text = appendToString(text, "PortraitUpsideDown");
    return text;
}

std::string Common::appendToString(const std::string& text, const std::string& theMask) {
    // The first name goes in without a separator, so callers can start from an empty text and need
    // not track whether a name came before.
    if (text.empty())
        return theMask;
    return text + " | " + theMask;
}

} // namespace frame
