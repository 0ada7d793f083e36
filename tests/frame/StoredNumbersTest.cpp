// Numbers read from a damaged settings store come out finite and within their key's range.

#include "frame/StoredNumbers.h"

#include "frame/AppDelegateHub.h"
#include "frame/SettingsKeys.h"
#include "platform/UserDefaults.h"
#include "platform/Value.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using frame::StoredNumbers;

namespace {

bool inRange(const StoredNumbers::Setting& s, double v, double lo, double hi) {
    return std::isfinite(v) && v <= hi && (s.minimumIncluded ? v >= lo : v > lo);
}

} // namespace

TEST(StoredNumbers, EveryDamagedNumberReadsFiniteAndInRange) {
    const double inf = std::numeric_limits<double>::infinity();
    auto& store = platform::UserDefaults::standard();
    const platform::Value damaged[] = {
        platform::Value(std::nan("")), platform::Value(inf), platform::Value(-inf), platform::Value(1e308),
        platform::Value(-1e308),       platform::Value(1e6), platform::Value(-5.0), platform::Value(0.0),
        platform::Value(static_cast<long long>(std::numeric_limits<std::int64_t>::min())),
        platform::Value(std::string("not a number")),
    };
    for (const StoredNumbers::Setting& s : StoredNumbers::table()) {
        const std::string key(s.key);
        const bool mapping = s.range == StoredNumbers::Range::FrequencyMapping;
        // The mood frequencies follow the application delegate's frequency mapping.
        const auto* hub = frame::AppDelegateHub::shared();
        const double mapLo = hub ? hub->frequencyMapping_minFrequency() : frame::AppDelegateHub::kDefaultMinFrequency;
        const double mapHi = hub ? hub->frequencyMapping_maxFrequency() : frame::AppDelegateHub::kDefaultMaxFrequency;
        const double lo = mapping ? std::ceil(mapLo) : s.minimum, hi = mapping ? std::floor(mapHi) : s.maximum;
        EXPECT_TRUE(mapping || inRange(s, s.orElse, lo, hi)) << key;
        for (const platform::Value& v : damaged) {
            store.setObject(key, v);
            const double read = StoredNumbers::read(key, store);
            EXPECT_TRUE(inRange(s, read, lo, hi)) << key << " " << v.toDouble() << " read as " << read;
            EXPECT_EQ(static_cast<double>(StoredNumbers::readInteger(key, store)),
                      std::clamp(std::trunc(read), -9.0e15, 9.0e15))
                << key;
            if (s.kind == StoredNumbers::Kind::Integer) {
                EXPECT_EQ(read, std::trunc(read)) << key;
            }
        }
        // Beyond the top reads as the top; a value in range reads as stored.
        store.setDouble(key, 1e308);
        EXPECT_EQ(StoredNumbers::read(key, store), hi) << key;
        const double middle = s.kind == StoredNumbers::Kind::Integer ? std::floor((lo + hi) / 2) : (lo + hi) / 2;
        store.setDouble(key, middle);
        EXPECT_EQ(StoredNumbers::read(key, store), middle) << key;
        store.removeObject(key);
    }
}

// A finite stored number beyond the old limits acted as the limit (a two-day mail interval as one
// day, a 90 s quiet gap as 60 s, 5000 barks as 1000): it acts as stored. What would overflow the
// store or its readers, and a zero period, are still made safe.
TEST(StoredNumbers, LargeFiniteNumbersActAsStored) {
    namespace keys = settings_keys;
    auto& store = platform::UserDefaults::standard();
    struct Case {
        std::string_view key;
        double stored, read;
    };
    for (const Case& c : {Case{keys::kSetting_EmailedAlertsPeriodicDispatchInterval, 2880, 2880},
                          Case{keys::kSetting_iCloudRemoteMonitoringConsecutiveBarkingUpdateInterval, 1e6, 1e6},
                          Case{keys::kSetting_ReprimandRequiredQuietGap, 90, 90},
                          Case{keys::kSetting_ReprimandInitialInterval, 86400 * 7, 86400 * 7},
                          Case{keys::kSetting_PraiseIfSilentWithinElapsedSinceReprimand, 1e9, 1e9},
                          Case{keys::kSetting_ReprimandNumberOfBarks, 5000, 5000},
                          Case{keys::kSetting_ReprimandNumberOfBarks, 1e300, 9e15},
                          Case{keys::kSetting_ReprimandMinimumIntervalBetweenReprimands, 0, 1},
                          Case{keys::kSetting_EmailedAlertsConsecutiveBarkingDispatchInterval, 0, 1},
                          Case{keys::kSetting_ReprimandIntervalForBarks, 1e308, 1e38}}) {
        const std::string key(c.key);
        store.setDouble(key, c.stored);
        EXPECT_EQ(StoredNumbers::read(key, store), c.read) << key << " " << c.stored;
        store.removeObject(key);
    }
    // The largest minutes still make seconds in single precision, as the alerts and the feed
    // compute them; the largest times still fit the float the store keeps them in.
    const double minutes = StoredNumbers::setting(keys::kSetting_EmailedAlertsPeriodicDispatchInterval)->maximum;
    EXPECT_TRUE(std::isfinite(static_cast<float>(minutes) * 60.0f));
    const double seconds = StoredNumbers::setting(keys::kSetting_ReprimandRequiredQuietGap)->maximum;
    EXPECT_TRUE(std::isfinite(static_cast<float>(seconds)));
}

// A damaged count (the store's largest integer) would overflow when one is added to it.
TEST(StoredNumbers, CountsReadFromTheStoreCanBeIncremented) {
    auto& store = platform::UserDefaults::standard();
    const std::string key = "StoredNumbersTest.count";
    struct Case {
        platform::Value stored;
        std::int64_t read;
    };
    for (const Case& c : {Case{platform::Value(static_cast<long long>(std::numeric_limits<std::int64_t>::max())),
                               StoredNumbers::kLargestCount},
                          Case{platform::Value(1e308), StoredNumbers::kLargestCount},
                          Case{platform::Value(-7LL), 0}, Case{platform::Value(41LL), 41}}) {
        store.setObject(key, c.stored);
        EXPECT_EQ(StoredNumbers::readCount(key, store), c.read);
    }
    store.removeObject(key);
}

TEST(StoredNumbers, TheMoodFrequenciesFollowTheMappingRange) {
    const auto& mood = *StoredNumbers::setting(settings_keys::kSetting_FrequencyDogDistressed);
    struct Case {
        double stored, lo, hi, read;
    };
    for (const Case c : {Case{-1e308, 300, 2000, 300}, Case{1e308, 300, 2000, 2000}, Case{700.9, 300, 2000, 700},
                         Case{std::nan(""), 250.5, 1000.5, 251}, Case{5000, 250.5, 1000.5, 1000}})
        EXPECT_EQ(StoredNumbers::sanitise(mood, c.stored, c.lo, c.hi), c.read) << c.stored;
    // A key outside the table reads as stored, but never as an infinity.
    auto& store = platform::UserDefaults::standard();
    store.setDouble("StoredNumbersTest.unknown", -std::numeric_limits<double>::infinity());
    EXPECT_EQ(StoredNumbers::read("StoredNumbersTest.unknown", store), 0.0);
    store.removeObject("StoredNumbersTest.unknown");
}
