/*
 * Turns media library error codes into text and passes the libraries' messages on to our log, one
 * whole line at a time.
 */
#include "platform/media/MediaError.h"

#include "platform/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace platform::media {

std::string errorText(int libraryError) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(libraryError, buf, sizeof buf) < 0)
        return "error " + std::to_string(libraryError);
    return buf;
}

namespace {

void libraryLog(void* context, int level, const char* format, va_list args) {
    // The library hands a custom callback messages of every level, so the filter is here; a higher
    // number is less severe.
    if (level > av_log_get_level())
        return;
    // The libraries may build one line from several calls: collect per thread up to '\n'.
    thread_local std::string line;
    // Kept between calls: the formatter sets it again after a newline, so only a line's first part
    // gets the prefix.
    thread_local int printPrefix = 1;
    char part[1024];
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(context, level, format, copy, part, sizeof part, &printPrefix);
    va_end(copy);
    line += part;
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        ADX_LOG("%s", line.c_str());
        line.clear();
    }
}

} // namespace

void routeLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(libraryLog);
    });
}

std::string fileNameOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    // "/rec/a.m4a" gives "a.m4a"; a path ending in '/' gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace platform::media
