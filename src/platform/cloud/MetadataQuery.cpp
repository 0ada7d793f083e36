/*
 * Watches a folder tree and turns scans of it into reports for a handler on the main queue. The
 * watcher's callback calls scan(), which walks the tree with scanOnce() and sorts what it finds,
 * then passes the list to Core::scanned(). The first list is queued for delivery whatever it
 * holds, a later one only if it differs from the one before. A list waits in `pending` until a
 * block on the main queue moves it to `results` and calls the handler. Core's mutex guards this
 * shared state, and its flags decide whether a block may be queued and whether it may still
 * deliver.
 */
#include "platform/cloud/MetadataQuery.h"

#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/cloud/UbiquitousItem.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace platform::cloud {

// What the watcher thread and the main queue share. Blocks hold it weakly or by a strong
// reference of their own, so a stopped or destroyed query is never called back.
struct MetadataQuery::Core {
    // Not recursive, so no handler may be called and no other locking method entered while it is
    // held.
    std::mutex m;
    Handler handler;
    // Stays true after a stop, so a query can be started once in its life.
    bool started = false;
    bool stopped = false;
    bool gathering = true;
    bool haveFirstScan = false;
    bool updatesEnabled = true;
    bool deliveryQueued = false;
    std::optional<std::vector<MetadataItem>> pending; // the latest list not yet delivered
    std::vector<MetadataItem> latest;                 // the latest list scanned
    std::vector<MetadataItem> results;                // what the main thread sees

    // Called with `m` held.
    void maybeDeliver(const std::shared_ptr<Core>& self) {
        if (stopped || gathering || !updatesEnabled || !pending || deliveryQueued)
            return;
        // One block at a time: if three changed lists arrive while the main queue is busy, the
        // handler gets a single Update with the third.
        deliveryQueued = true;
        dispatch::asyncMain([self] {
            Handler h;
            {
                std::lock_guard lock(self->m);
                self->deliveryQueued = false;
                // The flags are read again because the query may have been stopped, or updates
                // disabled, after this block was queued. A list left in `pending` here goes out
                // later, as `deliveryQueued` is already false and enableUpdates() can queue a new
                // block.
                if (self->stopped || !self->updatesEnabled || !self->pending)
                    return;
                self->results = std::move(*self->pending);
                self->pending.reset();
                h = self->handler;
            }
            // Called without the lock, since a handler that reads results() would otherwise
            // deadlock on the mutex.
            if (h)
                h(Event::Update);
        });
    }

    void scanned(const std::shared_ptr<Core>& self, std::vector<MetadataItem> list) {
        std::lock_guard lock(m);
        if (stopped)
            return;
        // Handled apart from later scans because an empty folder gives a list equal to the initial
        // `latest`, and the comparison below would then never end the gathering.
        if (!haveFirstScan) {
            haveFirstScan = true;
            latest = list;
            pending = std::move(list);
            dispatch::asyncMain([self] {
                Handler h;
                {
                    std::lock_guard lock(self->m);
                    if (self->stopped)
                        return;
                    // `pending` is certain to be set: nothing else takes it while `gathering` is
                    // true. If a second scan finished before this block ran, its newer list is the
                    // one delivered.
                    self->results = std::move(*self->pending);
                    self->pending.reset();
                    self->gathering = false;
                    h = self->handler;
                }
                if (h)
                    h(Event::FinishGathering);
                std::lock_guard lock(self->m);
                self->maybeDeliver(self);
            });
            return;
        }
        // Compares position by position, which works because scan() sorts by path. A file whose
        // path, size and modification time are all unchanged does not count as a change.
        if (list == latest)
            return;
        latest = list;
        pending = std::move(list);
        maybeDeliver(self);
    }
};

MetadataQuery::MetadataQuery(std::string containerRoot, std::vector<Scope> scopes,
                             std::optional<std::vector<std::string>> extensions)
    : root_(std::move(containerRoot)), scopes_(std::move(scopes)), extensions_(std::move(extensions)),
      core_(std::make_shared<Core>()) {}

MetadataQuery::~MetadataQuery() {
    stopQuery();
}

void MetadataQuery::setHandler(Handler handler) {
    std::lock_guard lock(core_->m);
    core_->handler = std::move(handler);
}

void MetadataQuery::setPollInterval(double seconds) {
    // Negative values and NaN become 0. The value is read in startQuery(), so a later call does
    // not alter a running watcher.
    pollInterval_ = std::max(0.0, seconds);
}

bool MetadataQuery::startQuery() {
    {
        std::lock_guard lock(core_->m);
        if (core_->started)
            return false;
        core_->started = true;
    }
    // The callback gets a weak reference and its own copies of the settings, so it neither touches
    // the query object nor keeps the core alive.
    std::weak_ptr<Core> weak = core_;
    FolderWatcher::Options options;
    options.recursive = true;
    options.pollInterval = pollInterval_;
    options.callAtStart = true;
    options.threadName = "tessivon.mdquery";
    auto root = root_;
    auto scopes = scopes_;
    auto extensions = extensions_;
    watcher_ = std::make_unique<FolderWatcher>(root_, options, [weak, root, scopes, extensions] {
        auto core = weak.lock();
        if (!core)
            return;
        // The walk runs before scanned() takes the lock, so the main thread does not wait for the
        // disk when it calls results().
        core->scanned(core, scan(root, scopes, extensions));
    });
    return true;
}

void MetadataQuery::stopQuery() {
    {
        std::lock_guard lock(core_->m);
        // Set before the watcher is stopped, so a scan still under way is dropped in scanned() and
        // blocks already queued return without calling the handler. The lock is released first
        // because such a scan needs it to finish.
        core_->stopped = true;
    }
    if (watcher_) {
        watcher_->stop();
        watcher_.reset();
    }
}

bool MetadataQuery::isStarted() const {
    std::lock_guard lock(core_->m);
    return core_->started && !core_->stopped;
}

bool MetadataQuery::isGathering() const {
    std::lock_guard lock(core_->m);
    return core_->gathering;
}

void MetadataQuery::disableUpdates() {
    std::lock_guard lock(core_->m);
    core_->updatesEnabled = false;
}

void MetadataQuery::enableUpdates() {
    std::lock_guard lock(core_->m);
    core_->updatesEnabled = true;
    // Queues a block rather than calling the handler from here. Nothing is sent if no changed list
    // is waiting.
    core_->maybeDeliver(core_);
}

std::vector<MetadataItem> MetadataQuery::results() const {
    std::lock_guard lock(core_->m);
    return core_->results;
}

namespace {

// One walk of the container; false when a folder vanished under it and the list may lack files.
bool scanOnce(const std::string& containerRoot, const std::vector<MetadataQuery::Scope>& scopes,
              const std::optional<std::vector<std::string>>& extensions, std::vector<MetadataItem>& out) {
    using Scope = MetadataQuery::Scope;
    // Drops what an earlier, interrupted walk left, so a retry does not list files twice.
    out.clear();
    bool wantDocuments = std::find(scopes.begin(), scopes.end(), Scope::Documents) != scopes.end();
    bool wantData = std::find(scopes.begin(), scopes.end(), Scope::Data) != scopes.end();
    if (!wantDocuments && !wantData)
        return true;

    std::vector<std::string> lowered;
    // An empty list of extensions matches no file, unlike nullopt, which matches all of them.
    if (extensions) {
        for (auto e : *extensions) {
            std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
            lowered.push_back("." + e);
        }
    }
    auto matches = [&](const std::string& name) {
        if (!extensions)
            return true;
        std::string n = name;
        std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
        // With "TXT" given, `lowered` holds ".txt" and "Notes.Txt" matches by its last four
        // characters. The size test requires at least one character before the dot.
        for (const auto& e : lowered)
            if (n.size() > e.size() && n.compare(n.size() - e.size(), e.size(), e) == 0)
                return true;
        return false;
    };

    fs::path root(containerRoot);
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    if (ec)
        return true; // a missing or unreadable container lists nothing; the owner reports it
    while (it != end) {
        const fs::directory_entry& entry = *it;
        std::string name = entry.path().filename().string();
        std::error_code se;
        // is_directory() follows links, hence the second test. A link to a folder is neither
        // entered nor listed, while a link to a regular file is listed like a file.
        bool isDir = entry.is_directory(se) && !entry.is_symlink(se);
        if (!name.empty() && name[0] == '.') {
            // Skipping the entry alone would still let the walk descend and list the files inside
            // a hidden folder.
            if (isDir)
                it.disable_recursion_pending();
        } else if (!isDir && entry.is_regular_file(se) && matches(name)) {
            std::string rel = entry.path().lexically_relative(root).string();
            // The slash keeps a sibling such as "Documents2/a.txt" in the data scope. The equality
            // covers a plain file named "Documents" at the root.
            bool inDocuments = rel == "Documents" || rel.rfind("Documents/", 0) == 0;
            if ((inDocuments && wantDocuments) || (!inDocuments && wantData)) {
                MetadataItem item;
                item.path = entry.path().string();
                item.fsName = name;
                struct stat st {};
                if (::stat(item.path.c_str(), &st) == 0) {
                    item.size = static_cast<std::uint64_t>(st.st_size);
                    item.modified = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9;
                }
                std::error_code ce;
                if (auto c = UbiquitousItem::creationDate(item.path, ce))
                    item.creationDate = *c;
                out.push_back(std::move(item));
            }
        }
        // The error_code form is used because ++ would throw when a folder disappears during the
        // walk.
        it.increment(ec);
        if (ec)
            return false;
    }
    return true;
}

} // namespace

std::vector<MetadataItem> MetadataQuery::scan(const std::string& containerRoot, const std::vector<Scope>& scopes,
                                              const std::optional<std::vector<std::string>>& extensions) {
    std::vector<MetadataItem> out;
    // A folder removed during the walk ends it early; walk again rather than report files
    // as gone that are still there.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (scanOnce(containerRoot, scopes, extensions, out))
            break;
    // Directory order is unspecified, so without sorting the same files in another order would
    // look like a change.
    std::sort(out.begin(), out.end(), [](const MetadataItem& a, const MetadataItem& b) { return a.path < b.path; });
    return out;
}

} // namespace platform::cloud
