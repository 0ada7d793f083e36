#pragma once
// Facts about the machine and this process: battery, storage, memory, processor, model,
// host name, a stable installation identifier and MD5 digests. The battery is read from
// sysfs power_supply; tests point the device at a folder of their own, or put readings of
// their own in place of the battery, free storage and resident memory (setOverrides).
//
// Battery monitoring: while it is on, the battery is looked at every kBatteryPollInterval
// seconds of the platform clock (a main-queue timer) and a change of level or state is posted
// on the main queue (the machine itself tells nothing when its battery changes).

#include "platform/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class DataFolder;

class Device {
public:
    // Numbered as the original platform numbers them.
    enum class BatteryState { Unknown = 0, Unplugged = 1, Charging = 2, Full = 3 };

    // The process's device (real sysfs and /proc).
    static Device& current();

    explicit Device(std::string powerSupplyRoot = "/sys/class/power_supply", std::string procRoot = "/proc");
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Readings that stand in for the machine's own, for every device of the process (tests);
    // an empty field still reads the machine.
    struct Overrides {
        std::optional<float> batteryLevel; // 0..1
        std::optional<BatteryState> batteryState;
        std::optional<std::uint64_t> freeBytes; // of any path
        std::optional<std::uint64_t> residentMemoryBytes;
    };
    static void setOverrides(std::optional<Overrides> overrides);
    static std::optional<Overrides> overrides();

    // Posted on the main queue with no object while battery monitoring is on.
    static constexpr const char* kBatteryLevelDidChangeNotification = "DeviceBatteryLevelDidChangeNotification";
    static constexpr const char* kBatteryStateDidChangeNotification = "DeviceBatteryStateDidChangeNotification";
    static constexpr double kBatteryPollInterval = 30.0;
    // On: the present level and state are taken as the starting point and the timer starts.
    void setBatteryMonitoringEnabled(bool on);
    bool isBatteryMonitoringEnabled() const;
    // One look at the battery (the timer's action): posts what changed since the last look.
    // Does nothing while monitoring is off.
    void checkBatteryForChanges();

    // 0..1. A machine without a battery reads 1.0 with state Unknown (which callers treat as
    // external power).
    float batteryLevel() const;
    BatteryState batteryState() const;

    // Of the file system of the folder `folder`, where a file would be written: read from the
    // folder as opened, never from a path that may lead to another disk by then. Inside the data
    // folder (DataFolder::shared()) it is reached from that handle with no link followed, and a
    // folder not made yet is asked through the nearest folder on its way, where it would be
    // made; a folder outside (one the owner named) is opened as named, once. nullopt (logged)
    // when it cannot be asked, or when a link inside the data folder stands on the way.
    static std::optional<std::uint64_t> freeBytes(const std::string& folder);
    // Of the file system holding the open file or folder `descriptor`, wherever it has moved.
    static std::optional<std::uint64_t> freeBytesOf(int descriptor);
    static std::optional<std::uint64_t> totalBytes(const std::string& path);

    // Resident memory of this process in bytes; nullopt when unreadable.
    std::optional<std::uint64_t> residentMemoryBytes() const;

    static unsigned processorCount();
    // "model name" of the first processor in cpuinfo (or another line naming it); "" when none.
    std::string processorModel() const;
    // uname: the machine ("x86_64", "aarch64"), the system name and release ("Linux 6.1.0").
    static std::string machine();
    static std::string systemVersion();
    // The hardware model: the product name from the firmware tables when readable, else machine().
    std::string hardwareModel() const;
    static std::string hostName();

    // A UUID made once per installation and kept in `installation-id` of the data folder, reached
    // through its handle; "" when the folder cannot be written, or none is held (logged).
    static std::string vendorIdentifier(const DataFolder* dataFolder);

    // 32 lower-case hexadecimal digits of the MD5 digest (RFC 1321).
    static std::string md5Hex(const void* bytes, std::size_t length);
    static std::string md5Hex(const std::string& text) { return md5Hex(text.data(), text.size()); }
    static std::string md5Hex(const Data& data) { return md5Hex(data.data(), data.size()); }

private:
    struct BatteryMonitor;

    std::string powerSupplyRoot_;
    std::string procRoot_;
    std::unique_ptr<BatteryMonitor> monitor_;
};

} // namespace platform
