/*
 * Compares the build number the previous run stored with the running one, and reports a monitoring
 * session as cut off by an update when they differ and the primary state left behind is 2. The
 * check reads these values before it clears the breadcrumbs, then stores this run's own identity,
 * which the next launch compares in turn. The overloads without a store work on the standard one.
 */
#include "frame/ActivityInProgress.h"

#include "frame/Common.h"
#include "frame/SettingsKeys.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <algorithm>

namespace frame {
namespace {

std::string key(std::string_view k) {
    return std::string(k);
}

std::string replaced(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

} // namespace

ActivityInProgress::BuildIdentity ActivityInProgress::BuildIdentity::running() {
#ifdef TESSIVON_BUILD
    return {TESSIVON_VERSION, TESSIVON_BUILD};
#else
    // Without a separate build number the version serves as one, so only a changed version counts
    // as an update.
    return {TESSIVON_VERSION, TESSIVON_VERSION};
#endif
}

ActivityInProgress::LaunchCheck ActivityInProgress::checkForUnloggedTermination() {
    return checkForUnloggedTermination(platform::UserDefaults::standard(), BuildIdentity::running());
}

ActivityInProgress::LaunchCheck ActivityInProgress::checkForUnloggedTermination(platform::UserDefaults& store,
                                                                                const BuildIdentity& running) {
    using namespace settings_keys;
    LaunchCheck result;
    bool debugged = Common::amIBeingDebugged();
    auto storedBuild = store.objectForKey(key(kActivityInProgressBuild));

    // A first launch has no stored build, and an unchanged build does not differ: either way the
    // result keeps its defaults.
    if (storedBuild && storedBuild->toString() != running.build) {
        // The program was updated since the breadcrumbs were written.
        if (store.integerForKey(key(kActivityInProgressRozePrimaryState)) == 2) {
            clearActivityInProgressSettings(store);
            result.wasMonitoringAbortedByAppUpdate = true;
            // The clearing above leaves the version key alone, so the old version is still
            // readable here: a stored 1-4-0 becomes 1.4.0.
            std::string oldVersion = replaced(store.stringForKey(key(kActivityInProgressVersion)), '-', '.');
            result.appVersionUpdateDetails = "V" + oldVersion + " to V" + running.shortVersion;
            ADX_LOG("Monitoring was cut off by an update: %s", result.appVersionUpdateDetails.c_str());
        } else {
            clearActivityInProgressSettings(store);
        }
    }
    // Reached on every path, so breadcrumbs from a run of the same build go too. It must precede
    // the writes below, because the debugger flag is among the keys it removes.
    clearActivityInProgressSettings(store);

    store.setBool(key(kActivityInProgressBeingDebugged), debugged);
    store.setString(key(kActivityInProgressVersion), replaced(running.shortVersion, '.', '-'));
    store.setString(key(kActivityInProgressBuild), running.build);
    store.setDouble(key(kActivityInProgressCACurrentMediaTime), platform::Clock::mediaTime());
    store.synchronize();
    return result;
}

void ActivityInProgress::clearActivityInProgressSettings() {
    clearActivityInProgressSettings(platform::UserDefaults::standard());
}

void ActivityInProgress::clearActivityInProgressSettings(platform::UserDefaults& store) {
    using namespace settings_keys;
    for (std::string_view k :
         {kActivityInProgressFlag, kActivityInProgressLastTimestamp, kActivityInProgressLastState,
          kActivityInProgressTransientState, kActivityInProgressMemoryWarning, kActivityInProgressMemoryUsage,
          kActivityInProgressBackgroundState, kActivityInProgressAppWillTerminate, kActivityInProgressTerminationReason,
          kActivityInProgressFatalError, kActivityInProgressRozePrimaryState, kActivityInProgressRozeSecondaryState,
          kActivityInProgressLockState, kActivityInProgressBeingDebugged})
        store.removeObject(key(k));
    store.synchronize();
}

} // namespace frame
