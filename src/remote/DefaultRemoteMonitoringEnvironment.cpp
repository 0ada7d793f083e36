/*
 * Answers the snapshot feed's questions from the machine: both reachability checks walk the
 * network interfaces through one helper and differ only in the names they accept. The data folder
 * is settled once in the constructor and later decides how the feed name gets its identifier.
 */
#include "remote/DefaultRemoteMonitoringEnvironment.h"

#include "platform/DataFolder.h"
#include "platform/Device.h"
#include "remote/AIXiCloudManager.h"
#include "remote/AdxRemoteMonitoringManager.h"

#include <cstdlib>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

// A variable that is set but empty counts as unset. TESSIVON_HOME is taken as it stands, while the
// other two get a subfolder appended.
std::string defaultDataFolder() {
    if (const char* home = std::getenv("TESSIVON_HOME"); home && *home)
        return home;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
        return std::string(x) + "/tessivon";
    if (const char* h = std::getenv("HOME"); h && *h)
        return std::string(h) + "/.local/share/tessivon";
    return "/tmp/tessivon";
}

// Reachable interfaces: up, running, not the loopback, with an address.
template <class Pred> bool anyInterface(Pred accept) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
        if (!a->ifa_addr || !a->ifa_name)
            continue;
        bool up = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING) && !(a->ifa_flags & IFF_LOOPBACK);
        int family = a->ifa_addr->sa_family;
        // The name test comes last, so it sees only interfaces that already qualify; the first
        // accepted one ends the walk.
        found = up && (family == AF_INET || family == AF_INET6) && accept(std::string(a->ifa_name));
    }
    freeifaddrs(list);
    return found;
}

} // namespace

DefaultRemoteMonitoringEnvironment::DefaultRemoteMonitoringEnvironment(std::string dataFolder)
    : dataFolder_(dataFolder.empty() ? defaultDataFolder() : std::move(dataFolder)) {}

bool DefaultRemoteMonitoringEnvironment::isMobileInterface(const std::string& name) {
    // rfind from position 0 can match only at the start, which makes it a prefix test: "wwan0" is
    // mobile, "wlan0" is not.
    for (const char* prefix : {"wwan", "wwp", "ppp", "rmnet", "ccmni"})
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

bool DefaultRemoteMonitoringEnvironment::isInternetReachable() const {
    return anyInterface([](const std::string&) { return true; });
}

bool DefaultRemoteMonitoringEnvironment::isReachableViaWiFi() const {
    // Wired interfaces pass as well, and one non-mobile interface is enough even when a mobile one
    // is also up.
    return anyInterface([](const std::string& name) { return !isMobileInterface(name); });
}

std::string DefaultRemoteMonitoringEnvironment::iCloudDeviceName() const {
    // The identifier lives in the data folder the program holds; another folder is not reached by
    // its name.
    const auto held = platform::DataFolder::shared();
    const auto relative = held ? held->relativeName(dataFolder_) : std::nullopt;
    // "." means that dataFolder_ is the held folder itself; with no held folder, or a different
    // one, the id stays empty and the fallback below makes it.
    std::string id = relative && *relative == "." ? platform::Device::vendorIdentifier(held.get()) : std::string();
    if (id.empty()) {
        // The data folder cannot be written: a suffix that is still stable for this machine
        // and folder.
        std::string machine;
        // The extraction stops at white space, so the file's line end stays out of the hash. If
        // the file cannot be read, machine stays empty and the folder alone determines the hash.
        std::ifstream("/etc/machine-id") >> machine;
        id = platform::Device::md5Hex(machine + "|" + dataFolder_);
    }
    return AdxRemoteMonitoringManager::feedDeviceName(platform::Device::hostName(), id);
}

AIXiCloudManager& DefaultRemoteMonitoringEnvironment::iCloudManager() const {
    return AIXiCloudManager::getSharedSingleton();
}
