/*
 * Finds the resources folder on first use and remembers the answer until reset() clears it.
 * directory() runs the search while holding the mutex, so threads asking at once share one result,
 * and path() builds on directory(). Finding nothing is remembered too, as an empty string, so the
 * search is not repeated.
 */
#include "platform/Resources.h"

#include "platform/Log.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {
namespace {

struct State {
    std::mutex m;
    std::optional<std::string> directory; // chosen; "" when there is none
    bool reported = false;
};
State& state() {
    static State* s = new State; // used by worker threads up to the end of the process
    return *s;
}

// The error_code form makes an unreadable path count as no folder instead of throwing.
bool isDir(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

fs::path executableDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

// The caller holds the state's mutex, since `reported` refers into that state. A variable set to
// an empty text counts as unset.
std::string choose(bool& reported) {
    if (const char* env = std::getenv("TESSIVON_RESOURCES"); env && *env) {
        if (isDir(env))
            return fs::path(env).lexically_normal().string();
        // An explicit choice that is wrong is reported rather than quietly replaced.
        if (!reported)
            ADX_LOG("TESSIVON_RESOURCES names %s, which is not a folder; looking elsewhere", env);
    }
    fs::path exeDir = executableDir();
    if (!exeDir.empty()) {
        // For a program in /opt/app/bin this becomes /opt/app/share/tessivon/resources once
        // normalised.
        fs::path installed = exeDir / ".." / "share" / "tessivon" / "resources";
        if (isDir(installed))
            return installed.lexically_normal().string();
        fs::path beside = exeDir / "resources";
        if (isDir(beside))
            return beside.lexically_normal().string();
    }
#ifdef TESSIVON_SOURCE_RESOURCES
    if (isDir(TESSIVON_SOURCE_RESOURCES))
        return fs::path(TESSIVON_SOURCE_RESOURCES).lexically_normal().string();
#endif
    if (!reported) {
        ADX_LOG("No resources folder found (set TESSIVON_RESOURCES, or install the program with its "
                "share/tessivon/resources); texts, images and sample recordings are unavailable");
        reported = true;
    }
    return {};
}

} // namespace

std::string Resources::directory() {
    State& s = state();
    std::lock_guard lock(s.m);
    if (!s.directory)
        s.directory = choose(s.reported);
    return *s.directory;
}

std::string Resources::path(const std::string& relative) {
    std::string dir = directory();
    if (dir.empty())
        return {};
    // Pass a relative path: fs::path's / drops the folder when the right side is absolute.
    return (fs::path(dir) / relative).string();
}

void Resources::reset() {
    State& s = state();
    std::lock_guard lock(s.m);
    s.directory.reset();
    s.reported = false;
}

} // namespace platform
