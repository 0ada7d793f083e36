// The recordings list's copy, export, rename and removal heard at the durable write's seam: each
// copy synced before its rename, each rename and removal synced with its folder; and a step that
// fails is the operation's failure, in words, with the files as they were (a folder sync that
// failed used to be logged and the copy or rename said done).

#include "screens/recordings/RecordingFileOperations.h"

#include "support/DurableSteps.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace screens::recordings;
using platform::DurableStep;
using testsupport::DurableSteps;
namespace fs = std::filesystem;

namespace {

// One step an operation must take. The path is a predicate because a copy's temporary name cannot
// be known beforehand, and the words in what name the step when it is missing or made to fail.
struct Expected {
    DurableStep step;
    std::function<bool(const std::string&)> path;
    const char* what;
};

// Matches a dot file directly in the folder, the temporary name a copy has before its rename: for
// /r/out it takes /r/out/.x but neither /r/out/a.m4a nor /r/out/sub/.x. The folder is captured by
// value because the predicate outlives the argument.
std::function<bool(const std::string&)> hiddenIn(const std::string& folder) {
    return [folder](const std::string& p) {
        const fs::path path(p);
        return path.parent_path() == folder && path.filename().string().front() == '.';
    };
}

// The root is a parameter of each function, since every run works in a new temporary folder and
// its paths are known only then.
struct Operation {
    const char* name;
    std::function<OperationResult(const std::string& root)> run;
    std::function<std::vector<Expected>(const std::string& root)> order;
    // The files where they were when it failed.
    std::function<void(const std::string& root)> asBefore;
};

std::vector<Operation> operations() {
    using testsupport::pathIs;
    return {
        {"a copy",
         [](const std::string& root) { return RecordingFileOperations().copyFile(root + "/a.m4a", root + "/out/a.m4a"); },
         [](const std::string& root) {
             return std::vector<Expected>{{DurableStep::SyncFile, hiddenIn(root + "/out"), "the copy synced"},
                                          {DurableStep::Rename, pathIs(root + "/out/a.m4a"), "put in place"},
                                          {DurableStep::SyncFolder, pathIs(root + "/out"), "its folder synced"}};
         },
         [](const std::string& root) { EXPECT_FALSE(fs::exists(root + "/out/a.m4a")); }},
        {"an export",
         [](const std::string& root) {
             return RecordingFileOperations().copyAll(
                 {{root + "/a.m4a", root + "/out/a.m4a"}, {root + "/a.his", root + "/out/a.his"}});
         },
         [](const std::string& root) {
             // The recording is handed over first but must be put in place last, so a recording
             // seen in the folder already has its history beside it. One synced copy is listed,
             // and the matching below passes over steps that are not.
             return std::vector<Expected>{{DurableStep::SyncFile, hiddenIn(root + "/out"), "a copy synced"},
                                          {DurableStep::Rename, pathIs(root + "/out/a.his"), "put in place"},
                                          {DurableStep::Rename, pathIs(root + "/out/a.m4a"), "the recording last"},
                                          {DurableStep::SyncFolder, pathIs(root + "/out"), "its folder synced"}};
         },
         [](const std::string& root) { EXPECT_FALSE(fs::exists(root + "/out/a.m4a")); }},
        {"a rename",
         [](const std::string& root) {
             return RecordingFileOperations().moveAll(
                 {{root + "/a.m4a", root + "/b.m4a"}, {root + "/a.his", root + "/b.his"}});
         },
         [](const std::string& root) {
             // Each of the two renames is followed by its own folder sync, so the same sync stands
             // twice in the order.
             return std::vector<Expected>{{DurableStep::Rename, pathIs(root + "/b.m4a"), "renamed"},
                                          {DurableStep::SyncFolder, pathIs(root), "its folder synced"},
                                          {DurableStep::Rename, pathIs(root + "/b.his"), "its companion renamed"},
                                          {DurableStep::SyncFolder, pathIs(root), "its folder synced again"}};
         },
         [](const std::string& root) {
             // This holds for a failure at the last step too, when both files already have their
             // new names and have to be moved back.
             EXPECT_TRUE(fs::exists(root + "/a.m4a"));
             EXPECT_TRUE(fs::exists(root + "/a.his"));
         }},
        {"a removal",
         [](const std::string& root) { return RecordingFileOperations().removeFile(root + "/a.m4a"); },
         [](const std::string& root) {
             return std::vector<Expected>{{DurableStep::Remove, pathIs(root + "/a.m4a"), "removed"},
                                          {DurableStep::SyncFolder, pathIs(root), "its folder synced"}};
         },
         [](const std::string&) {}},
    };
}

// The root is made canonical so that a link in the temporary path cannot make equal paths look
// different. Each stream is a temporary, closed at the end of its statement, so the contents are
// written before an operation runs.
std::string prepared() {
    const std::string root = fs::canonical(testsupport::makeTempDir("list-durable")).string();
    fs::create_directories(root + "/out");
    std::ofstream(root + "/a.m4a") << "the recording";
    std::ofstream(root + "/a.his") << "its history";
    return root;
}

} // namespace

TEST(DurableWriteList, EachOperationKeepsTheOrderAndSaysAFailedStep) {
    for (const Operation& op : operations()) {
        SCOPED_TRACE(op.name);
        std::vector<Expected> order;
        {
            // The files are prepared before the listening starts, and the braces end this listener
            // before the failing runs make their own.
            const std::string root = prepared();
            const DurableSteps heard;
            const OperationResult done = op.run(root);
            ASSERT_TRUE(done.ok) << done.error;
            order = op.order(root);
            const auto steps = heard.steps();
            std::size_t at = 0;
            // The expected steps must appear in this order, with others allowed between. The
            // position moves past each match, so one event cannot serve two entries: a rename
            // heard as only rename, sync, rename leaves it at 3 of 3, and the second sync is
            // reported missing.
            for (const Expected& e : order) {
                while (at < steps.size() && !(steps[at].step == e.step && e.path(steps[at].path)))
                    ++at;
                EXPECT_LT(at, steps.size()) << e.what << " (in its order):\n" << heard.text();
                ++at;
            }
        }
        // Each step in turn is made to fail, on fresh files. Only the size of the first run's
        // order is used, as its paths belong to another root.
        for (std::size_t i = 0; i < order.size(); ++i) {
            const std::string root = prepared();
            const auto expected = op.order(root);
            SCOPED_TRACE(std::string("failing: ") + expected[i].what);
            // A folder sync fails where it follows the step before it in the order (the same
            // folder is synced before, as the first rename's sync is in a rename of two files).
            DurableSteps heard;
            heard.fail({expected[i].step, expected[i].path, {}, 1, {}});
            if (i > 0 && expected[i].step == DurableStep::SyncFolder)
                heard.fail({expected[i].step, expected[i].path,
                            [prior = expected[i - 1]](const DurableSteps::Step& s) {
                                // For the last sync of a rename, the prior step is the rename to
                                // b.his. Without this condition the sync after b.m4a, which has
                                // the same path, would match first.
                                return s.step == prior.step && prior.path(s.path);
                            },
                            1,
                            {}});
            const OperationResult done = op.run(root);
            // Exactly one failure must have struck. With none, the checks below would say nothing
            // about the step under test.
            ASSERT_EQ(heard.failed().size(), 1u) << heard.text();
            EXPECT_FALSE(done.ok) << "a failed step was said done:\n" << heard.text();
            EXPECT_FALSE(done.error.empty());
            // For a copy whose folder sync fails, the rename has already put out/a.m4a in place,
            // so the operation has to take it away again to pass.
            op.asBefore(root);
        }
    }
}
