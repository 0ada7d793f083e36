/*
 * Answers questions about one path by asking the file system each time, with no state kept between
 * calls. Most queries go through statItem(), which turns a failed stat into an error code. Once
 * the item is known to exist, the transfer states are constants. creationDate() uses statx
 * instead, because plain stat has no birth time.
 */
#include "platform/cloud/UbiquitousItem.h"

#include "platform/Log.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform::cloud {
namespace {

bool statItem(const std::string& path, struct stat& st, std::error_code& ec) {
    // Clears an error left by an earlier call, so after a success `ec` is empty.
    ec.clear();
    if (::stat(path.c_str(), &st) != 0) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    return true;
}

} // namespace

std::optional<bool> UbiquitousItem::isUbiquitousItem(const std::string& path, std::error_code& ec) {
    struct stat st {};
    if (!statItem(path, st, ec))
        return std::nullopt;
    return true;
}

std::optional<DownloadingStatus> UbiquitousItem::downloadingStatus(const std::string& path, std::error_code& ec) {
    struct stat st {};
    if (!statItem(path, st, ec))
        return std::nullopt;
    return DownloadingStatus::Current;
}

std::optional<bool> UbiquitousItem::isDownloading(const std::string& path, std::error_code& ec) {
    struct stat st {};
    if (!statItem(path, st, ec))
        return std::nullopt;
    return false;
}

std::optional<bool> UbiquitousItem::isUploaded(const std::string& path, std::error_code& ec) {
    struct stat st {};
    if (!statItem(path, st, ec))
        return std::nullopt;
    return true;
}

std::optional<bool> UbiquitousItem::isUploading(const std::string& path, std::error_code& ec) {
    struct stat st {};
    if (!statItem(path, st, ec))
        return std::nullopt;
    return false;
}

std::optional<Date> UbiquitousItem::creationDate(const std::string& path, std::error_code& ec) {
    ec.clear();
    struct statx sx {};
    // The zero flags make statx follow symbolic links, as stat does, so both describe the link's
    // target.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) {
        ec = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    double mtime = static_cast<double>(sx.stx_mtime.tv_sec) + sx.stx_mtime.tv_nsec * 1e-9;
    double when = mtime;
    // The kernel sets this bit only if the file system supplied a birth time; without it the field
    // means nothing. With a birth time of 200 and a modification time of 100, as for a file copied
    // here later, the result is 100.
    if (sx.stx_mask & STATX_BTIME) {
        double btime = static_cast<double>(sx.stx_btime.tv_sec) + sx.stx_btime.tv_nsec * 1e-9;
        if (btime < when)
            when = btime;
    }
    return Date::fromSecondsSince1970(when);
}

std::optional<double> UbiquitousItem::modificationTime(const std::string& path, std::error_code& ec) {
    struct stat st {};
    if (!statItem(path, st, ec))
        return std::nullopt;
    return static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9;
}

bool UbiquitousItem::isDirectory(const std::string& path) {
    struct stat st {};
    // A failed stat also gives false, so a missing path and a plain file look the same to the
    // caller.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool UbiquitousItem::exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool UbiquitousItem::startDownloading(const std::string& path, std::error_code& ec) {
    struct stat st {};
    // Nothing is started; success just means that the item exists.
    return statItem(path, st, ec);
}

bool UbiquitousItem::evict(const std::string& path, std::error_code& ec) {
    struct stat st {};
    if (!statItem(path, st, ec))
        return false;
    ADX_LOG("Kept %s: the shared folder holds the only copy on this machine", path.c_str());
    return true;
}

std::optional<std::string> UbiquitousItem::publishingURL(const std::string& path, bool publicLinkRequired,
                                                         std::optional<Date>* validTo, std::error_code& ec) {
    // Reset before the checks, so the caller sees no stale date on the failing paths either.
    if (validTo)
        *validTo = std::nullopt;
    struct stat st {};
    if (!statItem(path, st, ec))
        return std::nullopt;
    // Tested after existence, so a missing item reports its stat error even when a public link was
    // asked for.
    if (publicLinkRequired) {
        ec = std::error_code(EOPNOTSUPP, std::generic_category());
        return std::nullopt;
    }
    return fileURL(path);
}

std::string UbiquitousItem::fileURL(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    // Works on bytes, so a UTF-8 character becomes several escapes. The unsigned type keeps `c >>
    // 4` within 0 to 15 for bytes above 127.
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                     c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace platform::cloud
