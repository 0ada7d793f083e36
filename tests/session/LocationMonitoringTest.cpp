// Location monitoring on a scripted provider, the movement summary, the GPX export, and the
// gpsd provider against a stand-in daemon on the loopback interface.

#include "session/AdxLocationMonitoringManager.h"
#include "session/GpsdLocationProvider.h"
#include "session/ScriptedLocationProvider.h"

#include "SessionTestSupport.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/NotificationCenter.h"
#include "support/DueWork.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace session;
using session_test::ManualClock;

namespace {

// Only latitudes are scaled with this. Longitude stays fixed in the helper below, so offsets
// convert to distances without a cosine correction.
constexpr double kMetresPerDegree = 111195.08; // along a meridian, on the mean sphere

std::string key(std::string_view k) {
    return std::string(k);
}

// The timing and distance checks below depend on these numbers: noise requests 300 s apart, timed
// requests 420 to 1,200 s apart, and fixes worse than 200 m refused. The store is shared and the
// manager may switch the enabled flag off, so the settings are written again before each use.
void writeLocationSettings(bool enabled) {
    auto& s = session_test::store();
    using namespace settings_keys;
    s.setBool(key(kSettingName_LocationMonitoring_Enabled), enabled);
    s.setDouble(key(kSettingName_LocationMonitoring_MinInterval), 420.0);
    s.setDouble(key(kSettingName_LocationMonitoring_MaxInterval), 1200.0);
    s.setDouble(key(kSettingName_LocationMonitoring_NoiseInterval), 300.0);
    s.setDouble(key(kSettingName_LocationMonitoring_RequiredAccuracy), 200.0);
}

// Builds a fix a given distance north of a base point. Offsets are plain metres, so at(a) and
// at(b) lie |a - b| metres apart, and an average of fixes sits at the average of their offsets.
LocationFix at(double northMetres, double accuracy = 20.0) {
    LocationFix f;
    f.latitude = 51.5 + northMetres / kMetresPerDegree;
    f.longitude = -0.12;
    f.altitude = 35.0;
    f.horizontalAccuracy = accuracy;
    f.verticalAccuracy = 10.0;
    f.timestamp = platform::Date::now();
    return f;
}

// Runs the main run loop until the condition holds or the limit of 30 is reached. Callers assert
// on the result, so an event that never comes fails the test instead of hanging it.
bool waitFor(const std::function<bool()>& done) {
    return platform::dispatch::RunLoop::runUntil(done, 30.0);
}

// Joins the manager to a scripted provider and records what it announces. Tests script the
// provider first, then start monitoring, then move the manual clock or wait on the run loop, and
// check the request count and the recorded notifications.
class LocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeLocationSettings(true);
        provider = std::make_shared<ScriptedLocationProvider>();
        // The lambda reads the provider member when it is called, not now, so a test can put in a
        // fresh provider before it starts monitoring. The counter shows whether the manager asked
        // for one at all.
        manager.setProviderFactory([this] {
            ++made;
            return provider;
        });
        updates = platform::ObserverToken(platform::NotificationCenter::defaultCenter().addObserver(
            key(notifications::kLocationMonitoringUpdate), [this](const platform::Notification& n) {
                if (const auto* o = n.objectAs<AdxLocationMonitoringObject>())
                    announced.push_back(*o);
            }));
        failures = platform::ObserverToken(platform::NotificationCenter::defaultCenter().addObserver(
            key(notifications::kLocationMonitoringUpdateFailed), [this](const platform::Notification&) { ++failed; }));
    }
    // Monitoring ends first and the main queue is drained after it, so work already queued runs
    // while the fixture's members still exist. One test has finalised by this point, so a second
    // call must do no harm.
    void TearDown() override {
        manager.finaliseLocationMonitoring();
        session_test::drainMain();
    }
    // Moves the clock on and lets due timers run.
    void after(double seconds) {
        clock.advance(seconds);
        testsupport::runDue();
    }

    // Declared before the manager, so the clock is in place when the manager is constructed and
    // outlives it.
    ManualClock clock;
    AdxLocationMonitoringManager manager;
    std::shared_ptr<ScriptedLocationProvider> provider;
    int made = 0;
    std::vector<AdxLocationMonitoringObject> announced;
    int failed = 0;
    // Declared last and so destroyed first, before the vector and counters that the callbacks
    // write to.
    platform::ObserverToken updates, failures;
};

} // namespace

// Runs the start rules as a table. A disabled setting means no provider is even made. Services
// off, Denied or Restricted also switch the setting off, while an undecided or when-in-use
// authorisation keeps it and asks once. Only AuthorizedAlways starts tracking.
TEST_F(LocationTest, StartFollowsTheSettingTheServiceAndTheAuthorisation) {
    using Status = LocationAuthorizationStatus;
    struct Case {
        bool setting;
        bool services;
        Status status;
        bool tracking;
        bool settingAfter;
        int authorisationRequests;
    };
    const Case cases[] = {
        {false, true, Status::AuthorizedAlways, false, false, 0},
        {true, false, Status::AuthorizedAlways, false, false, 0},
        {true, true, Status::Denied, false, false, 0},
        {true, true, Status::Restricted, false, false, 0},
        {true, true, Status::NotDetermined, false, true, 1},
        {true, true, Status::AuthorizedWhenInUse, false, true, 1},
        {true, true, Status::AuthorizedAlways, true, true, 0},
    };
    for (const Case& c : cases) {
        // Written anew for each case, because an earlier case may have left the setting switched
        // off.
        writeLocationSettings(c.setting);
        // A new provider starts its authorisation request count at zero. It must be in place
        // before monitoring is initiated, since the factory hands it out then.
        provider = std::make_shared<ScriptedLocationProvider>();
        provider->setLocationServicesEnabled(c.services);
        provider->setAuthorizationStatus(c.status);
        made = 0;
        manager.initiateLocationMonitoring();
        EXPECT_EQ(made, c.setting ? 1 : 0);
        EXPECT_EQ(manager.isLocationMonitoringOn(), c.tracking);
        EXPECT_EQ(session_test::store().boolForKey(key(settings_keys::kSettingName_LocationMonitoring_Enabled)),
                  c.settingAfter);
        EXPECT_EQ(provider->authorizationRequestCount(), c.authorisationRequests);
        // Ends this case's monitoring so that the next one starts from a stopped manager.
        manager.finaliseLocationMonitoring();
    }
}

// The answer is not delivered inside the initiating call: tracking is still off right after it and
// comes on once the run loop has run. Waiting on the request count also proves that the
// authorisation led to a request for a fix.
TEST_F(LocationTest, TrackingStartsWhenAuthorisationArrives) {
    provider->setAuthorizationStatus(LocationAuthorizationStatus::NotDetermined);
    provider->setAuthorizationAnswer(LocationAuthorizationStatus::AuthorizedAlways);
    manager.initiateLocationMonitoring();
    EXPECT_FALSE(manager.isLocationMonitoringOn());
    ASSERT_TRUE(waitFor([&] { return provider->requestCount() == 1; }));
    EXPECT_TRUE(manager.isLocationMonitoringOn());
}

TEST_F(LocationTest, TimedAndNoiseFixesKeepTheirIntervals) {
    manager.initiateLocationMonitoring();
    // The first timed request falls due in the 60th second: none at 59 s, one once the clock
    // reaches 60 s.
    after(59.0);
    EXPECT_EQ(provider->requestCount(), 0);
    clock.advance(1.0);
    ASSERT_TRUE(waitFor([&] { return provider->requestCount() == 1; }));

    // Noise within the noise interval of the last request asks for nothing.
    after(200.0);
    manager.updateLocationWhenNoiseOccurs();
    EXPECT_EQ(provider->requestCount(), 1);
    // 200 + 101 = 301 s since the first request, just past the 300 s noise interval, so this noise
    // is answered.
    after(101.0);
    manager.updateLocationWhenNoiseOccurs();
    EXPECT_EQ(provider->requestCount(), 2);
    // Now 602 s have passed since the first request but only 301 s since the second. No timed
    // request has come, so the noise request must have restarted the timed interval.
    after(301.0);
    EXPECT_EQ(provider->requestCount(), 2); // the next timed fix is at least 420 s after a request
    manager.updateLocationWhenNoiseOccurs();
    EXPECT_EQ(provider->requestCount(), 3);

    // Without noise the next timed request comes between 420 and 1,200 s later.
    after(419.0);
    EXPECT_EQ(provider->requestCount(), 3);
    // 419 + 781 = 1,200 s since the third request, the longest interval allowed, so the timed
    // request is due wherever in the range it was set.
    clock.advance(781.0);
    EXPECT_TRUE(waitFor([&] { return provider->requestCount() == 4; }));
}

// Hands fixes straight to the manager's delegate method, so each one's effect on the average, the
// move and the announcements can be checked without waiting for the provider.
TEST_F(LocationTest, FixesAgreeOrConfirmAMove) {
    manager.initiateLocationMonitoring();
    manager.locationManagerDidUpdateLocations({at(0.0, 65.0)});
    manager.locationManagerDidUpdateLocations({at(50.0, 65.0)}); // within its accuracy: folded in
    EXPECT_EQ(manager.numberOfObservations(), 2.0);
    // The two fixes at 0 m and 50 m average to 25 m north, the point from which the later
    // distances are measured.
    EXPECT_NEAR(manager.averageLatitude(), 51.5 + 25.0 / kMetresPerDegree, 1e-9);
    EXPECT_EQ(manager.maxDistanceMoved(), 0.0);

    // 250 m is worse than the required 200 m, so the fix is neither announced nor kept among the
    // observations.
    manager.locationManagerDidUpdateLocations({at(0.0, 250.0)}); // too inaccurate: not used at all
    EXPECT_EQ(announced.size(), 2u);

    // Three fixes away from the average confirm a move; the first two ask for confirmation.
    const int before = provider->requestCount();
    manager.locationManagerDidUpdateLocations({at(500.0)});
    // The fix at 500 m lies 475 m from the average, far beyond its 20 m accuracy. The confirming
    // request falls due within 15 s, well before a timed one could.
    after(15.0);
    ASSERT_TRUE(waitFor([&] { return provider->requestCount() == before + 1; }));
    manager.locationManagerDidUpdateLocations({at(520.0)});
    manager.locationManagerDidUpdateLocations({at(510.0)});
    // The three distances from the average are 475, 495 and 485 m, and the largest is reported,
    // not the latest.
    EXPECT_NEAR(manager.maxDistanceMoved(), 520.0 - 25.0, 0.5);
    EXPECT_EQ(manager.numberOfObservations(), 2.0); // the average does not move
    ASSERT_EQ(announced.size(), 5u);
    EXPECT_NEAR(announced.back().maxDistanceMoved, 495.0, 0.5);
    // Two fixes near the average and three away from it; the inaccurate one is missing.
    EXPECT_EQ(manager.locationObservations().size(), 5u);
}

// The script holds one fix and then one error, and each call for location information uses up the
// next entry. A failure is announced but does not end monitoring.
TEST_F(LocationTest, ProviderAnswersAndFailuresReachTheSession) {
    provider->setRespondsToRequestLocation(false); // continuous updates, stopped after each fix
    provider->addFix(at(0.0));
    provider->addError("receiver lost");
    manager.initiateLocationMonitoring();
    manager.getLocationInformation();
    ASSERT_TRUE(waitFor([&] { return announced.size() == 1; }));
    EXPECT_FALSE(provider->isUpdating());
    manager.getLocationInformation();
    ASSERT_TRUE(waitFor([&] { return failed == 1; }));
    EXPECT_TRUE(manager.isLocationMonitoringOn());

    // After finalisation a pending timer finds tracking off.
    manager.finaliseLocationMonitoring();
    // 1,200 s is the longest timed interval, so any timer left over would have fired by now. The
    // count stays at the two explicit requests.
    after(1200.0);
    EXPECT_EQ(provider->requestCount(), 2);
}

// Summarises arrays of fixes without a provider or a clock. An empty array gives an empty result,
// so callers must check before looking up a key.
TEST(LocationSummary, AveragesExcursionsAndMoves) {
    writeLocationSettings(true);
    AdxLocationMonitoringManager manager;
    EXPECT_TRUE(manager.analyseLocationArray({}).empty());

    // A single fix is its own average, hence no distance moved and 100 percent of observations
    // within it.
    const auto single = manager.analyseLocationArray({at(0.0, 30.0)});
    EXPECT_DOUBLE_EQ(single.at("kAverageLatitudeKey"), 51.5);
    EXPECT_DOUBLE_EQ(single.at("kMinimumHorizontalAccuracyKey"), 30.0);
    EXPECT_EQ(single.at("kMaxDistanceMovedKey"), 0.0);
    EXPECT_EQ(single.at("kPercentOfObservationsWithinAverageLocation"), 100.0);

    // One fix away and straight back: an excursion, ignored.
    const auto excursion = manager.analyseLocationArray({at(0), at(5), at(800), at(3), at(4)});
    EXPECT_EQ(excursion.at("kMaxDistanceMovedKey"), 0.0);

    // Three fixes away: a move, measured by the two after the first.
    const auto move = manager.analyseLocationArray({at(0), at(5), at(800), at(900), at(1000)});
    // The average stays at the first two fixes, (0 + 5) / 2 = 2.5 m. The fix at 800 m opens the
    // move and the farthest after it gives 1000 - 2.5 = 997.5 m.
    EXPECT_NEAR(move.at("kMaxDistanceMovedKey"), 997.5, 0.5);
    EXPECT_DOUBLE_EQ(move.at("kMinimumHorizontalAccuracyKey"), 20.0);
}

// Checks the track text piece by piece, then writes it to disk and has an independent XML parser
// read it.
TEST(GpxTrack, TwoFixesMakeAValidTrackWithAnEscapedName) {
    std::vector<LocationFix> fixes = {at(0.0), at(100.0)};
    // Fixed times replace the current ones because the expected text holds an exact time:
    // 1700000000 is 2023-11-14T22:13:20Z.
    fixes[0].timestamp = platform::Date::fromSecondsSince1970(1700000000.0);
    fixes[1].timestamp = platform::Date::fromSecondsSince1970(1700000061.0);
    // Holds the three characters that XML text needs escaped, and a caret, which the track text
    // turns into an apostrophe.
    const std::string name = "Rex & <Bella>^s walk";
    const std::string text = AdxLocationMonitoringManager::gpxTrackText(name, fixes);

    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("<gpx version=\"1.1\"\n", 0), 0u) << text;
    EXPECT_NE(text.find("<name>Rex &amp; &lt;Bella&gt;'s walk</name>"), std::string::npos);
    EXPECT_NE(text.find("<trkpt lat=\"51.5000000000\" lon=\"-0.1200000000\"><ele>35.00</ele>"
                        "<time>2023-11-14T22:13:20Z</time></trkpt>\n"),
              std::string::npos)
        << text;
    std::size_t points = 0;
    for (std::size_t at = text.find("<trkpt "); at != std::string::npos; at = text.find("<trkpt ", at + 1))
        ++points;
    EXPECT_EQ(points, 2u);
    EXPECT_TRUE(text.ends_with("</trkseg>\n</trk>\n</gpx>\n"));

    const std::string folder = testsupport::makeTempDir("gpx");
    const std::string path = folder + "/walk.gpx";
    AdxLocationMonitoringManager manager;
    ASSERT_TRUE(manager.createGPXTrackFile(name, path, fixes));
    // The parent folder does not exist; the call reports failure and does not create it.
    EXPECT_FALSE(manager.createGPXTrackFile(name, folder + "/missing/walk.gpx", fixes));

    // An XML parser reads it back.
    const std::string command =
        "python3 -c \"import sys, xml.etree.ElementTree as E; ns={'g':'http://www.topografix.com/GPX/1/1'}; "
        "r=E.parse(sys.argv[1]).getroot(); print(r.find('g:trk/g:name', ns).text); "
        "print(len(r.findall('g:trk/g:trkseg/g:trkpt', ns))); "
        "print(r.findall('g:trk/g:trkseg/g:trkpt', ns)[1].get('lat'))\" '" +
        path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    const int status = pclose(pipe);
    // The shell exits with 127 when it cannot find a command. A machine without python3 skips the
    // check instead of failing it.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        GTEST_SKIP() << "no python3 for the XML check";
    EXPECT_EQ(status, 0) << out;
    // Cuts the output after its second newline, leaving the name and the point count. The parser
    // has undone the entities, but the apostrophe stays because the caret was replaced, not
    // escaped.
    EXPECT_EQ(out.substr(0, out.find('\n', out.find('\n') + 1) + 1), "Rex & <Bella>'s walk\n2\n") << out;
    // The second point is 100 m north: 51.5 + 100 / 111195.08 is about 51.5008993.
    EXPECT_NE(out.find("51.5008993"), std::string::npos) << out;
}

namespace {

// A stand-in for gpsd on the loopback interface: greets every client, then sends a
// position report each time a client asks for a watch.
class FakeGpsd {
public:
    // If binding or listening fails, the constructor returns with an empty port and no thread,
    // which the test checks through port().
    FakeGpsd() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port; getsockname then reads back which one it was.
        addr.sin_port = 0;
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 4) != 0)
            return;
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = std::to_string(ntohs(addr.sin_port));
        thread_ = std::thread([this] { serve(); });
    }
    // The flag is set before the socket is shut down, so a serving loop that wakes finds it
    // already set.
    ~FakeGpsd() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        // No thread was started if the constructor returned early. A running one must be joined,
        // since destroying a joinable std::thread terminates the program.
        if (thread_.joinable())
            thread_.join();
    }
    const std::string& port() const { return port_; }

private:
    // Serves one client at a time on the background thread, and ends when accept fails or the stop
    // flag is set.
    void serve() {
        while (!stop_) {
            const int client = accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            const std::string hello =
                "{\"class\":\"VERSION\",\"release\":\"3.22\",\"rev\":\"3.22\",\"proto_major\":3,\"proto_minor\":14}\n";
            (void)!write(client, hello.data(), hello.size());
            char buffer[512];
            // A client that connects and closes without asking gives 0 here; it is dropped and the
            // next one is accepted.
            const ssize_t n = read(client, buffer, sizeof buffer);
            if (n > 0 && std::string(buffer, static_cast<std::size_t>(n)).find("?WATCH") != std::string::npos) {
                const std::string tpv =
                    "{\"class\":\"TPV\",\"device\":\"/dev/ttyUSB0\",\"mode\":3,\"time\":\"2023-11-14T22:13:20.000Z\","
                    "\"lat\":51.5,\"lon\":-0.12,\"altMSL\":35.5,\"eph\":12.0,\"epv\":20.0}\n";
                // Sends at most 20 reports 50 ms apart, about one second in all, checking the stop
                // flag before each so that the destructor's join is not held up for the full run.
                for (int i = 0; i < 20 && !stop_; ++i) {
                    if (write(client, tpv.data(), tpv.size()) < 0)
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            }
            close(client);
        }
    }

    int fd_ = -1;
    std::string port_;
    // Atomic because the test's thread sets it while the serving thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Keeps all fixes and errors in order of arrival and ignores authorisation changes.
struct FixCatcher : LocationProviderDelegate {
    void locationManagerDidChangeAuthorizationStatus(LocationAuthorizationStatus) override {}
    void locationManagerDidUpdateLocations(const std::vector<LocationFix>& l) override {
        fixes.insert(fixes.end(), l.begin(), l.end());
    }
    void locationManagerDidFailWithError(const std::string& e) override { errors.push_back(e); }
    std::vector<LocationFix> fixes;
    std::vector<std::string> errors;
};

} // namespace

TEST(GpsdLocationProvider, ReadsAFixFromTheDaemon) {
    // Declared before the provider and so destroyed after it; the daemon is there for the
    // provider's whole life.
    FakeGpsd daemon;
    ASSERT_FALSE(daemon.port().empty());
    FixCatcher catcher;
    GpsdLocationProvider provider("127.0.0.1", daemon.port());
    provider.setDelegate(&catcher);
    EXPECT_TRUE(provider.locationServicesEnabled());
    provider.requestLocation();
    // Also stops on an error, so a failed read ends the wait early and its message appears in the
    // next assertion.
    ASSERT_TRUE(waitFor([&] { return !catcher.fixes.empty() || !catcher.errors.empty(); }));
    // The daemon repeats its report, yet one request must deliver exactly one fix.
    ASSERT_EQ(catcher.fixes.size(), 1u) << (catcher.errors.empty() ? "" : catcher.errors[0]);
    const LocationFix& fix = catcher.fixes[0];
    EXPECT_DOUBLE_EQ(fix.latitude, 51.5);
    EXPECT_DOUBLE_EQ(fix.longitude, -0.12);
    // Taken from the report's altMSL field, as the horizontal accuracy below is from eph.
    EXPECT_DOUBLE_EQ(fix.altitude, 35.5);
    EXPECT_DOUBLE_EQ(fix.horizontalAccuracy, 12.0);
    EXPECT_DOUBLE_EQ(fix.timestamp.secondsSince1970, 1700000000.0);
    // Detached before the locals are destroyed, so nothing more is delivered to the catcher.
    provider.setDelegate(nullptr);
}

TEST(GpsdLocationProvider, AMissingDaemonIsNoLocationServiceAndFailsARequest) {
    // A port nothing listens on: bind one, note it, close it.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The address is bound with port 0, so the system picks a free port. The socket never listens,
    // and it is closed before the provider tries to connect.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    close(fd);

    FixCatcher catcher;
    GpsdLocationProvider provider("127.0.0.1", port);
    provider.setDelegate(&catcher);
    EXPECT_FALSE(provider.locationServicesEnabled());
    provider.requestLocation();
    // The request itself returns normally; the failure reaches the delegate as an error, with no
    // fix beside it.
    ASSERT_TRUE(waitFor([&] { return !catcher.errors.empty(); }));
    EXPECT_TRUE(catcher.fixes.empty());
    provider.setDelegate(nullptr);
}
