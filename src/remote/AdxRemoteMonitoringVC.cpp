// The viewer's feed handling: the followed session, its snapshot list, fetching and showing a
// snapshot, the two cloud notifications, navigation and the bell. The widgets are built in
// AdxRemoteMonitoringVC_layout.cpp.

#include "remote/AdxRemoteMonitoringVC.h"

#include "frame/Common.h"
#include "frame/Notifications.h"
#include "interface/ModalViewControllerDelegate.h"
#include "platform/Dispatch.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "remote/AIXiCloudManager.h"
#include "remote/AdxRemoteMonitoringManager.h"
#include "remote/AdxRemoteMonitoringRules.h"
#include "session/AudioModel.h"

#include <QLabel>
#include <QPushButton>
#include <cstdint>
#include <filesystem>

using Rules = AdxRemoteMonitoringRules;
using Folder = AIXiCloudManager::SubFolder;

namespace {

// The cloud manager addresses files by name plus sub-folder, so the availability check, the
// download, the size check and the load must all go through this one helper to mean the same file.
Folder traceFolder() {
    return Folder::inPrivate(std::string(AdxRemoteMonitoringManager::kMonitorTraceFolder));
}

// Only logs: a call from another thread is reported and then carries on, so callers must still get
// onto the main queue themselves.
void requireMainThread() {
    if (!platform::dispatch::isMainThread())
        ADX_LOG("Require the Main Thread for this operation.");
}

} // namespace

AdxRemoteMonitoringVC::Services AdxRemoteMonitoringVC::standardServices() {
    Services s;
    s.environment = RemoteMonitoringEnvironment::shared();
    s.beep = [] {
        // The engine is looked up at each beep rather than captured once. With no engine the
        // result is false, which beep() logs as refused.
        auto engine = session::AudioModel::sharedInstance().roze();
        return engine && engine->playFrequency(140.0, 0.15, 0.1, true);
    };
    return s;
}

AdxRemoteMonitoringVC::AdxRemoteMonitoringVC(QWidget* parent)
    : AdxRemoteMonitoringVC(standardServices(), parent) {}

// The services are moved in and kept for the viewer's whole life. The environment must not be
// null, because manager() dereferences it without a check.
AdxRemoteMonitoringVC::AdxRemoteMonitoringVC(Services services, QWidget* parent)
    : ViewController(parent), services_(std::move(services)) {
    setObjectName("AdxRemoteMonitoringVC");
    // Lets the viewer take keyboard focus by Tab or click, so that the arrow keys can reach
    // keyPressEvent().
    setFocusPolicy(Qt::StrongFocus);
}

// Callbacks still queued hold a weak reference to this flag. Setting it false and then dropping
// the observers means a late callback finds the flag false or gone and returns before touching a
// member.
AdxRemoteMonitoringVC::~AdxRemoteMonitoringVC() {
    *alive_ = false;
    observers_.clear();
}

void AdxRemoteMonitoringVC::setDelegate(interface::ModalViewControllerDelegate* delegate) {
    delegate_ = delegate;
}

unsigned AdxRemoteMonitoringVC::supportedInterfaceOrientations() const {
    return platform::ui::kMaskLandscape;
}

AIXiCloudManager& AdxRemoteMonitoringVC::manager() const {
    return services_.environment->iCloudManager();
}

// Before the view is loaded only the flag is stored, since createView() reads the session itself.
// Afterwards the session is refreshed before the files, because the file list is filtered by the
// session id.
void AdxRemoteMonitoringVC::setIsBackground(bool background) {
    isBackground_ = background;
    if (!isViewLoaded())
        return;
    iCloudKeyValueStoreHasBeenUpdated();
    iCloudURLsHaveBeenUpdated();
}

void AdxRemoteMonitoringVC::viewDidLoad() {
    isBeepEnabled_ = false;
    isBeepRequired_ = false;
    createView();
}

// ---- The followed session ------------------------------------------------------------------------

void AdxRemoteMonitoringVC::getMonitoringSessionDetails() {
    // Takes the registered ids from the store, picks one, reads its two dates, then lists its
    // files. It changes members only and shows nothing, so callers refresh the title and the
    // picture themselves.
    auto& store = manager().keyValueStore();
    std::vector<std::string> ids;
    // Entries that are not strings are skipped, so one odd value does not spoil the whole list.
    for (const auto& v : store.arrayForKey(AdxRemoteMonitoringManager::kCurrentMonitoringDevicesKey))
        if (const auto* s = v.asString())
            ids.push_back(*s);
    // With no ids at all, the session, its dates and the file list stay as they were.
    if (ids.empty())
        return;
    // When no id is chosen, the previous session is kept and its dates are read again below.
    if (auto chosen = Rules::chooseSession(ids, services_.environment->iCloudDeviceName())) {
        sessionId_ = *chosen;
        deviceName_ = Rules::deviceNameOf(*chosen);
    }
    if (sessionId_) {
        const std::string startKey = *sessionId_ + AdxRemoteMonitoringManager::kStartKeySuffix;
        const std::string endKey = *sessionId_ + AdxRemoteMonitoringManager::kEndKeySuffix;
        auto start = store.dateForKey(startKey);
        auto end = store.dateForKey(endKey);
        // A missing date becomes empty rather than zero. An empty end date is what marks a session
        // as ongoing in the title and in the bar colour.
        startDate_ = start ? std::optional(start->secondsSince1970) : std::nullopt;
        endDate_ = end ? std::optional(end->secondsSince1970) : std::nullopt;
        if (startDate_ && endDate_ && *endDate_ < *startDate_) {
            // An end left from an older session of the same id: this one is still running.
            store.removeObject(endKey);
            store.synchronize();
            endDate_.reset();
        }
    }
    getIcloudURLs();
}

void AdxRemoteMonitoringVC::getIcloudURLs() {
    std::vector<std::string> paths;
    {
        auto& m = manager();
        // The lock covers both reading the manager's list and copying the matching paths out of
        // it. Sorting out the session's files needs only the copy, so it happens after the lock is
        // released.
        std::lock_guard lock(m.iCloudURLsLock());
        auto urls = m.iCloudURLs();
        const auto isFeedImage = frame::Common::filteriCloudRemoteMonitoringImages();
        if (urls)
            for (const auto& u : *urls)
                if (isFeedImage(u))
                    paths.push_back(u);
    }
    // The list is replaced as a whole, oldest first, so back() is the newest and any index held
    // from before may now point to another file. That is why the viewer remembers a file name, not
    // an index.
    files_ = Rules::snapshotsOfSession(paths, sessionId_);
}

// ---- Showing snapshots ------------------------------------------------------------------------------

void AdxRemoteMonitoringVC::displayMostRecentSnapshot() {
    if (files_.empty()) {
        clearSnapshotDisplayAndWait();
        // Forgetting the last request matters here: getSnapshot() ignores a name equal to it, so
        // the same file could not be shown again once it came back.
        lastImageQueuedToLoad_.clear();
        return;
    }
    displaySnapshotAtIndex(static_cast<int>(files_.size()) - 1, std::nullopt);
}

// Index 0 is the oldest file. An index outside the list, such as 5 with 5 files, is treated like
// an empty feed and leads to the waiting message.
void AdxRemoteMonitoringVC::displaySnapshotAtIndex(int index, std::optional<Slide> slide) {
    if (index < 0 || index >= static_cast<int>(files_.size())) {
        clearSnapshotDisplayAndWait();
        lastImageQueuedToLoad_.clear();
        return;
    }
    // Set as soon as the file is asked for, while shownFile_ changes only once its picture is on
    // the screen. Stepping counts from this name, so quick steps move on even while downloads are
    // pending.
    displayedFile_ = Rules::fileNameOf(files_[static_cast<std::size_t>(index)]);
    ADX_LOG("Index: %d\tFilename: %s", index, displayedFile_.c_str());
    getSnapshot(displayedFile_, slide);
}

// Asks for one file by the shortest way: nothing if it was the last one requested, a direct load
// if it is available, otherwise a download followed by the load.
void AdxRemoteMonitoringVC::getSnapshot(const std::string& fileName, std::optional<Slide> slide) {
    requireMainThread();
    if (fileName == lastImageQueuedToLoad_) {
        ADX_LOG("Exit. Previously Loaded: %s", fileName.c_str());
        return;
    }
    // Recorded before the work starts, so repeated notifications during a download do not queue
    // the same file again. A failure clears it through scheduleRetry().
    lastImageQueuedToLoad_ = fileName;
    auto& m = manager();
    if (m.isFileAvailableInCloud(fileName, traceFolder())) {
        ADX_LOG("File Available: %s", fileName.c_str());
        displaySnapshot(fileName, slide);
        return;
    }
    ADX_LOG("File queued for download: %s", fileName.c_str());
    std::weak_ptr<bool> alive = alive_;
    m.downloadFileIfNotAvailable(fileName, traceFolder(), [this, alive, fileName, slide](bool ok) {
        // The completion hops to the main queue before it touches the viewer, and the liveness
        // flag is checked there, where the destructor also runs.
        platform::dispatch::asyncMain([this, alive, fileName, slide, ok] {
            if (!alive.lock() || !*alive.lock())
                return;
            if (ok) {
                ADX_LOG("File downloaded: %s", fileName.c_str());
                displaySnapshot(fileName, slide);
            } else {
                ADX_LOG("File download failed: %s", fileName.c_str());
                scheduleRetry(fileName);
            }
        });
    });
}

void AdxRemoteMonitoringVC::scheduleRetry(const std::string& fileName) {
    // Forget the failed file, so that asking for it again fetches it again; and ask again
    // later, unless the owner or the feed has moved on by then.
    if (lastImageQueuedToLoad_ == fileName)
        lastImageQueuedToLoad_.clear();
    // The timer may outlive the viewer, so it holds only a weak reference to the flag and checks
    // it before reading any member.
    std::weak_ptr<bool> alive = alive_;
    platform::dispatch::Queue::main()->after(kRetrySeconds, [this, alive, fileName] {
        auto a = alive.lock();
        if (!a || !*a)
            return;
        // Asks again only if this file is still the wanted one and not yet on the screen. A failed
        // attempt comes back here, so the wait repeats until the picture shows or another file is
        // wanted. The retried picture appears without a slide.
        if (displayedFile_ == fileName && shownFile_ != fileName)
            getSnapshot(fileName, std::nullopt);
    });
}

void AdxRemoteMonitoringVC::displaySnapshot(const std::string& fileName, std::optional<Slide> slide) {
    // A file far larger than any picture of a screen is not read (nor asked for again): the
    // screen keeps what it shows.
    std::error_code ec;
    // The error code form does not throw. If the size cannot be read, the check is passed over and
    // the load decides whether there is a picture.
    const auto size = std::filesystem::file_size(manager().getDocURL(fileName, traceFolder()), ec);
    if (!ec && size > AIXiCloudPhotoData::kMaximumPictureBytes) {
        ADX_LOG("Snapshot %s refused: %ju bytes, more than the %zu of a picture of a screen", fileName.c_str(),
                static_cast<std::uintmax_t>(size), AIXiCloudPhotoData::kMaximumPictureBytes);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    manager().loadDoc(fileName, traceFolder(), [this, alive, fileName, slide](std::shared_ptr<AIXiCloudDocument> doc) {
        // The photo is taken out of the document here and captured by value, so the main queue
        // works on its own copy and does not need the document. A null document gives no photo.
        auto photo = doc ? doc->photo() : std::nullopt;
        platform::dispatch::asyncMain([this, alive, fileName, slide, photo] {
            auto a = alive.lock();
            if (!a || !*a)
                return;
            requireMainThread();
            QImage picture;
            // Without a photo the image stays null, so a failed load and undecodable bytes both
            // end in the retry below.
            if (photo)
                picture.loadFromData(photo->data(), static_cast<int>(photo->size()));
            ADX_LOG("Filename: %s Load Completed: %s", fileName.c_str(), picture.isNull() ? "NO" : "YES");
            if (picture.isNull()) {
                // Half written, or not a picture: the screen keeps what it shows.
                scheduleRetry(fileName);
                return;
            }
            showPicture(fileName, picture, slide);
        });
    });
}

// Searches from the newest end by file name. Returns -1 when nothing has been asked for yet or
// when the file has left the list, and the swipe rules and arrow buttons must cope with that
// value.
int AdxRemoteMonitoringVC::getIndexOfDisplayedFile() const {
    for (int i = static_cast<int>(files_.size()) - 1; i >= 0; --i)
        if (Rules::fileNameOf(files_[static_cast<std::size_t>(i)]) == displayedFile_)
            return i;
    return -1;
}

// ---- Notifications ---------------------------------------------------------------------------------

void AdxRemoteMonitoringVC::iCloudURLsHaveBeenUpdated() {
    requireMainThread();
    ADX_LOG("Entered");
    getIcloudURLs();
    if (files_.empty()) {
        clearSnapshotDisplayAndWait();
        lastImageQueuedToLoad_.clear();
        return;
    }
    const std::string newest = Rules::fileNameOf(files_.back());
    // The change may concern an older file or another session. If the newest name was already
    // handled, the picture the owner has stepped to stays, unless the viewer is still waiting for
    // one.
    if (newest == latestSnapshotNameReceived_ && !isWaiting())
        return;
    // The beep is only noted here, because the file may still have to be downloaded. showPicture()
    // sounds it and clears the note when a picture slides in.
    if (Rules::isBarkingSnapshot(newest))
        isBeepRequired_ = true;
    displaySnapshotAtIndex(static_cast<int>(files_.size()) - 1, Slide::FromTop);
    latestSnapshotNameReceived_ = newest;
}

void AdxRemoteMonitoringVC::iCloudKeyValueStoreHasBeenUpdated() {
    requireMainThread();
    // The old id and start are kept for comparison. A new start under the same id counts as a new
    // session, while a changed end date only refreshes the title and the bar colour.
    const auto previousId = sessionId_;
    const auto previousStart = startDate_;
    getMonitoringSessionDetails();
    setNavigationBarTitle();
    if (previousId == sessionId_ && previousStart == startDate_)
        return;
    clearSnapshotDisplayAndWait();
    lastImageQueuedToLoad_.clear();
    // The new session's snapshots may be in the folder already (its registration can reach
    // this machine after its first files): show them rather than wait for the next one.
    if (!files_.empty()) {
        // Clearing the name makes the handler below treat the newest file as new, even if it was
        // the last one handled.
        latestSnapshotNameReceived_.clear();
        iCloudURLsHaveBeenUpdated();
    }
}

// ---- The owner's actions ---------------------------------------------------------------------------

void AdxRemoteMonitoringVC::handleSwipeLeft() {
    // No target means there is nowhere to go, and a negative one means the newest snapshot.
    // Stepping to a newer file brings it in from the right, as if pulled by the swipe.
    auto target = Rules::swipeTarget(getIndexOfDisplayedFile(), static_cast<int>(files_.size()), true);
    if (!target)
        return;
    if (*target < 0)
        displayMostRecentSnapshot();
    else
        displaySnapshotAtIndex(*target, Slide::FromRight);
}

void AdxRemoteMonitoringVC::handleSwipeRight() {
    auto target = Rules::swipeTarget(getIndexOfDisplayedFile(), static_cast<int>(files_.size()), false);
    if (!target)
        return;
    if (*target < 0)
        displayMostRecentSnapshot();
    else
        displaySnapshotAtIndex(*target, Slide::FromLeft);
}

void AdxRemoteMonitoringVC::toggleAudioAlertsAction() {
    isBeepEnabled_ = !isBeepEnabled_;
    if (bellButton_)
        bellButton_->setText(QString::fromUtf8(isBeepEnabled_ ? "\U0001F514" : "\U0001F515"));
}

void AdxRemoteMonitoringVC::beep() {
    if (!isBeepEnabled_)
        return;
    // Counts each beep asked for while the bell is on, including one that the engine then refuses.
    ++beepsPlayed_;
    if (services_.beep && !services_.beep())
        ADX_LOG("The beep could not be played");
}

void AdxRemoteMonitoringVC::finishedAction() {
    // The delegate is held weakly, so if the opener has already gone this does nothing.
    if (auto* d = delegate_.get())
        d->actionsCompletedFor(this, std::any());
}

void AdxRemoteMonitoringVC::setNavigationBarTitle() {
    // There is no label until createView() has built the bar, and createView() calls this again
    // once it exists.
    if (!titleLabel_)
        return;
    auto dateOf = [](std::optional<double> s) {
        return s ? std::optional(platform::Date::fromSecondsSince1970(*s)) : std::nullopt;
    };
    const std::string start = startDate_ ? frame::Common::getMediumDateAndLongTimeString(dateOf(startDate_)) : "";
    // An empty end makes the title use the localized word for an ongoing session. With no session,
    // a fixed message replaces the whole title.
    const std::optional<std::string> end =
        endDate_ ? std::optional(frame::Common::getLongTimeString(dateOf(endDate_))) : std::nullopt;
    const std::string text = sessionId_ ? Rules::title(deviceName_, start, end, platform::localizedString("ONGOING"))
                                        : platform::localizedString("REMOTE_MONITOR_NO_SESSION_TITLE");
    title_ = QString::fromStdString(text);
    fitTitle();
    // The ongoing colour needs both a session and no end date, so a viewer without a session gets
    // the ordinary bar.
    applyBarColour(sessionId_ && !endDate_);
}
