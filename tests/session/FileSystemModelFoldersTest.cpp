// The inventory when a folder it scans cannot be trusted: a folder of its own that is a link, or
// exchanged for one during the scan, and a recordings folder that is not there or cannot be
// read: nothing behind a link is touched, nothing is removed, and the words say which folder.

#include "session/AdxFileSystemModel.h"

#include "SessionTestSupport.h"
#include "platform/media/MediaReader.h"
#include "platform/media/MediaWriter.h"
#include "session/SessionFilePlan.h"
#include "support/WithoutReadOverride.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace session;
using session_test::exists;
using session_test::FolderHub;
using session_test::touch;

namespace {

const std::string kA = "20240101-120000.000 (0-05)";
const std::string kB = "20240102-120000.000 (1-10)";

// Whether this thread can read the folder's entries.
bool canList(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir)
        ::closedir(dir);
    return dir != nullptr;
}

} // namespace

TEST(InventoryThroughALinkedFolder, NothingBehindTheLinkIsTouched) {
    struct Case {
        const char* name;
        const char* folder; // of the hub: "recordings" or "summaries"
        bool swapped;       // exchanged during the scan, not before it
    };
    const Case cases[] = {
        {"the recordings folder a link", "recordings", false},
        {"the summaries folder a link", "summaries", false},
        {"the recordings folder exchanged for a link during the scan", "recordings", true},
        {"the summaries folder exchanged for a link during the scan", "summaries", true},
    };
    // The owner's files, which look like what the scan tidies away.
    const std::vector<std::string> owners = {"notes.txt", "holiday.jpg", "Old - dCopy.m4a", "Stray.his",
                                             "Stray.sob", "Stray[000].arl", kA + "[000].arl"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FolderHub hub;
        const std::string outside = testsupport::makeTempDir("owners-folder");
        for (const std::string& f : owners)
            touch(outside, f, "the owner's " + f);
        touch(hub.dir("summaries"), kA + ".his");
        touch(hub.dir("recordings"), kA + ".m4a");
        // In the folder the scan opens, strays of the same names as the owner's behind the link,
        // which the scan tidies away: a removal by name, not through the folder opened, would
        // take the owner's.
        const std::string inRecordings[] = {"notes.txt", "holiday.jpg", "Old - dCopy.m4a"};
        const std::string inSummaries[] = {"Stray.his", "Stray.sob", "Stray[000].arl"};
        const bool ofRecordings = std::string(c.folder) == "recordings";
        for (const std::string& f : ofRecordings ? std::span<const std::string>(inRecordings)
                                                 : std::span<const std::string>(inSummaries))
            touch(hub.dir(c.folder), f, "a stray " + f);
        const std::string linked = hub.dir(c.folder);
        const auto exchange = [&] {
            std::filesystem::rename(linked, linked + ".moved");
            std::filesystem::create_symlink(outside, linked);
        };
        int hooked = 0;
        if (c.swapped) {
            AdxFileSystemModel::setScanHook([&](const std::string& folder) {
                if (folder == hub.dir("recordings") && hooked++ == 0)
                    exchange();
            });
        } else {
            exchange();
        }

        AdxFileSystemModel model;
        model.analyzeStorageForRecordings();
        AdxFileSystemModel::setScanHook(nullptr);

        if (c.swapped) {
            EXPECT_EQ(hooked, 1) << "the folder was exchanged between the opening and the tidying";
            // The folder opened was tidied, through what was opened: its strays set aside.
            for (const std::string& f : ofRecordings ? std::span<const std::string>(inRecordings)
                                                     : std::span<const std::string>(inSummaries)) {
                if (f == "notes.txt") { // not of a kind the program makes: left where it is
                    EXPECT_TRUE(exists(linked + ".moved", f));
                    continue;
                }
                EXPECT_FALSE(exists(linked + ".moved", f)) << f << " was not tidied in the folder opened";
                const std::string setAside = AdxFileSystemModel::setAsideFolderOf(hub.dir("summaries"));
                EXPECT_TRUE(exists(setAside + "/" + c.folder, f)) << f << " was not set aside";
            }
            EXPECT_TRUE(exists(hub.dir("summaries") + (ofRecordings ? "" : ".moved"), kA + ".his"));
        } else {
            // A link is not looked through: the session's history stays, and the link is said.
            EXPECT_TRUE(exists(hub.dir(ofRecordings ? "summaries" : "summaries.moved"), kA + ".his"))
                << "the history of a session whose folder could not be looked at was removed";
            ASSERT_FALSE(model.foldersNotLookedAt().empty());
            EXPECT_EQ(model.foldersNotLookedAt().front().folder, linked);
        }
        for (const std::string& f : owners) {
            EXPECT_TRUE(exists(outside, f)) << f << " behind the link was removed";
            std::ifstream in(std::filesystem::path(outside) / f);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the owner's " + f) << f;
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}),
                  static_cast<std::ptrdiff_t>(owners.size()))
            << "nothing was made or renamed behind the link";
    }
}

// A recordings folder (or the summaries folder, or Documents where a session's recording lies)
// that the scan cannot look at: moved away, a mount point whose disk is not mounted (an empty
// folder while the summaries name sessions), mode 000, a link. It was taken as empty, and the
// history, status and analysis results of every session were removed. Nothing is removed now,
// and the scan keeps which folder it could not look at and why, for the owner's words.
TEST(RecordingsFolderNotThere, TheScanRemovesNothingAndSaysWhichFolder) {
    struct Case {
        const char* name;
        const char* folder; // of the hub, not looked at
        const char* why;    // in the words
        std::function<void(FolderHub&, const std::string& outside)> make;
        bool unreadable = false; // made mode 000: the scan runs without root's read override
    };
    const auto moveAway = [](FolderHub& hub, const std::string& outside) {
        std::filesystem::rename(hub.dir("recordings"), outside + "/moved recordings");
    };
    const auto emptyMountPoint = [](FolderHub& hub, const std::string& outside) {
        std::filesystem::rename(hub.dir("recordings"), outside + "/the disk");
        std::filesystem::create_directory(hub.dir("recordings"));
    };
    const auto link = [](FolderHub& hub, const std::string& outside) {
        std::filesystem::rename(hub.dir("recordings"), hub.dir("recordings.moved"));
        std::filesystem::create_directory_symlink(outside, hub.dir("recordings"));
    };
    const auto modeNone = [](const char* folder) {
        return [folder](FolderHub& hub, const std::string&) {
            std::filesystem::permissions(hub.dir(folder), std::filesystem::perms::none);
        };
    };
    const Case cases[] = {
        {"moved away", "recordings", "it is not there", moveAway},
        {"an empty mount point while the summaries name sessions", "recordings",
         "it holds no mark yet, and none of the 2 sessions the summaries folder", emptyMountPoint},
        {"mode 000", "recordings", "Permission denied", modeNone("recordings"), true},
        {"a link", "recordings", "it is a link", link},
        {"the summaries folder mode 000", "summaries", "Permission denied", modeNone("summaries"),
         true},
        {"Documents, where a session's recording lies, mode 000", "Documents", "Permission denied",
         modeNone("Documents"), true},
    };
    const std::string kDocs = "20240103-120000.000 (0-07)";
    const std::vector<std::string> summaryFiles = {kA + ".his", kA + ".sob", kA + "[000].arl",  kB + ".his",
                                                   kB + ".sob", kB + "[000].arl", kDocs + ".his"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FolderHub hub;
        const std::string outside = testsupport::makeTempDir("owners-disk");
        for (const std::string& base : {kA, kB}) {
            touch(hub.dir("recordings"), base + ".m4a");
            touch(hub.dir("recordings"), base + ".jpg");
        }
        touch(hub.dir("Documents"), kDocs + ".m4a"); // recorded while file sharing was on
        for (const std::string& f : summaryFiles)
            touch(hub.dir("summaries"), f, "summary " + f);
        // Behind a link: the owner's files, named like what the scan would tidy away.
        for (const std::string& f : {std::string("notes.txt"), kA + ".jpg", std::string("Stray.his")})
            touch(outside, f, "the owner's " + f);
        c.make(hub, outside);

        AdxFileSystemModel model;
        {
            std::optional<testsupport::WithoutReadOverride> asTheOwner;
            if (c.unreadable) {
                asTheOwner.emplace();
                ASSERT_FALSE(canList(hub.dir(c.folder))) << "the folder can still be read";
            }
            model.analyzeStorageForRecordings();
        }
        if (c.unreadable)
            std::filesystem::permissions(hub.dir(c.folder), std::filesystem::perms::owner_all);

        for (const std::string& f : summaryFiles)
            EXPECT_TRUE(exists(hub.dir("summaries"), f)) << f << " was removed";
        EXPECT_TRUE(exists(outside, "notes.txt") && exists(outside, kA + ".jpg") && exists(outside, "Stray.his"));
        const auto notLookedAt = model.foldersNotLookedAt();
        ASSERT_FALSE(notLookedAt.empty()) << "nothing said";
        EXPECT_EQ(notLookedAt.front().folder, hub.dir(c.folder));
        EXPECT_NE(notLookedAt.front().why.find(c.why), std::string::npos) << notLookedAt.front().why;
        const std::string words = AdxFileSystemModel::notLookedAtText(notLookedAt.front());
        EXPECT_NE(words.find(hub.dir(c.folder)), std::string::npos) << words;
        // A folder that can be listed is known by its mark, and said in a few words of its own.
        EXPECT_NE(words.find(std::string(c.why).find("mark") != std::string::npos ? "Nothing is removed"
                                                                                   : "Nothing of your sessions is removed"),
                  std::string::npos)
            << words;
    }
}

// The ordinary cases the rule above keeps as they were: the owner removed one recording by hand
// while another remains (its summary files go), and a new data folder (nothing to say).
