#pragma once
// Whether a network target can be reached, and the news when that changes. A target is a host
// name, a socket address, any Internet address or the link-local network. The answer is a
// flag word with the bits below, read from the machine:
//
// - addresses: from the network interfaces that are up (getifaddrs): reachable over any
//   interface that is up and running with an address; "cellular" when the only such
//   interfaces are mobile broadband ones (wwan, ppp, rmnet); "direct" for the link-local
//   network and for this machine's own addresses;
// - host names: a connection probe (name resolution and a TCP connection, at most a few
//   seconds), repeated when the interfaces change and at most once a minute otherwise.
//
// Tests and callers with their own source give the flag word through a FlagsReader; the rules
// (isReachableWithFlags and the queries) are the same either way.
//
// The notifier reads the flags on the object's private serial queue when it starts and then
// every few seconds of the platform clock, and reports each change there: the reachable or
// unreachable block, the flags block, then "kReachabilityChangedNotification" on the main
// queue. While it runs the object keeps itself alive; stopNotifier lets it go.
//
// Threads: queries from any thread (they read the flags at once); blocks run on the private
// queue, so callers that touch the interface move to the main queue themselves.

#include "platform/Dispatch.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace frame {

inline constexpr std::string_view kReachabilityChangedNotification = "kReachabilityChangedNotification";

class Reachability : public std::enable_shared_from_this<Reachability> {
public:
    enum Flags : std::uint32_t {
        kTransientConnection = 1,
        kReachable = 2,
        kConnectionRequired = 4,
        kConnectionOnTraffic = 8,
        kInterventionRequired = 16,
        kConnectionOnDemand = 32,
        kIsLocalAddress = 0x10000,
        kIsDirect = 0x20000,
        kIsWWAN = 0x40000,
    };
    enum NetworkStatus : long { NotReachable = 0, ReachableViaWWAN = 1, ReachableViaWiFi = 2 };

    // The current flag word, or nullopt when it cannot be read.
    using FlagsReader = std::function<std::optional<std::uint32_t>()>;
    using NetworkReachable = std::function<void(Reachability&)>;
    using NetworkUnreachable = std::function<void(Reachability&)>;
    using NetworkReachability = std::function<void(Reachability&, std::uint32_t flags)>;

    // Each answers nullptr when the target cannot be used (an empty name, an unknown family).
    // The probe of a host connects to `port` (the web's secure port unless told).
    static std::shared_ptr<Reachability> reachabilityWithHostname(const std::string& hostname, int port = 443);
    static std::shared_ptr<Reachability> reachabilityWithHostName(const std::string& hostname, int port = 443) {
        return reachabilityWithHostname(hostname, port);
    }
    static std::shared_ptr<Reachability> reachabilityWithAddress(const sockaddr* address);
    // The IPv4 zero address: any route to the Internet.
    static std::shared_ptr<Reachability> reachabilityForInternetConnection();
    // The IPv4 link-local network 169.254.0.0.
    static std::shared_ptr<Reachability> reachabilityForLocalWiFi();
    // Flags from `reader`; `name` is what description() shows of the target.
    static std::shared_ptr<Reachability> withFlagsReader(FlagsReader reader, std::string name = "flags");

    Reachability(FlagsReader reader, std::string name);
    ~Reachability();
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;

    // Notifier. startNotifier answers true at once when it already runs.
    bool startNotifier();
    void stopNotifier();
    bool isNotifierRunning() const;
    // Delivers one change (the notifier's work, on the private queue).
    void reachabilityChanged(std::uint32_t flags);
    // Seconds of the platform clock between two reads of the flags while the notifier runs.
    void setPollInterval(double seconds);

    // Rules and queries.
    bool isReachableWithFlags(std::uint32_t flags) const;
    bool isReachable() const;
    bool isReachableViaWWAN() const;
    bool isReachableViaWiFi() const;
    bool connectionRequired() const;
    bool isConnectionRequired() const { return connectionRequired(); }
    bool isConnectionOnDemand() const;
    bool isInterventionRequired() const;
    NetworkStatus currentReachabilityStatus() const;
    std::uint32_t reachabilityFlags() const;
    std::string currentReachabilityString() const;
    std::string currentReachabilityFlags() const;
    std::string description() const;
    // "%c%c %c%c%c%c%c%c%c" of a flag word: W R, then c t i C D l d (a dash for a clear bit).
    static std::string flagsText(std::uint32_t flags);

    bool reachableOnWWAN() const;
    void setReachableOnWWAN(bool v);
    void setReachableBlock(NetworkReachable block);
    void setUnreachableBlock(NetworkUnreachable block);
    void setReachabilityBlock(NetworkReachability block);

    static constexpr double kDefaultPollInterval = 5.0;
    static constexpr const char* kQueueLabel = "orlwick.tessivon.reachability";

private:
    std::optional<std::uint32_t> readFlags() const;
    void poll();

    const FlagsReader reader_;
    const std::string name_;
    platform::dispatch::QueuePtr reachabilitySerialQueue_;

    mutable std::mutex m_;
    bool reachableOnWWAN_ = true;
    NetworkReachable reachableBlock_;
    NetworkUnreachable unreachableBlock_;
    NetworkReachability reachabilityBlock_;
    std::shared_ptr<Reachability> reachabilityObject_; // itself while the notifier runs
    platform::dispatch::TimerPtr timer_;
    std::optional<std::uint32_t> lastDelivered_;
    std::uint64_t generation_ = 0; // a new start ignores the polls of an earlier one
    double pollInterval_ = kDefaultPollInterval;
};

} // namespace frame
