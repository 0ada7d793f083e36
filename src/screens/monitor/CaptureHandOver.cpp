/*
 * Holds one set of folder paths for the whole process and deletes those folders, contents
 * included, on `removeAll` or when the set is destroyed at exit. Paths are normalised as text on
 * adding and on lookup, so "a/./b" matches "a/b".
 */
#include "screens/monitor/CaptureHandOver.h"

#include "platform/Log.h"

#include <filesystem>
#include <set>

namespace screens::capture_hand_over {

namespace {

class Kept {
public:
    // The log may be gone by now: the end removes quietly.
    ~Kept() { removeAll(false); }
    void add(const std::string& folder) { folders_.insert(std::filesystem::path(folder).lexically_normal().string()); }
    bool contains(const std::string& folder) const {
        return folders_.count(std::filesystem::path(folder).lexically_normal().string()) > 0;
    }
    // Errors land in `ec`, so one failing folder does not stop the rest. The set is emptied even
    // so: a failed folder is not tried again.
    void removeAll(bool log) {
        for (const auto& folder : folders_) {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
            if (ec && log)
                ADX_LOG("The capture folder %s could not be removed: %s", folder.c_str(), ec.message().c_str());
        }
        folders_.clear();
    }

private:
    std::set<std::string> folders_;
};

Kept& kept() {
    static Kept k;
    return k;
}

} // namespace

void keepUntilTheProgramEnds(const std::string& folder) {
    kept().add(folder);
}

bool isKept(const std::string& folder) {
    return kept().contains(folder);
}

void removeAll() {
    kept().removeAll(true);
}

} // namespace screens::capture_hand_over
