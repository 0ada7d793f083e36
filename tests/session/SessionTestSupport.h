#pragma once
// Shared by the session tests: application folders in a temporary tree, the settings store,
// a manual clock, packets made to order, and what the start tells the owner.

#include "audio/RozeSamplePacket.h"
#include "frame/AppDelegateHub.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/UserDefaults.h"
#include "session/AdxFileSystemModel.h"
#include "session/RecordedWhileAway.h"
#include "support/SharedDataFolder.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace session_test {

// The application's folders under one temporary root, registered as the process's hub, the root
// held as its data folder, for as long as it lives.
class FolderHub : public frame::AppDelegateHub {
public:
    explicit FolderHub(bool fileSharing = false) : root_(testsupport::makeTempDir("hub")) {
        for (const char* d : {"samples", "Documents", "recordings", "summaries", "commands"})
            std::filesystem::create_directories(std::filesystem::path(root_) / d);
        fileSharing_ = fileSharing;
        setShared(this);
    }
    ~FolderHub() override { setShared(nullptr); }

    std::string appDirSamples() const override { return dir("samples"); }
    std::string appDirDocuments() const override { return dir("Documents"); }
    std::string appDirRecordedCommands() const override { return dir("commands"); }
    std::string appDirSessionRecordings() const override {
        return fileSharing_ ? appDirDocuments() : appDirHiddenSessionRecordings();
    }
    std::string appDirHiddenSessionRecordings() const override { return dir("recordings"); }
    std::string appDirSessionSummaries() const override { return dir("summaries"); }

    std::string dir(std::string_view name) const { return (std::filesystem::path(root_) / name).string(); }

private:
    std::string root_;
    testsupport::SharedDataFolder held_{root_};
    bool fileSharing_ = false;
};

inline void touch(const std::string& folder, const std::string& name, const std::string& content = "x") {
    std::ofstream(std::filesystem::path(folder) / name) << content;
}
inline bool exists(const std::string& folder, const std::string& name) {
    return std::filesystem::exists(std::filesystem::path(folder) / name);
}

// The platform clock held still for one test, and released after it.
class ManualClock {
public:
    ManualClock() { platform::Clock::setManual(true); }
    ~ManualClock() { platform::Clock::reset(); }
    void advance(double seconds) { platform::Clock::advance(seconds); }
};

inline platform::UserDefaults& store() {
    return platform::UserDefaults::standard();
}

// Runs what is queued on the main queue (no time passes on a manual clock).
inline void drainMain() {
    while (platform::dispatch::drainMain() > 0) {
    }
}

// What the start's report of its findings (what it set aside, put back or found not whole) says
// for as long as this lives.
struct FindingsTold {
    FindingsTold() {
        session::AdxFileSystemModel::setFindingsReporter([this](const std::string& text) { said += text + "\n"; });
    }
    ~FindingsTold() { session::AdxFileSystemModel::setFindingsReporter(nullptr); }
    FindingsTold(const FindingsTold&) = delete;
    FindingsTold& operator=(const FindingsTold&) = delete;
    std::string said;
};

// Everything the start tells the owner, by kind, for as long as this lives: of the recordings
// folder, of its findings, and of the sessions recorded while the folder was away.
struct StartTold {
    StartTold() {
        session::AdxFileSystemModel::setFolderReporter([this](const std::string& text) {
            folders += text + "\n";
            aboutTheFolder += text + "\n";
        });
        session::AdxFileSystemModel::setFindingsReporter([this](const std::string& text) { setAside += text + "\n"; });
        session::RecordedWhileAway::setReporter(
            [this](session::RecordedWhileAway::News news, const std::string& text, bool way) {
                using News = session::RecordedWhileAway::News;
                (news == News::Away ? away : news == News::BroughtBack ? back : notBack) += text + "\n";
                aboutTheFolder += text + "\n";
                wayBack = wayBack || way;
            });
    }
    ~StartTold() {
        session::AdxFileSystemModel::setFolderReporter(nullptr);
        session::AdxFileSystemModel::setFindingsReporter(nullptr);
        session::RecordedWhileAway::setReporter(nullptr);
    }
    StartTold(const StartTold&) = delete;
    StartTold& operator=(const StartTold&) = delete;
    std::string folders;  // of the recordings folder
    std::string setAside; // the findings
    // Of the sessions recorded while the folder was away: kept away, brought back, not brought back.
    std::string away, back, notBack;
    bool wayBack = false; // a way back was offered
    // Of the folder and of the sessions recorded away, in the order said.
    std::string aboutTheFolder;
};

// Whether `words` say `part`.
inline bool says(const std::string& words, const std::string& part) {
    return words.find(part) != std::string::npos;
}

} // namespace session_test
