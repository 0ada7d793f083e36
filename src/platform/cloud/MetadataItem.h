#pragma once
// One file found by the metadata query, with the attributes the cloud's callers ask of it.
// A shared folder holds every file whole on this machine, so each listed file is downloaded
// and current, uploaded, and not moving either way.

#include "platform/Clock.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform::cloud {

struct MetadataItem {
    std::string path;   // absolute
    std::string fsName; // the file name
    std::uint64_t size = 0;
    double modified = 0; // seconds since 1970
    Date creationDate;

    bool isUploaded() const { return true; }
    bool isUploading() const { return false; }
    bool isDownloading() const { return false; }
    double percentUploaded() const { return 100.0; }
    // No upload can fail: the folder is the storage.
    std::optional<int> uploadingErrorCode() const { return std::nullopt; }

    bool operator==(const MetadataItem& o) const { return path == o.path && size == o.size && modified == o.modified; }
};

} // namespace platform::cloud
