// What a session heard in place of a microphone, as its status file tells: the list marks a
// session of the packaged sample so that it never passes for one the owner's microphone heard.
#include "session/AdxFileSystemModel.h"

#include "platform/PropertyList.h"
#include "session/AdxStatusObject.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace session {

bool AdxFileSystemModel::packagedSampleOf(const platform::FolderHandle& folder, const std::string& name) {
    const int fd = folder.openFile(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    bool sample = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const FileVersion version{st.st_dev, st.st_ino, st.st_size,
                                  static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
        if (auto it = sampleInputs_.find(version); it != sampleInputs_.end()) {
            sample = it->second;
        } else {
            std::vector<AdxStatusObject> objects;
            if (const auto lines = platform::readStringArray("/proc/self/fd/" + std::to_string(fd)))
                for (const std::string& line : *lines)
                    if (auto o = AdxStatusObject::createObjectFromString(line); o && o->objectType == AdxStatusObject::kSessionInput)
                        objects.push_back(std::move(*o));
            sample = AdxStatusObject::holdsPackagedSampleInput(objects);
            sampleInputs_[version] = sample;
        }
    }
    ::close(fd);
    return sample;
}

} // namespace session
