// A whole headless session heard at the durable write's seam: the recording synced with its
// folder while it is written and when it ends, renamed and its folder synced, the analysis files
// renamed and their folder synced, before the session is said kept; and a session whose folder
// could not be made durable is never said kept. A file system that logs per file keeps a rename
// only once its folder is synced, so a test on one that carries every rename along with the next
// file's sync (as the loop disk's does) could not see a missing folder sync: the order can.

#include "LaunchSupport.h"
#include "app/Launcher.h"
#include "app/SessionMainJob.h"

#include "support/DurableSteps.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::DurableStep;
using testsupport::DurableSteps;

namespace {

using launch_test::field;
using launch_test::kSpeed;
using launch_test::launch;
using launch_test::Launched;

Launched monitorSample(const std::string& data) {
    return launch(std::make_unique<app::SessionMainJob>(),
                  {"--headless", "--monitor", "--data-dir", data, "--audio-input",
                   "file:" + app::Launcher::packagedSamplePath(), "--speed", kSpeed});
}

struct Folders {
    std::string recordings, summaries;
    explicit Folders(const std::string& data)
        : recordings(data + "/Private Documents/Session Recordings"),
          summaries(data + "/Private Documents/Session Summaries") {}
};

bool inFolder(const std::string& path, const std::string& folder) {
    return fs::path(path).parent_path() == folder;
}

bool isRecording(const std::string& path) {
    return path.ends_with(".m4a") && !platform::isTemporaryName(fs::path(path).filename().string());
}

// The index of the first step at or after `from` that `is` matches; steps.size() when none.
template <typename Is> std::size_t next(const std::vector<DurableSteps::Step>& steps, std::size_t from, const Is& is) {
    while (from < steps.size() && !is(steps[from]))
        ++from;
    return from;
}

} // namespace

TEST(DurableWriteSession, TheRecordingAndItsFilesAreSyncedWithTheirFoldersBeforeTheSessionIsSaidKept) {
    const std::string data = fs::canonical(testsupport::makeTempDir("data")).string();
    const Folders folders(data);
    const DurableSteps heard;
    const Launched run = monitorSample(data);
    ASSERT_EQ(run.status, 0) << run.out << run.err.substr(run.err.size() > 3000 ? run.err.size() - 3000 : 0);
    const std::string kept = field(run.out, "recording");
    ASSERT_TRUE(fs::exists(kept)) << run.out;
    const auto steps = heard.steps();
    const std::string text = heard.text();

    const auto syncOfTheFirstName = [&](const DurableSteps::Step& s) {
        return s.step == DurableStep::SyncFile && inFolder(s.path, folders.recordings) && isRecording(s.path) &&
               s.path != kept;
    };
    const auto recordingsSynced = [&](const DurableSteps::Step& s) {
        return s.step == DurableStep::SyncFolder && s.path == folders.recordings;
    };
    const auto renamedToItsName = [&](const DurableSteps::Step& s) {
        return s.step == DurableStep::Rename && s.path == kept;
    };

    // While it is written: the recording's first sync is followed by its folder's, before the
    // recording is synced again (its name must reach the disk with its first sound).
    const std::size_t first = next(steps, 0, syncOfTheFirstName);
    ASSERT_LT(first, steps.size()) << "the recording was never synced under its first name:\n" << text;
    const std::size_t entry = next(steps, first + 1, recordingsSynced);
    const std::size_t second = next(steps, first + 1, syncOfTheFirstName);
    EXPECT_LT(entry, second) << "the recording's folder is not synced after its first sync:\n" << text;

    // At its end: its last sync, then its folder's, then the rename to its kept name.
    const std::size_t rename = next(steps, 0, renamedToItsName);
    ASSERT_LT(rename, steps.size()) << "the recording was not renamed to " << kept << ":\n" << text;
    std::size_t last = steps.size();
    for (std::size_t i = 0; i < rename; ++i)
        if (syncOfTheFirstName(steps[i]))
            last = i;
    ASSERT_LT(last, rename) << text;
    EXPECT_LT(next(steps, last + 1, recordingsSynced), rename)
        << "the finished recording's folder is not synced before its rename:\n" << text;

    // Its new name synced with its folder before anything else is done in that folder.
    const std::size_t afterRename = next(steps, rename + 1, [&](const DurableSteps::Step& s) {
        return s.path == folders.recordings || inFolder(s.path, folders.recordings);
    });
    ASSERT_LT(afterRename, steps.size()) << "the recordings folder is not synced after the rename:\n" << text;
    EXPECT_TRUE(recordingsSynced(steps[afterRename]))
        << "the rename is followed by " << platform::durableStepName(steps[afterRename].step) << " "
        << steps[afterRename].path << ":\n" << text;

    // The analysis files renamed to the kept name, then their folder synced.
    std::size_t lastAnalysisRename = steps.size();
    const std::string keptBase = fs::path(kept).stem().string();
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (steps[i].step == DurableStep::Rename && inFolder(steps[i].path, folders.summaries) &&
            steps[i].path.ends_with("].arl") && fs::path(steps[i].path).filename().string().rfind(keptBase, 0) == 0)
            lastAnalysisRename = i;
    ASSERT_LT(lastAnalysisRename, steps.size()) << "no analysis file was renamed:\n" << text;
    EXPECT_LT(next(steps, lastAnalysisRename + 1,
                   [&](const DurableSteps::Step& s) {
                       return s.step == DurableStep::SyncFolder && s.path == folders.summaries;
                   }),
              steps.size())
        << "the summaries folder is not synced after the analysis files' renames:\n" << text;
}

TEST(DurableWriteSession, AFolderThatCannotBeMadeDurableIsSaidAndTheSessionIsNotSaidKept) {
    struct Row {
        const char* name;
        // Which folder sync fails: the recordings' or the summaries'.
        bool recordings;
        // Only before the recording's rename (the writer's own), or after it.
        bool beforeRename;
        const char* words; // what the end says instead of "kept"
    };
    const Row rows[] = {
        {"the recording writer's folder sync", true, true, "could not be made durable"},
        {"the recordings folder's sync after the session's rename", true, false, "could not be made durable"},
        {"the summaries folder's sync after the analysis renames", false, false, "could not be made durable"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string data = fs::canonical(testsupport::makeTempDir("data")).string();
        const Folders folders(data);
        const std::string folder = row.recordings ? folders.recordings : folders.summaries;
        const auto renamedInRecordings = [&](const DurableSteps::Step& s) {
            return s.step == DurableStep::Rename && inFolder(s.path, folders.recordings) && isRecording(s.path);
        };
        // Renamed to the kept name, which holds the session's length (" (0-01)"); the files
        // written during the session under the first name are renamed into place too.
        const auto analysisRenamed = [&](const DurableSteps::Step& s) {
            return s.step == DurableStep::Rename && inFolder(s.path, folders.summaries) &&
                   s.path.ends_with("].arl") && fs::path(s.path).filename().string().find(" (") != std::string::npos;
        };
        DurableSteps heard;
        DurableSteps::Failure failure{DurableStep::SyncFolder, testsupport::pathIs(folder), {}, 1, {}};
        if (row.beforeRename) {
            // Every sync of the folder while the recording is written and finished.
            failure.times = -1;
            failure.until = renamedInRecordings;
        } else {
            failure.after = row.recordings ? std::function<bool(const DurableSteps::Step&)>(renamedInRecordings)
                                           : std::function<bool(const DurableSteps::Step&)>(analysisRenamed);
        }
        heard.fail(failure);
        const Launched run = monitorSample(data);
        ASSERT_FALSE(heard.failed().empty()) << "no such sync was made:\n" << heard.text();
        EXPECT_NE(run.status, 0) << run.out;
        EXPECT_NE(run.out.find(row.words), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Monitoring finalised."), std::string::npos) << run.out;
    }
}
