#pragma once
// What the launch and the lifecycle of the application delegate ask of the layers above the
// frame (the audio session, the recordings inventory, the interface kit, the screens, the
// rating prompt) and of the machine (memory, the device's name). The frame cannot call those
// layers itself; the program's launcher gives the delegate an environment that does, and
// tests give one that records. Every operation has a default that is right for a program
// without that layer: nothing is shown, nothing is inventoried, and the frame's own work
// (default settings, the one-time migration) is done on the shared singletons.
//
// Threads: called on the main thread, except analyzeStorageForRecordings (a global queue) and
// the readings (any thread).

#include <cstdint>
#include <optional>
#include <string>

namespace frame {

class AppLaunchEnvironment {
public:
    virtual ~AppLaunchEnvironment() = default;

    // ---- Launch steps ------------------------------------------------------------------------
    // The audio session writes its set-up log.
    virtual void logAudioSessionSetup() {}
    // The interface kit's singletons (layout metrics, globals) are made.
    virtual void makeInterfaceSingletons() {}
    // The recordings inventory is made (its singleton kept for the run).
    virtual void makeFileSystemModel() {}
    virtual void initialiseDefaultSettings(bool isInitialRun);
    virtual void organiseFileSystem();
    // The storage analysis of the recordings (on a global queue, once per launch).
    virtual void analyzeStorageForRecordings();
    // The title screen inside the root navigation controller, in a window made visible. False
    // when the program has no screens (headless).
    virtual bool makeRootScreen() { return false; }
    // The rating prompt is configured.
    virtual void initialiseAppirater() {}

    // ---- Lifecycle -----------------------------------------------------------------------------
    // The background flag goes down the title screen's chain.
    virtual void setIsBackground(bool isBackground) {}
    // Pending graphics commands are finished before the program leaves the foreground.
    virtual void finishGraphics() {}
    // The owner asked to quit (the restart alert's button): the program's window closes as when
    // its owner closes it. Nothing without a window.
    virtual void closeProgramWindow() {}

    struct EngineStates {
        std::int64_t primaryState = 0;
        std::int64_t secondaryState = 0;
    };
    // The engine's two states; the default reads the values it saved in the settings store.
    virtual EngineStates engineStates();

    struct MemoryUsage {
        std::uint64_t residentBytes = 0;
        std::uint64_t virtualBytes = 0;
    };
    // This process's memory (from /proc); nullopt when it cannot be read.
    virtual std::optional<MemoryUsage> memoryUsage();
    // Whether the machine is short of memory (less than a tenth of it available).
    virtual bool isSystemLowOnMemory();

    // ---- Orientation ---------------------------------------------------------------------------
    struct TopController {
        enum class Kind {
            Other,
            MainViewController,
            SupportViewController,
            MonitorAndPlaybackVC,
            AlertController,
            StoreProductSheet,
            MailComposer,
        };
        Kind kind = Kind::Other;
        std::string className;
        // The title screen's last subview carries the landscape-only tag.
        bool lastSubviewIsLandscapeLock = false;
    };
    // The controller on top of the window (presented ones included); nullopt without one.
    virtual std::optional<TopController> topMostController() { return std::nullopt; }
    virtual bool isTablet() const { return false; }
    // The interface orientation the window shows (1 portrait ... 4 landscape left).
    virtual long statusBarOrientation() const { return 4; }

    // ---- Device ----------------------------------------------------------------------------------
    // The name the owner gave this machine ("" when none).
    virtual std::string deviceName();
};

} // namespace frame
