// The file of a voice command being recorded: its folder, opened once at the start, and the
// finished recording taking its name there with its sound on the disk (RozeManager_voiceState.h).

#include "audio/RozeManager.h"
#include "audio/RozeManager_voiceState.h"

#include "platform/DataFolder.h"
#include "platform/DurableFile.h"
#include "platform/FolderFiles.h"
#include "platform/Log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace audio {

std::optional<platform::FolderHandle> RozeManager::VoiceState::openCommandFolder(const std::string& path,
                                                                                 std::string& why) {
    if (platform::DataFolder::shared())
        return platform::openHeldFolder(path, false, &why);
    int code = 0;
    auto folder = platform::FolderHandle::openFollowingLinks(path, &code);
    if (!folder)
        why = path + " cannot be opened: " + std::strerror(code);
    return folder;
}

std::string RozeManager::VoiceState::placeCommand(const AudioFileWriter* writer, bool fileFailed) const {
    if (!commandFolder)
        return {};
    const platform::FolderHandle& folder = *commandFolder;
    // A file that stopped taking data while recording was finished as far as it got, and that
    // failure is the account's; any other failure to finish it leaves a file not known whole.
    if (writer && !fileFailed) {
        if (std::optional<std::string> failure = writer->finishFailure()) {
            ADX_LOG("The voice command's file could not be finished: %s", failure->c_str());
            folder.unlink(commandTemporaryName);
            return "its file could not be finished on the disk";
        }
    }
    const int fd = folder.openFile(commandTemporaryName, O_RDONLY);
    if (fd < 0 || !platform::syncFile(fd)) {
        const int code = errno;
        if (fd >= 0)
            ::close(fd);
        folder.unlink(commandTemporaryName);
        return std::string("its sound could not be made safe on the disk: ") + std::strerror(code);
    }
    ::close(fd);
    if (!folder.replace(commandTemporaryName, commandFinalName)) {
        const int code = errno;
        folder.unlink(commandTemporaryName);
        return std::string("it could not take its name: ") + std::strerror(code);
    }
    if (!platform::syncFolder(folder.descriptor()))
        return std::string("its name could not be made safe on the disk: ") + std::strerror(errno);
    return {};
}

} // namespace audio
