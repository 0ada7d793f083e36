/*
 * Exercises AIXiCloudManager against an ordinary directory that stands for the cloud folder, next
 * to a local folder. CloudSetup supplies both folders, the manager and a recording delegate; with
 * false as its second argument a test can prepare files or settings and then call start() itself.
 * Files are mostly written straight to disk, so cloud.listed(n) has to run the loop until the
 * manager's list has caught up before a test relies on it. Answers come through callbacks, waited
 * for with RunLoop::runUntil and a limit of 30 seconds. Tests that touch process-wide state, such
 * as the clock, alerts, umask or stored settings, put it back before they end.
 */
#include "CloudTestSupport.h"

#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <atomic>
#include <functional>
#include <memory>
#include <sys/stat.h>

using namespace cloudtest;
using platform::Clock;
using Folder = AIXiCloudManager::SubFolder;

// The files are written behind the manager's back, so the counts can only come out right if the
// list follows the folder itself: two after the three writes, one after the removal, two again
// after the resume.
TEST(AIXiCloudManager, ContainerAccessMakesTheLayoutAndTheQueryFollowsTheFolder) {
    CloudSetup cloud;
    ASSERT_TRUE(cloud.manager->iCloudIsOn());
    EXPECT_TRUE(cloud.manager->isiCloudEnabled());
    for (const char* folder : {"Documents", "AppPrivate", "AppPrivate/MonitorTrace", "AppPrivate/PrivateRecordings"})
        EXPECT_TRUE(fs::is_directory(cloud.root + "/" + folder)) << folder;
    EXPECT_EQ(cloud.manager->iCloudDirDocuments(), cloud.root + "/Documents");
    EXPECT_EQ(cloud.manager->iCloudDirAppPrivate(), cloud.root + "/AppPrivate");
    // At least one, since the count may already be higher by the time it is read.
    EXPECT_GE(cloud.delegate->urlsAvailable, 1);

    writeFile(cloud.root + "/Documents/20240305-091502 - iCopy.m4a");
    writeFile(cloud.monitorTrace("den-4f2a1c[3](0001)I.jpg"));
    writeFile(cloud.root + "/Documents/readme.txt"); // not one of the extensions
    // Two of the three files: readme.txt is left out.
    ASSERT_TRUE(cloud.listed(2));
    {
        // The dictionary is read under the list's lock, and the inner block gives the lock up
        // before the loop runs again for the next listing.
        std::lock_guard lock(cloud.manager->iCloudURLsLock());
        auto dict = cloud.manager->iCloudURLDictionary();
        ASSERT_TRUE(dict);
        // The dictionary is keyed by the full path, not by the file name.
        EXPECT_TRUE(dict->count(cloud.monitorTrace("den-4f2a1c[3](0001)I.jpg")));
    }
    fs::remove(cloud.monitorTrace("den-4f2a1c[3](0001)I.jpg"));
    ASSERT_TRUE(cloud.listed(1));
    EXPECT_TRUE(cloud.delegate->allOnMain);

    // Paused, the list keeps its contents; resumed, it gathers again.
    cloud.manager->pauseiCloudFileUpdates();
    // An extension that is listed, so only the pause can keep this file out. The count stays at 1,
    // the m4a, and becomes 2 after the resume.
    writeFile(cloud.root + "/Documents/b.gpx");
    RunLoop::runFor(0.2);
    EXPECT_EQ(cloud.manager->iCloudURLs()->size(), 1u);
    cloud.manager->resumeiCloudFileUpdates();
    EXPECT_TRUE(cloud.listed(2));
}

// The cloud folder's sub-folders are the owner's alone whatever the umask, as its files are:
// others could otherwise replace the snapshots the viewer shows. A sub-folder an earlier run
// left open to others is closed.
TEST(AIXiCloudManager, SubFoldersAreOwnerOnlyWhateverTheUmask) {
    const char* const folders[] = {"Documents", "AppPrivate", "AppPrivate/MonitorTrace", "AppPrivate/PrivateRecordings"};
    // The second round checks that an existing folder is tightened, which the mode given when a
    // folder is made could not do.
    for (const bool leftOpen : {false, true}) {
        SCOPED_TRACE(leftOpen ? "left open by an earlier run" : "made now");
        // Saves the old mask while setting it to 0 and restores it when the round's scope ends,
        // also when an ASSERT returns early. With mask 0 nothing is taken from a requested mode,
        // so owner-only folders must come from the manager itself.
        struct Umask {
            mode_t before = ::umask(0);
            ~Umask() { ::umask(before); }
        } open;
        // Start is held back so that the open folders can be in place before the manager sees
        // them.
        CloudSetup cloud(true, false);
        if (leftOpen) {
            fs::create_directories(cloud.root + "/AppPrivate/MonitorTrace");
            // The mode is set outright, so the starting point of 0777 does not depend on how the
            // folders were created.
            for (const char* folder : {"AppPrivate", "AppPrivate/MonitorTrace"})
                ::chmod((cloud.root + "/" + folder).c_str(), 0777);
        }
        ASSERT_TRUE(cloud.start());
        for (const char* folder : folders) {
            struct stat st {};
            ASSERT_EQ(::stat((cloud.root + "/" + folder).c_str(), &st), 0) << folder;
            // The mask drops the file type bits and keeps the permissions: a folder left at 0777
            // has to read 0700 here.
            EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
        }
    }
}

// A failed start is a supported state: the same calls with the same sub-folders keep working, and
// only the place they resolve to changes.
TEST(AIXiCloudManager, WithoutAFolderTheCloudIsNotAvailableAndFilesStayLocal) {
    CloudSetup cloud(false, false);
    EXPECT_FALSE(cloud.manager->isiCloudEnabled());
    EXPECT_FALSE(cloud.start());
    EXPECT_FALSE(cloud.manager->iCloudIsOn());
    EXPECT_FALSE(cloud.manager->iCloudRoot());
    // Both top folders resolve into the local Documents folder.
    EXPECT_EQ(cloud.manager->getDocURL("a.jpg", Folder::inPrivate("MonitorTrace")),
              cloud.local + "/MonitorTrace/a.jpg");
    // Neither AppPrivate nor Documents appears in a local path; just the sub-folder is kept, here
    // none.
    EXPECT_EQ(cloud.manager->getDocURL("a.m4a", Folder::inDocuments()), cloud.local + "/a.m4a");

    bool saved = false, done = false;
    // The result is stored before done is set, because the wait ends on done. Two flags are needed
    // to tell an answer of false from no answer yet.
    cloud.manager->saveFile("x.jpg", Folder::inPrivate("MonitorTrace"), jpegBytes(1), [&](bool ok) {
        saved = ok;
        done = true;
    });
    ASSERT_TRUE(RunLoop::runUntil([&] { return done; }, 30.0));
    EXPECT_TRUE(saved);
    EXPECT_TRUE(fs::exists(cloud.local + "/MonitorTrace/x.jpg"));
}

// With one extension or five the three files are all listed, c.txt included, although the
// single-extension table does not name txt. With jpg and m4a the list is narrowed to two.
TEST(AIXiCloudManager, QueryPredicateNamesTwoToFourExtensionsElseListsEverything) {
    struct Case {
        std::map<std::string, std::string> extensions;
        size_t listed;
    };
    const Case cases[] = {
        {{{"jpg", "jpg"}}, 3},
        {{{"jpg", "jpg"}, {"m4a", "m4a"}}, 2},
        {{{"jpg", "jpg"}, {"m4a", "m4a"}, {"png", "png"}, {"gpx", "gpx"}, {"txt", "txt"}}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extensions.size());
        CloudSetup cloud(true, false);
        // Set before start(), so that the first list is already gathered with these extensions.
        cloud.manager->setICloudFileExtensions(c.extensions);
        // The capitals matter in the two-extension case: the expected count of 2 is reached only
        // if a.JPG matches jpg regardless of case.
        writeFile(cloud.root + "/Documents/a.JPG");
        writeFile(cloud.root + "/Documents/b.m4a");
        writeFile(cloud.root + "/Documents/c.txt");
        ASSERT_TRUE(cloud.start());
        EXPECT_TRUE(cloud.listed(c.listed));
    }
}

// The same loss is played twice, first with the cloud on and then with it switched off; the alert
// count must go to 1 and stay there.
TEST(AIXiCloudManager, LosingTheAccountShowsADismissibleAlertOnlyWhileTheCloudIsOn) {
    auto alerts = std::make_shared<CapturedAlerts>();
    // Installed before the manager exists, so no alert raised during its start can escape the
    // capture.
    frame::AlertService::install(alerts);
    CloudSetup cloud;
    // Renaming takes the folder away with its contents intact, so the later rename can bring back
    // the same folder.
    fs::rename(cloud.root, cloud.base + "/unmounted");
    cloud.manager->iCloudAccountAvailabilityChanged();
    EXPECT_FALSE(cloud.manager->isiCloudEnabled());
    // A fatal check, because the next lines index the first alert.
    ASSERT_EQ(alerts->count(), 1u);
    EXPECT_EQ(alerts->shown[0].title, AIXiCloudManager::kFolderGoneAlertTitle);
    EXPECT_FALSE(alerts->shown[0].cancelButtonTitle.empty()) << "the alert must have a button to dismiss it";

    fs::rename(cloud.base + "/unmounted", cloud.root);
    cloud.manager->iCloudAccountAvailabilityChanged();
    EXPECT_TRUE(cloud.manager->isiCloudEnabled());
    // Losing the folder did not switch the cloud off: the setting is still on once the folder is
    // back.
    EXPECT_TRUE(cloud.manager->iCloudIsOn());

    // From here the owner's setting is off, so the second loss concerns nobody and must add no
    // alert.
    cloud.manager->setICloudIsOn(false);
    fs::rename(cloud.root, cloud.base + "/unmounted");
    cloud.manager->iCloudAccountAvailabilityChanged();
    EXPECT_EQ(alerts->count(), 1u);
    // The alert service is process-wide; without this, later tests would still report to this
    // test's capture.
    frame::AlertService::install(nullptr);
}

// Three states of the stored token are covered: absent, which is accepted and filled in; equal to
// the current one; and different, which is refused.
TEST(AIXiCloudManager, AccountCheckComparesTheStoredToken) {
    CloudSetup cloud;
    auto& settings = platform::UserDefaults::standard();
    // Settings outlive a single manager, so a token stored earlier is cleared to get the first-use
    // case.
    settings.removeObject(AIXiCloudManager::kUbiquityIdentityTokenKey);
    EXPECT_TRUE(cloud.manager->checkRequirediCloudAccountIsInUse()); // stores the token on first use
    EXPECT_TRUE(settings.hasKey(AIXiCloudManager::kUbiquityIdentityTokenKey));
    settings.setObject(AIXiCloudManager::kUbiquityIdentityTokenKey, platform::Value(Data{'o', 't', 'h', 'e', 'r'}));
    EXPECT_FALSE(cloud.manager->checkRequirediCloudAccountIsInUse());
    // After the mismatch the manager gives no cloud root, so paths can no longer lead into a
    // folder of another account.
    EXPECT_FALSE(cloud.manager->iCloudRoot());
    // The foreign token must not stay behind, or a later check against the same settings would
    // fail.
    settings.removeObject(AIXiCloudManager::kUbiquityIdentityTokenKey);
}

// A second store opened on the same file plays another machine; its change must arrive through the
// file, since the two share no object.
TEST(AIXiCloudManager, KeyValueChangesFromElsewhereReachTheDelegate) {
    CloudSetup cloud;
    platform::cloud::KeyValueStore other(cloud.root + "/" + platform::cloud::Container::kKeyValueStoreFileName);
    other.setObject("CURRENT_MONITORING_DEVICES", platform::Array{platform::Value("den-4f2a1c[3]")});
    // The change is written out here; the manager's own store can see it only after that.
    ASSERT_TRUE(other.synchronize());
    ASSERT_TRUE(RunLoop::runUntil([&] { return cloud.delegate->keyValueUpdates >= 1; }, 30.0));
    EXPECT_EQ(cloud.manager->keyValueStore().arrayForKey("CURRENT_MONITORING_DEVICES").size(), 1u);
}

TEST(AIXiCloudManager, PathsAndSubFolders) {
    CloudSetup cloud;
    auto& m = *cloud.manager;
    EXPECT_EQ(m.getDocURL("a.jpg", Folder::inPrivate("MonitorTrace")), cloud.monitorTrace("a.jpg"));
    // A sub-folder may have several levels, and it goes between the top folder and the file name.
    EXPECT_EQ(m.getDocURL("a.m4a", Folder::inDocuments("x/y")), cloud.root + "/Documents/x/y/a.m4a");
    EXPECT_EQ(m.getLocalDocURL("a.m4a", std::string("sub")), cloud.local + "/sub/a.m4a");
    struct Case {
        std::string url;
        std::optional<std::string> sub;
    };
    // The result is what lies between a Documents folder and the file name, and empty when nothing
    // does. The cloud folder, the local folder and a foreign path with a Documents component
    // follow the same rule: /elsewhere/Documents/p/q/a.m4a gives p/q, while /elsewhere/none/a.m4a
    // has no such component and gives none.
    const Case cases[] = {
        {cloud.root + "/Documents/a.m4a", std::nullopt},
        {cloud.root + "/Documents/x/y/a.m4a", "x/y"},
        {cloud.local + "/a.m4a", std::nullopt},
        {cloud.local + "/s/a.m4a", "s"},
        {"/elsewhere/Documents/p/q/a.m4a", "p/q"},
        {"/elsewhere/none/a.m4a", std::nullopt},
        {"a.m4a", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m.getDocumentsSubFolderPath(c.url), c.sub) << c.url;
    // Logged names are cut to the part below the cloud root, so the root itself does not appear.
    EXPECT_EQ(m.getFileNameForLogging(cloud.monitorTrace("a.jpg")), "AppPrivate/MonitorTrace/a.jpg");
    EXPECT_EQ(AIXiCloudManager::stringForState(0), "Normal");
    // The state is a set of bits, named from the lowest up and joined by commas: 5 is 1 and 4, so
    // Closed comes before Saving error. Zero has no bit to name and reads Normal.
    EXPECT_EQ(AIXiCloudManager::stringForState(1 | 4), "Closed, Saving error");
    EXPECT_EQ(AIXiCloudManager::stringForState(2 | 8), "In Conflict, Editing disabled");
}

// The steps build on each other: the picture saved first is loaded, updated and opened again. The
// variables ok, photo and doc are reused, so each check depends on what the preceding callback
// stored.
TEST(AIXiCloudManager, DocumentsSaveLoadUpdateAndRefuseWhatIsNotAPicture) {
    CloudSetup cloud;
    auto& m = *cloud.manager;
    // Hands the started call a flag to set when it answers, and returns whether that happened
    // within 30 seconds. The flag lives in this lambda, so each call waits on a fresh one.
    auto run = [](auto start) {
        bool done = false;
        start(done);
        return RunLoop::runUntil([&] { return done; }, 30.0);
    };
    bool ok = false;
    ASSERT_TRUE(run([&](bool& done) {
        m.saveFile("p.jpg", Folder::inDocuments(), jpegBytes(7), [&](bool r) {
            ok = r;
            done = true;
        });
    }));
    EXPECT_TRUE(ok);
    // The list must hold the new picture before it is loaded below by name alone, without a
    // folder.
    ASSERT_TRUE(cloud.listed(1));

    std::optional<Data> photo;
    ASSERT_TRUE(run([&](bool& done) {
        m.loadFile("p.jpg", std::nullopt, [&](std::optional<Data> p) {
            photo = std::move(p);
            done = true;
        });
    }));
    EXPECT_EQ(photo, jpegBytes(7));

    ASSERT_TRUE(run([&](bool& done) {
        // A different picture from the first, 9 instead of 7, so an update that changed nothing
        // would show.
        m.updateFile("p.jpg", std::nullopt, jpegBytes(9), [&](bool r) {
            ok = r;
            done = true;
        });
    }));
    EXPECT_TRUE(ok);
    std::shared_ptr<AIXiCloudDocument> doc;
    ASSERT_TRUE(run([&](bool& done) {
        m.loadDoc("p.jpg", Folder::inDocuments(), [&](std::shared_ptr<AIXiCloudDocument> d) {
            doc = std::move(d);
            done = true;
        });
    }));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->photo(), jpegBytes(9));
    // The description is the file name without its extension.
    EXPECT_EQ(doc->description(), "p");
    // The Closed bit must be clear: the document is handed over open.
    EXPECT_EQ(doc->documentState() & platform::cloud::Document::Closed, 0);

    // Bytes that are no picture open as a document without one; a missing file gives none.
    writeFile(cloud.monitorTrace("bad.jpg"), "not a picture");
    ASSERT_TRUE(run([&](bool& done) {
        m.loadDoc("bad.jpg", Folder::inPrivate("MonitorTrace"), [&](std::shared_ptr<AIXiCloudDocument> d) {
            doc = std::move(d);
            done = true;
        });
    }));
    // The document exists although its content was refused; the missing file below gives a null
    // pointer instead. Callers have to tell these two cases apart.
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->photo());
    ASSERT_TRUE(run([&](bool& done) {
        m.loadDoc("gone.jpg", Folder::inPrivate("MonitorTrace"), [&](std::shared_ptr<AIXiCloudDocument> d) {
            doc = std::move(d);
            done = true;
        });
    }));
    EXPECT_FALSE(doc);
    ASSERT_TRUE(run([&](bool& done) {
        // The variable still holds the first loaded picture, so it is empty afterwards only if the
        // callback delivered an empty result.
        m.loadFile("vanished.jpg", std::nullopt, [&](std::optional<Data> p) {
            photo = std::move(p);
            done = true;
        });
    }));
    EXPECT_FALSE(photo);
    // A save without a picture fails and writes nothing.
    ASSERT_TRUE(run([&](bool& done) {
        // The previous answer in ok was true, so false here can come only from this callback.
        m.saveFile("empty.jpg", Folder::inDocuments(), std::nullopt, [&](bool r) {
            ok = r;
            done = true;
        });
    }));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(fs::exists(cloud.root + "/Documents/empty.jpg"));
}

TEST(AIXiCloudManager, FileStateOfAFolderIsAlwaysLocalAndCurrent) {
    // The platform clock stands still from here on and moves only by advance(), which lets the
    // two-second wait below be tested without waiting for it.
    Clock::setManual(true);
    CloudSetup cloud;
    auto& m = *cloud.manager;
    writeFile(cloud.monitorTrace("s.jpg"), "x");
    ASSERT_TRUE(cloud.listed(1));
    Folder trace = Folder::inPrivate("MonitorTrace");
    EXPECT_TRUE(m.doesFileExistInStore("s.jpg", trace));
    EXPECT_TRUE(m.isFileAvailableInCloud("s.jpg", trace));
    EXPECT_TRUE(m.hasFileBeenDownloadedFromCloud("s.jpg", trace));
    EXPECT_TRUE(m.hasFileBeenUploadedToCloud("s.jpg", trace));
    std::string text = "untouched";
    // The answer is true and the text is left alone; the starting value is there to show that.
    EXPECT_TRUE(m.getStatusOfFileUploadToCloud("s.jpg", trace, text));
    EXPECT_EQ(text, "untouched");
    EXPECT_FALSE(m.isFileAvailableInCloud("missing.jpg", trace));
    ASSERT_TRUE(m.getFileCreationDate("s.jpg", trace));
    EXPECT_FALSE(m.getFileCreationDate("missing.jpg", trace));

    // A file that is already current needs no download: the block says NO at once.
    std::optional<bool> downloaded;
    m.downloadFileIfNotAvailable("s.jpg", trace, [&](bool r) { downloaded = r; });
    // No loop has run since the call, so the block must have been called before it returned. The
    // optional separates an answer of false from no answer.
    EXPECT_EQ(downloaded, false);
    // The upload wait starts for a stored file and ends at its first check, two seconds on;
    // for a file the store does not hold it does not start.
    std::optional<bool> uploaded;
    EXPECT_TRUE(m.waitForFileUploadedToCloud("s.jpg", trace, {}, [&](bool r) { uploaded = r; }));
    // A refused wait must not answer later either, so its block fails the test if it is ever
    // called.
    EXPECT_FALSE(m.waitForFileUploadedToCloud("missing.jpg", trace, {}, [&](bool) { ADD_FAILURE(); }));
    RunLoop::runFor(0.05);
    // This tests that there is no answer yet, not that the answer is false.
    EXPECT_FALSE(uploaded);
    // Just past the two seconds at which the first check is due.
    Clock::advance(2.1);
    EXPECT_TRUE(RunLoop::runUntil([&] { return uploaded.has_value(); }, 30.0));
    EXPECT_EQ(uploaded, true);
    // Back to normal time, or later tests would run with a clock that stands still.
    Clock::reset();
}

TEST(AIXiCloudManager, RemovalRenameAndLinks) {
    CloudSetup cloud;
    auto& m = *cloud.manager;
    // Removals answer on the file-manipulation queue (or a global one), not on the main
    // thread: the answer is shared as an atomic that outlives a wait that gives up.
    auto removal = [&](auto call) {
        // The values are -1 for no answer yet, 0 for failed and 1 for removed.
        auto result = std::make_shared<std::atomic<int>>(-1);
        call([result](bool r) { result->store(r ? 1 : 0); });
        RunLoop::runUntil([&] { return result->load() >= 0; }, 30.0);
        const int r = result->load();
        // A wait that ran out gives an empty optional, which equals neither true nor false, so
        // both kinds of expectation fail on it.
        return r < 0 ? std::optional<bool>() : std::optional<bool>(r == 1);
    };
    writeFile(cloud.monitorTrace("r.jpg"));
    EXPECT_EQ(removal([&](auto b) { m.removeFile("r.jpg", Folder::inPrivate("MonitorTrace"), true, b); }), true);
    EXPECT_FALSE(fs::exists(cloud.monitorTrace("r.jpg")));
    // Already gone counts as removed; a missing folder does not.
    EXPECT_EQ(removal([&](auto b) { m.removeFile("r.jpg", Folder::inPrivate("MonitorTrace"), true, b); }), true);
    EXPECT_EQ(removal([&](auto b) { m.removeDirectory("NoSuchFolder", std::nullopt, b); }), false);
    fs::create_directories(cloud.root + "/Documents/MonitorTrace");
    // Without a parent folder the name is looked up in Documents, where the line above made it,
    // not in AppPrivate, which has a MonitorTrace too.
    EXPECT_TRUE(m.doesDirectoryExistInStore("MonitorTrace", std::nullopt));
    EXPECT_EQ(removal([&](auto b) { m.removeDirectory("MonitorTrace", std::nullopt, b); }), true);

    // Renaming onto a name that is taken keeps both files.
    writeFile(cloud.root + "/Documents/a - iCopy.m4a", "A");
    writeFile(cloud.root + "/Documents/b - iCopy.m4a", "B");
    ASSERT_TRUE(cloud.listed(2));
    // The part "a -" is replaced by "b -", which makes the new name "b - iCopy.m4a", a file that
    // exists. The contents A and B show afterwards that neither was touched.
    EXPECT_FALSE(m.modifyFileName("a - iCopy.m4a", std::nullopt, "a -", "b -"));
    EXPECT_EQ(readFile(cloud.root + "/Documents/a - iCopy.m4a"), "A");
    EXPECT_EQ(readFile(cloud.root + "/Documents/b - iCopy.m4a"), "B");
    EXPECT_TRUE(m.modifyFileName("a - iCopy.m4a", std::nullopt, "a -", "c -"));
    EXPECT_EQ(readFile(cloud.root + "/Documents/c - iCopy.m4a"), "A");

    // Links: the file:// URL of the copy, no expiry; an error where a public link is needed.
    std::optional<platform::Date> validTo = platform::Date{};
    auto link = m.getURLForPublishingItem("c - iCopy.m4a", Folder::inDocuments(), &validTo);
    ASSERT_TRUE(link);
    // Spaces are percent-encoded while the hyphen and the slashes stay as they are.
    EXPECT_EQ(*link, "file://" + cloud.root + "/Documents/c%20-%20iCopy.m4a");
    // It held a date before the call, so being empty shows that the call cleared it.
    EXPECT_FALSE(validTo);
    std::string error;
    // The fourth argument asks for a public link, which a plain folder cannot give; the reason is
    // returned in error.
    EXPECT_FALSE(m.getURLForPublishingItem("c - iCopy.m4a", Folder::inDocuments(), nullptr, true, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(m.getURLForPublishingItem("nothing.m4a", Folder::inDocuments(), nullptr, false, &error));

    // A single move into the container never replaces what is there.
    writeFile(cloud.local + "/new.m4a", "N");
    std::error_code ec;
    EXPECT_TRUE(
        m.setUbiquitousForFile("new.m4a", Folder::inPrivate("PrivateRecordings"), cloud.local + "/new.m4a", ec));
    EXPECT_EQ(readFile(cloud.root + "/AppPrivate/PrivateRecordings/new.m4a"), "N");
    writeFile(cloud.local + "/c - iCopy.m4a", "other");
    // The target exists from the rename above. The move is refused and the source must still be
    // there with its own content.
    EXPECT_FALSE(m.setUbiquitousForFile("c - iCopy.m4a", Folder::inDocuments(), cloud.local + "/c - iCopy.m4a", ec));
    EXPECT_EQ(readFile(cloud.local + "/c - iCopy.m4a"), "other");
}

TEST(AIXiCloudManager, TheInventoryFindsItsCopiesInTheListAndRemovesOnlyDownloadedOnes) {
    CloudSetup cloud;
    auto& m = *cloud.manager;
    writeFile(cloud.root + "/Documents/20240305-091502 - iCopy.m4a");
    writeFile(cloud.root + "/Documents/20240305-091502 - iCopy.jpg");
    writeFile(cloud.root + "/AppPrivate/20240306-200000 - pCopy.m4a");
    writeFile(cloud.root + "/AppPrivate/20240306-200000 - pCopy.gpx");
    writeFile(cloud.monitorTrace("den-4f2a1c[3](0001)I.jpg"));
    ASSERT_TRUE(cloud.listed(5));

    // What the inventory's cloud passes do: copy out the items under each top folder while
    // holding the list's lock, leaving the feed's pictures aside.
    auto itemsUnder = [&](const std::string& folder, bool skipFeed) {
        std::vector<std::string> names;
        // Held for the whole walk; the names are copied out, so the result stays usable after the
        // lock is released.
        std::lock_guard lock(m.iCloudURLsLock());
        for (const auto& url : *m.iCloudURLs()) {
            // Searching from position 0 only makes this a prefix test, and the added slash keeps
            // out a folder whose name merely begins the same way.
            if (url.rfind(folder + "/", 0) != 0)
                continue;
            if (skipFeed && url.find("/MonitorTrace/") != std::string::npos)
                continue;
            names.push_back(fs::path(url).filename().string());
        }
        return names;
    };
    // The names are compared without sorting, so the list's own order counts: jpg comes before m4a
    // for the same recording.
    EXPECT_EQ(itemsUnder(*m.iCloudDirDocuments(), false),
              (std::vector<std::string>{"20240305-091502 - iCopy.jpg", "20240305-091502 - iCopy.m4a"}));
    // The feed picture also lies under AppPrivate and would be a third entry if it were not
    // skipped.
    EXPECT_EQ(itemsUnder(*m.iCloudDirAppPrivate(), true),
              (std::vector<std::string>{"20240306-200000 - pCopy.gpx", "20240306-200000 - pCopy.m4a"}));

    // Its removals ask first whether the copy is on this machine (a folder's always are).
    Folder privateTop = Folder::inPrivate();
    ASSERT_TRUE(m.hasFileBeenDownloadedFromCloud("20240306-200000 - pCopy.gpx", privateTop));
    auto removed = std::make_shared<std::atomic<int>>(-1);  // answered on the file queue
    m.removeFile("20240306-200000 - pCopy.gpx", privateTop, true, [removed](bool ok) { removed->store(ok ? 1 : 0); });
    ASSERT_TRUE(RunLoop::runUntil([&] { return removed->load() >= 0; }, 30.0));
    EXPECT_EQ(removed->load(), 1);
    // Five files less the removed one; the list has to notice the removal as well.
    EXPECT_TRUE(cloud.listed(4));
}

// Each of the manager's writes into the cloud folder, once the folder went away mid-session (a
// share unmounted, a folder moved): it fails, the folder is not made again, nothing is written
// where it was, and a file to be moved in stays where it was. Back, the same writes succeed.
TEST(AIXiCloudManager, CloudFolderGoneIsNotMadeAgainByAnyWrite) {
    struct Case {
        const char* what;
        // Takes a name without extension, adds its own, and returns whether the write succeeded.
        std::function<bool(CloudSetup&, const std::string& name)> write;
    };
    const auto save = [](const Folder& folder) {
        // The folder is captured by value because the argument is a temporary that is gone by the
        // time the case runs.
        return [folder](CloudSetup& cloud, const std::string& name) {
            bool saved = false, done = false;
            cloud.manager->saveFile(name + ".jpg", folder, jpegBytes(3), [&](bool ok) {
                saved = ok;
                done = true;
            });
            // The callback must come even when the folder is missing; a failed save may not stay
            // silent.
            EXPECT_TRUE(RunLoop::runUntil([&] { return done; }, 30.0));
            return saved;
        };
    };
    const auto move = [](const Folder& folder) {
        return [folder](CloudSetup& cloud, const std::string& name) {
            const std::string source = cloud.local + "/" + name + ".m4a";
            writeFile(source, "recording");
            std::error_code ec;
            const bool moved = cloud.manager->setUbiquitousForFile(name + ".m4a", folder, source, ec);
            // The source exists exactly when the move failed, so this one line covers both the
            // lost and the restored folder.
            EXPECT_EQ(fs::exists(source), !moved) << "the file to be moved in is kept";
            return moved;
        };
    };
    const Case cases[] = {
        {"a feed picture", save(Folder::inPrivate("MonitorTrace"))},
        {"a picture in Documents", save(Folder::inDocuments())},
        {"a copy into the private area", move(Folder::inPrivate("PrivateRecordings"))},
        {"a copy into Documents", move(Folder::inDocuments())},
        {"a copy into a sub-folder not made yet", move(Folder::inDocuments("Later"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new setup for each case, so no case sees the files or folders of the one before.
        CloudSetup cloud;
        ASSERT_TRUE(cloud.manager->iCloudIsOn());
        const std::string away = cloud.base + "/away";
        fs::rename(cloud.root, away);
        EXPECT_FALSE(cloud.manager->isCloudFolderPresent());
        EXPECT_FALSE(c.write(cloud, "gone"));
        std::error_code ec;
        // The link itself is looked at, not its target, so even a dangling link at the old place
        // would count as something made again.
        EXPECT_FALSE(fs::exists(fs::symlink_status(cloud.root, ec))) << "made again";

        fs::rename(away, cloud.root);
        EXPECT_TRUE(cloud.manager->isCloudFolderPresent());
        // A new name, so the success cannot be owed to the failed attempt. In the last case the
        // sub-folder Later has to be made on the way, which is allowed now that the cloud folder
        // is there.
        EXPECT_TRUE(c.write(cloud, "back"));
    }
}
