/*
 * Answers questions about the machine by reading sysfs, proc, uname, sysconf and statvfs afresh on
 * each call; little is remembered between calls. Readings pass through small helpers that turn an
 * absent file into nullopt, and the public methods then choose a fallback. A process-wide override
 * slot, guarded by its own mutex, is looked at before the battery, free storage and resident
 * memory are read. Battery monitoring compares each poll with the previous one under the monitor's
 * lock and posts notifications for the differences. The installation identifier is the one thing
 * written to disk, and it is returned only once it is stored or has been read back.
 */
#include "platform/Device.h"

#include "platform/DataFolder.h"
#include "platform/Dispatch.h"
#include "platform/FolderFiles.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace platform {
namespace {

// The first line of a small sysfs or proc file, without its end of line; nullopt when absent.
std::optional<std::string> readLine(const fs::path& p) {
    std::ifstream in(p);
    if (!in)
        return std::nullopt;
    // A file that opens but holds nothing gives an empty string, not nullopt, so callers that need
    // text check for both.
    std::string line;
    std::getline(in, line);
    // Firmware strings may end in NULs or blanks.
    while (!line.empty() && (line.back() == '\0' || std::isspace(static_cast<unsigned char>(line.back()))))
        line.pop_back();
    return line;
}

std::optional<double> readNumber(const fs::path& p) {
    auto l = readLine(p);
    if (!l || l->empty())
        return std::nullopt;
    // strtod stops at the first character that is not part of a number, so "57 %" reads as 57.
    // When `end` has not moved there was no number at all, which must not pass for a reading of 0.
    char* end = nullptr;
    double v = std::strtod(l->c_str(), &end);
    if (end == l->c_str())
        return std::nullopt;
    return v;
}

// One pass over the supplies: the batteries that power this machine, and whether at least one
// external supply is online.
struct PowerSupplies {
    std::vector<fs::path> batteries;
    bool mainsOnline = false;
};

PowerSupplies scan(const std::string& root) {
    PowerSupplies ps;
    // A missing or unreadable root sets `ec` instead of throwing, and the result is then no
    // batteries and no mains.
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    // Directory order is unspecified; sorting gives the batteries the same order on each scan.
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries) {
        auto type = readLine(e / "type");
        if (!type)
            continue;
        if (*type == "Battery") {
            // A wireless mouse's battery says scope "Device": it does not power this machine.
            if (readLine(e / "scope").value_or("") == "Device")
                continue;
            // A battery without a `present` file counts as present; only an explicit 0, an empty
            // bay, leaves it out.
            if (readLine(e / "present").value_or("1") == "0")
                continue;
            ps.batteries.push_back(e);
        } else if (*type == "Mains" || *type == "USB" || *type == "USB_C" || *type == "USB_PD") {
            // One online supply is enough, and a supply without a readable `online` counts as
            // offline.
            if (readNumber(e / "online").value_or(0) > 0)
                ps.mainsOnline = true;
        }
    }
    return ps;
}

std::optional<double> batteryFraction(const fs::path& b) {
    // The kernel's own percentage wins: 57 becomes 0.57. Clamping keeps a reading such as 103 at
    // 1.0.
    if (auto c = readNumber(b / "capacity"))
        return std::clamp(*c / 100.0, 0.0, 1.0);
    // Both values of a pair must come from the same unit, so energy is never divided by charge.
    // For example, energy_now 30000000 over energy_full 40000000 gives 0.75. A full value of zero
    // is passed over, which avoids dividing by it.
    for (auto [now, full] : {std::pair{"energy_now", "energy_full"}, std::pair{"charge_now", "charge_full"}}) {
        auto n = readNumber(b / now), f = readNumber(b / full);
        if (n && f && *f > 0)
            return std::clamp(*n / *f, 0.0, 1.0);
    }
    return std::nullopt;
}

// Checks only the 8-4-4-4-12 layout: 32 hexadecimal digits of either case plus 4 dashes make 36
// characters. The version and variant digits are not looked at.
bool isUuid(const std::string& s) {
    if (s.size() != 36)
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i])))
            return false;
    }
    return true;
}

std::optional<std::string> makeUuid() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1)
        return std::nullopt;
    // Only the top bits are forced and the rest stay random: 0xAB becomes 0x4B here, and 0xFF
    // becomes 0xBF on the next line.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40); // version 4, random
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80); // the RFC 4122 variant
    // 32 digits, 4 dashes and the closing NUL.
    char out[37];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return std::string(out);
}

// Function-local statics are made on first use, so overrides can be set during static
// initialisation too. The slot below is touched only with this mutex held.
std::mutex& overridesMutex() {
    static std::mutex m;
    return m;
}
std::optional<Device::Overrides>& overridesSlot() {
    static std::optional<Device::Overrides> o;
    return o;
}

} // namespace

// `m` guards the switch, the last readings and the timer pointer. The last readings mean something
// only while `on` is true.
struct Device::BatteryMonitor {
    std::mutex m;
    bool on = false;
    float lastLevel = 1.0f;
    BatteryState lastState = BatteryState::Unknown;
    // The timer service refers to timers weakly, so this pointer is what keeps the polling going
    // between firings.
    dispatch::TimerPtr timer;
    // The timer's handler holds this weakly, so a device that has gone is never looked at.
    std::shared_ptr<int> life = std::make_shared<int>(0);
    ~BatteryMonitor() {
        if (timer) timer->invalidate();
    }
};

void Device::setOverrides(std::optional<Overrides> o) {
    std::lock_guard lock(overridesMutex());
    overridesSlot() = std::move(o);
}

std::optional<Device::Overrides> Device::overrides() {
    std::lock_guard lock(overridesMutex());
    // Returns a copy, so callers look through it without holding the lock while another thread
    // sets new overrides.
    return overridesSlot();
}

Device& Device::current() {
    // Never deleted, so it can still be used while other statics are destroyed at exit.
    static Device* d = new Device();
    return *d;
}

// `monitor_` is made here and never reset, which is why the methods use it without a null check.
Device::Device(std::string powerSupplyRoot, std::string procRoot)
    : powerSupplyRoot_(std::move(powerSupplyRoot)), procRoot_(std::move(procRoot)),
      monitor_(std::make_unique<BatteryMonitor>()) {}

// Defined here because the unique_ptr needs the complete BatteryMonitor to delete it, and the
// header only declares that type.
Device::~Device() = default;

void Device::setBatteryMonitoringEnabled(bool on) {
    // Read before the lock: the readers may take a while on a slow sysfs.
    const float level = on ? batteryLevel() : 1.0f;
    const BatteryState state = on ? batteryState() : BatteryState::Unknown;
    std::lock_guard lock(monitor_->m);
    // Asking for the present setting again changes nothing: the running timer and its last
    // readings stay, and the values just read are dropped.
    if (on == monitor_->on) return;
    monitor_->on = on;
    if (!on) {
        // Dropping the pointer alone would not be enough: a handler block already queued holds the
        // timer itself and looks at its valid flag when it runs.
        if (monitor_->timer) monitor_->timer->invalidate();
        monitor_->timer.reset();
        return;
    }
    // The starting point must be in place before the timer is, so that the first poll reports only
    // changes since monitoring was turned on.
    monitor_->lastLevel = level;
    monitor_->lastState = state;
    std::weak_ptr<int> alive = monitor_->life;
    monitor_->timer = dispatch::Timer::scheduled(
        kBatteryPollInterval, true,
        [this, alive](dispatch::Timer&) {
            if (alive.lock()) checkBatteryForChanges();
        });
}

bool Device::isBatteryMonitoringEnabled() const {
    std::lock_guard lock(monitor_->m);
    return monitor_->on;
}

void Device::checkBatteryForChanges() {
    const float level = batteryLevel();
    const BatteryState state = batteryState();
    bool levelChanged = false, stateChanged = false;
    {
        std::lock_guard lock(monitor_->m);
        // Monitoring may have been turned off while the battery was being read above; nothing is
        // then recorded or posted.
        if (!monitor_->on) return;
        // sysfs reports whole percents: a change below one percent is noise.
        levelChanged = std::fabs(level - monitor_->lastLevel) >= 0.005f;
        stateChanged = state != monitor_->lastState;
        monitor_->lastLevel = level;
        monitor_->lastState = state;
    }
    auto& center = NotificationCenter::defaultCenter();
    // Posted after the lock is released, so the notification centre is never entered with the
    // monitor locked.
    if (stateChanged) center.postOnMainQueue(kBatteryStateDidChangeNotification);
    if (levelChanged) center.postOnMainQueue(kBatteryLevelDidChangeNotification);
}

float Device::batteryLevel() const {
    if (auto o = overrides(); o && o->batteryLevel) return std::clamp(*o->batteryLevel, 0.0f, 1.0f);
    PowerSupplies ps = scan(powerSupplyRoot_);
    // A plain mean over the batteries whose level can be read, not weighted by their size: 0.5 and
    // 1.0 give 0.75. An unreadable battery is left out instead of counting as empty.
    double sum = 0;
    int n = 0;
    for (const auto& b : ps.batteries) {
        if (auto f = batteryFraction(b)) {
            sum += *f;
            ++n;
        }
    }
    return n == 0 ? 1.0f : static_cast<float>(sum / n);
}

Device::BatteryState Device::batteryState() const {
    if (auto o = overrides(); o && o->batteryState) return *o->batteryState;
    PowerSupplies ps = scan(powerSupplyRoot_);
    if (ps.batteries.empty())
        return BatteryState::Unknown;
    // Batteries may disagree, so the flags are gathered first and the order of the tests below
    // decides. One discharging and one full give Unplugged without mains, but Full with mains
    // online.
    bool charging = false, full = false, discharging = false;
    for (const auto& b : ps.batteries) {
        std::string s = readLine(b / "status").value_or("Unknown");
        if (s == "Discharging")
            discharging = true;
        else if (s == "Charging")
            charging = true;
        else if (s == "Full" || s == "Not charging")
            full = true; // on power, not taking charge
    }
    // Any battery giving power means the machine runs on its batteries.
    if (discharging && !ps.mainsOnline)
        return BatteryState::Unplugged;
    if (charging)
        return BatteryState::Charging;
    if (full)
        return BatteryState::Full;
    // Reached only with mains online and no battery charging or full: the batteries drain although
    // a supply is connected.
    if (discharging)
        return BatteryState::Unplugged;
    // No battery gave a status known here, so the mains alone decides.
    return ps.mainsOnline ? BatteryState::Full : BatteryState::Unknown;
}

std::optional<std::uint64_t> Device::freeBytes(const std::string& folder) {
    // Comes before the checks on the name, so an override answers even for an empty folder name.
    if (auto o = overrides(); o && o->freeBytes) return o->freeBytes;
    if (folder.empty()) {
        ADX_LOG("Cannot read the free space: no folder is named");
        return std::nullopt;
    }
    const auto data = DataFolder::shared();
    if (const auto relative = data ? data->relativeName(folder) : std::nullopt) {
        // The folder, or, while it is not made, the nearest folder on its way: where it will be.
        fs::path at(*relative);
        // Climbs one level for each missing folder: with only `a` made, `a/b/c` is tried first,
        // then `a/b`, then `a`, whose file system answers.
        for (;;) {
            int error = 0;
            if (const auto opened = data->openFolder(at.string(), &error))
                return freeBytesOf(opened->descriptor());
            // Only a missing folder is a reason to climb. Another error, such as denied access,
            // ends the search, because a parent's answer could describe a different file system.
            // An empty name or "." leaves no parent to try.
            if (error != ENOENT || at.empty() || at == ".") {
                ADX_LOG("Cannot read the free space of %s: %s", folder.c_str(),
                        error == ELOOP || error == ENOTDIR ? "a link or a file stands on its way, which is not followed"
                                                           : std::strerror(error));
                return std::nullopt;
            }
            at = at.parent_path();
        }
    }
    int error = 0;
    const auto opened = FolderHandle::openFollowingLinks(folder, &error);
    if (!opened) {
        ADX_LOG("Cannot read the free space of %s: %s", folder.c_str(), std::strerror(error));
        return std::nullopt;
    }
    return freeBytesOf(opened->descriptor());
}

std::optional<std::uint64_t> Device::freeBytesOf(int descriptor) {
    // Asked again here because callers may come with a descriptor directly and not through
    // freeBytes().
    if (auto o = overrides(); o && o->freeBytes) return o->freeBytes;
    struct statvfs s {};
    if (::fstatvfs(descriptor, &s) != 0) {
        ADX_LOG("Cannot read the free space of descriptor %d: %s", descriptor, std::strerror(errno));
        return std::nullopt;
    }
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Widening comes
    // before the product: 2000000 blocks of 4096 bytes are 8192000000, more than 32 bits hold.
    return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

// The whole size, including blocks reserved for the superuser, so free and used space need not add
// up to it. Overrides do not apply here.
std::optional<std::uint64_t> Device::totalBytes(const std::string& path) {
    struct statvfs s {};
    if (::statvfs(path.c_str(), &s) != 0) {
        ADX_LOG("Cannot read the size of the file system of %s: %s", path.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(s.f_blocks) * s.f_frsize;
}

std::optional<std::uint64_t> Device::residentMemoryBytes() const {
    if (auto o = overrides(); o && o->residentMemoryBytes) return o->residentMemoryBytes;
    // The program's own memory: anonymous and shared-memory pages. Pages of the libraries it
    // maps (the toolkit, the GL driver) are shared with other processes and dropped and re-read
    // by the system at will, so they are not what the memory limits are about: counted, a
    // window with its graphs would pass the limits before a session had stored anything.
    {
        std::ifstream status(fs::path(procRoot_) / "self" / "status");
        std::uint64_t anonKb = 0, shmemKb = 0;
        bool found = false;
        for (std::string line; std::getline(status, line);) {
            std::istringstream fields(line);
            std::string name;
            std::uint64_t kb = 0;
            // Lines whose second field is not a number, such as the process name, are skipped.
            if (!(fields >> name >> kb))
                continue;
            // The values are in kB: RssAnon 51200 and RssShmem 1024 give 52224 * 1024 = 53477376
            // bytes. Only RssAnon marks the split as found; a missing RssShmem counts as 0.
            if (name == "RssAnon:") {
                anonKb = kb;
                found = true;
            } else if (name == "RssShmem:") {
                shmemKb = kb;
            }
        }
        if (found)
            return (anonKb + shmemKb) * 1024u;
    }
    // Kernels that do not split the resident set: all of it.
    std::ifstream in(fs::path(procRoot_) / "self" / "statm");
    // statm counts pages, and its second field is the resident set: 25600 pages of 4096 bytes are
    // 104857600 bytes.
    unsigned long long size = 0, resident = 0;
    if (!(in >> size >> resident))
        return std::nullopt;
    long page = ::sysconf(_SC_PAGESIZE);
    return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(page > 0 ? page : 4096);
}

unsigned Device::processorCount() {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure; the result is never below 1, so callers can divide by it or
    // size a pool with it.
    return n > 0 ? static_cast<unsigned>(n) : 1u;
}

std::string Device::processorModel() const {
    std::ifstream in(fs::path(procRoot_) / "cpuinfo");
    std::string line;
    std::string fallback;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        // Blank lines separate the processors in cpuinfo and have no colon.
        if (colon == std::string::npos)
            continue;
        // Names are padded with tabs before the colon, so they are trimmed before being compared.
        std::string name = line.substr(0, colon);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
            name.pop_back();
        std::string value = line.substr(colon + 1);
        // With nothing but blanks, find_first_not_of gives npos and the whole value is erased, so
        // the line is skipped as empty.
        value.erase(0, value.find_first_not_of(" \t"));
        if (value.empty())
            continue;
        if (name == "model name")
            return value; // x86 and most others
        // ARM and others name the processor differently.
        if (fallback.empty() &&
            (name == "Hardware" || name == "cpu model" || name == "Processor" || name == "cpu" || name == "uarch"))
            fallback = value;
    }
    // Only reached when no "model name" line had a value, so a fallback seen earlier in the file
    // never beats one that comes later.
    return fallback;
}

std::string Device::machine() {
    struct utsname u {};
    if (::uname(&u) != 0)
        return {};
    return u.machine;
}

std::string Device::systemVersion() {
    struct utsname u {};
    if (::uname(&u) != 0)
        return {};
    return std::string(u.sysname) + " " + u.release;
}

std::string Device::hardwareModel() const {
    // These are fixed paths, not under the roots given to the constructor. The device tree string
    // ends in a NUL, which readLine() strips.
    for (const char* p : {"/sys/class/dmi/id/product_name", "/sys/firmware/devicetree/base/model"}) {
        if (auto l = readLine(p); l && !l->empty())
            return *l;
    }
    return machine();
}

std::string Device::hostName() {
    // The last byte stays zero because gethostname is told of one byte less, so a cut-off name is
    // still terminated.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return {};
    return buf;
}

std::string Device::vendorIdentifier(const DataFolder* dataFolder) {
    // Threads of this process take turns, so two first calls cannot each make an identifier. Other
    // processes are dealt with by the EEXIST branch below.
    static std::mutex m;
    std::lock_guard lock(m);
    if (!dataFolder) {
        ADX_LOG("No installation identifier: the data folder is not held, so it is not reached by its name");
        return {};
    }
    int code = 0;
    const auto folder = dataFolder->openFolder(".", &code);
    if (!folder) {
        ADX_LOG("No installation identifier: %s cannot be opened: %s", dataFolder->path().c_str(), std::strerror(code));
        return {};
    }
    const std::string name = "installation-id";
    // Gives the stored identifier only when its first line has the form of a UUID; a missing,
    // unreadable or damaged file all give nullopt. It is used again after a lost race.
    const auto kept = [&]() -> std::optional<std::string> {
        const auto bytes = readWholeFile(*folder, name, 4096);
        if (!bytes)
            return std::nullopt;
        const std::string line = bytes->substr(0, bytes->find('\n'));
        return isUuid(line) ? std::optional<std::string>(line) : std::nullopt;
    };
    if (auto id = kept())
        return *id;
    if (folder->exists(name))
        ADX_LOG("The installation identifier in %s is unreadable; a new one is made", folder->pathOf(name).c_str());
    auto uuid = makeUuid();
    if (!uuid) {
        ADX_LOG("Cannot make an installation identifier: no random bytes");
        return {};
    }
    beforeAct("installation id");
    // Written whole beside its name and moved into place, so that a reader never sees half an
    // identifier; an identifier another process made first is kept, an unreadable one replaced
    // (its name: a link there is never followed).
    std::string why;
    if (writeWholeFile(*folder, name, *uuid + "\n", 0600, false, &why))
        return *uuid;
    // errno is looked at straight after the failed write, before another call can change it.
    if (errno == EEXIST) {
        // Another process stored its identifier first: returning that one keeps both processes in
        // agreement. Replacing is left for a file that still holds no valid identifier.
        if (auto id = kept())
            return *id;
        if (writeWholeFile(*folder, name, *uuid + "\n", 0600, true, &why))
            return *uuid;
    }
    ADX_LOG("Cannot keep the installation identifier: %s", why.c_str());
    // The new UUID is not handed out when it could not be kept: the next call would make a
    // different one.
    return {};
}

std::string Device::md5Hex(const void* bytes, std::size_t length) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Gives the digest a valid address when empty input comes with a null pointer; `length` must
    // then be 0, as only one byte stands behind it.
    static const unsigned char empty = 0;
    if (EVP_Digest(bytes ? bytes : &empty, length, md, &n, EVP_md5(), nullptr) != 1) {
        ADX_LOG("The MD5 digest failed");
        return {};
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (unsigned i = 0; i < n; ++i) {
        // High half first, so the byte 0xa7 is written "a7" and 16 bytes make 32 digits.
        out += hex[md[i] >> 4];
        out += hex[md[i] & 0xf];
    }
    return out;
}

} // namespace platform
