// The folders of a monitoring session from the model's side: what the start opened, where the
// kept recording and its companions lie now, why a start was refused, and the tests' hook into
// the start.

#include "session/AudioModel.h"

#include <mutex>

namespace session {

namespace {
std::mutex& startHookLock() {
    static std::mutex lock;
    return lock;
}
std::function<void(AudioModel::StartPoint)>& startHook() {
    static std::function<void(AudioModel::StartPoint)> hook;
    return hook;
}
} // namespace

void AudioModel::setSessionStartHookForTesting(std::function<void(StartPoint)> hook) {
    std::lock_guard lock(startHookLock());
    startHook() = std::move(hook);
}

void AudioModel::runSessionStartHook(StartPoint point) {
    std::function<void(StartPoint)> hook;
    {
        std::lock_guard lock(startHookLock());
        hook = startHook();
    }
    if (hook) hook(point);
}

std::shared_ptr<const SessionFolders> AudioModel::sessionFolders() const {
    std::lock_guard lock(fieldsM_);
    return sessionFolders_;
}

std::optional<std::string> AudioModel::keptRecordingPath() const {
    std::shared_ptr<const SessionFolders> folders;
    std::optional<std::string> name;
    {
        std::lock_guard lock(fieldsM_);
        folders = sessionFolders_;
        name = keptRecordingName_;
    }
    if (!folders || !name) return std::nullopt;
    return SessionFolders::currentPath(folders->recordings()) + "/" + *name;
}

std::optional<std::string> AudioModel::keptRecordingName() const {
    std::lock_guard lock(fieldsM_);
    return keptRecordingName_;
}

std::optional<std::string> AudioModel::sessionSummariesFolderNow() const {
    const auto folders = sessionFolders();
    if (!folders) return std::nullopt;
    return SessionFolders::currentPath(folders->summaries());
}

std::optional<std::string> AudioModel::sessionStartFailure() const {
    std::lock_guard lock(fieldsM_);
    return sessionStartFailure_;
}

} // namespace session
