// The cloud manager's local folders, used when the cloud is off: the local Documents folder and
// its sub-folders lie in the data folder, so a file is saved and an item removed through the
// folder held there (reached from the data folder's handle), never through a link put in the
// place of one of them.
#include "remote/AIXiCloudManager.h"

#include "platform/Dispatch.h"
#include "platform/FolderFiles.h"
#include "platform/Log.h"

#include <filesystem>

namespace fs = std::filesystem;
using namespace platform;

void AIXiCloudManager::saveLocalFile(const std::string& name, const SubFolder& folder, std::optional<Data> content,
                                     BoolBlock completion) {
    // The local folder lies in the data folder: reached from its handle with no link followed,
    // and the file made there whole under a temporary name, never through a link at its name.
    const std::string path = fs::path(getDocURL(name, folder)).parent_path().string();
    background(fileManipulationSerialQueue_, [name, path, content = std::move(content), completion] {
        std::string why = "there is no picture to save";
        bool ok = false;
        if (content) {
            const auto held = platform::openHeldFolder(path, true, &why);
            if (held) {
                platform::beforeAct("screen capture");
                ok = platform::writeWholeFile(*held, name, std::string(content->begin(), content->end()), 0600, true,
                                              &why);
            }
        }
        if (!ok)
            ADX_LOG("Saving %s failed: %s", name.c_str(), why.c_str());
        if (completion)
            dispatch::asyncMain([completion, ok] { completion(ok); });
    });
}

bool AIXiCloudManager::removeLocalItem(const std::string& url) const {
    // The local folders lie in the data folder: the item is removed through the folder held
    // there, and nothing below it is followed through a link.
    const fs::path path(url);
    std::string why;
    const auto folder = platform::openHeldFolder(path.parent_path().string(), false, &why);
    if (folder)
        platform::beforeAct("local removal");
    const bool ok = folder && platform::removeEntry(*folder, path.filename().string(), &why);
    if (!ok)
        ADX_LOG("Delete: %s Error: %s", getFileNameForLogging(url).c_str(), why.c_str());
    return ok;
}
