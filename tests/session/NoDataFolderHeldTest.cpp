// A part that reaches inside the data folder with no data folder held (a tool's run, a start that
// never opened one) does not open it again by its path: it refuses, says so, and nothing in the
// tree changes. Each row's tree is one where an act by path would show: a summary with no
// recording, a deletion cut short, folders still to be made, a data folder others may read.

#include "SessionTestSupport.h"

#include "frame/AppDelegate.h"
#include "frame/SearchPaths.h"
#include "platform/Log.h"
#include "session/AdxFileSystemModel.h"
#include "session/SessionFilePlan.h"
#include "session/SessionFolders.h"
#include "support/SharedDataFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using session_test::FolderHub;

namespace {

// Every entry of the tree with its kind, mode, size and change time: what an act would change.
std::vector<std::string> treeOf(const std::string& root) {
    std::vector<std::string> entries;
    const auto note = [&](const fs::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return;
        entries.push_back(fs::relative(path, root).string() + " " + std::to_string(st.st_mode) + " " +
                          std::to_string(st.st_size) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
                          std::to_string(st.st_ctim.tv_nsec));
    };
    note(root);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        note(entry.path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The log's lines while it lives.
class LogLines {
public:
    LogLines() {
        platform::Log::setQuiet(true);
        platform::Log::setSink([lines = lines_](const std::string& line) {
            std::lock_guard lock(lines->m);
            lines->text += line + "\n";
        });
    }
    ~LogLines() {
        platform::Log::setSink(nullptr);
        platform::Log::setQuiet(false);
    }
    std::string text() const {
        std::lock_guard lock(lines_->m);
        return lines_->text;
    }

private:
    struct Shared {
        std::mutex m;
        std::string text;
    };
    std::shared_ptr<Shared> lines_ = std::make_shared<Shared>();
};

// What a part gave back: whether it acted, and its words (besides the log).
struct Answer {
    bool acted = false;
    std::string words;
};

} // namespace

TEST(NoDataFolderHeld, APartWithoutTheHandleRefusesInWordsAndTouchesNoPath) {
    struct Row {
        const char* part;
        std::function<Answer(const FolderHub& hub, const std::string& root)> act;
    };
    const std::vector<Row> rows = {
        {"the inventory's scan",
         [](const FolderHub&, const std::string&) {
             session::AdxFileSystemModel model;
             model.analyzeStorageForRecordings();
             Answer answer;
             answer.acted = !model.availableRecordings().empty();
             for (const auto& folder : model.foldersNotLookedAt())
                 answer.words += folder.folder + ": " + folder.why + "\n";
             return answer;
         }},
        {"the settling of file plans",
         [](const FolderHub& hub, const std::string& root) {
             const session::SessionFilePlan::Scope scope{root, {hub.dir("recordings"), hub.dir("summaries")}};
             session::SessionFilePlan::clearDeletionLeftovers(scope);
             const auto outcome = session::SessionFilePlan::settleAll(hub.dir("summaries") + "/records", scope);
             Answer answer;
             answer.acted = outcome.refused.empty();
             for (const auto& refused : outcome.refused)
                 answer.words += refused.record + ": " + refused.why + "\n";
             return answer;
         }},
        {"the session's folders",
         [](const FolderHub& hub, const std::string&) {
             Answer answer;
             answer.acted = session::SessionFolders::open(hub.dir("recordings"), hub.dir("summaries"), &answer.words)
                                .has_value();
             return answer;
         }},
        {"the application folders",
         [](const FolderHub&, const std::string& root) {
             const frame::SearchPaths before = frame::SearchPaths::current();
             frame::SearchPaths::setCurrent(frame::SearchPaths::underRoot(root));
             Answer answer;
             {
                 frame::AppDelegate delegate;
                 delegate.getApplicationFolderFixedPaths();
                 answer.acted = !delegate.appDirSessionSummaries().empty() || !delegate.appDirSettings().empty() ||
                                !delegate.appDirDocuments().empty() || !delegate.appDirRecordedCommands().empty();
             }
             frame::SearchPaths::setCurrent(before);
             return answer;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.part);
        FolderHub hub;
        const std::string root = fs::path(hub.dir("summaries")).parent_path().string();
        // A recording with its history, a history whose recording is gone, a deletion cut short,
        // an empty plan records' folder, and a data folder others may read.
        session_test::touch(hub.dir("recordings"), "kept.m4a");
        session_test::touch(hub.dir("summaries"), "kept.his");
        session_test::touch(hub.dir("summaries"), "gone.his");
        session_test::touch(hub.dir("recordings"), ".gone.m4a.deleting");
        fs::create_directories(hub.dir("summaries") + "/records");
        ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
        const auto before = treeOf(root);

        testsupport::NoSharedDataFolder none;
        LogLines log;
        const Answer answer = row.act(hub, root);

        EXPECT_FALSE(answer.acted);
        std::string said = answer.words + log.text();
        std::transform(said.begin(), said.end(), said.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_NE(said.find("no data folder is held open"), std::string::npos) << answer.words << log.text();
        EXPECT_EQ(treeOf(root), before);
    }
}
