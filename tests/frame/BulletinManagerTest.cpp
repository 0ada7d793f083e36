// The bulletin search against a local HTTP server: what is fetched, what is kept pending, what
// the delegate hears, the upgrade offer, the key upkeep after an update, and bad answers.

#include "LocalHttpServer.h"

#include "frame/AdxBulletinManager.h"
#include "frame/AlertService.h"
#include "frame/SettingsKeys.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "support/SharedDataFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace fs = std::filesystem;
using frame_test::LocalHttpServer;

namespace {

const std::string kPending(settings_keys::kBulletinPending);
// A prefix, not a whole key: the file name without its extension follows it, and the value is the
// "Last-Modified" text of the copy last fetched.
const std::string kStamp(settings_keys::kBulletin_V);

// Keeps each answer in order, so a test can tell "heard false" ({false}) from "heard nothing" (an
// empty list). The lock allows the answer to come from another thread than the one reading it.
struct Recorder : frame::AdxBulletinManagerDelegate {
    void bulletinSearchResult(bool found) override {
        std::lock_guard lock(m);
        results.push_back(found);
    }
    std::vector<bool> get() {
        std::lock_guard lock(m);
        return results;
    }
    std::mutex m;
    std::vector<bool> results;
};

// Stands in for the alert display by storing the requests. A test presses a button by calling the
// stored request's clicked() with the button's index.
struct Alerts : frame::AlertService {
    void show(frame::AlertRequest r) override {
        std::lock_guard lock(m);
        shown.push_back(std::move(r));
    }
    std::vector<frame::AlertRequest> get() {
        std::lock_guard lock(m);
        return shown;
    }
    std::mutex m;
    std::vector<frame::AlertRequest> shown;
};

class Bulletins : public ::testing::Test {
protected:
    struct File {
        std::string lastModified; // "" : answered without the header
        std::string body;
    };

    // The handler answers from the files map and gives 404 for a name that is not there. It can
    // run while a test changes the map, so both sides take filesM.
    Bulletins()
        : server([this](const std::string&, const std::string& target) {
              std::lock_guard lock(filesM);
              LocalHttpServer::Reply r;
              auto it = files.find(target);
              if (it == files.end()) {
                  r.status = 404;
                  return r;
              }
              // The header is left out altogether rather than sent empty, which is the case
              // BadAnswersAndNoServerEndTheSearchQuietly needs.
              if (!it->second.lastModified.empty())
                  r.headers["Last-Modified"] = it->second.lastModified;
              r.body = it->second.body;
              return r;
          }),
          caches(testsupport::makeTempDir("caches")), store(testsupport::makeTempDir("store") + "/settings.sqlite") {}

    void SetUp() override {
        alerts = std::make_shared<Alerts>();
        frame::AlertService::install(alerts);
    }
    void TearDown() override { frame::AlertService::install(nullptr); }

    // The key is the full request path, since the handler looks up the target as it arrives.
    // Putting a name again replaces the file, which is how a test changes a bulletin.
    void put(const std::string& name, File file) {
        std::lock_guard lock(filesM);
        files["/bulletins/tessivon/" + name] = std::move(file);
    }
    // The values here decide the names asked for: version 2.1.0 gives 2_1_0.rtf and 2_1_*.rtf, and
    // the identifier gives DEVICE-1.rtf. The store is passed by address, so searches made by one
    // test share its pending name and stamps.
    frame::AdxBulletinManager::Configuration configuration() {
        frame::AdxBulletinManager::Configuration c;
        c.serverURL = server.base();
        c.cachesFolder = caches;
        c.appVersion = "2.1.0";
        c.vendorIdentifier = "DEVICE-1";
        c.store = &store;
        c.rateApp = [this] { rated = true; };
        c.requestTimeout = 5;
        return c;
    }
    // Runs one search to its end (the manager is let go when the search ends).
    std::vector<bool> search(frame::AdxBulletinManager::Configuration c) {
        auto recorder = std::make_shared<Recorder>();
        // Only a weak pointer is kept, so the test does not prolong the manager's life and expiry
        // can serve as the sign that the search is over. A search that waits for an alert to be
        // answered needs a different wait, as in
        // ANewerReleaseIsOfferedAndLaterShowsTheVersionFile.
        std::weak_ptr<frame::AdxBulletinManager> manager = frame::AdxBulletinManager::make(recorder, std::move(c));
        EXPECT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return manager.expired(); }, 15));
        return recorder->get();
    }
    std::vector<bool> search() { return search(configuration()); }
    // A missing file reads as an empty string, so use fs::exists where absence matters.
    std::string cached(const std::string& name) {
        std::ifstream in(fs::path(caches) / name);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Puts an old copy in place without a search. A pending name needs its file, because the
    // upkeep forgets a name whose file has gone.
    void cache(const std::string& name) { std::ofstream(fs::path(caches) / name) << "{\\rtf1 old}"; }

    // The order of these members matters. The server's handler uses filesM and files, so they are
    // built before the server and destroyed after it; caches must likewise precede dataFolder,
    // which is built from it.
    std::mutex filesM;
    std::map<std::string, File> files;
    LocalHttpServer server;
    std::string caches;
    // The caches folder is the data folder the program holds, as under --data-dir.
    testsupport::SharedDataFolder dataFolder{caches};
    platform::UserDefaults store;
    std::shared_ptr<Alerts> alerts;
    bool rated = false;
};

} // namespace

TEST_F(Bulletins, NothingOnTheServerMeansNothingToShow) {
    EXPECT_EQ(search(), std::vector<bool>{false});
    // The list fixes the order of the search: version file, device, exact version, wildcard. Each
    // name is asked for with HEAD first, and a 404 leads to no GET.
    EXPECT_EQ(server.requests(), (std::vector<std::string>{
                                     "HEAD /bulletins/tessivon/Version_Check.rtf",
                                     "HEAD /bulletins/tessivon/DEVICE-1.rtf",
                                     "HEAD /bulletins/tessivon/2_1_0.rtf",
                                     "HEAD /bulletins/tessivon/2_1_*.rtf",
                                 }));
    EXPECT_FALSE(store.hasKey(kPending));
    EXPECT_EQ(store.stringForKey(std::string(settings_keys::kBulletinCurrentVersion)), "2.1.0");
}

TEST_F(Bulletins, ANewBulletinIsFetchedOnceAndAgainWhenItChanges) {
    put("DEVICE-1.rtf", {"Mon, 01 Jan 2024 10:00:00 GMT", "{\\rtf1 For you}"});
    EXPECT_EQ(search(), std::vector<bool>{true});
    EXPECT_EQ(store.stringForKey(kPending), "DEVICE-1.rtf");
    EXPECT_EQ(cached("DEVICE-1.rtf"), "{\\rtf1 For you}");
    // The stamp is the server's text kept unparsed. Later searches compare it with the header to
    // decide whether to fetch.
    EXPECT_EQ(store.stringForKey(kStamp + "DEVICE-1"), "Mon, 01 Jan 2024 10:00:00 GMT");

    // Shown, then forgotten by the title screen.
    frame::AdxBulletinManager::removePendingBulletin(false, store, caches);
    // Forgetting the bulletin removes the pending name and the file but keeps the stamp, which is
    // why the next search finds nothing new.
    EXPECT_FALSE(store.hasKey(kPending));
    EXPECT_FALSE(fs::exists(fs::path(caches) / "DEVICE-1.rtf"));

    // The same file is not fetched again...
    EXPECT_EQ(search(), std::vector<bool>{false});
    // The server's request list runs on through both searches, so one GET in total means that the
    // second search stopped at HEAD.
    int gets = 0;
    for (const auto& r : server.requests())
        gets += r.rfind("GET ", 0) == 0;
    EXPECT_EQ(gets, 1);

    // ...until it changes.
    put("DEVICE-1.rtf", {"Tue, 02 Jan 2024 10:00:00 GMT", "{\\rtf1 Again}"});
    EXPECT_EQ(search(), std::vector<bool>{true});
    EXPECT_EQ(cached("DEVICE-1.rtf"), "{\\rtf1 Again}");
}

TEST_F(Bulletins, ANewerReleaseIsOfferedAndLaterShowsTheVersionFile) {
    put("Version_Check.rtf", {"Wed, 03 Jan 2024 10:00:00 GMT", "{\\rtf1\\ansi Version V3.0.* is out\\par Details}"});
    auto recorder = std::make_shared<Recorder>();
    auto manager = frame::AdxBulletinManager::make(recorder, configuration());
    // Waits for the alert and not for the manager to expire, because the delegate hears nothing
    // until a button is pressed.
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return !alerts->get().empty(); }, 15));
    const auto alert = alerts->get().at(0);
    EXPECT_EQ(alert.title, "App Upgrade Available");
    EXPECT_EQ(alert.message, "Version V3.0.* is now available.\n\nUpgrade now for stability and support!");
    EXPECT_EQ(alert.cancelButtonTitle, "Upgrade Now");
    EXPECT_EQ(alert.otherButtonTitles, std::vector<std::string>{"Later"});
    // The version is saved without its leading V, while the alert text keeps it.
    EXPECT_EQ(store.stringForKey(std::string(settings_keys::kBulletinVersionSavedKey)), "3.0.*");

    // Index 0 is the cancel button, here "Upgrade Now", and index 1 is the first of the other
    // buttons, "Later". The first calls rateApp and tells the delegate nothing; the second makes
    // the version file the pending bulletin and reports true.
    alert.clicked(0);
    EXPECT_TRUE(rated);
    EXPECT_TRUE(recorder->get().empty());
    alert.clicked(1);
    EXPECT_EQ(recorder->get(), std::vector<bool>{true});
    EXPECT_EQ(store.stringForKey(kPending), "Version_Check.rtf");
    // The version file stays even when the title screen asks to forget it.
    frame::AdxBulletinManager::removePendingBulletin(true, store, caches);
    EXPECT_EQ(store.stringForKey(kPending), "Version_Check.rtf");
    EXPECT_TRUE(fs::exists(fs::path(caches) / "Version_Check.rtf"));
}

// A version file that announces no newer release forgets the pending version file, but only
// the version file: a bulletin waiting to be shown stays.
TEST_F(Bulletins, NoUpgradeForgetsOnlyAPendingVersionFile) {
    put("Version_Check.rtf", {"Wed, 03 Jan 2024 10:00:00 GMT", "{\\rtf1 Current release V2.1.0}"});
    struct Case {
        const char* pending;
        std::vector<bool> heard;
        bool stays;
    };
    // The announced 2.1.0 equals the app's version, so neither round shows an alert. The first
    // round loses its pending version file and hears false; the second keeps 2_1_0.rtf and hears
    // true, though the server has no such file.
    for (const Case& c : {Case{"Version_Check.rtf", {false}, false}, Case{"2_1_0.rtf", {true}, true}}) {
        SCOPED_TRACE(c.pending);
        // The first round leaves a stamp for the version file. Clearing it makes the file count as
        // new again, so both rounds read its text.
        store.removeObject(kStamp + "Version_Check");
        store.setString(kPending, c.pending);
        cache(c.pending);
        EXPECT_EQ(search(), c.heard);
        EXPECT_TRUE(alerts->get().empty());
        EXPECT_EQ(store.hasKey(kPending), c.stays);
    }
}

TEST_F(Bulletins, AWildcardBulletinStaysPendingUnlessForced) {
    store.setString(kPending, "2_1_*.rtf");
    cache("2_1_*.rtf");
    // The first argument forces the removal. Without it a name with a wildcard stays pending,
    // unlike DEVICE-1.rtf, which goes without force.
    frame::AdxBulletinManager::removePendingBulletin(false, store, caches);
    EXPECT_EQ(store.stringForKey(kPending), "2_1_*.rtf");
    frame::AdxBulletinManager::removePendingBulletin(true, store, caches);
    EXPECT_FALSE(store.hasKey(kPending));
    EXPECT_FALSE(fs::exists(fs::path(caches) / "2_1_*.rtf"));

    // A pending wildcard bulletin found again unchanged is shown again.
    put("2_1_*.rtf", {"Thu, 04 Jan 2024 10:00:00 GMT", "{\\rtf1 All of 2.1}"});
    store.setString(kPending, "2_1_*.rtf");
    // The stamp equals the header the server will send, so nothing needs fetching. The answer is
    // still true because the name is pending, and the last request being a HEAD shows that the
    // cached copy was used.
    store.setString(kStamp + "2_1_*", "Thu, 04 Jan 2024 10:00:00 GMT");
    cache("2_1_*.rtf");
    EXPECT_EQ(search(), std::vector<bool>{true});
    EXPECT_EQ(server.requests().back(), "HEAD /bulletins/tessivon/2_1_*.rtf");
}

TEST_F(Bulletins, AnUpdateForgetsTheOldVersionsBulletin) {
    // The stored version differs from the configured 2.1.0, which marks an update. From 2.0.5
    // comes the name 2_0_5, whose pending entry, stamp and cached file must all go.
    store.setString(std::string(settings_keys::kBulletinCurrentVersion), "2.0.5");
    store.setString(kPending, "2_0_5.rtf");
    store.setString(kStamp + "2_0_5", "stamp");
    cache("2_0_5.rtf");
    // Built directly rather than through make(), so the upkeep can be called by itself without a
    // search.
    frame::AdxBulletinManager manager(configuration());
    manager.maintainUserDefaults();
    EXPECT_FALSE(store.hasKey(kPending));
    EXPECT_FALSE(store.hasKey(kStamp + "2_0_5"));
    EXPECT_FALSE(fs::exists(fs::path(caches) / "2_0_5.rtf"));
    EXPECT_EQ(store.stringForKey(std::string(settings_keys::kBulletinCurrentVersion)), "2.1.0");

    // A pending name whose file has gone, or that is no file name at all, is forgotten.
    std::ofstream(fs::path(caches).parent_path() / "outside.rtf") << "keep me";
    // The first name has no file. The second does lead to an existing file, but outside the caches
    // folder, so it must be refused for its form and not for being absent.
    for (const char* name : {"gone.rtf", "../outside.rtf"}) {
        store.setString(kPending, name);
        manager.maintainUserDefaults();
        EXPECT_FALSE(store.hasKey(kPending)) << name;
    }
    // Even a forced removal must not follow a path out of the caches folder and delete the file
    // there.
    store.setString(kPending, "../outside.rtf");
    frame::AdxBulletinManager::removePendingBulletin(true, store, caches);
    EXPECT_TRUE(fs::exists(fs::path(caches).parent_path() / "outside.rtf"));
}

TEST_F(Bulletins, BadAnswersAndNoServerEndTheSearchQuietly) {
    // A version file that is not RTF offers nothing; the search goes on.
    put("Version_Check.rtf", {"Wed, 03 Jan 2024 10:00:00 GMT", std::string("\x89PNG\r\n\x1a\n\0\0garbage V9.9.9", 20)});
    // The body is given with its length because it contains zero bytes, at which a plain C string
    // would end. Its 20 bytes finish with "garbage V9", so reading it as text would announce
    // version 9 and raise an alert.
    EXPECT_EQ(search(), std::vector<bool>{false});
    EXPECT_TRUE(alerts->get().empty());

    // A found file without "Last-Modified" counts as absent.
    put("DEVICE-1.rtf", {"", "{\\rtf1 x}"});
    EXPECT_EQ(search(), std::vector<bool>{false});

    // No server: nothing is heard and what was pending stays for the next start.
    store.setString(kPending, "DEVICE-1.rtf");
    cache("DEVICE-1.rtf");
    auto c = configuration();
    c.serverURL = "http://127.0.0.1:1";
    // An empty list, not {false}: when the server can't be reached the delegate isn't called at
    // all. The configuration is passed by value, so c can be changed and used again below.
    EXPECT_TRUE(search(c).empty());
    EXPECT_EQ(store.stringForKey(kPending), "DEVICE-1.rtf");

    // Not configured: no request at all.
    const auto before = server.requests().size();
    c.serverURL = "";
    EXPECT_TRUE(search(c).empty());
    EXPECT_EQ(server.requests().size(), before);
}

TEST(BulletinVersionFile, AnnouncesTheNumbersAfterTheLastVOfItsFirstLine) {
    struct Case {
        const char* text;
        std::vector<std::string> components;
    };
    const Case cases[] = {
        {"Version V2.1.0 is out", {"2", "1", "0"}},
        {"V3.0.*", {"3", "0", "*"}},
        {"Vanilla V1.2.3 or V4.5.6", {"4", "5", "6"}},
        {"V10", {"10"}},
        {"V2.5", {"2", "5"}},
        {"no version here", {}},
        {"first line\nV2.0.0", {}},
    };
    // The last V on the first line wins, so "Vanilla V1.2.3 or V4.5.6" gives 4, 5, 6. A version on
    // the second line is ignored, a "*" is kept as a component, and a text without a version gives
    // an empty list.
    for (const auto& c : cases)
        EXPECT_EQ(frame::AdxBulletinManager::announcedVersion(c.text), c.components) << c.text;
}
