#pragma once
// What the frame's shared services ask of the application delegate: its folders, its
// recordings-folder lock and the frequency-mapping values. The application delegate
// implements the folders and registers itself with setShared() when it is made; until then
// (tests, tools) shared() is nullptr and the services fall back to their defaults.

#include <atomic>
#include <mutex>
#include <string>

namespace frame {

class AppDelegateHub {
public:
    virtual ~AppDelegateHub() = default;

    // The process's hub, or nullptr before one is registered. setShared(nullptr) withdraws it
    // (the registered object must outlive its registration).
    static AppDelegateHub* shared();
    static void setShared(AppDelegateHub* hub);

    // Application folders, absolute paths. Read from any thread once the launch has set them.
    virtual std::string appDirSamples() const = 0;
    virtual std::string appDirDocuments() const = 0;
    virtual std::string appDirRecordedCommands() const = 0;
    virtual std::string appDirSessionRecordings() const = 0;
    virtual std::string appDirHiddenSessionRecordings() const = 0;
    virtual std::string appDirSessionSummaries() const = 0;

    // The recordings folder's lock: held by moves of the recordings and by their inventory.
    std::recursive_mutex& fileSystemSyncLock() { return fileSystemSyncLock_; }

    // Range of the frequency-to-colour mapping (Hz) and its hue circle (degrees). Written at
    // start-up on the main thread, read by any thread.
    double frequencyMapping_minFrequency() const { return minFrequency_.load(); }
    double frequencyMapping_maxFrequency() const { return maxFrequency_.load(); }
    double frequencyMapping_BaseHue() const { return baseHue_.load(); }
    double frequencyMapping_HueRange() const { return hueRange_.load(); }
    void setFrequencyMapping_minFrequency(double v) { minFrequency_.store(v); }
    void setFrequencyMapping_maxFrequency(double v) { maxFrequency_.store(v); }
    void setFrequencyMapping_BaseHue(double v) { baseHue_.store(v); }
    void setFrequencyMapping_HueRange(double v) { hueRange_.store(v); }

    // The values in force before the settings are read.
    static constexpr double kDefaultMinFrequency = 300.0;
    static constexpr double kDefaultMaxFrequency = 2000.0;
    static constexpr double kDefaultBaseHue = 45.0;
    static constexpr double kDefaultHueRange = 360.0;

private:
    std::recursive_mutex fileSystemSyncLock_;
    std::atomic<double> minFrequency_{kDefaultMinFrequency};
    std::atomic<double> maxFrequency_{kDefaultMaxFrequency};
    std::atomic<double> baseHue_{kDefaultBaseHue};
    std::atomic<double> hueRange_{kDefaultHueRange};
};

} // namespace frame
