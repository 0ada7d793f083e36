#pragma once
// The numbers of the settings store that the program computes with, read in one place. The
// store may hold anything under a key (a damaged file, an old version, a hand edit): not a
// number, an infinity, 1e308. Each number is made finite and brought into its key's range the
// moment it is read, so that the settings screen shows the very value the correction rules,
// the sound sequence, the alerts and the monitoring screen act on, and no reader ever casts a
// value that does not fit.
//
// A value inside the range reads as stored; one above it as the maximum; one below it (or at
// an excluded minimum), minus infinity and not-a-number read as the key's `orElse`, the
// smallest value the key allows in practice. Integer keys are truncated toward zero first.
// The mood frequencies take their range from the frequency mapping of the application
// delegate (the span of the frequency legend).
//
// Thread: any (the table is constant; the store is safe from any thread).

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform {
class UserDefaults;
}

namespace frame {

class StoredNumbers {
public:
    enum class Kind { Integer, Float };
    enum class Range { Fixed, FrequencyMapping };
    struct Setting {
        std::string_view key;
        Kind kind;
        double minimum;
        bool minimumIncluded; // false: a value must be above the minimum
        double maximum;       // included
        double orElse;        // what a value below the range, or not a number, reads as
        Range range = Range::Fixed;
    };

    // Every number key that reaches arithmetic or a cast, with its range.
    static const std::vector<Setting>& table();
    // The entry of a key; nullptr for a key that is not in the table.
    static const Setting* setting(std::string_view key);

    // `stored` brought into the setting's range; a frequency-mapping setting uses the bounds
    // given (whole hertz inside them).
    static double sanitise(const Setting& setting, double stored, double mappingMinimum, double mappingMaximum);
    // As above, with the application delegate's frequency mapping (its defaults without one).
    static double sanitise(const Setting& setting, double stored);

    // The number stored under `key`, finite and in range. A key outside the table reads as
    // stored when finite, else 0.
    static double read(std::string_view key, const platform::UserDefaults& store);
    static double read(std::string_view key);
    // As a whole number, truncated toward zero and never beyond +/-9e15 (exact in a double).
    static std::int64_t readInteger(std::string_view key, const platform::UserDefaults& store);
    static std::int64_t readInteger(std::string_view key);

    // A count kept in the store (uses, sessions): never below 0 and never so large that adding
    // one to it overflows.
    static constexpr std::int64_t kLargestCount = 1'000'000'000'000'000;
    static std::int64_t readCount(std::string_view key, const platform::UserDefaults& store);
};

} // namespace frame
