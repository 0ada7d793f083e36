// Reachability: the rules on injected flag words, the flag text, the notifier's deliveries on
// the platform clock, and the connection probe of a host.

#include "frame/Reachability.h"

#include "platform/Clock.h"
#include "platform/Dispatch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using R = frame::Reachability;

namespace {

// The word is captured by value, so each read of the monitor's flags gives the same answer.
std::shared_ptr<R> withFlags(std::uint32_t flags) {
    return R::withFlagsReader([flags]() -> std::optional<std::uint32_t> { return flags; });
}

} // namespace

TEST(Reachability, RulesOnInjectedFlags) {
    struct Case {
        const char* name;
        std::uint32_t flags;
        bool onWWAN;
        bool reachable, viaWiFi, viaWWAN;
        R::NetworkStatus status;
    };
    // The via-Wi-Fi and via-cellular answers follow the reachable and cellular bits alone, so they
    // can be true while isReachable() is false: a barred cellular link still says it is cellular.
    // The status needs isReachable() first. A required connection alone does not make the host
    // unreachable; together with a transient one it does.
    const Case cases[] = {
        {"nothing", 0, true, false, false, false, R::NotReachable},
        {"Wi-Fi", R::kReachable, true, true, true, false, R::ReachableViaWiFi},
        {"cellular", R::kReachable | R::kIsWWAN, true, true, false, true, R::ReachableViaWWAN},
        {"cellular, not allowed", R::kReachable | R::kIsWWAN, false, false, false, true, R::NotReachable},
        {"transient with a connection required", R::kReachable | R::kConnectionRequired | R::kTransientConnection, true,
         false, true, false, R::NotReachable},
        {"connection required only", R::kReachable | R::kConnectionRequired, true, true, true, false,
         R::ReachableViaWiFi},
        {"cellular bit without reachable", R::kIsWWAN, true, false, false, false, R::NotReachable},
    };
    for (const auto& c : cases) {
        auto r = withFlags(c.flags);
        r->setReachableOnWWAN(c.onWWAN);
        EXPECT_EQ(r->isReachable(), c.reachable) << c.name;
        EXPECT_EQ(r->isReachableViaWiFi(), c.viaWiFi) << c.name;
        EXPECT_EQ(r->isReachableViaWWAN(), c.viaWWAN) << c.name;
        EXPECT_EQ(r->currentReachabilityStatus(), c.status) << c.name;
    }

    // The reachable bit is left out on purpose: these three queries answer from their own bits.
    auto demand = withFlags(R::kConnectionRequired | R::kConnectionOnDemand | R::kInterventionRequired);
    EXPECT_TRUE(demand->connectionRequired());
    EXPECT_TRUE(demand->isConnectionOnDemand());
    EXPECT_TRUE(demand->isInterventionRequired());
    // A reader that yields no value counts as a flag word of 0, not as an error.
    auto unreadable = R::withFlagsReader([]() -> std::optional<std::uint32_t> { return std::nullopt; });
    EXPECT_FALSE(unreadable->isReachable());
    EXPECT_EQ(unreadable->reachabilityFlags(), 0u);
    EXPECT_EQ(unreadable->currentReachabilityString(), "No Connection");
    EXPECT_EQ(withFlags(R::kReachable)->currentReachabilityString(), "WiFi");
}

// Each flag has a fixed place, holding its letter when set and a dash when not, so the text keeps
// its length even with every bit of the word set.
TEST(Reachability, FlagText) {
    EXPECT_EQ(R::flagsText(R::kReachable | R::kIsDirect), "-R ------d"); // ten characters
    EXPECT_EQ(R::flagsText(0), "-- -------");
    EXPECT_EQ(R::flagsText(0xFFFFFFFF), "WR ctiCDld");
    const auto d = withFlags(R::kReachable)->description();
    // The digits after 0x are left unchecked; only the start and the flag text at the end are
    // compared.
    EXPECT_EQ(d.rfind("<Reachability: 0x", 0), 0u) << d;
    EXPECT_NE(d.find("(-R -------)>"), std::string::npos) << d;
}

TEST(Reachability, NotifierReportsTheStartAndEachChangeOnce) {
    platform::Clock::setManual(true);
    // The flags are atomic and the notes locked, so the test holds whichever thread the reader and
    // the blocks run on.
    std::atomic<std::uint32_t> flags{R::kReachable};
    auto r = R::withFlagsReader([&]() -> std::optional<std::uint32_t> { return flags.load(); });
    r->setPollInterval(1.0);
    std::mutex m;
    std::vector<std::string> seen;
    auto note = [&](std::string what) {
        std::lock_guard lock(m);
        seen.push_back(std::move(what));
    };
    // Takes the mutex itself, so it must not be called with the mutex held.
    auto count = [&] {
        std::lock_guard lock(m);
        return seen.size();
    };
    r->setReachableBlock([&](R&) { note("reachable"); });
    r->setUnreachableBlock([&](R&) { note("unreachable"); });
    // Each report makes two notes, one from the reachable or unreachable block and then this one
    // with the raw word. That is why the waits below are for 2 notes and then 4.
    r->setReachabilityBlock([&](R&, std::uint32_t f) { note("flags " + std::to_string(f)); });

    ASSERT_TRUE(r->startNotifier());
    ASSERT_TRUE(r->startNotifier()); // already running: nothing new
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return count() >= 2; }, 30.0));
    platform::Clock::advance(3.0); // polls with unchanged flags report nothing
    flags = 0;
    platform::Clock::advance(1.0);
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return count() >= 4; }, 30.0));
    r->stopNotifier();
    EXPECT_FALSE(r->isNotifierRunning());
    flags = R::kReachable;
    // Five more intervals and a short turn of the run loop give a late report its chance to show
    // up as a fifth note, although the flags have changed back.
    platform::Clock::advance(5.0);
    platform::dispatch::RunLoop::runFor(0.05);
    platform::Clock::reset();

    std::lock_guard lock(m);
    // The whole list is compared, so a repeated or misordered report fails as well as a missing
    // one.
    EXPECT_EQ(seen, (std::vector<std::string>{"reachable", "flags 2", "unreachable", "flags 0"}));
}

TEST(Reachability, ProbesAHostByConnectingToIt) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    // Nothing calls accept: the kernel completes the handshake for a queued connection, which is
    // enough for the probe to connect.
    listen(listener, 4);

    auto host = R::reachabilityWithHostname("127.0.0.1", ntohs(a.sin_port));
    ASSERT_TRUE(host);
    EXPECT_TRUE(host->isReachable());
    EXPECT_TRUE(host->reachabilityFlags() & R::kIsLocalAddress);
    close(listener);

    // A name that cannot be resolved is not reachable; an empty one makes no monitor.
    EXPECT_FALSE(R::reachabilityWithHostname("no-such-host.invalid")->isReachable());
    EXPECT_FALSE(R::reachabilityWithHostname(""));
    // Only the making of these two monitors is checked, so the result does not hang on the network
    // of the machine.
    EXPECT_TRUE(R::reachabilityForInternetConnection());
    EXPECT_TRUE(R::reachabilityForLocalWiFi());
}
