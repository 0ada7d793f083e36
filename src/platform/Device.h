#pragma once
// Facts about the machine and this process: battery, storage, memory, processor, model,
// host name, a stable installation identifier and MD5 digests. The battery is read from
// sysfs power_supply; tests point the device at a folder of their own.

#include "platform/Value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

class Device {
public:
    // Numbered as the original platform numbers them.
    enum class BatteryState { Unknown = 0, Unplugged = 1, Charging = 2, Full = 3 };

    // The process's device (real sysfs and /proc).
    static Device& current();

    explicit Device(std::string powerSupplyRoot = "/sys/class/power_supply", std::string procRoot = "/proc");

    // 0..1. A machine without a battery reads 1.0 with state Unknown (which callers treat as
    // external power).
    float batteryLevel() const;
    BatteryState batteryState() const;

    // Of the file system holding `path`; nullopt when it cannot be asked (logged).
    static std::optional<std::uint64_t> freeBytes(const std::string& path);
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

    // A UUID made once per installation and kept in `<dataFolder>/installation-id`; "" when the
    // folder cannot be written (logged).
    static std::string vendorIdentifier(const std::string& dataFolder);

    // 32 lower-case hexadecimal digits of the MD5 digest (RFC 1321).
    static std::string md5Hex(const void* bytes, std::size_t length);
    static std::string md5Hex(const std::string& text) { return md5Hex(text.data(), text.size()); }
    static std::string md5Hex(const Data& data) { return md5Hex(data.data(), data.size()); }

private:
    std::string powerSupplyRoot_;
    std::string procRoot_;
};

} // namespace platform
