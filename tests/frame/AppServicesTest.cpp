// The application delegate's services: confirmation codes, the device name, the orientation
// rules, the JSON helper over HTTP, the connection test and the pruning of old feed pictures.

#include "AppDelegateTestSupport.h"
#include "LocalHttpServer.h"

#include "frame/Notifications.h"
#include "frame/Reachability.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"

#include <nlohmann/json.hpp>

#include <future>

using namespace frame_test;

// The text is doubled while it is short and then filled up to 16 UTF-16 units, so lengths here are
// counted in units, not bytes. "abc" grows from 3 to 6 to 12 and then gets 4 more. The last case
// is 6 bytes of UTF-8 but 3 units: one for the accented letter and two for the surrogate pair.
TEST(ConfirmationCode, MatchesTheWorkedExampleAndItsEdgeCases) {
    struct Case {
        std::string text, code;
    };
    const Case cases[] = {
        {"abc", "23272A24-262A-2427-2924"},                      // doubled twice, then completed to 16
        {"a", "23242424-2324-2424-2324"},                        // doubled three times, then completed
        {"abcdefghijklmnop", "464E545A-5E66-6C72-767E"},         // 16 units: 16 more are appended
        {"someone@example.org", "A6A57E8A-9A93-600F-7999"},      // an address, as the alerts use it
        {"\xC3\xA9\xF0\x9F\x98\x80", "BBB98857-B788-57BC-0055"}, // UTF-16 units, a surrogate pair among them
    };
    for (const auto& c : cases)
        EXPECT_EQ(frame::AppDelegate::generateUUIDStringFromString(c.text), c.code) << c.text;
    // An empty text has nothing to repeat, so there is no code instead of a constant one.
    EXPECT_EQ(frame::AppDelegate::generateUUIDStringFromString(""), std::nullopt);
}

// An identifier that the table does not know is handed back unchanged, as "iPhone10,1" and
// "x86_64" show, so a caller gets a usable text for new devices too.
TEST(DeviceName, ComesFromTheTableOrIsTheIdentifierItself) {
    struct Case {
        const char* identifier;
        const char* name;
    };
    for (const Case& c :
         {Case{"iPhone1,1", "iPhone 1G"}, Case{"iPhone3,1", "iPhone 4 (GSM)"}, Case{"iPhone6,2", "iPhone 5s"},
          Case{"iPhone8,4", "iPhone SE"}, Case{"iPhone9,3", "iPhone 7"}, Case{"iPod7,1", "iPod Touch 6G"},
          Case{"iPad2,1", "iPad 2 (WiFi)"}, Case{"iPad4,4", "iPad Mini Retina (WiFi)"},
          Case{"iPad6,7", "iPad Pro 12.9-inch (WiFi)"}, Case{"iPhone10,1", "iPhone10,1"}, Case{"x86_64", "x86_64"},
          Case{"ThinkPad X1", "ThinkPad X1"}})
        EXPECT_EQ(frame::AppDelegate::platformString(c.identifier), c.name) << c.identifier;
    // The identifier depends on the machine that runs the test, so only its presence can be
    // checked.
    EXPECT_FALSE(frame::AppDelegate::platform().empty());
}

// The masks follow UIKit, where an orientation n has the bit 1 << n: portrait 2, upside down 4,
// landscape right 8, landscape left 16. So 30 allows all four, 24 both landscapes, and 26
// everything except upside down.
TEST(Orientation, TheTopControllerDecides) {
    using Top = frame::AppLaunchEnvironment::TopController;
    using Kind = Top::Kind;
    // The last field is the controller's landscape lock. It outranks the tablet rule: the locked
    // title screen gives 24 even on a tablet, where the unlocked one gives 30.
    const Top title{Kind::MainViewController, "MainViewController", false};
    const Top titleLocked{Kind::MainViewController, "MainViewController", true};
    const Top support{Kind::SupportViewController, "SupportViewController", false};
    const Top monitor{Kind::MonitorAndPlaybackVC, "MonitorAndPlaybackVC", false};
    const Top composer{Kind::MailComposer, "Composer", false};
    const Top follower{Kind::Other, "UIApplicationRotationFollowingController", false};
    const Top other{Kind::Other, "Settings", false};
    struct Case {
        const char* name;
        std::optional<Top> top;
        bool tablet;
        long statusBar;
        unsigned long mask;
    };
    const Case cases[] = {
        {"no controller", std::nullopt, false, 4, 30},
        {"title screen, landscape lock", titleLocked, true, 4, 24},
        {"title screen, tablet", title, true, 4, 30},
        {"title screen, phone", title, false, 4, 26},
        {"support, phone", support, false, 4, 24},
        {"support, tablet", support, true, 4, 30},
        {"monitoring screen", monitor, false, 3, 30},
        {"mail composer, portrait", composer, false, 2, 2},
        {"mail composer, landscape left", composer, false, 4, 16},
        {"mail composer, unknown", composer, false, 0, 8},
        {"rotation follower", follower, false, 4, 30},
        {"other, landscape right", other, false, 3, 8},
        {"other, portrait", other, false, 1, 24},
    };
    EventLog log;
    auto environment = std::make_shared<RecordingEnvironment>(log);
    frame::AppDelegate delegate(environment);
    // One delegate serves all the cases, so it has to ask the environment anew at each call and
    // must not remember an earlier answer.
    for (const auto& c : cases) {
        environment->top = c.top;
        environment->tablet = c.tablet;
        environment->statusBar = c.statusBar;
        EXPECT_EQ(delegate.supportedInterfaceOrientationsForWindow(), c.mask) << c.name;
    }
}

TEST(HttpJson, SendsEscapedParametersAndParsesTheAnswer) {
    LocalHttpServer server([](const std::string&, const std::string& target) {
        LocalHttpServer::Reply r;
        if (target.rfind("/garbage", 0) == 0)
            r.body = "<html>not json";
        else
            r.body = R"({"ok": true, "code": 7})";
        return r;
    });
    frame::AppDelegate delegate;
    struct Result {
        std::optional<nlohmann::json> json;
        std::optional<std::string> error;
    };
    // Turns the callback into a plain return value. The promise lives on this stack frame and the
    // callback refers to it, so the call may not return before the callback has run; f.get() sees
    // to that. A second callback would throw, because a promise can be set only once.
    auto call = [&](const std::map<std::string, std::string>& parameters, const std::string& url) {
        std::promise<Result> done;
        delegate.httpGetCall(parameters, url,
                             [&](std::optional<nlohmann::json> json, std::optional<std::string> error) {
                                 done.set_value({std::move(json), std::move(error)});
                             });
        auto f = done.get_future();
        EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return f.get();
    };

    const auto ok = call({{"to", "a b&c=d@x.org"}, {"code", "AB-12"}}, server.base() + "/confirm");
    ASSERT_TRUE(ok.json) << ok.error.value_or("");
    EXPECT_EQ((*ok.json)["code"], 7);
    EXPECT_EQ(server.requests().back(), "GET /confirm?code=AB-12&to=a%20b%26c%3Dd%40x.org");

    // An answer that arrives but is not JSON counts as a failure: an error text and no value, just
    // as when the connection fails.
    const auto garbage = call({}, server.base() + "/garbage");
    EXPECT_FALSE(garbage.json);
    EXPECT_TRUE(garbage.error);

    // Nobody listening: a transport error, not a hang.
    const auto refused = call({}, "http://127.0.0.1:1/none");
    EXPECT_FALSE(refused.json);
    EXPECT_TRUE(refused.error);
}

TEST(HttpClient, EndsARequestThatGetsNoAnswerAndRefusesOversizedBodies) {
    LocalHttpServer server([](const std::string&, const std::string& target) {
        LocalHttpServer::Reply r;
        // Only "/hang" leaves the client without an answer; other paths send 4096 bytes, well over
        // the limit of 1000 set further down.
        r.hang = target == "/hang";
        r.body = std::string(4096, 'x');
        return r;
    });
    frame::HttpClient::Request request;
    request.url = server.base() + "/hang";
    // Half a second, so the request ends by its own timeout and the test stays short.
    request.timeout = 0.5;
    const auto hung = frame::HttpClient::perform(request);
    EXPECT_TRUE(hung.error);

    request.url = server.base() + "/big";
    request.timeout = 10;
    request.maxBodyBytes = 1000;
    const auto big = frame::HttpClient::perform(request);
    ASSERT_TRUE(big.error);
    // The text is checked as well, so that another failure, such as a timeout, is not mistaken for
    // the size limit.
    EXPECT_NE(big.error->find("larger than"), std::string::npos);

    // Only http and https are spoken.
    request.url = "file:///etc/passwd";
    EXPECT_TRUE(frame::HttpClient::perform(request).error);
}

// Parameters are sorted by name, so "a key" comes before "b" although it is given second, and an
// empty set adds no "?". Letters, digits and "-._~" pass unchanged; other characters are escaped
// byte by byte, so an accented letter of two UTF-8 bytes becomes two escapes.
TEST(HttpClient, QueryTextsArePercentEncoded) {
    EXPECT_EQ(frame::HttpClient::urlWithQuery("http://h/p", {}), "http://h/p");
    EXPECT_EQ(frame::HttpClient::urlWithQuery("http://h/p", {{"b", "2"}, {"a key", "x/y?z"}}),
              "http://h/p?a%20key=x%2Fy%3Fz&b=2");
    EXPECT_EQ(frame::HttpClient::percentEncode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(frame::HttpClient::percentEncode("\xC3\xA9+%"), "%C3%A9%2B%25");
}

class ConnectionTest : public DataRootTest {};

TEST_F(ConnectionTest, AnswersOnceOnTheMainQueueAndLeavesAMonitorBehind) {
    LocalHttpServer server([](const std::string&, const std::string&) { return LocalHttpServer::Reply{}; });
    frame::AppDelegate delegate;
    delegate.setConnectionTestURL(server.base() + "/ping");
    std::vector<bool> answers;
    delegate.testInternetConnectionWithCompletion([&](bool reachable) {
        EXPECT_TRUE(platform::dispatch::isMainThread());
        answers.push_back(reachable);
    });
    // The answer is delivered on the main thread, so the main loop has to run here; a plain
    // blocking wait would keep it from arriving.
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return !answers.empty(); }, 10));
    EXPECT_EQ(answers, std::vector<bool>{true});
    ASSERT_TRUE(delegate.internetReachableFoo());
    // The monitor stops its notifier once the answer is given; that may land just after it.
    auto* monitor = delegate.internetReachableFoo().get();
    EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return !monitor->isNotifierRunning(); }, 30.0));

    // Not configured: no answer, and still a monitor to ask.
    frame::AppDelegate unconfigured;
    unconfigured.setConnectionTestURL("");
    bool called = false;
    unconfigured.testInternetConnectionWithCompletion([&](bool) { called = true; });
    // Leaves time for an unwanted answer to arrive before its absence is checked.
    platform::dispatch::RunLoop::runFor(0.05);
    EXPECT_FALSE(called);
    EXPECT_TRUE(unconfigured.internetReachableFoo());
}

class FeedPictures : public DataRootTest {};

TEST_F(FeedPictures, ObsoletePicturesArePrunedOnceAndTheFolderGoesWhenAllWent) {
    auto cloud = std::make_shared<FakeCloud>(log, FakeCloud::Access::Disabled);
    cloud->hasTrace = true;
    // Only the two pictures in the MonitorTrace folder under Documents are obsolete. The one under
    // AppPrivate belongs to the current feed, and the recording is not in that folder at all.
    cloud->urls = {"/c/Documents/MonitorTrace/s1(0001)P.jpg", "/c/Documents/MonitorTrace/s1(0002)P.jpg",
                   "/c/AppPrivate/MonitorTrace/s2(0001)P.jpg", "/c/Documents/rec.m4a"};
    frame::AppDelegate delegate(nullptr, cloud);
    int updates = 0;
    platform::ObserverToken token(platform::NotificationCenter::defaultCenter().addObserver(
        std::string(notifications::kiCloudNotificationURLsUpdated), [&](const platform::Notification&) { ++updates; }));

    // The second call must still announce the updated URLs but not prune again, hence 2 updates
    // and one removal for each picture.
    delegate.iCloudURLsAreAvailable();
    delegate.iCloudURLsAreAvailable();
    EXPECT_EQ(updates, 2);
    EXPECT_EQ(log.count("remove MonitorTrace/s1(0001)P.jpg"), 1);
    EXPECT_EQ(log.count("remove MonitorTrace/s1(0002)P.jpg"), 1);
    EXPECT_EQ(log.count("remove MonitorTrace/s2(0001)P.jpg"), 0) << "the current feed's pictures stay";
    // The fake reports each removal as successful unless the name contains "stuck". Here none
    // does, so all the obsolete pictures went and the folder follows, once.
    EXPECT_EQ(log.count("remove directory MonitorTrace"), 1);
}
