#pragma once
// Crash-recovery bookkeeping. Risky work leaves breadcrumbs in the settings store under keys
// that begin "kActivityInProgress" (the keys are in SettingsKeys.h; each writer synchronises
// after writing), so that the next start can tell how the previous run ended. This class owns
// the launch check and the clearing; the application delegate calls the check once, early in
// the launch, and keeps what it concludes.
//
// Threads: any; the store is thread-safe. The check runs once, on the main thread.

#include <string>

namespace platform {
class UserDefaults;
}

namespace frame {

class ActivityInProgress {
public:
    ActivityInProgress() = delete;

    // The version the owner sees ("1.4.0") and the build number of the running program.
    struct BuildIdentity {
        std::string shortVersion;
        std::string build;
        // This program's own identity.
        static BuildIdentity running();
    };

    // What the launch check concluded: a monitoring session was cut off by an update of the
    // program, from version to version ("V1.4.0 to V1.5.0").
    struct LaunchCheck {
        bool wasMonitoringAbortedByAppUpdate = false;
        std::string appVersionUpdateDetails;
    };

    // Reads what the previous run left, clears the breadcrumbs and stores this run's debugger
    // state, version, build and media-clock start.
    static LaunchCheck checkForUnloggedTermination();
    static LaunchCheck checkForUnloggedTermination(platform::UserDefaults& store, const BuildIdentity& running);

    // Removes the breadcrumbs of one run and synchronises. The version, build, media time and
    // wall-clock keys survive it.
    static void clearActivityInProgressSettings();
    static void clearActivityInProgressSettings(platform::UserDefaults& store);
};

} // namespace frame
