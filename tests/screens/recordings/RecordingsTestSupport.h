#pragma once
// What the recordings list's tests share: the application's folders on a temporary tree,
// sessions made by code (a recording, its history, status objects with location fixes, a
// picture and analysis segments), a cloud folder with its manager, file calls that fail on
// demand, alerts kept instead of shown, and a host window for the screen.

#include "frame/AlertService.h"
#include "frame/AppDelegateHub.h"
#include "remote/AIXiCloudManager.h"
#include "screens/recordings/RecordingFileOperations.h"
#include "session/LocationFix.h"
#include "session/RecordingInventoryCloud.h"
#include "support/SharedDataFolder.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rectest {

// The program's one offscreen application; made before the first test.
void ensureApplication();

class Folders : public frame::AppDelegateHub {
public:
    explicit Folders(bool fileSharing = false);
    ~Folders() override;
    std::string appDirSamples() const override { return dir("samples"); }
    std::string appDirDocuments() const override { return dir("Documents"); }
    std::string appDirRecordedCommands() const override { return dir("commands"); }
    std::string appDirSessionRecordings() const override {
        return fileSharing_ ? appDirDocuments() : appDirHiddenSessionRecordings();
    }
    std::string appDirHiddenSessionRecordings() const override { return dir("recordings"); }
    std::string appDirSessionSummaries() const override { return dir("summaries"); }
    std::string dir(const std::string& name) const { return root_ + "/" + name; }
    const std::string& root() const { return root_; }
    // The root opened again as the data folder, as the next start opens it (after it was moved).
    void holdDataFolderAgain();

private:
    std::string root_;
    bool fileSharing_;
    std::unique_ptr<testsupport::SharedDataFolder> held_; // the root, as the program's data folder
};

struct SessionSpec {
    double lengthSeconds = 125.5;           // the history's last stretch ends here
    bool snapshot = true;
    bool statusObjects = true;
    std::vector<session::LocationFix> fixes; // with statusObjects
    int segments = 2;                        // ".arl" files
    bool history = true;
};

// A session without picture and status objects, with `segments` analysis files.
inline SessionSpec bare(int segments) {
    SessionSpec spec;
    spec.snapshot = false;
    spec.statusObjects = false;
    spec.segments = segments;
    return spec;
}

// Writes a session named `base` into the recordings folder (and its summaries).
void makeSession(const Folders& folders, const std::string& base, const SessionSpec& spec = {},
                 const std::string& recordingFolder = {});
void writeFile(const std::string& path, const std::string& content = "x");
std::string readFile(const std::string& path);
bool exists(const std::string& path);
// Every file name under `folder` (recursively, relative), sorted.
std::vector<std::string> listing(const std::string& folder);
std::vector<session::LocationFix> threeFixes();

// A cloud folder and its manager, started as at launch.
struct Cloud {
    explicit Cloud(const std::string& base);
    ~Cloud();
    std::string root;
    std::unique_ptr<AIXiCloudManager> manager;
    std::string documents() const { return *manager->iCloudDirDocuments(); }
    std::string privateArea() const { return *manager->iCloudDirAppPrivate(); }
    // Waits until the manager's file list holds `count` entries or more (true) .
    bool waitForListing(std::size_t count);
    // The inventory's view of this cloud (what the launcher's link gives the program).
    std::shared_ptr<session::RecordingInventoryCloud> inventoryView();
};

// File calls whose move or copy number N (counted from 1) fails.
class FailingCalls : public screens::recordings::FileSystemCalls {
public:
    int failMoveNumber = 0;
    int failCopyNumber = 0;
    int moves = 0, copies = 0;
    bool moveNoReplace(const platform::FolderHandle& folder, const std::string& from, const std::string& to,
                       std::string& error) override;
    bool copyNoReplace(const platform::FolderHandle& source, const std::string& from,
                       const platform::FolderHandle& destination, const std::string& to, std::string& error) override;
};

struct CapturedAlerts : frame::AlertService {
    std::mutex m;
    std::vector<frame::AlertRequest> shown;
    void show(frame::AlertRequest request) override;
    std::size_t count();
    frame::AlertRequest last();
    // Installs itself as the process's service for as long as the returned object lives.
    static std::shared_ptr<CapturedAlerts> install();
};

// A window of `w` x `h` standing for the screen.
std::unique_ptr<QWidget> makeHostWindow(int w, int h);
// Runs the main queue and events until `done` or `timeoutSeconds` of real time (a bound only a
// hung program reaches).
bool waitUntil(const std::function<bool()>& done, double timeoutSeconds = 60.0);

} // namespace rectest
