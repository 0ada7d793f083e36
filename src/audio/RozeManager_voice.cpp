// Voice commands: recording the owner's command through its two voice filters, measuring its
// loudness, playing it back at a level factor.
// The courier that carries their reports and recorded blocks is in RozeManager_courier.cpp.

#include "audio/NVDSP.h"
#include "audio/NVHighpassFilter.h"
#include "audio/NVLowpassFilter.h"
#include "audio/Novocaine/AudioFileReader.h"
#include "audio/Novocaine/AudioFileWriter.h"
#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "audio/RozeAnalysisMath.h"
#include "audio/RozeManager.h"
#include "audio/RozeManager_voiceState.h"
#include "audio/RozeVoiceLevel.h"
#include "frame/AdxAssertionHandler.h"
#include "frame/Notifications.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/audio/AudioSessionPlatform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace audio {

namespace {

// The voice filters.
constexpr float kHighPassCorner = 200.0f;
constexpr float kHighPassQ = 0.5f;
constexpr float kLowPassCorner = 5000.0f;
constexpr float kLowPassQ = 0.8f;

// Above this ratio of file rate to output rate the playback makes no loudness measurement
// (48,000 / 44,100).
constexpr double kMeasurableRateRatio = 1.08843537414966;

// Folds `frames` frames of `fromChannels` interleaved channels into `toChannels` channels: the
// same count is copied, any other is mixed to one and given to every output channel. Frames
// the source cannot hold are silence. Audio I/O thread: no allocation.
void foldChannels(const float* from, std::uint32_t fromChannels, std::size_t fromCapacity, float* to,
                  std::uint32_t toChannels, std::uint32_t frames) noexcept {
    if (fromChannels == 0)
        fromChannels = 1;
    const std::size_t usable = std::min<std::size_t>(frames, fromCapacity / fromChannels);
    for (std::size_t i = 0; i < frames; ++i) {
        if (i >= usable) {
            std::fill(to + i * toChannels, to + (i + 1) * toChannels, 0.0f);
            continue;
        }
        const float* frame = from + i * fromChannels;
        if (fromChannels == toChannels) {
            std::copy(frame, frame + toChannels, to + i * toChannels);
            continue;
        }
        float sum = 0.0f;
        for (std::uint32_t c = 0; c < fromChannels; ++c)
            sum += frame[c];
        std::fill(to + i * toChannels, to + (i + 1) * toChannels, sum / float(fromChannels));
    }
}

} // namespace


// ---------------------------------------------------------------------------------------
// Level advice
// ---------------------------------------------------------------------------------------

std::optional<float> roze::levelAdjustmentForMean(float mean, float standardDeviation) {
    if (!(mean > 0))
        return std::nullopt;
    const float v = mean + 2.5f * standardDeviation;
    // A measurement that is not a number advises no change.
    if (v < 1.0f && v > 0)
        return 1.0f / v;
    return 1.0f;
}

void RozeManager::adviseDelegateOfLevelingInfoForMean(float mean, float standardDeviation) {
    RozeManagerDelegate* d = delegate();
    if (!d)
        return;
    if (std::optional<float> advice = roze::levelAdjustmentForMean(mean, standardDeviation))
        d->levelAdjustmentForVoiceMessage(*advice);
}

float roze::levelFactorForGuide(double guide) {
    if (!(guide > 0))
        return 1.0f;
    if (guide > roze::kMaximumLevelFactor)
        return static_cast<float>(roze::kMaximumLevelFactor);
    return static_cast<float>(guide);
}

// ---------------------------------------------------------------------------------------
// Recording
// ---------------------------------------------------------------------------------------

bool RozeManager::recordVoiceCommandToPath(const std::optional<std::string>& path, double recordAtSampleRate) {
    if (primaryState_.load() != monitorIdle)
        return false;
    if (!(recordAtSampleRate > 0) || !std::isfinite(recordAtSampleRate)) {
        ADX_LOG("Recording rate %f refused", recordAtSampleRate);
        return false;
    }
    std::shared_ptr<Novocaine> engine = novocaineAudioController();
    if (!engine)
        return false;
    ensureCourier();
    setPrimaryState(monitorRecordingCommand);
    audioUnitRenderBlockSizeChangedTo4096OccurrenceCount_.store(0);
    ADX_ASSERT(RozeAudioSession::sharedInstance().isActive(), "Logic Error - session should be active b4 call");

    VoiceState& V = *voice_;
    // The samples come at the session's rate: the filters are made for it, and a file written
    // at another rate would play at the wrong pitch.
    const double sessionRate = platform::audio::AudioSessionPlatform::sharedInstance().sampleRate();
    double rate = recordAtSampleRate;
    if (sessionRate > 0 && std::fabs(sessionRate - recordAtSampleRate) > 0.01 * recordAtSampleRate) {
        ADX_LOG("The session runs at %.0f Hz: the command is recorded at that rate, not at %.0f Hz", sessionRate,
                recordAtSampleRate);
        rate = sessionRate;
    }

    std::shared_ptr<AudioFileWriter> writer;
    V.commandFolder.reset();
    V.commandTemporaryName.clear();
    V.commandFinalName.clear();
    if (path) {
        ADX_LOG("URL: %s", path->c_str());
        const std::filesystem::path destination(*path);
        const std::string name = destination.filename().string();
        const std::string temporary = "." + name + ".recording";
        std::string why;
        std::optional<platform::FolderHandle> folder = VoiceState::openCommandFolder(
            destination.parent_path().empty() ? "." : destination.parent_path().string(), why);
        if (folder)
            writer = AudioFileWriter::initInFolder(*folder, temporary, static_cast<float>(rate), 1);
        if (!writer) {
            ADX_LOG("The voice command file cannot be created: %s%s%s", path->c_str(), folder ? "" : ": ", why.c_str());
            if (folder)
                folder->unlink(temporary);
            setPrimaryState(monitorIdle);
            return false;
        }
        writer->setDelegate(this);
        // The courier feeds it, and may wait for room: a held-up encoder costs no blocks.
        writer->setFeederMayWait(true);
        V.commandFolder = std::move(folder);
        V.commandTemporaryName = temporary;
        V.commandFinalName = name;
    }
    {
        std::lock_guard lock(writerM_);
        fileWriter_ = writer;
        if (path)
            monitorFileURL_ = *path;
    }

    setFilterSamplingRate(static_cast<float>(sessionRate > 0 ? sessionRate : rate));
    V.highPass = std::make_unique<NVHighpassFilter>(static_cast<float>(rate));
    V.highPass->setCornerFrequency(kHighPassCorner);
    V.highPass->setQ(kHighPassQ);
    V.lowPass = std::make_unique<NVLowpassFilter>(static_cast<float>(rate));
    V.lowPass->setCornerFrequency(kLowPassCorner);
    V.lowPass->setQ(kLowPassQ);
    V.writeRecordedBlocks(); // nothing of an earlier recording is left
    {
        std::lock_guard lock(V.recordingWriteM);
        V.recordingWriter = writer.get();
    }
    V.recordingToFile.store(writer != nullptr);
    V.recordingFramesHeard.store(0);
    V.recordingFramesLost.store(0);
    V.recordingFramesSilenced.store(0);
    V.recordingFramesDropped.store(0);
    for (auto& frames : V.recordingFramesSilencedBy)
        frames.store(0);
    V.recordingRate.store(rate);
    {
        std::lock_guard lock(V.accountM);
        V.finishedAccount.reset();
    }
    V.recordingPacketCount = 0;
    V.recordingSum = 0;
    V.recordingSumSquared = 0;

    engine->setInputBlock([this](float* data, std::uint32_t numFrames, std::uint32_t numChannels) {
        voiceRecordingInputBlock(data, numFrames, numChannels);
    });
    V.setEngine(V.recordingEngine, engine);
    V.recordingBlockInstalled.store(true);
    engine->play();
    if (!engine->playing()) {
        // No slice would ever come: a recording that seemed to run would stay empty.
        ADX_LOG("The audio I/O engine did not start: voice command not recorded");
        engine->setInputBlock(nullptr);
        V.recordingBlockInstalled.store(false);
        V.recordingToFile.store(false);
        {
            std::lock_guard lock(V.recordingWriteM);
            V.recordingWriter = nullptr;
        }
        V.writeRecordedBlocks();
        {
            std::lock_guard lock(writerM_);
            fileWriter_.reset();
        }
        if (writer) {
            writer->stop();
            // Only the new recording goes: the previous command stays.
            if (V.commandFolder)
                V.commandFolder->unlink(V.commandTemporaryName);
            V.commandFolder.reset();
            V.commandTemporaryName.clear();
            V.commandFinalName.clear();
        }
        setPrimaryState(monitorIdle);
        return false;
    }
    return true;
}

void RozeManager::voiceRecordingInputBlock(float* data, std::uint32_t numFrames, std::uint32_t numChannels) noexcept {
    VoiceState& V = *voice_;
    if (!data || numChannels == 0)
        return;
    if (numFrames != kVoiceFrames)
        reportFromInputBlock({AudioThreadReport::Kind::OddSlice, 0, numFrames, 0});
    // The I/O engine hands over at most 1,024 frames at a time; anything longer is taken in
    // pieces that fit the work buffers.
    for (std::uint32_t done = 0; done < numFrames;) {
        const std::uint32_t n = std::min(numFrames - done, kVoiceFrames);
        float* slice = data + std::size_t(done) * numChannels;
        roze::convertToMono(slice, n, numChannels);
        std::memcpy(V.recordingCopy.data(), slice, n * sizeof(float));
        if (V.recordingToFile.load(std::memory_order_relaxed)) {
            V.highPass->filterContiguousData(V.recordingCopy.data(), n, 0);
            V.lowPass->filterContiguousData(V.recordingCopy.data(), n, 0);
            VoiceState::RecordedBlock& block = V.outgoingBlock;
            block.frames = n;
            std::memcpy(block.samples.data(), V.recordingCopy.data(), n * sizeof(float));
            V.recordingFramesHeard.fetch_add(n, std::memory_order_relaxed);
            if (!V.recordedBlocks.push(block)) {
                // Lost, and counted: the courier says it, the account keeps it.
                V.droppedRecordedBlocks.fetch_add(1, std::memory_order_relaxed);
                V.recordingFramesLost.fetch_add(n, std::memory_order_relaxed);
                V.recordingFramesDropped.fetch_add(n, std::memory_order_relaxed);
            }
            V.wakeCourier();
        }
        V.recordingPacketCount += 1;
        float mean = 0;
        float deviation = 0;
        roze::meanAndStandardDeviationOfInput(V.recordingCopy.data(), V.recordingWork.data(), n, V.recordingPacketCount,
                                              V.recordingSum, V.recordingSumSquared, mean, deviation);
        if (std::optional<float> advice = roze::levelAdjustmentForMean(mean, deviation))
            reportFromInputBlock({AudioThreadReport::Kind::LevelAdvice, *advice, 0, 0});
        done += n;
    }
}

void RozeManager::ceaseRecordingVoiceCommand() {
    ADX_ASSERT_MAIN_THREAD();
    if (primaryState_.load() != monitorRecordingCommand) {
        ADX_LOG("No voice command is being recorded");
        return;
    }
    VoiceState& V = *voice_;
    std::shared_ptr<Novocaine> engine = V.engine(V.recordingEngine);
    if (!engine)
        engine = novocaineAudioController();
    if (engine) {
        engine->pause();
        // Returns once no callback holds the block: nothing more reaches the writer.
        engine->setInputBlock(nullptr);
    }
    V.recordingBlockInstalled.store(false);
    V.recordingToFile.store(false);
    // The blocks still on their way are written before the file is closed.
    V.writeRecordedBlocks();
    {
        std::lock_guard lock(V.recordingWriteM);
        V.recordingWriter = nullptr;
    }
    std::shared_ptr<AudioFileWriter> recorded = fileWriter();
    if (recorded)
        recorded->stop();
    {
        VoiceRecordingAccount account = V.liveAccount(recorded.get());
        if (account.lostSound())
            ADX_LOG("The voice command lost %.2f s and holds %.2f s of silence for sound not captured, of %.2f s "
                    "heard%s%s",
                    account.secondsLost(), account.secondsSilenced(), account.secondsHeard(),
                    account.fileFailed ? "; the file stopped taking data: " : "", account.failure.c_str());
        if (V.commandFolder) {
            // Complete: the new command replaces the previous one in one step, once its sound is
            // on the disk; a step that fails is the account's, for the screen to say.
            account.notKept = V.placeCommand(recorded.get(), account.fileFailed);
            if (!account.notKept.empty())
                ADX_LOG("The voice command was not kept as %s: %s", V.commandFolder->pathOf(V.commandFinalName).c_str(),
                        account.notKept.c_str());
        }
        V.commandFolder.reset();
        V.commandTemporaryName.clear();
        V.commandFinalName.clear();
        std::lock_guard lock(V.accountM);
        V.finishedAccount = account;
    }
    if (engine) {
        engine->disposeOfAudioUnits();
        engine->stopAudioUnitsAndDeactivateAudioSession();
    }
    setFileWriter(nullptr);
    resetFilters();
    ADX_LOG("Voice Command Recording Finished");
    setPrimaryState(monitorIdle);
}

void RozeManager::voiceRecordingSoundMissing(double seconds, platform::audio::LostSoundCause cause) {
    VoiceState& V = *voice_;
    // Only a recording under way takes it: the end of a recording stops the capture (which says
    // what it placed up to there) before it closes the account.
    if (primaryState_.load() != monitorRecordingCommand || !V.recordingBlockInstalled.load() || !(seconds > 0) ||
        !std::isfinite(seconds))
        return;
    const double rate = V.recordingRate.load();
    const auto frames = static_cast<std::int64_t>(std::llround(seconds * rate));
    if (frames > 0) {
        V.recordingFramesSilenced.fetch_add(frames);
        const auto i = static_cast<std::size_t>(cause);
        if (i < VoiceState::kCauses)
            V.recordingFramesSilencedBy[i].fetch_add(frames);
    }
}

VoiceRecordingAccount RozeManager::voiceRecordingAccount() const {
    const VoiceState& V = *voice_;
    {
        std::lock_guard lock(V.accountM);
        if (V.finishedAccount)
            return *V.finishedAccount;
    }
    std::shared_ptr<AudioFileWriter> writer = primaryState_.load() == monitorRecordingCommand ? fileWriter() : nullptr;
    return V.liveAccount(writer.get());
}

// ---------------------------------------------------------------------------------------
// Playback
// ---------------------------------------------------------------------------------------

bool RozeManager::playbackVoiceCommandWithLevelling(double guide) {
    ADX_LOG("Enter");
    AudioFileReader* reader = fileReader();
    if (!reader) {
        ADX_LOG("No voice command is open for playback");
        return false;
    }
    const double fileRate = reader->currentFileSampleRate();
    if (std::uint64_t(reader->numChannels()) * kVoiceFrames >= roze::kFileReadBufferSamples) {
        ADX_LOG("The voice command has %u channels, more than can be played", unsigned(reader->numChannels()));
        return false;
    }
    if (!(fileRate > 0)) {
        ADX_LOG("The voice command has no usable rate (%f)", fileRate);
        return false;
    }
    setFilterSamplingRate(static_cast<float>(fileRate));
    std::shared_ptr<Novocaine> engine = novocaineAudioController();
    if (!engine)
        return false;
    ensureCourier();

    const std::int64_t state = primaryState_.load();
    if (state == monitorIdle) {
        RozeAudioSession::ActivationRequest r;
        r.category = std::nullopt;
        r.categoryOptions = platform::audio::kCategoryOptionAllowBluetooth;
        r.audioSessionMode = std::string(platform::audio::kModeDefault);
        r.inputEnabled = false;
        r.outputEnabled = true;
        r.outChannels = 1;
        r.initialTargetSampleRate = static_cast<std::int64_t>(fileRate + 0.001);
        r.requiredSamplesPerCall = 1024;
        r.createAudioUnits = true;
        r.useBluetoothWhenAvailable = true;
        auto& session = RozeAudioSession::sharedInstance();
        if (session.setAudioSessionActiveForCategory(r) != RozeAudioSession::audioSessionStatus_OK) {
            const std::string message = session.errorMessage().value_or(std::string());
            ADX_LOG("setAudioSessionActive Failed: %s", message.c_str());
            platform::NotificationCenter::defaultCenter().post(
                std::string(notifications::kAudioModelNotificationStatusMessage), message);
            return false;
        }
        // The activation may have made a fresh I/O engine's units: use the current one.
        engine = novocaineAudioController();
        setPrimaryState(monitorReplaying);
    } else if (state == monitorListening) {
        setSecondaryState(commandPlaying);
    } else {
        return false;
    }
    if (!engine->hasAudioUnit() || !engine->outputBusUsed()) {
        // Beside a session that listens without a speaker the command would never be asked
        // for its samples, so never end.
        ADX_LOG("No audio output: voice command not played");
        setFileReader(nullptr);
        if (state == monitorIdle) {
            engine->disposeOfAudioUnits();
            engine->stopAudioUnitsAndDeactivateAudioSession();
            setPrimaryState(monitorIdle);
        } else {
            setSecondaryState(secondaryIdle);
        }
        return false;
    }

    VoiceState& V = *voice_;
    // A command still playing beside monitoring is replaced: its block goes before the
    // fields it reads are set anew (this waits for a callback that holds it).
    if (V.playbackBlockInstalled.exchange(false))
        if (std::shared_ptr<Novocaine> previous = V.engine(V.playbackEngine))
            previous->setOutputBlock(nullptr);
    V.sessionRate = platform::audio::AudioSessionPlatform::sharedInstance().sampleRate();
    if (!(V.sessionRate > 0))
        V.sessionRate = engine->samplingRate() > 0 ? engine->samplingRate() : fileRate;
    V.fileRate = fileRate;
    V.levelFactor = roze::levelFactorForGuide(guide);
    ADX_LOG("Level Factor: %.2f    Guide Was: %f", double(V.levelFactor), guide);
    V.playbackPacketCount = 0;
    V.readerDeliveredFinal = false;
    V.playbackFinished = false;
    V.levellingPacketCount = 0;
    V.playbackSum = 0;
    V.playbackSumSquared = 0;
    V.playbackGeneration.fetch_add(1);
    V.playbackActive.store(true);

    // The file read is set up here, not by the first output block on the audio I/O thread.
    prepareToReadAudioDataFromFile(static_cast<float>(V.sessionRate));
    ADX_LOG("[self.fileReader play]");
    reader->play();

    engine->setOutputBlock([this](float* data, std::uint32_t numFrames, std::uint32_t numChannels) {
        voicePlaybackOutputBlock(data, numFrames, numChannels);
    });
    V.setEngine(V.playbackEngine, engine);
    V.playbackBlockInstalled.store(true);
    if (primaryState_.load() == monitorReplaying || bPretendMonitoring_.load()) {
        if (!engine->playing())
            engine->play();
    }
    if (!engine->playing()) {
        // Nothing would ever be played, and no end would ever be reported.
        ADX_LOG("The audio I/O engine did not start: voice command not played");
        engine->setOutputBlock(nullptr);
        V.playbackBlockInstalled.store(false);
        V.playbackActive.store(false);
        reader->stop();
        setFileReader(nullptr);
        readAudioDataFromFile(nullptr, 0, 0, 0, nullptr, nullptr, nullptr, true);
        if (primaryState_.load() == monitorReplaying) {
            setPrimaryState(monitorIdle);
            engine->disposeOfAudioUnits();
            engine->stopAudioUnitsAndDeactivateAudioSession();
        } else {
            setSecondaryState(secondaryIdle);
        }
        return false;
    }
    return true;
}

void RozeManager::voicePlaybackOutputBlock(float* data, std::uint32_t numFrames, std::uint32_t numChannels) noexcept {
    VoiceState& V = *voice_;
    if (!data || numChannels == 0)
        return;
    const std::size_t samples = std::size_t(numFrames) * numChannels;
    V.playbackPacketCount += 1;
    if (V.playbackPacketCount < 1.1)
        reportFromOutputBlock({AudioThreadReport::Kind::PlaybackChannels, 0, numChannels, 0});
    if (V.readerDeliveredFinal) {
        // Silence until the end is carried out (the engine's buffer still holds the last block).
        std::fill(data, data + samples, 0.0f);
        if (!V.playbackFinished) {
            V.playbackFinished = true;
            reportFromOutputBlock(
                {AudioThreadReport::Kind::VoicePlaybackEnded, 0, 0, V.playbackGeneration.load(std::memory_order_relaxed)});
        }
        return;
    }
    if (samples > V.playbackCopy.size()) {
        std::fill(data, data + samples, 0.0f);
        return;
    }
    // A file whose channels the file read cannot take in one go would give silence for ever:
    // the command ends instead.
    if (AudioFileReader* reader = fileReader();
        reader && std::uint64_t(reader->numChannels()) * numFrames >= roze::kFileReadBufferSamples) {
        std::fill(data, data + samples, 0.0f);
        V.readerDeliveredFinal = true;
        return;
    }
    // The file's own channels (any number of them) are read into a buffer of the file read's
    // size, never into the output, which holds only the output's channels.
    std::uint32_t fileChannels = 1;
    double timeInFile = 0;
    bool finalPacket = false;
    float* read = V.playbackRead.data();
    std::fill(read, read + std::min<std::size_t>(V.playbackRead.size(), samples), 0.0f);
    readAudioDataFromFile(read, V.playbackPacketCount, numFrames, static_cast<float>(V.sessionRate), &fileChannels,
                          &timeInFile, &finalPacket, false);
    V.readerDeliveredFinal = finalPacket;
    foldChannels(read, fileChannels, V.playbackRead.size(), data, numChannels, numFrames);

    if (V.fileRate / V.sessionRate <= kMeasurableRateRatio) {
        std::memcpy(V.playbackCopy.data(), data, samples * sizeof(float));
        roze::convertToMono(V.playbackCopy.data(), numFrames, numChannels);
        V.levellingPacketCount += 1;
        float mean = 0;
        float deviation = 0;
        roze::meanAndStandardDeviationOfInput(V.playbackCopy.data(), V.playbackWork.data(), numFrames,
                                              V.levellingPacketCount, V.playbackSum, V.playbackSumSquared, mean,
                                              deviation);
        if (std::optional<float> advice = roze::levelAdjustmentForMean(mean, deviation))
            reportFromOutputBlock({AudioThreadReport::Kind::LevelAdvice, *advice, 0, 0});
    }
    if (V.levelFactor != 1.0f)
        NVDSP::applyGain(data, static_cast<std::uint32_t>(samples), V.levelFactor);
}

void RozeManager::finalisePlaybackOfVoiceCommand() {
    ADX_ASSERT_MAIN_THREAD();
    ADX_LOG("Entered");
    VoiceState& V = *voice_;
    std::shared_ptr<Novocaine> engine = V.engine(V.playbackEngine);
    if (!engine)
        engine = novocaineAudioController();
    if (engine)
        engine->setOutputBlock(nullptr);
    V.playbackBlockInstalled.store(false);
    V.playbackActive.store(false);
    setFileReader(nullptr);
    if (primaryState_.load() == monitorReplaying) {
        setPrimaryState(monitorIdle);
        if (engine) {
            engine->disposeOfAudioUnits();
            engine->stopAudioUnitsAndDeactivateAudioSession();
        }
        resetFilters();
        resetnovocaineAudioControllerForNextUseAfterPlaybackOnly();
    } else {
        setSecondaryState(secondaryIdle);
        ADX_LOG("Secondary State Cleared");
    }
    readAudioDataFromFile(nullptr, 0, 0, 0, nullptr, nullptr, nullptr, true);
    notifyActionComplete(kActionPlaybackOfVoiceCommand);
    ADX_LOG("Playback Finished");
}

} // namespace audio
