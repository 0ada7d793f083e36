// What a session heard in place of a microphone, as its status file tells: the list marks a
// session of the packaged sample so that it never passes for one the owner's microphone heard,
// and one rebuilt from its recording after a cut so that its rebuilt history never passes for
// the one its session would have written.
#include "session/AdxFileSystemModel.h"

#include "platform/PropertyList.h"
#include "session/AdxStatusObject.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace session {

AdxFileSystemModel::StatusMarks AdxFileSystemModel::statusMarksOf(const platform::FolderHandle& folder,
                                                                  const std::string& name) {
    const int fd = folder.openFile(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return {};
    struct stat st {};
    StatusMarks marks;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const FileVersion version{st.st_dev, st.st_ino, st.st_size,
                                  static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
        if (auto it = statusMarks_.find(version); it != statusMarks_.end()) {
            marks = it->second;
        } else {
            std::vector<AdxStatusObject> objects;
            if (const auto lines = platform::readStringArray("/proc/self/fd/" + std::to_string(fd)))
                for (const std::string& line : *lines)
                    if (auto o = AdxStatusObject::createObjectFromString(line);
                        o && (o->objectType == AdxStatusObject::kSessionInput ||
                              o->objectType == AdxStatusObject::kRebuiltFromRecording))
                        objects.push_back(std::move(*o));
            marks.packagedSample = AdxStatusObject::holdsPackagedSampleInput(objects);
            marks.rebuilt = AdxStatusObject::holdsRebuiltMark(objects);
            statusMarks_[version] = marks;
        }
    }
    ::close(fd);
    return marks;
}

} // namespace session
