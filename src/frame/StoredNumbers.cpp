#include "frame/StoredNumbers.h"

#include "frame/AppDelegateHub.h"
#include "frame/SettingsKeys.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <cmath>

namespace frame {

namespace keys = settings_keys;

namespace {

// The voice commands' level adjustments (gain factors measured when they were recorded).
constexpr std::string_view kLevelAdjustmentForReprimand = "orlwick.setting.LevelAdjustmentForReprimand";
constexpr std::string_view kLevelAdjustmentForPraiseCommand = "orlwick.setting.LevelAdjustmentForPraiseCommand";

} // namespace

const std::vector<StoredNumbers::Setting>& StoredNumbers::table() {
    using K = Kind;
    // Intervals between things must be above 0 (a zero mail interval would flood the owner, no
    // pause between reprimands would repeat them back to back); delays and quiet times may be 0
    // but never negative; a reprimand needs at least one bark. The times and counts the owner
    // chooses are otherwise theirs: a stored value acts as stored up to the largest the store and
    // its readers hold without overflowing. The store keeps the times as single-precision floats,
    // and the readers turn minutes into seconds in single precision; a count of barks stays exact
    // in a double. Whistles keep to their ranges, stay audible and below 0.45 of the 48 kHz output
    // rate (no tone folds back to another pitch); a level adjustment never plays a command more
    // than 100 times louder.
    constexpr double kLargestSeconds = 1.0e38, kLargestMinutes = 1.0e36, kMostBarks = 9.0e15;
    constexpr double kWhistleLowest = 100.0, kWhistleHighest = 21599.0;
    constexpr double kMostObservations = 1.0e6;
    static const std::vector<Setting> settings{
        {keys::kSetting_ReprimandInitialInterval, K::Float, 0.0, true, kLargestSeconds, 0.0},
        {keys::kSetting_ReprimandMinimumIntervalBetweenReprimands, K::Float, 0.0, false, kLargestSeconds, 1.0},
        {keys::kSetting_ReprimandNumberOfBarks, K::Integer, 1.0, true, kMostBarks, 1.0},
        {keys::kSetting_ReprimandIntervalForBarks, K::Float, 0.0, false, kLargestSeconds, 0.1},
        {keys::kSetting_ReprimandRequiredQuietGap, K::Float, 0.0, true, kLargestSeconds, 0.0},
        {keys::kSetting_PraiseIfSilentForInterval, K::Float, 0.0, true, kLargestSeconds, 0.0},
        {keys::kSetting_PraiseIfSilentWithinElapsedSinceReprimand, K::Float, 0.0, true, kLargestSeconds, 0.0},
        {keys::kSetting_iCloudRemoteMonitoringPeriodicUpdateInterval, K::Float, 0.0, false, kLargestMinutes, 1.0},
        {keys::kSetting_iCloudRemoteMonitoringConsecutiveBarkingUpdateInterval, K::Float, 0.0, false, kLargestMinutes,
         1.0},
        {keys::kSetting_EmailedAlertsPeriodicDispatchInterval, K::Float, 0.0, false, kLargestMinutes, 1.0},
        {keys::kSetting_EmailedAlertsConsecutiveBarkingDispatchInterval, K::Float, 0.0, false, kLargestMinutes, 1.0},
        {keys::kSetting_FrequencyDogDisturbed, K::Integer, 0, true, 0, 0, Range::FrequencyMapping},
        {keys::kSetting_FrequencyDogIsolated, K::Integer, 0, true, 0, 0, Range::FrequencyMapping},
        {keys::kSetting_FrequencyDogAnxious, K::Integer, 0, true, 0, 0, Range::FrequencyMapping},
        {keys::kSetting_FrequencyDogPlaying, K::Integer, 0, true, 0, 0, Range::FrequencyMapping},
        {keys::kSetting_FrequencyDogDistressed, K::Integer, 0, true, 0, 0, Range::FrequencyMapping},
        {keys::kWhistleFrequency, K::Integer, kWhistleLowest, true, kWhistleHighest, kWhistleLowest},
        {keys::kTriWhistleFrequency1, K::Integer, kWhistleLowest, true, kWhistleHighest, kWhistleLowest},
        {keys::kTriWhistleFrequency2, K::Integer, kWhistleLowest, true, kWhistleHighest, kWhistleLowest},
        {keys::kTriWhistleFrequency3, K::Integer, kWhistleLowest, true, kWhistleHighest, kWhistleLowest},
        {keys::kWhistleDuration, K::Float, 0.0, false, 60.0, 0.1},
        {keys::kTriWhistleDuration1, K::Float, 0.0, false, 60.0, 0.1},
        {keys::kTriWhistleDuration2, K::Float, 0.0, false, 60.0, 0.1},
        {keys::kTriWhistleDuration3, K::Float, 0.0, false, 60.0, 0.1},
        {keys::kWhistleVolume, K::Float, 0.1, true, 10.0, 0.1},
        {keys::kTriWhistleVolume1, K::Float, 0.1, true, 10.0, 0.1},
        {keys::kTriWhistleVolume2, K::Float, 0.1, true, 10.0, 0.1},
        {keys::kTriWhistleVolume3, K::Float, 0.1, true, 10.0, 0.1},
        // 0 is "never measured": it plays unadjusted, like anything else not above 0.
        {kLevelAdjustmentForReprimand, K::Float, 0.0, false, 100.0, 1.0},
        {kLevelAdjustmentForPraiseCommand, K::Float, 0.0, false, 100.0, 1.0},
        // The microphone's sensitivity factor of old versions; 0 stood for the usual 0.57.
        {keys::kSetting_MicrophoneSensitivityFactor, K::Float, 0.0, false, 2.0, 0.57},
        {keys::kSetting_MicrophoneSensitivityFactorBluetooth, K::Float, 0.0, false, 2.0, 0.57},
        // The learned output volumes (0 to 1) and how many observations each mean holds.
        {keys::kSetting_MonitoringOutputVolume, K::Float, 0.0, true, 1.0, 0.0},
        {keys::kSetting_ReviewOutputVolume, K::Float, 0.0, true, 1.0, 0.0},
        {keys::kSetting_MonitoringOutputVolumeBluetooth, K::Float, 0.0, true, 1.0, 0.0},
        {keys::kSetting_ReviewOutputVolumeBluetooth, K::Float, 0.0, true, 1.0, 0.0},
        {keys::kSetting_MonitoringOutputVolumeObservations, K::Float, 0.0, true, kMostObservations, 0.0},
        {keys::kSetting_ReviewOutputVolumeObservations, K::Float, 0.0, true, kMostObservations, 0.0},
        {keys::kSetting_MonitoringOutputVolumeObservationsBluetooth, K::Float, 0.0, true, kMostObservations, 0.0},
        {keys::kSetting_ReviewOutputVolumeObservationsBluetooth, K::Float, 0.0, true, kMostObservations, 0.0},
    };
    return settings;
}

const StoredNumbers::Setting* StoredNumbers::setting(std::string_view key) {
    for (const Setting& s : table())
        if (s.key == key)
            return &s;
    return nullptr;
}

double StoredNumbers::sanitise(const Setting& setting, double stored, double mappingMinimum, double mappingMaximum) {
    double lowest = setting.minimum, highest = setting.maximum, orElse = setting.orElse;
    bool lowestIncluded = setting.minimumIncluded;
    if (setting.range == Range::FrequencyMapping) {
        if (!std::isfinite(mappingMinimum) || !std::isfinite(mappingMaximum)) {
            mappingMinimum = AppDelegateHub::kDefaultMinFrequency;
            mappingMaximum = AppDelegateHub::kDefaultMaxFrequency;
        }
        lowest = std::ceil(mappingMinimum);
        highest = std::max(lowest, std::floor(mappingMaximum));
        orElse = lowest;
        lowestIncluded = true;
    }
    if (std::isnan(stored))
        return orElse;
    double v = stored;
    if (setting.kind == Kind::Integer && std::isfinite(v))
        v = std::trunc(v);
    if (v > highest)
        return highest;
    if (lowestIncluded ? v < lowest : v <= lowest)
        return orElse;
    return v;
}

double StoredNumbers::sanitise(const Setting& setting, double stored) {
    const auto* hub = AppDelegateHub::shared();
    return sanitise(setting, stored, hub ? hub->frequencyMapping_minFrequency() : AppDelegateHub::kDefaultMinFrequency,
                    hub ? hub->frequencyMapping_maxFrequency() : AppDelegateHub::kDefaultMaxFrequency);
}

double StoredNumbers::read(std::string_view key, const platform::UserDefaults& store) {
    const double stored = store.doubleForKey(std::string(key));
    if (const Setting* s = setting(key))
        return sanitise(*s, stored);
    return std::isfinite(stored) ? stored : 0.0;
}

double StoredNumbers::read(std::string_view key) {
    return read(key, platform::UserDefaults::standard());
}

std::int64_t StoredNumbers::readInteger(std::string_view key, const platform::UserDefaults& store) {
    // The integer keys' ranges fit; a float key's time, or a key outside the table, is bounded here.
    const double v = std::trunc(read(key, store));
    constexpr double kLimit = 9.0e15;
    return static_cast<std::int64_t>(std::clamp(v, -kLimit, kLimit));
}

std::int64_t StoredNumbers::readInteger(std::string_view key) {
    return readInteger(key, platform::UserDefaults::standard());
}

std::int64_t StoredNumbers::readCount(std::string_view key, const platform::UserDefaults& store) {
    return std::clamp<std::int64_t>(store.integerForKey(std::string(key)), 0, kLargestCount);
}

} // namespace frame
