// Every road of the platform layer that writes, copies, moves or removes a file goes through the
// one durable write, heard step by step at its seam: the order is write, sync, rename, sync the
// folder; and a failure of any one step is the road's failure, never a success with the step
// only logged (a folder sync that failed used to leave the write said done).

#include "platform/DurableFile.h"
#include "platform/FolderFiles.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "platform/cloud/FileCoordinator.h"

#include "support/DurableSteps.h"
#include "support/SettingsStoreReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace platform;
using testsupport::DurableSteps;
namespace fs = std::filesystem;

namespace {

using Match = std::function<bool(const std::string& path)>;

struct Expected {
    DurableStep step;
    Match path;
    const char* what;
};

// A temporary of the file `name` of `folder`.
Match temporaryOf(const std::string& folder, const std::string& name) {
    return [folder, name](const std::string& p) {
        const fs::path path(p);
        const std::string file = path.filename().string();
        return path.parent_path() == folder && file.rfind("." + name + ".", 0) == 0 && isTemporaryName(file);
    };
}

// Whether `steps` hold `expected` in its order (other steps may come between).
std::string missingInOrder(const std::vector<DurableSteps::Step>& steps, const std::vector<Expected>& expected) {
    std::size_t at = 0;
    for (const Expected& e : expected) {
        while (at < steps.size() && !(steps[at].step == e.step && e.path(steps[at].path)))
            ++at;
        if (at == steps.size())
            return std::string(durableStepName(e.step)) + " " + e.what + " (in its order)";
        ++at;
    }
    return {};
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

struct Road {
    const char* name;
    // Makes what the road needs in `root` (a folder of its own, its real path).
    std::function<void(const std::string& root)> prepare;
    // Runs the road: whether it said its file kept, with its words when not.
    std::function<bool(const std::string& root, std::string& why)> run;
    // The steps it must take, in this order.
    std::function<std::vector<Expected>(const std::string& root)> order;
    // What is on the disk after a failure: the file said not kept is not there whole (or, for a
    // move or removal, the original is still where it was).
    std::function<void(const std::string& root)> afterFailure;
};

std::vector<Expected> wholeWrite(const std::string& folder, const std::string& name) {
    return {{DurableStep::Create, temporaryOf(folder, name), "the temporary made"},
            {DurableStep::SyncFile, temporaryOf(folder, name), "the temporary synced"},
            {DurableStep::Rename, testsupport::pathIs(folder + "/" + name), "renamed into place"},
            {DurableStep::SyncFolder, testsupport::pathIs(folder), "its folder synced"}};
}

const std::string kContent = "the new content\n";

std::vector<Road> roads() {
    std::vector<Road> out;
    out.push_back(Road{
        "a picture written whole in a held folder",
        [](const std::string&) {},
        [](const std::string& root, std::string& why) {
            const auto folder = FolderHandle::openFollowingLinks(root);
            return folder && writeWholeFile(*folder, "picture.jpg", kContent, 0600, false, &why);
        },
        [](const std::string& root) { return wholeWrite(root, "picture.jpg"); },
        [](const std::string&) {},
    });
    out.push_back(Road{
        "a file copied whole into a held folder",
        [](const std::string& root) { writeFile(root + "/source", kContent); },
        [](const std::string& root, std::string& why) {
            const auto folder = FolderHandle::openFollowingLinks(root);
            const int source = ::open((root + "/source").c_str(), O_RDONLY | O_CLOEXEC);
            const bool ok = folder && source >= 0 && copyWholeFile(source, *folder, "copy.m4a", 0600, false, &why);
            if (source >= 0)
                ::close(source);
            return ok;
        },
        [](const std::string& root) { return wholeWrite(root, "copy.m4a"); },
        [](const std::string&) {},
    });
    out.push_back(Road{
        "a track written by its path",
        [](const std::string& root) { writeFile(root + "/track.gpx", "the old track\n"); },
        [](const std::string& root, std::string& why) { return writeFileAtomically(root + "/track.gpx", kContent, &why); },
        [](const std::string& root) { return wholeWrite(root, "track.gpx"); },
        [](const std::string&) {},
    });
    out.push_back(Road{
        "a cloud file written",
        [](const std::string&) {},
        [](const std::string& root, std::string& why) {
            std::error_code ec;
            const bool ok = cloud::FileCoordinator::writeAtomically(root + "/settings.plist",
                                                                    Data(kContent.begin(), kContent.end()), ec);
            why = ec.message();
            return ok;
        },
        [](const std::string& root) { return wholeWrite(root, "settings.plist"); },
        [](const std::string&) {},
    });
    out.push_back(Road{
        "a cloud file copied",
        [](const std::string& root) { writeFile(root + "/from.jpg", kContent); },
        [](const std::string& root, std::string& why) {
            std::error_code ec;
            const bool ok = cloud::FileCoordinator::copyItem(root + "/from.jpg", root + "/to.jpg", ec);
            why = ec.message();
            return ok;
        },
        [](const std::string& root) { return wholeWrite(root, "to.jpg"); },
        [](const std::string& root) { EXPECT_FALSE(fs::exists(root + "/to.jpg")) << "a copy not made durable is taken back"; },
    });
    out.push_back(Road{
        "a file set aside on the same disk",
        [](const std::string& root) {
            fs::create_directories(root + "/aside");
            writeFile(root + "/unmatched.jpg", kContent);
        },
        [](const std::string& root, std::string& why) {
            const auto from = FolderHandle::openFollowingLinks(root);
            const auto into = FolderHandle::openFollowingLinks(root + "/aside");
            return from && into && moveFile(*from, "unmatched.jpg", *into, "unmatched.jpg", &why);
        },
        [](const std::string& root) {
            return std::vector<Expected>{
                {DurableStep::Rename, testsupport::pathIs(root + "/aside/unmatched.jpg"), "moved"},
                {DurableStep::SyncFolder, testsupport::pathIs(root + "/aside"), "the new folder synced"},
                {DurableStep::SyncFolder, testsupport::pathIs(root), "the old folder synced"}};
        },
        [](const std::string&) {},
    });
    out.push_back(Road{
        "a cloud file removed",
        [](const std::string& root) { writeFile(root + "/gone.jpg", kContent); },
        [](const std::string& root, std::string& why) {
            const auto folder = FolderHandle::openFollowingLinks(root);
            return folder && removeEntry(*folder, "gone.jpg", &why);
        },
        [](const std::string& root) {
            return std::vector<Expected>{{DurableStep::Remove, testsupport::pathIs(root + "/gone.jpg"), "removed"},
                                         {DurableStep::SyncFolder, testsupport::pathIs(root), "its folder synced"}};
        },
        [](const std::string&) {},
    });
    out.push_back(Road{
        "the settings store's synchronize() while another program reads it",
        [](const std::string&) {},
        [](const std::string& root, std::string& why) {
            UserDefaults store(root + "/settings.sqlite");
            store.setString("first", "one");
            if (!store.synchronize()) {
                why = "the store could not be set up";
                return false;
            }
            const testsupport::SettingsStoreReader reader(root + "/settings.sqlite");
            EXPECT_TRUE(reader.reading());
            store.setString("kept", kContent);
            const bool kept = store.synchronize();
            why = "synchronize() returned false";
            return kept;
        },
        [](const std::string& root) {
            return std::vector<Expected>{
                {DurableStep::SyncFile, testsupport::pathIs(root + "/settings.sqlite-wal"), "its log synced"}};
        },
        [](const std::string&) {},
    });
    return out;
}

} // namespace

TEST(DurableWrite, EveryPlatformRoadKeepsTheOrderAndSaysEachStepsFailure) {
    for (const Road& road : roads()) {
        SCOPED_TRACE(road.name);
        // The order, with nothing failing.
        std::vector<Expected> order;
        {
            const std::string root = fs::canonical(testsupport::makeTempDir("durable")).string();
            road.prepare(root);
            const DurableSteps steps;
            std::string why;
            ASSERT_TRUE(road.run(root, why)) << why;
            order = road.order(root);
            EXPECT_EQ(missingInOrder(steps.steps(), order), "") << steps.text();
        }
        // Each step failing in turn: the road says it failed.
        for (std::size_t i = 0; i < order.size(); ++i) {
            const std::string root = fs::canonical(testsupport::makeTempDir("durable")).string();
            road.prepare(root);
            const auto expected = road.order(root);
            SCOPED_TRACE(std::string("failing: ") + durableStepName(expected[i].step) + " " + expected[i].what);
            DurableSteps steps;
            steps.fail({expected[i].step, expected[i].path, {}, 1, {}});
            std::string why;
            const bool said = road.run(root, why);
            ASSERT_EQ(steps.failed().size(), 1u) << "the step was not taken:\n" << steps.text();
            EXPECT_FALSE(said) << "a failed step was said kept:\n" << steps.text();
            EXPECT_FALSE(why.empty());
            road.afterFailure(root);
        }
    }
}

TEST(DurableWrite, OneRuleForTemporaryNamesKnowsWhatEveryWriterLeft) {
    struct Row {
        const char* name;
        bool temporary;
    };
    const Row rows[] = {
        {".picture.jpg.1234-0.part", true},         // the whole-file writers'
        {".a.b.m4a.99-12.part", true},              // a name with dots of its own
        {".settings.plist.tsv-tmp-4321-7", true},   // the cloud folder's writers' of before
        {".picture.jpg.1234-.part", false},         // no count
        {".picture.jpg.x-1.part", false},           // no process
        {"picture.jpg.1234-0.part", false},         // not hidden
        {"..1234-0.part", false},                   // no name
        {".settings.plist.tsv-tmp-", false},        // no process, no count
        {".DS_Store", false},
        {"Recording 2026-01-01 10-00 (12-00).m4a", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(isTemporaryName(row.name), row.temporary) << row.name;
        EXPECT_EQ(cloud::FileCoordinator::isTemporaryName(row.name), row.temporary) << row.name;
    }
    EXPECT_TRUE(isTemporaryName(temporaryNameFor("Recording (1-00).m4a")));
}

// A folder on no disk (a device's folder) answers its sync with EINVAL: nothing a power cut could
// take, so the sync is a success; a real failure is not.
TEST(DurableWrite, AFolderOnNoDiskIsSyncedAndAFailureIsNot) {
    EXPECT_TRUE(syncFolderAt("/dev"));
    EXPECT_TRUE(syncFolderAt("/proc/self"));
    const std::string root = testsupport::makeTempDir("durable");
    EXPECT_TRUE(syncFolderAt(root));
    DurableSteps steps;
    steps.fail({DurableStep::SyncFolder, [](const std::string&) { return true; }, {}, 1, {}});
    EXPECT_FALSE(syncFolderAt(root));
    EXPECT_EQ(errno, EIO);
}
