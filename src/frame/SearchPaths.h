#pragma once
// Where the standard folders of the user's domain are on this machine. The program keeps its
// files in the XDG base directories:
//
//   Library (private data)   ${XDG_DATA_HOME:-~/.local/share}/tessivon
//   Documents                $TESSIVON_DOCUMENTS when the owner names one, else Library/Documents
//   Application Support      ${XDG_CONFIG_HOME:-~/.config}   (the program's folder: tessivon)
//   Caches                   ${XDG_CACHE_HOME:-~/.cache}/tessivon
//   Temporary                the system's temporary folder
//
// One root folder overrides them all (the launcher's --data-dir, or $TESSIVON_HOME): Library is
// the root, Documents root/Documents, the settings folder root/settings, Caches root/cache.
// These are the same places the settings store and the cloud layer fall back to.
//
// Threads: set once by the launcher (or a test) before the folders are first asked for; read
// from any thread.

#include <optional>
#include <string>
#include <vector>

namespace frame {

// Numbered as the original platform numbers them, as they appear in error information.
enum class SearchPathDirectory : unsigned {
    Library = 5,
    Documents = 9,
    Caches = 13,
    ApplicationSupport = 14,
};
enum SearchPathDomainMask : unsigned {
    UserDomainMask = 1,
    LocalDomainMask = 2,
    NetworkDomainMask = 4,
    SystemDomainMask = 8,
};

class SearchPaths {
public:
    // From the environment; `root` (the launcher's data folder) wins over $TESSIVON_HOME.
    static SearchPaths fromEnvironment(const std::optional<std::string>& root = std::nullopt);
    // Everything below one folder (tests, --data-dir).
    static SearchPaths underRoot(const std::string& root);

    // The process's paths: the ones set, else fromEnvironment() at first use.
    static SearchPaths current();
    static void setCurrent(const SearchPaths& paths);

    // The folders of `directory` in the domains of `domainMask`; empty when there is none
    // (only the user's domain has folders here, and only when a home can be found).
    std::vector<std::string> searchPath(SearchPathDirectory directory, unsigned domainMask) const;

    // The name of the program's own folder under Application Support.
    const std::string& bundleFolderName() const { return bundleFolderName_; }
    std::string temporaryDirectory() const;
    // Application Support joined with the program's folder: where the settings store lives.
    std::string settingsFolder() const;

    std::string library;
    std::string documents;
    std::string applicationSupport;
    std::string caches;

private:
    std::string bundleFolderName_ = "tessivon";
};

} // namespace frame
