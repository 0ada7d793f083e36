#pragma once
// The live list of the cloud folder's files: a full scan, then inotify (and periodic rescans
// for shared folders whose changes arrive without events), reported on the main queue.
//
// Scopes: the container's "Documents" folder, and its data scope (everything else in the
// container). Hidden entries (names beginning with a dot: the key-value store, temporary
// files of writes in progress, sync tools' own folders) are never listed.
//
// Lifecycle: startQuery() gathers in the background and reports FinishGathering on the main
// queue; each later change of the list reports Update. The results change only when a
// report is delivered, never between. While updates are disabled nothing is delivered and
// the latest list waits; enableUpdates() delivers it.
//
// Thread: start, stop, enable/disable, results and the handler: main thread. The scan and
// the watch run on a thread of the query's own.

#include "platform/cloud/FolderWatcher.h"
#include "platform/cloud/MetadataItem.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::cloud {

class MetadataQuery {
public:
    enum class Scope { Documents, Data };
    enum class Event { FinishGathering, Update };
    using Handler = std::function<void(Event)>;

    // `extensions`: the names to list end in "." and one of them, letter case ignored;
    // nullopt lists every file of the scopes.
    MetadataQuery(std::string containerRoot, std::vector<Scope> scopes,
                  std::optional<std::vector<std::string>> extensions);
    ~MetadataQuery();
    MetadataQuery(const MetadataQuery&) = delete;
    MetadataQuery& operator=(const MetadataQuery&) = delete;

    void setHandler(Handler handler);
    // Rescans of shared folders, in platform-clock seconds (0: inotify only). Before start.
    void setPollInterval(double seconds);

    bool startQuery();
    void stopQuery();
    bool isStarted() const;
    bool isGathering() const;

    void disableUpdates();
    void enableUpdates();

    std::vector<MetadataItem> results() const;

    // One scan as the query makes it (also for callers that need the list at once).
    static std::vector<MetadataItem> scan(const std::string& containerRoot, const std::vector<Scope>& scopes,
                                          const std::optional<std::vector<std::string>>& extensions);

private:
    struct Core;
    std::string root_;
    std::vector<Scope> scopes_;
    std::optional<std::vector<std::string>> extensions_;
    double pollInterval_ = 2.0;
    std::shared_ptr<Core> core_;
    std::unique_ptr<FolderWatcher> watcher_;
};

} // namespace platform::cloud
