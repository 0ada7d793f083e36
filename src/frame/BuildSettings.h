#pragma once
// Settings fixed when the program is built: the maker's hosts. Each is empty unless the build
// names it (cmake -DTESSIVON_BULLETIN_SERVER=https://... -DTESSIVON_CONNECTION_TEST_URL=...);
// a service whose host is empty reports "not configured" and the program goes on without it,
// and a page that is empty is not linked.

#include <optional>
#include <string>

namespace frame {

class BuildSettings {
public:
    BuildSettings() = delete;

    // Base URL of the bulletins server ("https://host[:port]"), or "".
    static std::string bulletinServerURL();
    // A public web page the launch's connection test reaches, or "".
    static std::string connectionTestURL();
    // The product's web page that alert mails link to, or "" (no link).
    static std::string productPageURL();
    // The picture that link shows ("" : the link is the product's name).
    static std::string likePictureURL();
    // The page about protected mails and copies (the recordings' Help choice and the "more"
    // link of a protected mail), or "" (neither is offered).
    static std::string protectedEmailHelpURL();

    // The host and port of a URL ("https://example.org:8443/x" gives example.org and 8443; the
    // port defaults to the scheme's). nullopt when the text names no host.
    struct HostAndPort {
        std::string host;
        int port = 443;
    };
    static std::optional<HostAndPort> hostAndPort(const std::string& url);
};

} // namespace frame
