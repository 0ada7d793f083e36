#pragma once
// The state of one item of the cloud folder, as the phone's resource values tell it, and the
// few things that can be asked of an item.
//
// A folder shared by a sync tool keeps every file whole on each machine, so:
// - an item that exists is downloaded and current, uploaded, and neither downloading nor
//   uploading; a missing item cannot be read (ENOENT), as a missing file on the phone;
// - asking for a download of an existing item succeeds at once;
// - eviction keeps the file: the folder holds the only copy on this machine, and dropping
//   it would lose it;
// - publishing gives the file:// URL of the item, with no expiry date; a public link that a
//   stranger could open cannot be made from a folder, and asking for one is an error.
//
// Reads never throw; a failed read answers nullopt with the reason in `ec`. Any thread.

#include "platform/Clock.h"

#include <optional>
#include <string>
#include <system_error>

namespace platform::cloud {

enum class DownloadingStatus { NotDownloaded, Downloaded, Current };

class UbiquitousItem {
public:
    static std::optional<bool> isUbiquitousItem(const std::string& path, std::error_code& ec);
    static std::optional<DownloadingStatus> downloadingStatus(const std::string& path, std::error_code& ec);
    static std::optional<bool> isDownloading(const std::string& path, std::error_code& ec);
    static std::optional<bool> isUploaded(const std::string& path, std::error_code& ec);
    static std::optional<bool> isUploading(const std::string& path, std::error_code& ec);
    // Birth time where the file system keeps one, else (and when earlier) the modification
    // time, which sync tools carry over from the machine that made the file.
    static std::optional<Date> creationDate(const std::string& path, std::error_code& ec);
    static std::optional<double> modificationTime(const std::string& path, std::error_code& ec);
    static bool isDirectory(const std::string& path);
    static bool exists(const std::string& path);

    static bool startDownloading(const std::string& path, std::error_code& ec);
    // Keeps the file (see above); true when it exists.
    static bool evict(const std::string& path, std::error_code& ec);

    // The file:// URL of an existing item; `validTo` (when given) is set to nullopt: the link
    // lasts as long as the file. With `publicLinkRequired` no URL is given: EOPNOTSUPP.
    static std::optional<std::string> publishingURL(const std::string& path, bool publicLinkRequired,
                                                    std::optional<Date>* validTo, std::error_code& ec);
    // "file://" and the path with the characters that URLs reserve percent-encoded.
    static std::string fileURL(const std::string& path);
};

} // namespace platform::cloud
