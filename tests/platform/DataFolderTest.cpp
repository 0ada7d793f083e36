// The data folder held open: one lexical rule for "inside", folders inside reached without
// following a link at any step (by the kernel's resolution and by the walk alike), and a handle
// that keeps acting on the folder it opened when the name is exchanged for a link.

#include "platform/DataFolder.h"
#include "support/TestSupport.h"
#include "support/WithoutReadOverride.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using platform::DataFolder;
using platform::FolderHandle;

namespace {

// Reads the whole file. One that cannot be opened gives an empty string, so comparing with a text
// that is not empty also shows that the file is there.
std::string contents(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the file or empties an existing one. The temporary stream closes at the end of the
// statement, so the text can be read back as soon as this returns. An empty text leaves an empty
// file.
void write(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

TEST(DataFolder, TheOneRuleOfInsideIsLexicalAndNeverClimbsOut) {
    struct Case {
        const char* folder;
        const char* path;
        // The name relative to the folder, "." for the folder itself, and no value for a path that
        // is not inside.
        std::optional<std::string> name;
    };
    // Only the spelling counts; none of these folders has to exist. A path is judged after its
    // dots are resolved, so "/data/../data/b" leaves and returns and is still "b". "/database"
    // starts with the same letters but has no separator after them, so it is outside. An empty
    // folder or path is never inside.
    const Case cases[] = {
        {"/data", "/data", "."},
        {"/data/", "/data", "."},
        {"/data", "/data/", "."},
        {"/data", "/data/summaries", "summaries"},
        {"/data", "/data/summaries/.plans/", "summaries/.plans"},
        {"/data", "/data/./a//b", "a/b"},
        {"/data", "/data/a/../b", "b"},
        {"/data", "/data/../data/b", "b"},
        {"/data", "/data/..", std::nullopt},
        {"/data", "/data/../outside", std::nullopt},
        {"/data", "/database", std::nullopt},
        {"/data", "/dat", std::nullopt},
        {"/data", "/", std::nullopt},
        {"/data/a", "/data", std::nullopt},
        {"/", "/anything/at/all", "anything/at/all"},
        {"", "/data", std::nullopt},
        {"/data", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " | " + c.path);
        EXPECT_EQ(DataFolder::relativeName(c.folder, c.path), c.name);
    }
    // Relative paths are spelt against the working folder, as the kernel would.
    const std::string here = fs::current_path().string();
    // "x/y" is completed with the working folder first, and as that is the folder asked about, the
    // same name comes back.
    EXPECT_EQ(DataFolder::relativeName(here, "x/y"), std::optional<std::string>("x/y"));
    // Dots are resolved in the text and the trailing slash goes, except for the root, which is
    // nothing but a slash. An empty path stays empty and does not become the working folder.
    EXPECT_EQ(DataFolder::normalPath("/a/b/../c/"), "/a/c");
    EXPECT_EQ(DataFolder::normalPath("/"), "/");
    EXPECT_EQ(DataFolder::normalPath(""), "");
}

// Runs its tests once for each way of opening a folder: the parameter is true for the kernel's
// resolution and false for the walk, and both must give the same answers.
class DataFolderOpening : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { FolderHandle::useKernelResolution(GetParam()); }
    // The switch is shared by all handles of the process, so it returns to the kernel's resolution
    // whatever the parameter was. Otherwise later tests would go on with the walk.
    void TearDown() override { FolderHandle::useKernelResolution(true); }
};

TEST_P(DataFolderOpening, AFolderInsideIsReachedOnlyWithoutALinkAtAnyStep) {
    const fs::path root = testsupport::makeTempDir("data-folder-open");
    const fs::path data = root / "data", outside = root / "outside";
    fs::create_directories(data / "summaries" / ".plans");
    fs::create_directories(outside / "plans");
    write(outside / "plans" / "mark", "outside");
    write(data / "file", "a file");
    // Three kinds of link: one straight to the outside, one deeper down, and a relative one that
    // stays inside the data folder. The last is refused as well, because the rule is about meeting
    // a link, not about where it leads.
    fs::create_directory_symlink(outside, data / "linked");
    fs::create_directory_symlink(outside / "plans", data / "summaries" / "plansLink");
    fs::create_directory_symlink("summaries", data / "relativeLink");

    auto folder = DataFolder::open(data.string());
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->path(), data.string());
    struct Case {
        const char* relative;
        int error; // 0: opened
    };
    // openFolder is stricter than relativeName: a ".." is EINVAL even where the result would lie
    // inside, as in "summaries/../summaries", and so is an absolute path. Single dots and doubled
    // or trailing slashes do no harm, and an empty name means the folder itself.
    const Case cases[] = {
        {"", 0},
        {".", 0},
        {"summaries", 0},
        {"summaries/.plans", 0},
        {"./summaries//.plans/", 0},
        {"linked", ELOOP},
        {"linked/plans", ELOOP},
        {"summaries/plansLink", ELOOP},
        {"relativeLink/.plans", ELOOP},
        {"summaries/../summaries", EINVAL},
        {"..", EINVAL},
        {"/etc", EINVAL},
        {"missing", ENOENT},
        {"file", ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        // Set anew for each case: an opening that succeeds must leave it at 0, and a value from
        // the case before would hide or fake an error.
        int error = 0;
        const auto handle = folder->openFolder(c.relative, &error);
        EXPECT_EQ(handle.has_value(), c.error == 0);
        if (c.error == ELOOP) {
            // The walk meets the link as O_NOFOLLOW|O_DIRECTORY does: either way it is refused.
            EXPECT_TRUE(error == ELOOP || error == ENOTDIR || error == EXDEV) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
    int error = 0;
    // This folder exists and no link is on the way; it is refused only because its full path is
    // not inside the data folder, which is reported as EXDEV.
    EXPECT_FALSE(folder->openFolderAt((outside / "plans").string(), &error));
    EXPECT_EQ(error, EXDEV);
    const auto plans = folder->openFolderAt((data / "summaries" / ".plans").string());
    ASSERT_TRUE(plans);
    EXPECT_EQ(plans->path(), (data / "summaries" / ".plans").string());
    EXPECT_EQ(contents(outside / "plans" / "mark"), "outside");
}

// The last argument names the two runs, so a failure shows which way of opening it came from.
INSTANTIATE_TEST_SUITE_P(KernelAndWalk, DataFolderOpening, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Kernel" : "Walk"; });

TEST(DataFolder, AHandleActsOnTheFolderItOpenedAfterItsNameIsExchangedForALink) {
    const fs::path root = testsupport::makeTempDir("data-folder-swap");
    const fs::path data = root / "data", outside = root / "outside";
    fs::create_directories(data / "recordings");
    fs::create_directories(outside);
    // Both folders hold a file of the same name. An act that reached the wrong folder would find
    // one there and change "theirs".
    write(data / "recordings" / "a.m4a", "ours");
    write(outside / "a.m4a", "theirs");
    auto folder = DataFolder::open(data.string());
    ASSERT_TRUE(folder);
    auto recordings = folder->openFolder("recordings");
    ASSERT_TRUE(recordings);

    // The real folder and a link to the outside trade places.
    fs::create_directory_symlink(outside, data / "swap");
    // Swaps the two names in one step, so there is no moment without an entry called "recordings".
    // Afterwards "recordings" is the link and "swap" is the real folder, which the handle opened
    // before.
    ASSERT_EQ(::renameat2(AT_FDCWD, (data / "recordings").c_str(), AT_FDCWD, (data / "swap").c_str(), RENAME_EXCHANGE),
              0)
        << std::strerror(errno);
    ASSERT_TRUE(fs::is_symlink(data / "recordings"));

    // The handle acts on the open folder, not on its name: a.m4a in the real folder becomes b.m4a
    // and is then removed, although "recordings" now leads outside.
    EXPECT_TRUE(recordings->renameNoReplace("a.m4a", "b.m4a"));
    EXPECT_TRUE(recordings->unlink("b.m4a"));
    EXPECT_EQ(contents(outside / "a.m4a"), "theirs");
    // The real folder is now found under "swap", so this is where the file must be missing.
    EXPECT_FALSE(fs::exists(data / "swap" / "a.m4a"));
    // Opened again now, the name leads through a link: refused.
    EXPECT_FALSE(folder->openFolder("recordings"));
}

TEST(DataFolder, AHandleNeverFollowsOrReplacesAndNamesOnlyItsOwnEntries) {
    const fs::path root = testsupport::makeTempDir("data-folder-acts");
    const fs::path data = root / "data", outside = root / "outside.txt";
    fs::create_directories(data / "sub");
    write(outside, "outside");
    write(data / "a", "a");
    write(data / "b", "b");
    fs::create_symlink(outside, data / "link");
    auto handle = FolderHandle::openFollowingLinks(data.string());
    ASSERT_TRUE(handle);

    // The target exists, so the rename fails and b keeps its content. errno is read straight after
    // the call, before another call can change it.
    EXPECT_FALSE(handle->renameNoReplace("a", "b"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(contents(data / "b"), "b");
    // Asked for reading and writing, so following the link would have put the outside file within
    // reach of a write.
    EXPECT_EQ(handle->openFile("link", O_RDWR), -1);
    EXPECT_EQ(errno, ELOOP);
    // Describes the link itself, not the file it points to.
    ASSERT_TRUE(handle->status("link"));
    EXPECT_TRUE(S_ISLNK(handle->status("link")->st_mode));
    // Removes the link only. The outside file keeps its content, and a folder such as "sub" is not
    // removed this way.
    EXPECT_TRUE(handle->unlink("link"));
    EXPECT_EQ(contents(outside), "outside");
    EXPECT_FALSE(handle->unlink("sub"));
    // A name has to be a single entry of this folder: empty names, the two dot names and anything
    // with a slash are refused by all four operations. As each rename fails, "a" is still there
    // for the steps below.
    for (const char* name : {"", ".", "..", "sub/x", "../outside.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(handle->status(name));
        EXPECT_EQ(handle->openFile(name, O_RDONLY), -1);
        EXPECT_FALSE(handle->unlink(name));
        EXPECT_FALSE(handle->renameNoReplace("a", name));
    }
    EXPECT_TRUE(fs::exists(outside));

    // Kept from before the move, to recognise the file afterwards under its new name.
    const auto a = handle->status("a");
    ASSERT_TRUE(a);
    EXPECT_TRUE(handle->sameFile("a", *a));
    // Unlike renameNoReplace, this takes the place of an existing b. The file itself moves, so b
    // now matches the status taken from a, while a names nothing and matches nothing.
    EXPECT_TRUE(handle->replace("a", "b"));
    EXPECT_TRUE(handle->sameFile("b", *a));
    EXPECT_FALSE(handle->sameFile("a", *a));
    auto names = handle->list();
    ASSERT_TRUE(names);
    // A folder lists its entries in no fixed order. The list leaves out "." and "..", the link was
    // removed, and a has become b.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"b", "sub"}));
    EXPECT_TRUE(handle->makeFolder("made"));
    EXPECT_TRUE(handle->openFolder("made"));
    EXPECT_TRUE(handle->sync());
}

// A folder of mode 0444: its names can be read, its entries cannot be looked at. Its handle
// reads the names, as a listing of the folder by its path does, so that what is refused is
// looking at an entry, never the listing itself; and it lists again from the first entry.
TEST(DataFolder, AHandleListsTheNamesOfAFolderWhoseEntriesCannotBeLookedAt) {
    const fs::path data = testsupport::makeTempDir("data-folder-names-only");
    fs::create_directories(data / "recordings");
    for (const char* name : {"a.m4a", "b.m4a", "notes.txt"})
        write(data / "recordings" / name, name);
    const auto folder = DataFolder::open(data.string());
    ASSERT_TRUE(folder);
    // Read permission without search permission: names can be listed but not looked up. It is set
    // only after the files are written, since creating them needs the search permission.
    fs::permissions(data / "recordings", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The results are gathered here and judged after the folder's mode is put back.
    std::optional<FolderHandle> recordings;
    std::optional<std::vector<std::string>> first, second;
    std::optional<struct stat> entry;
    int entryError = 0;
    {
        testsupport::WithoutReadOverride asTheOwner;
        struct stat st {};
        // Permission bits do not hold back a privileged process. If the entry could be looked at
        // here, the rest would prove nothing, so the test stops.
        ASSERT_NE(::stat((data / "recordings" / "a.m4a").c_str(), &st), 0) << "its entries can be looked at";
        recordings = folder->openFolder("recordings");
        if (recordings) {
            first = recordings->list();
            // The first listing leaves the handle's place at the end of the folder; without going
            // back to the start, this one would come out empty.
            second = recordings->list();
            entry = recordings->status("a.m4a");
            // Saved at once, as the calls that follow may change errno.
            entryError = errno;
        }
    }
    // Comes before the assertions below, which would end the test on a failure and leave a folder
    // whose entries cannot be reached for removal.
    fs::permissions(data / "recordings", fs::perms::owner_all);
    ASSERT_TRUE(recordings) << "a folder that can be read is opened";
    ASSERT_TRUE(first) << "its names are not read";
    ASSERT_TRUE(second) << "its names are not read a second time";
    const std::set<std::string> all{"a.m4a", "b.m4a", "notes.txt"};
    EXPECT_EQ(std::set<std::string>(first->begin(), first->end()), all);
    EXPECT_EQ(std::set<std::string>(second->begin(), second->end()), all) << "not listed from its first entry";
    // The set above hides a name listed twice; the count of the list does not.
    EXPECT_EQ(second->size(), all.size());
    EXPECT_FALSE(entry);
    EXPECT_EQ(entryError, EACCES) << std::strerror(entryError);
}

// Listings of one handle read through one place among the entries: listings of it on several
// threads at once each see every name once.
TEST(DataFolder, ListingsOfOneHandleOnSeveralThreadsEachSeeEveryName) {
    const fs::path data = testsupport::makeTempDir("data-folder-listings");
    // Enough names that one listing takes several reads of the folder.
    std::set<std::string> all;
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "20240101-000000.000 (" + std::to_string(i) + ").his";
        write(data / name, "");
        all.insert(name);
    }
    const auto handle = FolderHandle::openFollowingLinks(data.string());
    ASSERT_TRUE(handle);
    constexpr int kThreads = 4, kRounds = 20;
    // One counter for each thread, so no lock is needed: a thread writes only its own element, and
    // the test reads them after the joins.
    std::vector<int> whole(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const auto names = handle->list();
                // Both checks are needed. A listing that misses one name and has another twice
                // still counts 3000, but its set holds 2999.
                if (names && names->size() == all.size() && std::set<std::string>(names->begin(), names->end()) == all)
                    ++whole[static_cast<std::size_t>(t)];
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(whole[static_cast<std::size_t>(t)], kRounds) << "thread " << t;
}

} // namespace

TEST(DataFolder, MakingFoldersInsideMakesWhatIsMissingAndSaysWhichEntryOnTheWayIsALink) {
    const fs::path data = testsupport::makeTempDir("make-folders");
    const fs::path outside = testsupport::makeTempDir("make-folders-outside");
    const auto folder = DataFolder::open(data.string());
    ASSERT_TRUE(folder);

    // Both folders are missing, and one call makes them in turn. The handle that comes back is for
    // the innermost.
    auto made = folder->makeFolders("Private Documents/Session Recordings");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->path(), (data / "Private Documents" / "Session Recordings").string());
    EXPECT_TRUE(fs::is_directory(data / "Private Documents" / "Session Recordings"));
    // The mask leaves the read, write and search bits, which must be set for the owner and for
    // nobody else.
    EXPECT_EQ(fs::status(data / "Private Documents").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(folder->makeFolders("Private Documents/Session Recordings")) << "one already there is used";

    fs::create_directory_symlink(outside, data / "Private Documents" / "Session Summaries");
    write(data / "Logs", "a file where a folder should be");
    struct Case {
        const char* relative;
        int error;
        // The path from the data folder up to and including the entry that stopped the way, not
        // the whole name asked for.
        const char* blockedAt;
    };
    // In the first case the link is in the middle and ".plans" is never reached; in the second the
    // last entry itself is a file.
    for (const Case& c : {Case{"Private Documents/Session Summaries/.plans", ELOOP,
                               "Private Documents/Session Summaries"},
                          Case{"Logs", ENOTDIR, "Logs"}}) {
        SCOPED_TRACE(c.relative);
        int error = 0;
        std::string blockedAt;
        EXPECT_FALSE(folder->makeFolders(c.relative, &error, &blockedAt));
        // A link has to be reported as exactly ELOOP here, where the test of openFolder also
        // accepts ENOTDIR and EXDEV.
        EXPECT_EQ(error, c.error) << std::strerror(error);
        EXPECT_EQ(blockedAt, c.blockedAt);
    }
    EXPECT_TRUE(fs::is_empty(outside)) << "nothing is made behind the link";
}
