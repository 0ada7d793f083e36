/*
 * Works out the program's folders as plain strings, from one root folder or from environment
 * variables, and shares one set of them across the process behind a mutex. An empty string means
 * that no folder is known, and the helpers pass it along instead of building on it. No folder is
 * created here.
 */
#include "frame/SearchPaths.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace frame {
namespace {

// A variable set to an empty string counts as unset, so callers need only one test.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string();
}

// $var when set, else $HOME/fallback, else "".
std::string xdgBase(const char* var, const char* fallback) {
    std::string v = env(var);
    if (!v.empty())
        return v;
    std::string home = env("HOME");
    if (home.empty())
        return {};
    return (fs::path(home) / fallback).string();
}

// Joining to an empty base would give the bare leaf, a relative path that resolves against the
// working directory.
std::string joined(const std::string& base, const char* leaf) {
    return base.empty() ? std::string() : (fs::path(base) / leaf).string();
}

// Allocated and never freed, so code that runs during static destruction can still lock it and
// read the paths.
std::mutex& currentM() {
    static auto* m = new std::mutex;
    return *m;
}
std::optional<SearchPaths>& currentPaths() {
    static auto* p = new std::optional<SearchPaths>;
    return *p;
}

} // namespace

SearchPaths SearchPaths::underRoot(const std::string& root) {
    SearchPaths p;
    p.library = root;
    p.documents = (fs::path(root) / "Documents").string();
    p.applicationSupport = root;
    p.caches = (fs::path(root) / "cache").string();
    // With root /data, settingsFolder() gives /data/settings: applicationSupport is the root
    // itself and this name is the part appended.
    p.bundleFolderName_ = "settings";
    return p;
}

SearchPaths SearchPaths::fromEnvironment(const std::optional<std::string>& root) {
    if (root && !root->empty())
        return underRoot(*root);
    if (std::string home = env("TESSIVON_HOME"); !home.empty())
        return underRoot(home);
    SearchPaths p;
    p.library = joined(xdgBase("XDG_DATA_HOME", ".local/share"), "tessivon");
    std::string documents = env("TESSIVON_DOCUMENTS");
    p.documents = !documents.empty() ? documents : joined(p.library, "Documents");
    // The program's name is not joined here as it is for the data and cache bases, because
    // settingsFolder() appends it.
    p.applicationSupport = xdgBase("XDG_CONFIG_HOME", ".config");
    p.caches = joined(xdgBase("XDG_CACHE_HOME", ".cache"), "tessivon");
    return p;
}

// Returns a copy made under the lock, so a later setCurrent() does not alter paths a caller
// already holds.
SearchPaths SearchPaths::current() {
    std::lock_guard lock(currentM());
    // An empty root reads as none (passing an engaged value also keeps GCC 12's optimiser from
    // a false "may be used uninitialized" on an empty optional string).
    if (!currentPaths())
        currentPaths() = fromEnvironment(std::string());
    return *currentPaths();
}

void SearchPaths::setCurrent(const SearchPaths& paths) {
    std::lock_guard lock(currentM());
    currentPaths() = paths;
}

std::vector<std::string> SearchPaths::searchPath(SearchPathDirectory directory, unsigned domainMask) const {
    if (!(domainMask & UserDomainMask))
        return {};
    std::string path;
    switch (directory) {
    case SearchPathDirectory::Library:
        path = library;
        break;
    case SearchPathDirectory::Documents:
        path = documents;
        break;
    case SearchPathDirectory::Caches:
        path = caches;
        break;
    case SearchPathDirectory::ApplicationSupport:
        path = applicationSupport;
        break;
    }
    if (path.empty())
        return {};
    return {path};
}

std::string SearchPaths::temporaryDirectory() const {
    std::error_code ec;
    fs::path t = fs::temp_directory_path(ec);
    return ec ? std::string("/tmp") : t.string();
}

std::string SearchPaths::settingsFolder() const {
    return applicationSupport.empty() ? std::string() : (fs::path(applicationSupport) / bundleFolderName_).string();
}

} // namespace frame
