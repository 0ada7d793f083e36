/*
 * Hands out the addresses compiled into the program and splits a URL into host and port.
 * hostAndPort strips the text in a fixed order: scheme, then path, then user part, and the port
 * last. That way a colon or an at sign in a part already removed cannot be mistaken for a
 * separator.
 */
#include "frame/BuildSettings.h"

#ifndef TESSIVON_BULLETIN_SERVER
#define TESSIVON_BULLETIN_SERVER ""
#endif
#ifndef TESSIVON_CONNECTION_TEST_URL
#define TESSIVON_CONNECTION_TEST_URL ""
#endif
#ifndef TESSIVON_PRODUCT_PAGE_URL
#define TESSIVON_PRODUCT_PAGE_URL ""
#endif
#ifndef TESSIVON_LIKE_PICTURE_URL
#define TESSIVON_LIKE_PICTURE_URL ""
#endif
#ifndef TESSIVON_PROTECTED_EMAIL_HELP_URL
#define TESSIVON_PROTECTED_EMAIL_HELP_URL ""
#endif

namespace frame {

std::string BuildSettings::bulletinServerURL() {
    return TESSIVON_BULLETIN_SERVER;
}

std::string BuildSettings::connectionTestURL() {
    return TESSIVON_CONNECTION_TEST_URL;
}

std::string BuildSettings::productPageURL() {
    return TESSIVON_PRODUCT_PAGE_URL;
}

std::string BuildSettings::likePictureURL() {
    return TESSIVON_LIKE_PICTURE_URL;
}

std::string BuildSettings::protectedEmailHelpURL() {
    return TESSIVON_PROTECTED_EMAIL_HELP_URL;
}

std::optional<BuildSettings::HostAndPort> BuildSettings::hostAndPort(const std::string& url) {
    HostAndPort out;
    std::string rest = url;
    if (auto scheme = rest.find("://"); scheme != std::string::npos) {
        const std::string name = rest.substr(0, scheme);
        // Without a scheme the struct's own default of 443 stays.
        out.port = name == "http" ? 80 : 443;
        rest = rest.substr(scheme + 3);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string::npos)
        rest = rest.substr(at + 1);
    std::string host = rest;
    std::string port;
    // An IPv6 address has colons of its own, so the closing bracket marks its end: "[::1]:8080"
    // gives "::1" and 8080.
    if (!rest.empty() && rest.front() == '[') { // [IPv6]:port
        const auto close = rest.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty() && after.front() != ':')
            return std::nullopt;
        if (!after.empty())
            port = after.substr(1);
    } else if (const auto colon = rest.rfind(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (!port.empty()) {
        // Five digits at most keep stoi from overflowing; "99999" passes here and is refused by
        // the range check below.
        if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5)
            return std::nullopt;
        out.port = std::stoi(port);
    }
    // A bare "host:" leaves the port text empty and keeps the default port.
    if (host.empty() || out.port <= 0 || out.port > 65535)
        return std::nullopt;
    out.host = host;
    return out;
}

} // namespace frame
