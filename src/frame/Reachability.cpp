/*
 * Works out whether the internet, the local link, an address or a host can be reached, as a set of
 * flags, and reports changes. Each object wraps a reader function: the factories supply one that
 * scans the machine's interfaces or, for a host name, opens a TCP connection through a caching
 * HostProbe. Queries call the reader on the caller's thread and interpret its flags. The notifier
 * calls it on a serial queue, at once and then by timer, and passes changed flags to the blocks
 * and the notification centre. The mutex guards the notifier's state, the blocks and the settings,
 * and is released before a reader or block runs.
 */
#include "frame/Reachability.h"

#include "platform/Clock.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace frame {
namespace {

// ---- The machine's interfaces ------------------------------------------------------------

bool isMobileBroadband(const std::string& name) {
    // rfind with position 0 matches at the start of the name only: "wwan0" passes here, while
    // "eth0" goes on to the check of its device type.
    for (const char* prefix : {"wwan", "ppp", "rmnet", "wwp"})
        if (name.rfind(prefix, 0) == 0)
            return true;
    // If the file cannot be opened, the loop reads nothing and the interface counts as not mobile.
    std::ifstream uevent("/sys/class/net/" + name + "/uevent");
    for (std::string line; std::getline(uevent, line);)
        if (line == "DEVTYPE=wwan")
            return true;
    return false;
}

// One address of one interface; an interface with both an IPv4 and an IPv6 address gives two of
// these.
struct InterfaceAddress {
    std::string name;
    bool mobile = false;
    sockaddr_storage address{};
    bool linkLocal = false;
};

// If ok is false the list could not be read at all, which an empty usable list alone would not
// tell.
struct InterfaceScan {
    std::vector<InterfaceAddress> usable; // up, running, not loopback, with an IP address
    std::string signature;                // changes when any of them changes
    bool ok = false;
};

bool isLinkLocal(const sockaddr* a) {
    if (a->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a);
        // The address is stored in network byte order, so it is converted before masking:
        // 0xA9FE0A14 & 0xFFFF0000 gives 0xA9FE0000, a match.
        return (ntohl(in->sin_addr.s_addr) & 0xFFFF0000u) == 0xA9FE0000u; // 169.254/16
    }
    if (a->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
        return IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr);
    }
    return false;
}

// Gives an empty text for a family other than IPv4 and IPv6, since the buffer starts zeroed.
std::string addressText(const sockaddr* a) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (a->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, buf, sizeof buf);
    else if (a->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, buf, sizeof buf);
    return buf;
}

// Compares the family and the address bytes but not the port, so an interface address can match
// the local end of a connection.
bool sameAddress(const sockaddr* a, const sockaddr* b) {
    if (a->sa_family != b->sa_family)
        return false;
    if (a->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr;
    if (a->sa_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}

// For IPv4 the whole 127 block counts, not just one address: 0x7F000001 >> 24 is 127.
bool isLoopback(const sockaddr* a) {
    if (a->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) >> 24) == 127;
    if (a->sa_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr);
    return false;
}

InterfaceScan scanInterfaces() {
    InterfaceScan scan;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return scan;
    scan.ok = true;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_name)
            continue;
        const int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        // An interface can be up without a working link, for example with the cable out;
        // IFF_RUNNING rules that out.
        if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_RUNNING) || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        InterfaceAddress a;
        a.name = i->ifa_name;
        a.mobile = isMobileBroadband(a.name);
        // Copied by the family's own size, because the list's memory is given back by freeifaddrs
        // below and an IPv4 entry is shorter than an IPv6 one.
        std::memcpy(&a.address, i->ifa_addr, family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        a.linkLocal = isLinkLocal(i->ifa_addr);
        // Name and address both go in, so a new address on the same interface also changes the
        // signature and makes HostProbe ask again.
        scan.signature += a.name + "=" + addressText(i->ifa_addr) + ";";
        scan.usable.push_back(std::move(a));
    }
    freeifaddrs(list);
    return scan;
}

// Any route beyond the link: a routable address on some interface; cellular when the only
// such interfaces are mobile broadband ones.
std::uint32_t internetFlags(const InterfaceScan& scan) {
    bool other = false, mobile = false;
    for (const auto& a : scan.usable) {
        if (a.linkLocal)
            continue;
        (a.mobile ? mobile : other) = true;
    }
    // Any interface that is not mobile wins: with a routable address on both eth0 and wwan0 the
    // result lacks kIsWWAN.
    if (other)
        return Reachability::kReachable;
    if (mobile)
        return Reachability::kReachable | Reachability::kIsWWAN;
    return 0;
}

// Wired interfaces count as well as wireless ones; the test is for an IPv4 address on an interface
// that is not mobile, and a link-local one is enough.
std::uint32_t localWiFiFlags(const InterfaceScan& scan) {
    for (const auto& a : scan.usable)
        if (!a.mobile && a.address.ss_family == AF_INET)
            return Reachability::kReachable | Reachability::kIsDirect;
    return 0;
}

// Judges by the machine's own interfaces; nothing is sent to the target. The order matters: the
// machine's own addresses are recognised first, then link-local targets, and the rest depends on
// there being a way beyond the link.
std::uint32_t addressFlags(const sockaddr_storage& target) {
    const auto* t = reinterpret_cast<const sockaddr*>(&target);
    InterfaceScan scan = scanInterfaces();
    if (isLoopback(t))
        return Reachability::kReachable | Reachability::kIsLocalAddress | Reachability::kIsDirect;
    for (const auto& a : scan.usable)
        if (sameAddress(reinterpret_cast<const sockaddr*>(&a.address), t))
            return Reachability::kReachable | Reachability::kIsLocalAddress | Reachability::kIsDirect;
    if (isLinkLocal(t))
        return localWiFiFlags(scan);
    return internetFlags(scan);
}

// ---- The probe of a host -------------------------------------------------------------------

constexpr double kProbeTimeout = 4.0;       // seconds, real time: the network's own clock
constexpr double kProbeCacheSeconds = 60.0; // on the platform clock

// Whether a TCP connection to host:port can be opened (a refusal is an answer from the host,
// so it counts as reachable); the flags of the interface it went out on.
std::uint32_t probeHost(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // Both address families are asked for, and the socket type is fixed so that the same address
    // does not come back once per type. A name that does not resolve counts as unreachable.
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        return 0;

    std::uint32_t flags = 0;
    // Tries the addresses in turn until one answers. The time-out applies to each, so three silent
    // addresses can take 12 seconds, besides the name lookup.
    for (addrinfo* ai = found; ai && !flags; ai = ai->ai_next) {
        // Non-blocking, so that connect returns at once and the poll below bounds the wait instead
        // of the system's much longer connection time-out.
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
            continue;
        bool answered = false;
        int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (rc == 0) {
            answered = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, static_cast<int>(kProbeTimeout * 1000)) == 1) {
                int err = 0;
                socklen_t len = sizeof err;
                // The socket also becomes ready when the connection fails, so readiness proves
                // nothing by itself; SO_ERROR tells success and refusal from, say, an unreachable
                // network.
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                answered = err == 0 || err == ECONNREFUSED;
            }
        } else {
            answered = errno == ECONNREFUSED;
        }
        if (answered) {
            flags = Reachability::kReachable;
            sockaddr_storage local{};
            socklen_t len = sizeof local;
            // The system chose the local end of the connection, and that address tells which
            // interface carried it. If it cannot be read, the host still counts as reachable,
            // without further flags.
            if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
                const auto* l = reinterpret_cast<const sockaddr*>(&local);
                if (isLoopback(l))
                    flags |= Reachability::kIsLocalAddress | Reachability::kIsDirect;
                for (const auto& a : scanInterfaces().usable)
                    if (sameAddress(reinterpret_cast<const sockaddr*>(&a.address), l) && a.mobile)
                        flags |= Reachability::kIsWWAN;
            }
        }
        close(fd);
    }
    freeaddrinfo(found);
    return flags;
}

// Probes again when the interfaces changed or the last answer is old; otherwise answers from
// memory, so a query does not wait on the network every time.
class HostProbe {
public:
    HostProbe(std::string host, int port) : host_(std::move(host)), port_(port) {}
    std::optional<std::uint32_t> flags() {
        // Held during the probe too, so a second caller waits for the one under way and then gets
        // its remembered answer instead of starting another.
        std::lock_guard lock(m_);
        InterfaceScan scan = scanInterfaces();
        const double now = platform::Clock::mediaTime();
        // The first query finds nothing remembered and probes. A failure is remembered like a
        // success: an unreachable host is asked again after 60 seconds, or sooner if the
        // interfaces change.
        if (!cached_ || scan.signature != signature_ || now - probedAt_ > kProbeCacheSeconds) {
            cached_ = scan.ok && !scan.usable.empty() ? probeHost(host_, port_) : 0;
            // A host on this machine answers without any interface up.
            if (!*cached_ && (host_ == "localhost" || host_.rfind("127.", 0) == 0 || host_ == "::1"))
                cached_ = probeHost(host_, port_);
            signature_ = scan.signature;
            probedAt_ = now;
        }
        return cached_;
    }

private:
    const std::string host_;
    const int port_;
    std::mutex m_;
    std::optional<std::uint32_t> cached_;
    std::string signature_;
    double probedAt_ = 0;
};

} // namespace

// ---- Creation --------------------------------------------------------------------------------

std::shared_ptr<Reachability> Reachability::reachabilityWithHostname(const std::string& hostname, int port) {
    // Ports 1 to 65535 are accepted; a bad port or an empty name gives a null pointer, which the
    // caller must check for.
    if (hostname.empty() || port <= 0 || port > 65535)
        return nullptr;
    // Shared, because the reader is a std::function and must be copyable, which a HostProbe with
    // its mutex is not. Copies of the reader thus use one memory.
    auto probe = std::make_shared<HostProbe>(hostname, port);
    return std::make_shared<Reachability>([probe] { return probe->flags(); }, hostname);
}

std::shared_ptr<Reachability> Reachability::reachabilityWithAddress(const sockaddr* address) {
    if (!address || (address->sa_family != AF_INET && address->sa_family != AF_INET6))
        return nullptr;
    sockaddr_storage target{};
    // The reader keeps its own copy, so the caller's address may go away after this call.
    std::memcpy(&target, address, address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    const std::string name = addressText(address);
    return std::make_shared<Reachability>(
        [target]() -> std::optional<std::uint32_t> {
            const auto* t = reinterpret_cast<const sockaddr*>(&target);
            // The all-zero IPv4 address is not looked up as a target; it asks whether there is a
            // way to the internet at all, as reachabilityForInternetConnection relies on.
            if (t->sa_family == AF_INET && reinterpret_cast<const sockaddr_in*>(t)->sin_addr.s_addr == 0)
                return internetFlags(scanInterfaces());
            return addressFlags(target);
        },
        name);
}

std::shared_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
    sockaddr_in zero{};
    zero.sin_family = AF_INET;
    return reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&zero));
}

std::shared_ptr<Reachability> Reachability::reachabilityForLocalWiFi() {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // A link-local target makes addressFlags answer through localWiFiFlags, which is how this
    // factory chooses its rule.
    local.sin_addr.s_addr = htonl(0xA9FE0000u); // 169.254.0.0
    return reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&local));
}

std::shared_ptr<Reachability> Reachability::withFlagsReader(FlagsReader reader, std::string name) {
    if (!reader)
        return nullptr;
    return std::make_shared<Reachability>(std::move(reader), std::move(name));
}

// Objects are to be made through std::make_shared, as the factories do: startNotifier calls
// shared_from_this, which throws for an object that no shared_ptr owns.
Reachability::Reachability(FlagsReader reader, std::string name)
    : reader_(std::move(reader)), name_(std::move(name)),
      reachabilitySerialQueue_(platform::dispatch::Queue::createSerial(kQueueLabel)) {}

Reachability::~Reachability() {
    // The notifier holds the object while it runs, so only a stopped object gets here; its
    // timer may still be scheduled.
    platform::dispatch::TimerPtr timer;
    {
        std::lock_guard lock(m_);
        timer = std::move(timer_);
    }
    if (timer)
        timer->invalidate();
    // A queue must not be destroyed by its own thread: when the last owner lets go inside one
    // of our blocks, the queue is released from a global queue instead.
    if (reachabilitySerialQueue_ && reachabilitySerialQueue_->isCurrent())
        platform::dispatch::Queue::global()->async([q = std::move(reachabilitySerialQueue_)] {});
}

// ---- Notifier --------------------------------------------------------------------------------

bool Reachability::startNotifier() {
    std::lock_guard lock(m_);
    if (reachabilityObject_)
        return true;
    // The object owns itself while the notifier runs, so it stays alive after its other owners let
    // go. Only stopNotifier breaks this cycle; without that call the object is never destroyed.
    reachabilityObject_ = shared_from_this();
    // Forgetting the last flags makes the first read after each start count as a change, so the
    // blocks hear the present state even if it is the same as before.
    lastDelivered_.reset();
    const std::uint64_t generation = ++generation_;
    // The tick must not own the object: the timer, a member, would then keep it alive through its
    // own closure.
    std::weak_ptr<Reachability> weak = reachabilityObject_;
    auto tick = [weak, generation] {
        if (auto self = weak.lock()) {
            {
                // A tick queued before a stop can run after the next start. Its generation is then
                // out of date, so it ends here. A tick already past this check still completes its
                // poll, so a block can run once more after stopNotifier returns.
                std::lock_guard lock(self->m_);
                if (self->generation_ != generation || !self->reachabilityObject_)
                    return;
            }
            self->poll();
        }
    };
    // The first read at once, then one per interval.
    reachabilitySerialQueue_->async(tick);
    timer_ = platform::dispatch::Timer::scheduled(
        pollInterval_, true, [tick](platform::dispatch::Timer&) { tick(); }, reachabilitySerialQueue_);
    return true;
}

void Reachability::stopNotifier() {
    // Declared outside the locked scope on purpose. This may be the last reference, and the
    // destructor locks the same mutex, so letting go under the lock would hang or destroy a locked
    // mutex.
    std::shared_ptr<Reachability> keep; // released after the lock
    platform::dispatch::TimerPtr timer;
    {
        std::lock_guard lock(m_);
        // Makes ticks that are already queued stale, since invalidating the timer does not take
        // back the first read queued by startNotifier.
        ++generation_;
        timer = std::move(timer_);
        keep = std::move(reachabilityObject_);
    }
    if (timer)
        timer->invalidate();
}

bool Reachability::isNotifierRunning() const {
    std::lock_guard lock(m_);
    return reachabilityObject_ != nullptr;
}

void Reachability::setPollInterval(double seconds) {
    std::lock_guard lock(m_);
    // Zero and negative values are ignored. A running timer keeps its interval; the new one
    // applies from the next startNotifier.
    if (seconds > 0)
        pollInterval_ = seconds;
}

void Reachability::poll() {
    // A failed read counts as no flags, so listeners hear it as unreachable. The read comes before
    // the lock because it can wait on the network.
    const std::uint32_t flags = readFlags().value_or(0);
    {
        std::lock_guard lock(m_);
        // The raw flags are compared, not the verdict. A change from eth0 to wwan0 is therefore
        // delivered although both are reachable, while setReachableOnWWAN alone triggers nothing.
        if (lastDelivered_ && *lastDelivered_ == flags)
            return;
        lastDelivered_ = flags;
    }
    reachabilityChanged(flags);
}

// Calls the reachable or unreachable block first, then the general one, then posts the
// notification. The blocks run on the calling thread, for the notifier its serial queue, so a slow
// block delays the next poll.
void Reachability::reachabilityChanged(std::uint32_t flags) {
    NetworkReachable reachable;
    NetworkUnreachable unreachable;
    NetworkReachability any;
    {
        // The blocks are copied out and run without the lock. They may then call setters or
        // stopNotifier, and isReachableWithFlags below takes this same mutex, which is not
        // recursive.
        std::lock_guard lock(m_);
        reachable = reachableBlock_;
        unreachable = unreachableBlock_;
        any = reachabilityBlock_;
    }
    if (isReachableWithFlags(flags)) {
        if (reachable)
            reachable(*this);
    } else if (unreachable) {
        unreachable(*this);
    }
    if (any)
        any(*this, flags);
    // Nothing is posted if no shared_ptr owns the object, for instance when it is being destroyed.
    if (auto self = weak_from_this().lock())
        platform::NotificationCenter::defaultCenter().postOnMainQueue(std::string(kReachabilityChangedNotification),
                                                                      self);
}

// ---- Rules and queries -----------------------------------------------------------------------

std::optional<std::uint32_t> Reachability::readFlags() const {
    // Turns an exception from the reader into an absent value, which the queries treat as false or
    // no flags. It must be called without the lock, as the reader may take seconds.
    try {
        return reader_();
    } catch (const std::exception& e) {
        ADX_LOG("Reading the reachability of %s failed: %s", name_.c_str(), e.what());
        return std::nullopt;
    }
}

bool Reachability::isReachableWithFlags(std::uint32_t flags) const {
    if (!(flags & kReachable))
        return false;
    // Both bits must be set to refuse: the connection would first have to be made, and it is
    // transient. One of them alone does not count against the network.
    if ((flags & (kConnectionRequired | kTransientConnection)) == (kConnectionRequired | kTransientConnection))
        return false;
    // Mobile broadband counts as reachable only while the owner of this object permits it.
    if (flags & kIsWWAN)
        return reachableOnWWAN();
    return true;
}

bool Reachability::isReachable() const {
    auto flags = readFlags();
    return flags && isReachableWithFlags(*flags);
}

bool Reachability::isReachableViaWWAN() const {
    auto flags = readFlags();
    // Tells what the flags say, without the rules of isReachableWithFlags: with mobile broadband
    // switched off by setReachableOnWWAN this can be true while isReachable is false.
    return flags && (*flags & kReachable) && (*flags & kIsWWAN);
}

bool Reachability::isReachableViaWiFi() const {
    auto flags = readFlags();
    // Means reachable by something other than mobile broadband, so a wired connection counts too.
    return flags && (*flags & kReachable) && !(*flags & kIsWWAN);
}

bool Reachability::connectionRequired() const {
    auto flags = readFlags();
    return flags && (*flags & kConnectionRequired);
}

bool Reachability::isConnectionOnDemand() const {
    auto flags = readFlags();
    // A connection must be needed and either of the two automatic ways of making it must be
    // offered.
    return flags && (*flags & kConnectionRequired) && (*flags & (kConnectionOnTraffic | kConnectionOnDemand));
}

bool Reachability::isInterventionRequired() const {
    auto flags = readFlags();
    return flags && (*flags & kConnectionRequired) && (*flags & kInterventionRequired);
}

// Reads the flags once and judges that one value, so the verdict and the kind of network cannot
// come from two different moments.
Reachability::NetworkStatus Reachability::currentReachabilityStatus() const {
    auto flags = readFlags();
    if (!flags || !isReachableWithFlags(*flags))
        return NotReachable;
    return (*flags & kIsWWAN) ? ReachableViaWWAN : ReachableViaWiFi;
}

std::uint32_t Reachability::reachabilityFlags() const {
    return readFlags().value_or(0);
}

std::string Reachability::currentReachabilityString() const {
    switch (currentReachabilityStatus()) {
    case ReachableViaWiFi:
        return platform::localizedString("WiFi");
    case ReachableViaWWAN:
        return platform::localizedString("Cellular");
    default:
        return platform::localizedString("No Connection");
    }
}

// Ten characters with a fixed place for each flag and a dash for one not set. Reachable, local and
// direct together give "-R -----ld".
std::string Reachability::flagsText(std::uint32_t f) {
    auto c = [f](std::uint32_t bit, char letter) { return (f & bit) ? letter : '-'; };
    std::string s;
    s += c(kIsWWAN, 'W');
    s += c(kReachable, 'R');
    s += ' ';
    s += c(kConnectionRequired, 'c');
    s += c(kTransientConnection, 't');
    s += c(kInterventionRequired, 'i');
    s += c(kConnectionOnTraffic, 'C');
    s += c(kConnectionOnDemand, 'D');
    s += c(kIsLocalAddress, 'l');
    s += c(kIsDirect, 'd');
    return s;
}

std::string Reachability::currentReachabilityFlags() const {
    return flagsText(reachabilityFlags());
}

// Reads the flags anew, so for a host name even printing the object can wait on a probe.
std::string Reachability::description() const {
    char id[32];
    std::snprintf(id, sizeof id, "%#lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this)));
    return "<Reachability: " + std::string(id) + " (" + currentReachabilityFlags() + ")>";
}

bool Reachability::reachableOnWWAN() const {
    std::lock_guard lock(m_);
    return reachableOnWWAN_;
}
void Reachability::setReachableOnWWAN(bool v) {
    std::lock_guard lock(m_);
    reachableOnWWAN_ = v;
}
// An empty function switches the block off. A delivery that has already copied the old block still
// calls that one; this holds for the two setters below as well.
void Reachability::setReachableBlock(NetworkReachable block) {
    std::lock_guard lock(m_);
    reachableBlock_ = std::move(block);
}
void Reachability::setUnreachableBlock(NetworkUnreachable block) {
    std::lock_guard lock(m_);
    unreachableBlock_ = std::move(block);
}
void Reachability::setReachabilityBlock(NetworkReachability block) {
    std::lock_guard lock(m_);
    reachabilityBlock_ = std::move(block);
}

} // namespace frame
