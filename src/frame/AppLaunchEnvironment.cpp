/*
 * Supplies the default behaviour for a program without the upper layers. The launch steps go to
 * the shared set-up object, the engine states come from the settings store, and the memory figures
 * are read from /proc on every call. Nothing is cached here, so a reading describes the moment it
 * was asked for.
 */
#include "frame/AppLaunchEnvironment.h"

#include "frame/AdxAppSpecificSetup.h"
#include "frame/SettingsKeys.h"
#include "platform/Device.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace frame {

void AppLaunchEnvironment::initialiseDefaultSettings(bool isInitialRun) {
    AdxAppSpecificSetup::sharedInstance().initialiseDefaultSettings(isInitialRun);
}

void AppLaunchEnvironment::organiseFileSystem() {
    AdxAppSpecificSetup::sharedInstance().organiseFileSystem();
}

void AppLaunchEnvironment::analyzeStorageForRecordings() {
    ADX_LOG("There is no recordings inventory in this program: the storage analysis is skipped");
}

AppLaunchEnvironment::EngineStates AppLaunchEnvironment::engineStates() {
    auto& store = platform::UserDefaults::standard();
    // Primary comes first, to match the order of the struct's fields; both are plain integers, so
    // a swap would still compile.
    return {store.integerForKey(std::string(settings_keys::kActivityInProgressRozePrimaryState)),
            store.integerForKey(std::string(settings_keys::kActivityInProgressRozeSecondaryState))};
}

std::optional<AppLaunchEnvironment::MemoryUsage> AppLaunchEnvironment::memoryUsage() {
    // statm: total program size, in pages; the resident figure is the program's own memory, as
    // the device layer counts it for every memory limit.
    std::ifstream statm("/proc/self/statm");
    unsigned long long size = 0, resident = 0;
    // A file that did not open fails this extraction too.
    if (!(statm >> size >> resident))
        return std::nullopt;
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0)
        return std::nullopt;
    const auto own = platform::Device::current().residentMemoryBytes();
    // The statm count is only the fallback: with 4096-byte pages, 25600 resident pages make
    // 104857600 bytes.
    return MemoryUsage{own ? *own : resident * static_cast<unsigned long long>(page),
                       size * static_cast<unsigned long long>(page)};
}

bool AppLaunchEnvironment::isSystemLowOnMemory() {
    std::ifstream meminfo("/proc/meminfo");
    unsigned long long total = 0, available = 0;
    for (std::string line; std::getline(meminfo, line);) {
        std::istringstream in(line);
        std::string name;
        unsigned long long kb = 0;
        in >> name >> kb;
        // Extraction stops at white space, so the name keeps its colon.
        if (name == "MemTotal:")
            total = kb;
        else if (name == "MemAvailable:")
            available = kb;
    }
    // A figure that was not found stays 0 and gives false.
    return total > 0 && available > 0 && available * 10 < total;
}

std::string AppLaunchEnvironment::deviceName() {
    return platform::Device::hostName();
}

} // namespace frame
