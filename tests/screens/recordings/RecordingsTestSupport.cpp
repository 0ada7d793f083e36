/*
 * Builds what the recordings screen tests run against: temporary folders, session files, a cloud
 * manager over a local directory, and doubles for file calls and alerts. A test makes a Folders
 * first, since makeSession asks it where recordings and summaries go and writes the files there.
 * Cloud starts its manager and pumps the run loop until the listing is ready; its inventory view
 * then forwards a model's questions to that manager. Waiting is done by pumping loops on the
 * calling thread, so queued work can finish while a test waits.
 */
#include "RecordingsTestSupport.h"

#include "platform/Dispatch.h"
#include "platform/PropertyList.h"
#include "platform/cloud/Container.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Windows.h"
#include "session/AdxHistoryObject.h"
#include "session/AdxStatusObject.h"
#include "support/OffscreenApplication.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace rectest {
namespace {

constexpr const char* kProgram = "test_screens";
// The variable exists for its initializer, which registers the environment before main runs.
// GoogleTest takes ownership of the pointer, so nothing here deletes it.
[[maybe_unused]] auto* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new testsupport::OffscreenApplicationEnvironment(kProgram));

} // namespace

void ensureApplication() { testsupport::ensureOffscreenApplication(kProgram); }

// The subfolders are made before the root is held as the shared data folder. setShared is given
// this object's address, which the destructor withdraws before the members go.
Folders::Folders(bool fileSharing) : root_(testsupport::makeTempDir("folders")), fileSharing_(fileSharing) {
    for (const char* d : {"samples", "Documents", "recordings", "summaries", "commands"})
        fs::create_directories(dir(d));
    held_ = std::make_unique<testsupport::SharedDataFolder>(root_);
    setShared(this);
}

Folders::~Folders() { setShared(nullptr); }

void Folders::holdDataFolderAgain() {
    // Reset comes first so that the old hold ends before the new one begins; assignment alone
    // would construct the second while the first still existed.
    held_.reset();
    held_ = std::make_unique<testsupport::SharedDataFolder>(root_);
}

// Makes missing parent folders and replaces the content of an existing file. Binary mode keeps the
// bytes as given on every platform.
void writeFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A missing file reads as an empty string, just as an empty file does; use exists to tell them
// apart.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) { return fs::exists(path); }

// Names are relative to the folder, so a file x.jpg in its subfolder a is listed as a/x.jpg.
// Sorting is needed because directory iteration has no fixed order. A folder that can't be opened
// gives an empty list, as the error code ends the loop.
std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file())
            names.push_back(fs::relative(it->path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each fix differs from the one before, so a mixed-up order shows: latitudes 51.5, 51.5001 and
// 51.5002, accuracies 5, 6 and 7, times a minute apart.
std::vector<session::LocationFix> threeFixes() {
    std::vector<session::LocationFix> fixes;
    for (int i = 0; i < 3; ++i) {
        session::LocationFix f;
        f.latitude = 51.5 + 0.0001 * i;
        f.longitude = -0.12 - 0.0001 * i;
        f.altitude = 20 + i;
        f.horizontalAccuracy = 5 + i;
        f.verticalAccuracy = 8;
        f.timestamp = platform::Date::fromSecondsSince1970(1700000000.0 + 60 * i);
        fixes.push_back(f);
    }
    return fixes;
}

// The files of a session share the stem base, and the recording and picture hold it as text too,
// so a test can tell whose content a renamed file carries. The recordingFolder argument moves only
// those two; the other files go to the summaries folder.
void makeSession(const Folders& folders, const std::string& base, const SessionSpec& spec,
                 const std::string& recordingFolder) {
    const std::string rec = recordingFolder.empty() ? folders.appDirHiddenSessionRecordings() : recordingFolder;
    const std::string sum = folders.appDirSessionSummaries();
    writeFile(rec + "/" + base + ".m4a", "recording of " + base);
    if (spec.snapshot)
        writeFile(rec + "/" + base + ".jpg", "picture of " + base);
    if (spec.history) {
        std::vector<std::string> lines;
        // The three entries lie end to end: a length of 30 gives starts at 0, 10 and 20, each with
        // an interval of 10.
        const double step = spec.lengthSeconds / 3;
        for (int i = 0; i < 3; ++i) {
            session::AdxHistoryObject h;
            h.startTimeStamp = platform::Date::fromSecondsSince1970(1700000000.0 + i * step);
            h.startTimeIntoRecording = i * step;
            h.interval = step;
            h.state = 2;
            lines.push_back(h.serialise());
        }
        platform::writeStringArray(sum + "/" + base + ".his", lines);
    }
    if (spec.statusObjects) {
        std::vector<std::string> lines;
        // The range object is written first, even when spec.fixes is empty; one object per fix
        // follows, in the order given.
        session::AdxStatusObject range(session::AdxStatusObject::kAnalysisFrequencyRange);
        range.setValueObjects({session::AdxStatusObject::Value::int32(300), session::AdxStatusObject::Value::int32(2000)});
        lines.push_back(range.toString());
        for (const session::LocationFix& f : spec.fixes) {
            session::AdxStatusObject o(session::AdxStatusObject::kGPSCoordinates);
            o.dateTimestamp = f.timestamp;
            using V = session::AdxStatusObject::Value;
            o.setValueObjects({V::doubleValue(f.latitude), V::doubleValue(f.longitude), V::doubleValue(f.altitude),
                               V::doubleValue(f.horizontalAccuracy), V::doubleValue(f.verticalAccuracy),
                               V::doubleValue(0.0)});
            lines.push_back(o.toString());
        }
        platform::writeStringArray(sum + "/" + base + ".sob", lines);
    }
    for (int i = 0; i < spec.segments; ++i) {
        char name[32];
        // Segment 7 becomes base[007].arl. The zero padding keeps name order equal to number order
        // up to 999.
        std::snprintf(name, sizeof name, "[%03d].arl", i);
        writeFile(sum + "/" + base + name, "V1.1|segment");
    }
}

// ---- Cloud ---------------------------------------------------------------------------------------

Cloud::Cloud(const std::string& base) : root(base + "/container") {
    fs::create_directories(root);
    fs::create_directories(base + "/local/Documents");
    auto container = std::make_shared<platform::cloud::Container>(root);
    manager = std::make_unique<AIXiCloudManager>(container);
    manager->setLocalRoot(base + "/local/Documents");
    manager->setQueryPollInterval(0);
    manager->applyStandardConfiguration();
    bool done = false, ok = false;
    // The local root, poll interval and configuration are set before access starts. If no
    // container is found, ok stays false and the second wait below is skipped.
    manager->initializeiCloudAccessWithCompletion([&](bool found) {
        if (found)
            manager->setICloudIsOn(true);
        ok = found;
        done = true;
    });
    platform::dispatch::RunLoop::runUntil([&] { return done; }, 10.0);
    if (ok)
        platform::dispatch::RunLoop::runUntil([&] { return manager->iCloudURLsReady(); }, 10.0);
}

Cloud::~Cloud() { manager.reset(); }

// More items than count also satisfy the wait, so it can confirm arrivals but not removals. A
// listing not yet available counts as not ready, even for a count of 0.
bool Cloud::waitForListing(std::size_t count) {
    return platform::dispatch::RunLoop::runUntil(
        [&] {
            auto urls = manager->iCloudURLs();
            return urls && urls->size() >= count;
        },
        10.0);
}

namespace {

// Holds the manager by plain pointer without owning it, so a view must not be used once its Cloud
// is gone.
struct InventoryView : session::RecordingInventoryCloud {
    AIXiCloudManager* m;
    explicit InventoryView(AIXiCloudManager* manager) : m(manager) {}
    static AIXiCloudManager::SubFolder of(Folder f) {
        return f == Folder::Documents ? AIXiCloudManager::SubFolder::inDocuments()
                                      : AIXiCloudManager::SubFolder::inPrivate();
    }
    bool iCloudIsOn() const override { return m->iCloudIsOn(); }
    std::optional<std::string> iCloudDirDocuments() const override { return m->iCloudDirDocuments(); }
    std::optional<std::string> iCloudDirAppPrivate() const override { return m->iCloudDirAppPrivate(); }
    std::vector<std::string> itemPathsUnder(const std::string& folder) const override {
        std::vector<std::string> out;
        if (auto urls = m->iCloudURLs())
            for (const std::string& p : *urls)
                if (p.rfind(folder, 0) == 0)
                    out.push_back(p);
        return out;
    }
    bool hasFileBeenDownloadedFromCloud(const std::string& name, Folder folder) const override {
        return m->hasFileBeenDownloadedFromCloud(name, of(folder));
    }
    void removeFile(const std::string& name, Folder folder, std::function<void(bool)> completion) override {
        m->removeFile(name, of(folder), true, std::move(completion));
    }
};

} // namespace

std::shared_ptr<session::RecordingInventoryCloud> Cloud::inventoryView() {
    return std::make_shared<InventoryView>(manager.get());
}

// ---- Doubles ---------------------------------------------------------------------------------------

bool FailingCalls::moveNoReplace(const platform::FolderHandle& folder, const std::string& from, const std::string& to,
                                 std::string& error) {
    // The counter goes up before the comparison, so 2 fails the second move and lets the first and
    // third through. The failing call never reaches the real file system, leaving both names as
    // they were. Copies are counted separately.
    if (++moves == failMoveNumber) {
        error = "injected failure";
        return false;
    }
    return FileSystemCalls::moveNoReplace(folder, from, to, error);
}

bool FailingCalls::copyNoReplace(const platform::FolderHandle& source, const std::string& from,
                                 const platform::FolderHandle& destination, const std::string& to, std::string& error) {
    if (++copies == failCopyNumber) {
        error = "injected failure";
        return false;
    }
    return FileSystemCalls::copyNoReplace(source, from, destination, to, error);
}

// The request is only stored; a test answers it by calling clicked on the copy that last returns.
void CapturedAlerts::show(frame::AlertRequest request) {
    std::lock_guard lock(m);
    shown.push_back(std::move(request));
}

std::size_t CapturedAlerts::count() {
    std::lock_guard lock(m);
    return shown.size();
}

frame::AlertRequest CapturedAlerts::last() {
    std::lock_guard lock(m);
    // With nothing shown this is a default request, so check count before using it.
    return shown.empty() ? frame::AlertRequest{} : shown.back();
}

// The returned pointer has its own reference count, and its deleter captures the original to keep
// the object alive until the service is uninstalled. Keep the result for as long as alerts are to
// be captured: dropping it uninstalls at once.
std::shared_ptr<CapturedAlerts> CapturedAlerts::install() {
    auto alerts = std::make_shared<CapturedAlerts>();
    frame::AlertService::install(alerts);
    // Restores the logging service when the test lets go of it.
    return std::shared_ptr<CapturedAlerts>(alerts.get(), [alerts](CapturedAlerts*) mutable {
        frame::AlertService::install(nullptr);
        alerts.reset();
    });
}

// The application must exist before any QWidget is constructed. The caller owns the window.
std::unique_ptr<QWidget> makeHostWindow(int w, int h) {
    ensureApplication();
    auto window = std::make_unique<QWidget>();
    window->resize(w, h);
    platform::ui::Windows::registerWindow(window.get(), platform::ui::Windows::kLevelNormal);
    platform::ui::Screen::followWindow(window.get());
    window->show();
    return window;
}

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0. Each turn runs both the dispatch loop and Qt's events, because the awaited change may
// depend on either.
bool waitUntil(const std::function<bool()>& done, double timeoutSeconds) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutSeconds * 1000)
            return false;
        platform::dispatch::RunLoop::runFor(0.01);
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace rectest
