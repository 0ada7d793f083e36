/*
 * Answers the e-mail alerts' questions from the machine itself: the network interfaces for
 * reachability, the host name for the device, a configuration file for the relay account. The
 * confirmation code depends on nothing but the text: it is turned into UTF-16 units, stretched to
 * a multiple of 16 units and summed into four words, whose leading bytes are printed in hex.
 */
#include "remote/DefaultEmailAlertEnvironment.h"

#include "platform/Device.h"

#include <cstdint>
#include <cstdio>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <vector>

namespace {

// Malformed input still gives units: a sequence cut short becomes one U+FFFD, and the byte that
// broke it is decoded again in its own right, so E2 82 41 gives FFFD 0041.
std::vector<std::uint16_t> utf16Units(const std::string& s) {
    std::vector<std::uint16_t> out;
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            cp = 0xFFFD;  // a stray byte stands for one replacement character
            extra = 0;
        }
        ++i;
        for (int k = 0; k < extra; ++k, ++i) {
            if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
                cp = 0xFFFD;
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        }
        // One character above U+FFFF takes two units: U+1F600 leaves F600, which splits into D83D
        // and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<std::uint16_t>(cp));
        }
    }
    return out;
}

} // namespace

DefaultEmailAlertEnvironment::DefaultEmailAlertEnvironment(std::string relayConfigurationPath)
    : relayConfigurationPath_(std::move(relayConfigurationPath)) {}

bool DefaultEmailAlertEnvironment::isInternetReachable() const {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    // No packet is sent; an IPv4 or IPv6 address on a running interface is enough.
    for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
        if (!a->ifa_addr) continue;
        bool up = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING) && !(a->ifa_flags & IFF_LOOPBACK);
        int family = a->ifa_addr->sa_family;
        found = up && (family == AF_INET || family == AF_INET6);
    }
    freeifaddrs(list);
    return found;
}

std::string DefaultEmailAlertEnvironment::deviceName() const {
    std::string name = platform::Device::hostName();
    return name.empty() ? "Unidentified Device" : name;
}

std::variant<EmailRelayAccount, std::string> DefaultEmailAlertEnvironment::relayAccount() const {
    // The file is read again on each call, so an edit to it counts from the next call on.
    return EmailRelayAccount::load(relayConfigurationPath_.empty() ? EmailRelayAccount::defaultPath()
                                                                   : relayConfigurationPath_);
}

std::string DefaultEmailAlertEnvironment::confirmationCode(const std::string& text) {
    std::vector<std::uint16_t> s = utf16Units(text);
    if (s.empty()) return {};
    size_t n;
    // The text is doubled until it can supply its own padding: 3 units need 13, 6 need 10, 12 need
    // 4, which fits and makes 16. When the length is already a multiple of 16, n is 16 and a whole
    // extra block is added.
    for (;;) {
        n = 16 - (s.size() % 16);
        if (n <= s.size()) break;
        std::vector<std::uint16_t> doubled = s;
        doubled.insert(doubled.end(), s.begin(), s.end());
        s = std::move(doubled);
    }
    std::vector<std::uint16_t> t = s;
    t.insert(t.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));

    std::uint32_t acc[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < t.size(); ++i) {
        // Unit i lands in byte i % 4 of word (i / 4) % 4; sums carry into the next higher byte and
        // wrap modulo 2^32. For "abc" the first word adds 3 times 61, 62, 63, 61 (hex) and becomes
        // 242A2723, printed low byte first as 23272A24.
        std::uint32_t shifted = static_cast<std::uint32_t>(t[i]) << (8 * (i % 4));
        acc[(i / 4) % 4] += 3u * shifted;
    }
    unsigned char bytes[16];
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b) bytes[w * 4 + b] = static_cast<unsigned char>((acc[w] >> (8 * b)) & 0xFF);
    char uuid[37];
    std::snprintf(uuid, sizeof uuid, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    // Bytes 0 to 9 with three dashes make the 23 characters; the last six bytes are formatted but
    // cut off.
    return std::string(uuid, 23);
}
