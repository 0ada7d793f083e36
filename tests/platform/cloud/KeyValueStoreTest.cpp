#include "platform/cloud/KeyValueStore.h"
#include "platform/cloud/Container.h"

#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

using namespace platform;
using namespace platform::cloud;
using platform::dispatch::RunLoop;
namespace fs = std::filesystem;

namespace {

// Collects the external-change notifications of one store.
struct ChangeLog {
    explicit ChangeLog(const KeyValueStore* store) {
        token = ObserverToken(NotificationCenter::defaultCenter().addObserver(
            std::string(KeyValueStore::kDidChangeExternallyNotification), [this, store](const Notification& n) {
                auto* who = n.objectAs<KeyValueStore*>();
                if (!who || *who != store)
                    return;
                auto it = n.userInfo.find(std::string(KeyValueStore::kChangedKeysKey));
                if (it == n.userInfo.end())
                    return;
                for (const auto& k : std::any_cast<std::vector<std::string>>(it->second))
                    keys.insert(k);
            }));
    }
    std::set<std::string> keys;
    ObserverToken token;
};

std::string storePath(const std::string& dir) {
    return dir + "/" + Container::kKeyValueStoreFileName;
}

} // namespace

TEST(KeyValueStore, TwoWritersMergeKeyByKeyAndEachHearsTheOther) {
    auto dir = testsupport::makeTempDir("kvs-merge");
    KeyValueStore a(storePath(dir)), b(storePath(dir));
    a.setAutoSynchronizeDelay(0);
    b.setAutoSynchronizeDelay(0);
    ChangeLog heardByA(&a), heardByB(&b);

    a.setObject("CURRENT_MONITORING_DEVICES", Array{Value("den-4f2a1c[3]")});
    a.setObject("den-4f2a1c[3]_START", Date::fromSecondsSince1970(1000));
    ASSERT_TRUE(a.synchronize());
    b.setObject("kitchen-77aa01[9]_START", Date::fromSecondsSince1970(2000));
    b.setObject("shared", "from b");
    ASSERT_TRUE(b.synchronize()); // b's sync merges a's keys in, and tells b about them
    a.setObject("shared", "from a");
    a.removeObject("den-4f2a1c[3]_START");
    ASSERT_TRUE(a.synchronize());
    b.reload();

    for (const KeyValueStore* s : {&a, &b}) {
        auto d = s->dictionaryRepresentation();
        EXPECT_EQ(d.size(), 3u);
        EXPECT_EQ(s->stringForKey("shared"), "from a"); // the last writer of a key wins
        EXPECT_EQ(s->dateForKey("kitchen-77aa01[9]_START"), Date::fromSecondsSince1970(2000));
        EXPECT_FALSE(s->objectForKey("den-4f2a1c[3]_START"));
        ASSERT_EQ(s->arrayForKey("CURRENT_MONITORING_DEVICES").size(), 1u);
    }
    RunLoop::runUntil([&] { return heardByB.keys.count("shared") && heardByA.keys.count("kitchen-77aa01[9]_START"); },
                      2.0);
    EXPECT_EQ(heardByB.keys, (std::set<std::string>{"CURRENT_MONITORING_DEVICES", "den-4f2a1c[3]_START", "shared"}));
    EXPECT_EQ(heardByA.keys, (std::set<std::string>{"kitchen-77aa01[9]_START"}));

    // A new store on the same file starts from it.
    KeyValueStore fresh(storePath(dir));
    EXPECT_EQ(fresh.dictionaryRepresentation(), a.dictionaryRepresentation());
}

TEST(KeyValueStore, WatchingNoticesAnotherWriterWithoutBeingAsked) {
    auto dir = testsupport::makeTempDir("kvs-watch");
    KeyValueStore reader(storePath(dir)), writer(storePath(dir));
    writer.setAutoSynchronizeDelay(0);
    ChangeLog heard(&reader);
    reader.startWatching(0);
    writer.setObject("x", 1);
    ASSERT_TRUE(writer.synchronize());
    EXPECT_TRUE(RunLoop::runUntil([&] { return heard.keys.count("x") == 1; }, 30.0));
    EXPECT_EQ(reader.objectForKey("x"), Value(1));
    reader.stopWatching();
}

TEST(KeyValueStore, CorruptFileKeepsTheLastGoodStateAndIsRepairedByTheNextWrite) {
    auto dir = testsupport::makeTempDir("kvs-bad");
    const std::string file = storePath(dir);
    {
        KeyValueStore first(file);
        first.setAutoSynchronizeDelay(0);
        first.setObject("kept", "yes");
        ASSERT_TRUE(first.synchronize());
    }
    const char* bad[] = {"", "<?xml version=\"1.0\"?><plist><dict><key>kept</key><stri", "\x01\x02garbage",
                         "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"};
    for (const char* content : bad) {
        SCOPED_TRACE(content);
        KeyValueStore live(file);
        live.setAutoSynchronizeDelay(0);
        ASSERT_EQ(live.stringForKey("kept"), "yes");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        live.reload();
        EXPECT_EQ(live.stringForKey("kept"), "yes");
        // A process that starts while the file is bad uses the last good copy kept beside it.
        KeyValueStore starting(file);
        EXPECT_EQ(starting.stringForKey("kept"), "yes");
        live.setObject("more", 2);
        ASSERT_TRUE(live.synchronize());
        KeyValueStore after(file);
        EXPECT_EQ(after.stringForKey("kept"), "yes");
        EXPECT_EQ(after.objectForKey("more"), Value(2));
    }
}

// A value holding a control character, let in by another writer, was read and then refused by
// the writer: every later synchronisation failed and nothing more reached the store.
TEST(KeyValueStore, AValueTheFileCannotCarryIsDroppedAndTheStoreKeepsWorking) {
    auto dir = testsupport::makeTempDir("kvs-control");
    const std::string file = storePath(dir);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>bad</key><string>a&#1;b</string><key>good</key><string>ok</string></dict></plist>";
    KeyValueStore store(file);
    store.setAutoSynchronizeDelay(0);
    EXPECT_FALSE(store.objectForKey("bad").has_value());
    EXPECT_EQ(store.stringForKey("good"), "ok");
    store.setObject("later", "written");
    ASSERT_TRUE(store.synchronize());
    // A value of its own that the file cannot carry is refused at once, never left pending.
    store.setObject("bell", std::string("ring\x07"));
    EXPECT_FALSE(store.objectForKey("bell").has_value());
    store.setObject("after", 3);
    ASSERT_TRUE(store.synchronize());
    KeyValueStore other(file);
    EXPECT_EQ(other.stringForKey("later"), "written");
    EXPECT_EQ(other.objectForKey("after"), Value(3));
    EXPECT_EQ(other.stringForKey("good"), "ok");
}

TEST(KeyValueStore, UnwritableFolderKeepsChangesPendingUntilItCanWrite) {
    auto parent = testsupport::makeTempDir("kvs-gone");
    std::string dir = parent + "/share";
    KeyValueStore store(storePath(dir));
    store.setAutoSynchronizeDelay(0);
    store.setObject("a", "1");
    EXPECT_FALSE(store.synchronize()); // the share is not there: never made anew here
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(store.stringForKey("a"), "1");
    fs::create_directories(dir);
    EXPECT_TRUE(store.synchronize());
    KeyValueStore other(storePath(dir));
    EXPECT_EQ(other.stringForKey("a"), "1");

    KeyValueStore memoryOnly(std::nullopt);
    memoryOnly.setObject("b", true);
    EXPECT_TRUE(memoryOnly.synchronize());
    EXPECT_EQ(memoryOnly.objectForKey("b"), Value(true));
}

TEST(Container, FolderRulesAndTheIdentityToken) {
    auto parent = testsupport::makeTempDir("container");
    EXPECT_FALSE(Container(std::nullopt).urlForUbiquityContainer());
    EXPECT_FALSE(Container(std::nullopt).ubiquityIdentityToken());
    EXPECT_FALSE(Container(parent + "/unmounted/share").urlForUbiquityContainer());

    Container made(parent + "/new");
    ASSERT_EQ(made.urlForUbiquityContainer(), parent + "/new"); // only the last level is made
    auto token = made.ubiquityIdentityToken();
    ASSERT_TRUE(token);
    EXPECT_EQ(Container(parent + "/new/").ubiquityIdentityToken(), token); // same folder, same account
    Container other(parent + "/other");
    other.urlForUbiquityContainer();
    EXPECT_NE(other.ubiquityIdentityToken(), token);

    std::ofstream(parent + "/plain") << "x";
    EXPECT_FALSE(Container(parent + "/plain").urlForUbiquityContainer());
}

// A share mounted on a folder of its own: unmounted, its empty mount point stays. That is not
// the shared folder, and no identity is claimed in it; mounted again, the identity is back.
TEST(Container, CloudFolderGoneUnderItsMountPointIsNotClaimedAgain) {
    auto parent = testsupport::makeTempDir("container-mount");
    const std::string mount = parent + "/share";
    fs::create_directories(mount);
    Container c(mount);
    const auto token = c.ubiquityIdentityToken();
    ASSERT_TRUE(token);
    EXPECT_FALSE(c.identityGone());

    fs::rename(mount, parent + "/mounted-disk"); // unmounted: the disk away ...
    fs::create_directories(mount);               // ... its empty mount point left
    EXPECT_FALSE(c.ubiquityIdentityToken());
    EXPECT_TRUE(c.identityGone());
    EXPECT_TRUE(fs::is_empty(mount)) << "nothing of the cloud's is written onto the mount point";

    fs::remove(mount);
    fs::rename(parent + "/mounted-disk", mount);
    EXPECT_EQ(c.ubiquityIdentityToken(), token);
    EXPECT_FALSE(c.identityGone());
}

TEST(Container, IdentityMonitoringPostsWhenTheFolderGoesAndComesBack) {
    dispatch::Queue::main();
    Clock::setManual(true);
    auto parent = testsupport::makeTempDir("container-id");
    std::string dir = parent + "/share";
    fs::create_directories(dir);
    Container c(dir);
    int posts = 0;
    ObserverToken t(NotificationCenter::defaultCenter().addObserver(
        std::string(Container::kIdentityDidChangeNotification), [&](const Notification& n) {
            if (auto* who = n.objectAs<Container*>(); who && *who == &c)
                ++posts;
        }));
    c.startIdentityMonitoring(2.0);
    // Each check runs on a worker and posts to the main queue. The clock moves past one check
    // at a time and the test then waits until everything that fell due has run, the posts
    // delivered included, so that no check can still be reading the folder when it is moved
    // (the real-time bound is only a backstop; no real time is waited for).
    const auto nextCheck = [] {
        Clock::advance(2.1);
        EXPECT_TRUE(RunLoop::runUntil([] { return Clock::isQuiet(); }, 60.0));
    };
    nextCheck();
    EXPECT_EQ(posts, 0);
    fs::rename(dir, parent + "/away");
    Clock::advance(2.1);
    ASSERT_TRUE(RunLoop::runUntil([&] { return posts == 1; }, 60.0));
    // The clock moves on as soon as the post is seen: the next check was placed before this
    // one ran, so it is not taken for a stall and skipped.
    fs::rename(parent + "/away", dir);
    nextCheck();
    EXPECT_EQ(posts, 2);
    nextCheck();
    EXPECT_EQ(posts, 2) << "an unchanged folder posts nothing";
    c.stopIdentityMonitoring();
    Clock::reset();
}
