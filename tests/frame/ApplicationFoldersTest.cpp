// Where the program keeps its files: the folders of a first and a later start, the recordings
// folder chosen by file sharing, the two switches, find-or-create and the single-file checks.

#include "AppDelegateTestSupport.h"

#include "frame/AdxAssertionHandler.h"
#include "frame/DirectoryMethods.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "support/SharedDataFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;
using namespace frame_test;

namespace {

// A missing key and a stored false mean different things in these tests, so they check hasKey as
// well as boolForKey.
const std::string kSharing(settings_keys::kSetting_isiTunesFileSharingEnabled);

// The root folder comes from the base class. Paths built here are compared as strings with the
// answers of the delegate.
class ApplicationFolders : public DataRootTest {
protected:
    // Pass a relative path only: joining an absolute one would drop the root and point outside the
    // test's folder.
    std::string under(const std::string& relative) const { return (fs::path(root) / relative).string(); }
};

} // namespace

// The two path calls are made in order: the fixed folders come first and settle whether this is
// the initial run, then the variable one picks the recordings folder from the sharing setting.
TEST_F(ApplicationFolders, FirstStartMakesTheFoldersAndKeepsRecordingsPrivate) {
    frame::AppDelegate delegate;
    delegate.getApplicationFolderFixedPaths();
    EXPECT_TRUE(delegate.isInitialRun());
    // These four have to exist after the first call alone. The recordings folder is checked only
    // after the second call, which chooses it.
    for (const auto& folder : {delegate.appDirDocuments(), delegate.appDirSessionSummaries(),
                               delegate.appDirRecordedCommands(), delegate.appDirSettings()})
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_EQ(delegate.appDirDocuments(), under("Documents"));
    EXPECT_EQ(delegate.appDirSessionSummaries(), under("Private Documents/Session Summaries"));
    EXPECT_EQ(delegate.appDirRecordedCommands(), under("Private Documents/Recorded Commands"));
    EXPECT_EQ(delegate.appDirSettings(), under("settings"));
    // Only the last part is compared, so the place of the samples folder is left open.
    EXPECT_EQ(fs::path(delegate.appDirSamples()).filename(), "Sample Files");
    EXPECT_FALSE(delegate.appDirTemporary().empty());

    // The first call does not touch the sharing setting. The second one finds it missing and
    // stores false, which sends recordings to the private folder.
    EXPECT_FALSE(store().hasKey(kSharing));
    delegate.getApplicationFolderVariablePaths();
    ASSERT_TRUE(store().hasKey(kSharing));
    EXPECT_FALSE(store().boolForKey(kSharing));
    EXPECT_EQ(delegate.appDirSessionRecordings(), under("Private Documents/Session Recordings"));
    // With sharing off, the hidden folder and the recordings folder are one and the same.
    EXPECT_EQ(delegate.appDirHiddenSessionRecordings(), delegate.appDirSessionRecordings());
    EXPECT_TRUE(fs::is_directory(delegate.appDirSessionRecordings()));

    // A later start finds everything in place.
    frame::AppDelegate again;
    // A new delegate on the same root: the initial run is recognised by what an earlier start left
    // behind, not by state in the object.
    again.getApplicationFolderFixedPaths();
    EXPECT_FALSE(again.isInitialRun());
}

TEST_F(ApplicationFolders, FileSharingChoosesDocumentsForRecordings) {
    // Stored before the delegate reads it, so the variable paths must follow the setting and must
    // not overwrite it with the default false.
    store().setBool(kSharing, true);
    frame::AppDelegate delegate;
    delegate.getApplicationFolderFixedPaths();
    delegate.getApplicationFolderVariablePaths();
    EXPECT_EQ(delegate.appDirSessionRecordings(), delegate.appDirDocuments());
    EXPECT_TRUE(store().boolForKey(kSharing));

    // Off: the private folder, made now; on again: Documents.
    delegate.switchSessionRecordingsToAPrivateDirectory();
    // A switch changes the setting and the path together. If only one changed, the next start
    // would choose another folder than the one in use.
    EXPECT_FALSE(store().boolForKey(kSharing));
    EXPECT_EQ(delegate.appDirSessionRecordings(), under("Private Documents/Session Recordings"));
    EXPECT_TRUE(fs::is_directory(delegate.appDirSessionRecordings()));
    delegate.switchSessionRecordingsToAPrivateDirectory(); // already off: nothing
    EXPECT_EQ(delegate.appDirSessionRecordings(), under("Private Documents/Session Recordings"));
    delegate.switchSessionRecordingsBackToDocumentsDirectory();
    EXPECT_TRUE(store().boolForKey(kSharing));
    EXPECT_EQ(delegate.appDirSessionRecordings(), delegate.appDirDocuments());
}

// Only the fixed paths are set up, so the sharing key does not exist yet. Both switches must then
// do nothing: they neither create the key nor choose a folder, and the recordings path stays
// empty.
TEST_F(ApplicationFolders, SwitchingBackWithoutTheSettingChangesNothing) {
    frame::AppDelegate delegate;
    delegate.getApplicationFolderFixedPaths();
    delegate.switchSessionRecordingsBackToDocumentsDirectory();
    delegate.switchSessionRecordingsToAPrivateDirectory();
    EXPECT_FALSE(store().hasKey(kSharing));
    EXPECT_EQ(delegate.appDirSessionRecordings(), "");
}

// A plain file holds the name of a wanted folder. The caller still gets the path, and the problem
// is made known by one fatal notification.
TEST_F(ApplicationFolders, AFileWhereAFolderShouldBeIsReportedAndItsPathStillAnswered) {
    fs::create_directories(under("Private Documents"));
    std::ofstream(under("Private Documents/Session Summaries")) << "not a folder";
    std::vector<std::string> reported;
    // The callback writes into reported by reference. The token is declared after the vector, so
    // it is destroyed before it.
    platform::ObserverToken token(platform::NotificationCenter::defaultCenter().addObserver(
        std::string(notifications::kAudioNotificationFatalInteruption), [&](const platform::Notification& n) {
            if (auto* s = n.objectAs<std::string>())
                reported.push_back(*s);
        }));
    frame::AdxAssertionHandler::install();

    bool didExist = false;
    // Library in the user domain is the root itself, so the result is the root plus the appended
    // part. No error object is passed, which the function has to accept.
    const auto path =
        DirectoryMethods::findOrCreateDirectory(frame::SearchPathDirectory::Library, frame::UserDomainMask,
                                                "Private Documents/Session Summaries", nullptr, didExist);
    EXPECT_EQ(path, under("Private Documents/Session Summaries"));
    // Has to stop the test on failure, because the next line reads the first element.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find("is a file not a directory"), std::string::npos) << reported[0];
}

// A recordings folder that became a link as the start came to it is refused, not followed; it kept
// no name, and the start went on to say "the recordings folder  cannot be opened". Whatever
// refuses it now names it.
TEST_F(ApplicationFolders, ARefusedFolderKeepsItsNameForTheRefusal) {
    // The link's target is a folder outside the root, so whatever gets created through the link
    // would show up there.
    const std::string elsewhere = testsupport::makeTempDir("elsewhere");
    fs::create_directories(under("Private Documents"));
    fs::create_directory_symlink(elsewhere, under("Private Documents/Session Recordings"));
    frame::AppDelegate delegate;
    delegate.getApplicationFolderFixedPaths();
    delegate.getApplicationFolderVariablePaths();
    // The path is still answered although the folder was refused, so an error message can name it.
    EXPECT_EQ(delegate.appDirSessionRecordings(), under("Private Documents/Session Recordings"));
    EXPECT_EQ(delegate.appDirHiddenSessionRecordings(), under("Private Documents/Session Recordings"));
    // The link must be left as it is, not replaced by a real folder.
    EXPECT_TRUE(fs::is_symlink(under("Private Documents/Session Recordings")));
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "something was made behind the link";
}

TEST_F(ApplicationFolders, NoFolderForTheDomainIsAnErrorWithItsDetails) {
    // Starts as true so that the check further down can tell "left alone" from "set to false".
    bool didExist = true;
    DirectoryMethods::DirectoryError error;
    EXPECT_FALSE(DirectoryMethods::findOrCreateDirectory(frame::SearchPathDirectory::Documents, frame::SystemDomainMask,
                                                         std::nullopt, &error, didExist));
    EXPECT_EQ(error.domain, "DirectoryLocationDomain");
    // The code is 0 even though the call failed, so a caller must recognise the failure by the
    // missing path and not by a non-zero code.
    EXPECT_EQ(error.code, 0);
    // The error carries what was asked for as raw numbers: 9 for Documents and 8 for the system
    // domain.
    EXPECT_EQ(error.searchPathDirectory, 9u);
    EXPECT_EQ(error.searchPathDomainMask, 8u);
    EXPECT_FALSE(error.localizedDescription.empty());
    EXPECT_TRUE(didExist) << "left alone when no path is found";

    // A folder that cannot be made (its parent is a file).
    std::ofstream(under("blocker")) << "x";
    // The new root is a plain file, so Library resolves to that file and "Private Documents"
    // cannot be created beneath it.
    frame::SearchPaths blocked = frame::SearchPaths::underRoot(under("blocker"));
    frame::SearchPaths::setCurrent(blocked);
    EXPECT_FALSE(DirectoryMethods::findOrCreateDirectory(frame::SearchPathDirectory::Library, frame::UserDomainMask,
                                                         "Private Documents", &error, didExist));
    // Here a path was found but creating it failed, so the error also carries the cause from the
    // file system. didExist, still true from the first call, is now set to false.
    EXPECT_FALSE(error.cause == std::error_code());
    EXPECT_FALSE(didExist);
}

TEST_F(ApplicationFolders, ZeroLengthFilesAreRemovedAndOthersKept) {
    std::ofstream(under("empty.m4a")).close();
    std::ofstream(under("one.m4a")) << "x";
    // A folder with the name of a recording, to check that the removal looks at the kind of entry
    // and not only at its name.
    fs::create_directories(under("folder.m4a"));
    {
        // With no data folder held the folder is not reached by its name: nothing is removed.
        testsupport::NoSharedDataFolder none;
        // The refusal is expected, so the log is silenced for this one call and switched on again
        // right after it.
        platform::Log::setQuiet(true);
        EXPECT_FALSE(frame::AppDelegate::removeZeroLengthFile("empty.m4a", root));
        platform::Log::setQuiet(false);
        EXPECT_TRUE(fs::exists(under("empty.m4a")));
    }
    // removed is the answer of removeZeroLengthFile, and remains is what doesFile says afterwards.
    // For a missing file both are false, so a false answer to the removal does not mean that the
    // file is still there.
    struct Case {
        const char* name;
        bool removed;
        bool remains;
    };
    // One byte is enough to keep a file, and a folder is kept as well; doesFile answers true for
    // it. The first case needs empty.m4a to have survived the refused removal above.
    for (const Case& c : {Case{"empty.m4a", true, false}, Case{"one.m4a", false, true},
                          Case{"missing.m4a", false, false}, Case{"folder.m4a", false, true}}) {
        EXPECT_EQ(frame::AppDelegate::removeZeroLengthFile(c.name, root), c.removed) << c.name;
        EXPECT_EQ(frame::AppDelegate::doesFile(c.name, root), c.remains) << c.name;
    }
}

// One listing maps each name to itself, the other maps it to the full path. Subfolders are listed
// like files, and a missing folder gives an empty map instead of an error.
TEST_F(ApplicationFolders, FolderListingsNameEveryEntry) {
    std::ofstream(under("a.his")) << "x";
    fs::create_directories(under("sub"));
    const auto names = DirectoryMethods::dictionaryOfContentsAtPath(root);
    EXPECT_EQ(names.at("a.his"), "a.his");
    EXPECT_EQ(names.at("sub"), "sub");
    EXPECT_EQ(DirectoryMethods::dictionaryOfFilesAndPathsAtPath(root).at("a.his"), under("a.his"));
    EXPECT_TRUE(DirectoryMethods::dictionaryOfContentsAtPath(under("missing")).empty());
}

TEST(SearchPaths, FollowTheXdgBaseDirectoriesUnlessARootIsNamed) {
    // Only path rules are checked, so the folders named here need not exist. Library is the root
    // itself, and the others lie directly below it.
    const auto under = frame::SearchPaths::underRoot("/data");
    EXPECT_EQ(under.searchPath(frame::SearchPathDirectory::Library, frame::UserDomainMask).at(0), "/data");
    EXPECT_EQ(under.searchPath(frame::SearchPathDirectory::Documents, frame::UserDomainMask).at(0), "/data/Documents");
    EXPECT_EQ(under.searchPath(frame::SearchPathDirectory::Caches, frame::UserDomainMask).at(0), "/data/cache");
    EXPECT_EQ(under.settingsFolder(), "/data/settings");
    // The root option wins over the environment.
    EXPECT_EQ(frame::SearchPaths::fromEnvironment(std::string("/other")).library, "/other");

    // Without a root: the XDG folders, and Documents where the owner names it.
    struct Saved {
        // An unset variable and an empty one are different states; the optional keeps them apart
        // so that each can be restored exactly.
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* n :
         {"TESSIVON_HOME", "TESSIVON_DOCUMENTS", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        // The value is copied into a string at once, because a later setenv may invalidate the
        // pointer that getenv returned.
        const char* v = std::getenv(n);
        saved.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
    }
    // Both are cleared so that values from the user's own environment cannot override the XDG
    // folders tested next.
    unsetenv("TESSIVON_HOME");
    unsetenv("TESSIVON_DOCUMENTS");
    setenv("XDG_DATA_HOME", "/x/data", 1);
    setenv("XDG_CONFIG_HOME", "/x/config", 1);
    setenv("XDG_CACHE_HOME", "/x/cache", 1);
    const auto xdg = frame::SearchPaths::fromEnvironment();
    // Set only after xdg has been read, so the two results differ by this single variable.
    setenv("TESSIVON_DOCUMENTS", "/owner/Recordings", 1);
    const auto named = frame::SearchPaths::fromEnvironment();
    // Runs before the checks below, which work on values already read, so the environment is
    // restored whatever they find.
    for (const auto& s : saved) {
        if (s.value)
            setenv(s.name, s.value->c_str(), 1);
        else
            unsetenv(s.name);
    }
    // The program adds its own subfolder to each XDG base, so /x/data gives /x/data/tessivon, and
    // Documents lies inside that one.
    EXPECT_EQ(xdg.library, "/x/data/tessivon");
    EXPECT_EQ(xdg.documents, "/x/data/tessivon/Documents");
    EXPECT_EQ(xdg.settingsFolder(), "/x/config/tessivon");
    EXPECT_EQ(xdg.caches, "/x/cache/tessivon");
    // A Documents folder named by the owner is taken as it stands, with no subfolder added.
    EXPECT_EQ(named.documents, "/owner/Recordings");
}
