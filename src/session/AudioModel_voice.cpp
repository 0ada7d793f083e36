// The settings screen's way to the engine: recording and playing the owner's voice commands,
// and pretend monitoring, under which the correction sounds are tried as a session plays them.

#include "session/AudioModel.h"

#include "frame/AppDelegateHub.h"
#include "platform/Log.h"
#include "platform/media/MediaReader.h"

#include <filesystem>
#include <system_error>

namespace session {

// Hands each request to the engine that roze() returns and gives a neutral answer when there is
// none: false, zero, an empty account, or an outcome that carries a message. The engine is taken
// once into a local, so the test and the call use the same one. Files of recorded commands are
// handled here instead: their path is built from the hub's folder, or from the working directory
// when there is no hub, and they are tried by opening them.
std::string AudioModel::recordedCommandPath(const std::string& fileName) {
    auto* hub = frame::AppDelegateHub::shared();
    return (hub ? hub->appDirRecordedCommands() : std::string(".")) + "/" + fileName;
}

// Gives words that read on after a command's name, or nullopt when the file opens. Existence is
// tested first, so a command never recorded gets its own answer without a log line; an existence
// query that fails sets ec instead of throwing and counts as not recorded too.
std::optional<std::string> AudioModel::recordedCommandProblem(const std::string& fileName) {
    const std::string path = recordedCommandPath(fileName);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return std::string("has not been recorded");
    auto opened = platform::media::MediaReader::open(path);
    if (!opened) {
        ADX_LOG("%s cannot be played: %s", path.c_str(), opened.error.c_str());
        return "cannot be read (" + opened.error + ")";
    }
    return std::nullopt;
}

bool AudioModel::recordVoiceCommandToPath(const std::string& path, double recordAtSampleRate) {
    auto e = roze();
    return e && e->recordVoiceCommandToPath(path, recordAtSampleRate);
}

void AudioModel::ceaseRecordingVoiceCommand() {
    if (auto e = roze())
        e->ceaseRecordingVoiceCommand();
}

audio::VoiceRecordingAccount AudioModel::voiceRecordingAccount() const {
    auto e = roze();
    return e ? e->voiceRecordingAccount() : audio::VoiceRecordingAccount{};
}

bool AudioModel::pretendMonitoring() {
    auto e = roze();
    return e && e->pretendMonitoring();
}

void AudioModel::endPretendMonitoring() {
    if (auto e = roze())
        e->endPretendMonitoring();
}

// Without an engine the outcome is a default one with only its message filled in.
frame::AdxCallOutcome AudioModel::setAudioFilePathToPlayback(const std::string& path) {
    if (auto e = roze())
        return e->setAudioFilePathToPlayback(path);
    frame::AdxCallOutcome outcome;
    outcome.message = "No audio engine.";
    return outcome;
}

bool AudioModel::playbackVoiceCommandWithLevelling(double levelAdjustment) {
    auto e = roze();
    return e && e->playbackVoiceCommandWithLevelling(static_cast<float>(levelAdjustment));
}

// 0 is also the answer without an engine, so a caller cannot tell that case from an engine whose
// state is 0.
std::int64_t AudioModel::rozePrimaryState() const {
    auto e = roze();
    return e ? e->primaryState() : 0;
}

// Another name for setAudioFilePathToPlayback: both end in the same engine call, so a change there
// changes both.
frame::AdxCallOutcome AudioModel::rozeSetPlaybackMonitorPath(const std::string& path) {
    return setAudioFilePathToPlayback(path);
}

bool AudioModel::rozeStartPlaybackMonitorSessionWithStartingDateStamp(const platform::Date& start) {
    auto e = roze();
    return e && e->playbackAudioFileWithStartingDateStamp(start);
}

void AudioModel::rozeSeekToAudioPosition(double seconds) {
    if (auto e = roze())
        e->seekAudioPosition(seconds);
}

void AudioModel::rozePausePlayback() {
    if (auto e = roze())
        e->pausePlayback();
}

void AudioModel::rozeResumePlayback() {
    if (auto e = roze())
        e->resumePlayback();
}

void AudioModel::rozeCeasePlayback() {
    if (auto e = roze())
        e->ceasePlayback();
}

bool AudioModel::rozeStartMonitoringToPath(const std::string& path, std::int64_t atSampleRate) {
    auto e = roze();
    return e && e->startMonitoringAudioWithRecording(path, static_cast<double>(atSampleRate));
}

} // namespace session
