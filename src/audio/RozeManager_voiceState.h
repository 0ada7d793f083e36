#pragma once
// The state the voice-command recorder, the command playback and the courier share inside
// RozeManager: the rings from the audio I/O thread to the courier, one recording's filters,
// ring and account, and one playback's measurement. Private to RozeManager_voice.cpp,
// RozeManager_voiceFile.cpp and RozeManager_courier.cpp.

#include "audio/Novocaine/AudioFileWriter.h"
#include "audio/Novocaine/Novocaine.h"
#include "audio/NVHighpassFilter.h"
#include "audio/NVLowpassFilter.h"
#include "audio/RozeManager.h"
#include "platform/FolderHandle.h"
#include "platform/Log.h"
#include "platform/audio/SpscRing.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore.h>
#include <string>
#include <thread>

namespace audio {

struct RozeManager::VoiceState {
    // Level advice comes once per slice (about 47 a second): the rings hold some twenty
    // seconds of it, should the courier ever be held up.
    static constexpr std::size_t kReportRingSize = 1024;

    // ---- The courier ---------------------------------------------------------------------
    // Each ring has one producer: the input-side block (recording) or the output-side block
    // (tone, command playback). The producer publishes with a release store inside the ring
    // and then posts the semaphore; the courier clears `wakePending` before it reads the
    // rings, so a report published after that clears it anew and wakes it again.
    platform::audio::SpscRing<AudioThreadReport, kReportRingSize> inputReports;
    platform::audio::SpscRing<AudioThreadReport, kReportRingSize> outputReports;
    std::atomic<std::uint64_t> droppedReports{0};
    sem_t wake;
    std::atomic<bool> wakePending{false};
    std::atomic<bool> stopCourier{false};
    std::mutex courierM; // guards the start and the end of the thread
    std::thread courier;
    // Taken when the courier starts: the main-queue blocks it queues do nothing once the
    // engine has gone.
    std::weak_ptr<int> alive;

    // ---- One recording (input block; set before the block is installed) -------------------
    std::unique_ptr<NVHighpassFilter> highPass;
    std::unique_ptr<NVLowpassFilter> lowPass;
    // The filtered blocks travel to the courier, which writes them: a write may wait for the
    // encoder, and one that fails logs, looks up its text and posts a notification, none of
    // which the audio I/O thread may do. The ring holds some two and a half seconds at 48 kHz:
    // only an encoder held up longer than that (with its own room full) costs blocks here,
    // and each is counted in the recording's account.
    struct RecordedBlock {
        std::uint32_t frames = 0;
        std::array<float, kVoiceFrames> samples{};
    };
    platform::audio::SpscRing<RecordedBlock, 128> recordedBlocks;
    RecordedBlock outgoingBlock; // the input block's staging slot
    std::atomic<std::uint64_t> droppedRecordedBlocks{0};
    std::atomic<bool> recordingToFile{false};
    // The recording's account: frames the microphone gave and frames that never reached the
    // file (the ring was full on the audio I/O thread, or the file refused a block on the
    // courier). Zeroed at each start; the account of the last recording is kept when it ends,
    // so the screen that recorded it can say what was lost.
    std::atomic<std::int64_t> recordingFramesHeard{0};
    std::atomic<std::int64_t> recordingFramesLost{0};
    // Silence the capture placed inside the recording for sound it could not get, as the
    // device said it (the session's missing-sound account): counted while a command records.
    std::atomic<std::int64_t> recordingFramesSilenced{0};
    // Of the frames lost, those the audio I/O thread dropped for a full ring; and the silence
    // by its cause, so that the owner is told why the command has gaps.
    std::atomic<std::int64_t> recordingFramesDropped{0};
    static constexpr std::size_t kCauses = static_cast<std::size_t>(platform::audio::LostSoundCause::Signal) + 1;
    std::array<std::atomic<std::int64_t>, kCauses> recordingFramesSilencedBy{};
    std::atomic<double> recordingRate{0};
    mutable std::mutex accountM;
    std::optional<VoiceRecordingAccount> finishedAccount; // under accountM
    // Held by whoever takes blocks from the ring (the courier, and the end of a recording,
    // which writes what is left): one consumer at a time, and no write after the end.
    std::mutex recordingWriteM;
    AudioFileWriter* recordingWriter = nullptr; // owned by fileWriter_ while recording; under recordingWriteM
    double recordingPacketCount = 0;
    // The running sums of the loudness measurement: zeroed at each recording's start, so
    // a recording is measured on its own samples only.
    double recordingSum = 0;
    double recordingSumSquared = 0;
    std::array<float, kVoiceFrames> recordingCopy{};
    std::array<float, kVoiceFrames> recordingWork{};
    std::atomic<bool> recordingBlockInstalled{false};
    // The command being recorded is written under a hidden temporary name and takes its own
    // name only when the recording completes: a recording that fails to start, or a kill,
    // leaves the owner's previous command as it was. The folder is held from the start, so
    // that the file is synced and named in the folder it was written in. Main thread.
    std::optional<platform::FolderHandle> commandFolder;
    std::string commandTemporaryName;
    std::string commandFinalName;
    // The folder a command is recorded in, opened once (RozeManager_voiceFile.cpp). Inside the
    // data folder it is reached from the data folder's handle, no link followed; a folder
    // elsewhere, or any folder while no data folder is held (a recording made outside the
    // program's own folders), by its path as given. The words in `why` when it cannot be.
    static std::optional<platform::FolderHandle> openCommandFolder(const std::string& path, std::string& why);
    // The finished recording takes its name (RozeManager_voiceFile.cpp): its sound on the disk
    // first, then the name, then the folder's entry, so that a command said recorded is the one
    // found after a power cut. Empty when it did; else the words of the step that failed. A
    // failure before the rename leaves nothing of the new recording and whatever the name held;
    // after it, the recording is under its name, not known to be on the disk. `writer`: the
    // recording's, stopped; `fileFailed`: its file stopped taking data while recording.
    std::string placeCommand(const AudioFileWriter* writer, bool fileFailed) const;

    // ---- One playback (output block; set before the block is installed) -------------------
    std::atomic<std::uint64_t> playbackGeneration{0};
    std::atomic<bool> playbackActive{false};
    double playbackPacketCount = 0;
    bool readerDeliveredFinal = false;
    bool playbackFinished = false;
    double sessionRate = 48000;
    double fileRate = 48000;
    double levellingPacketCount = 0;
    float levelFactor = 1.0f;
    double playbackSum = 0;
    double playbackSumSquared = 0;
    std::array<float, Novocaine::kScratchSamples> playbackCopy{};
    std::array<float, Novocaine::kScratchSamples> playbackWork{};
    // The file's own channels are read here (the file read may write up to its buffer's size),
    // then folded into the output's channels.
    std::array<float, roze::kFileReadBufferSamples> playbackRead{};
    std::atomic<bool> playbackBlockInstalled{false};

    // The I/O engines the blocks were installed on (starts come from the main thread or the
    // default global queue, the ends from the main thread).
    mutable std::mutex enginesM;
    std::weak_ptr<Novocaine> recordingEngine;
    std::weak_ptr<Novocaine> playbackEngine;
    void setEngine(std::weak_ptr<Novocaine>& slot, const std::shared_ptr<Novocaine>& engine) {
        std::lock_guard lock(enginesM);
        slot = engine;
    }
    std::shared_ptr<Novocaine> engine(const std::weak_ptr<Novocaine>& slot) const {
        std::lock_guard lock(enginesM);
        return slot.lock();
    }

    VoiceState() { sem_init(&wake, 0, 0); }
    ~VoiceState() {
        {
            std::lock_guard lock(courierM);
            if (courier.joinable()) {
                stopCourier.store(true);
                sem_post(&wake);
                courier.join();
            }
        }
        sem_destroy(&wake);
    }

    void wakeCourier() noexcept {
        if (!wakePending.exchange(true, std::memory_order_acq_rel))
            sem_post(&wake);
    }

    // Writes the blocks waiting in the ring (courier, or main thread at the end of a
    // recording); with no writer they are dropped.
    // The writer waits for room here (this thread may wait), so a held-up encoder holds the
    // courier up, and the ring fills behind it instead of the file refusing blocks.
    void writeRecordedBlocks() {
        std::lock_guard lock(recordingWriteM);
        RecordedBlock block;
        while (recordedBlocks.pop(block))
            if (recordingWriter && !recordingWriter->writeNewAudio(block.samples.data(), block.frames, 1))
                recordingFramesLost.fetch_add(block.frames, std::memory_order_relaxed);
        if (std::uint64_t dropped = droppedRecordedBlocks.exchange(0))
            ADX_LOG("%llu blocks of the voice command were lost (the writer fell behind)",
                    (unsigned long long)dropped);
    }

    VoiceRecordingAccount liveAccount(const AudioFileWriter* writer) const {
        VoiceRecordingAccount a;
        a.sampleRate = recordingRate.load();
        a.framesHeard = recordingFramesHeard.load();
        a.framesLost = recordingFramesLost.load();
        a.framesSilenced = recordingFramesSilenced.load();
        a.framesDropped = recordingFramesDropped.load();
        for (std::size_t i = 0; i < kCauses; ++i)
            if (const std::int64_t frames = recordingFramesSilencedBy[i].load(); frames > 0)
                a.silencedBy.push_back({static_cast<platform::audio::LostSoundCause>(i), frames});
        if (writer) {
            if (std::optional<std::string> failure = writer->encoderFailure()) {
                a.fileFailed = true;
                a.failure = *failure;
            }
        }
        return a;
    }
};

} // namespace audio
