// Live monitoring on the engine queue: every block is written to the recording; the analysis
// takes what it can reach in time and passes over the rest, which is counted and told.

#include "audio/RozeAnalysisMath.h"
#include "audio/RozeManager_liveState.h"

namespace audio {

// ---------------------------------------------------------------------------------------
// The engine queue
// ---------------------------------------------------------------------------------------

void RozeManager::drainLiveBlocks() {
    frame::AdxAssertionHandler::install();
    LiveState& L = *live_;
    // The packets of a batch reach the delegate's queue with one wake-up, not one a block.
    platform::dispatch::WakeUpBatch batch;
    L.drainScheduled.store(false, std::memory_order_seq_cst);
    const std::uint64_t upTo = L.stamped.load(std::memory_order_seq_cst);
    for (std::uint64_t c = L.consumed.load(std::memory_order_relaxed); c < upTo; ++c) {
        try {
            processLiveSlot(c);
        } catch (const std::exception& e) {
            ADX_LOG("Block %llu failed: %s", (unsigned long long)c, e.what());
        } catch (...) {
            ADX_LOG("Block %llu failed", (unsigned long long)c);
        }
        L.consumed.store(c + 1, std::memory_order_release);
    }
}

void RozeManager::processLiveSlot(std::uint64_t index) {
    LiveState& L = *live_;
    LiveSlot& slot = L.slots[index % kLiveSlots];
    const double lastInput = L.lastInputProcessingTime.load(std::memory_order_relaxed);
    if (lastInput > L.blockInterval / 2)
        ADX_LOG("LAST REAL TIME THREAD ELAPSED %.3f Exceeds 50%% of Audio Interval %f", lastInput, L.blockInterval);
    std::int64_t state = monitorState_.load();
    // A block heard before the stop was asked is written like any other; the last is the final.
    if (state == monitorStopRequested && index + 1 < L.finalIndex.load())
        state = monitorRunning;
    if (slot.generation != L.generation.load() || (state != monitorRunning && state != monitorStopRequested)) {
        backgroundThreadQueueCount_.fetch_sub(1);
        return;
    }
    InputPacket p;
    p.samples = slot.samples.data();
    p.frameCount = kLiveFrames;
    p.maxFrames = kLiveFrames;
    p.packetCount = slot.packetCount;
    p.startDate = slot.date;
    p.currentElapsedTime = slot.timeIntoRecording;
    p.intervalBetweenPackets = L.blockInterval;
    p.inputMonitorState = state;
    p.recordedCommandPlaying = slot.commandPlaying;
    p.frequencyCurrentlyPlaying = slot.frequencyPlaying;
    p.monitorSampleRate = L.monitoringRate;
    p.recordingSampleRate = L.recordingRate;
    p.targettedFrequencyRangeMinimumBin = L.minBin;
    p.targettedFrequencyRangeMaximumBin = L.maxBin;
    p.hasOutputFile = !L.recordingPath.empty();
    p.preInitialisedFFT = L.fft.get();
    p.lowPassFilter = L.lowPass.get();
    p.numberOfPacketsQueued = backgroundThreadQueueCount_.load();
    // The recording never waits for the analysis: far behind, a block is only written.
    const std::uint64_t waiting = L.written.load(std::memory_order_acquire) - index;
    p.analyse = waiting <= L.analysisBacklogLimit;
    if (slot.droppedBefore > 0)
        placeDroppedSilence(slot.droppedBefore, p);
    audioProcessingRoutineForInputPacket(p);
    if (!p.analyse) {
        L.notAnalysedBlocks.fetch_add(1, std::memory_order_relaxed);
        ++L.notAnalysedUnreported;
    }
    // Told once the analysis has caught up, and every few seconds while it stays behind.
    if (L.notAnalysedUnreported > 0 &&
        (waiting <= 1 || slot.timeIntoRecording - L.notAnalysedReportedAt >= kNotAnalysedReportSeconds ||
         state == monitorStopRequested)) {
        flushNotAnalysed();
        L.notAnalysedReportedAt = slot.timeIntoRecording;
    }
}

void RozeManager::flushRefusedBlocks() {
    LiveState& L = *live_;
    if (!(L.refusedUnreported > 0))
        return;
    reportSoundMissing(L.refusedUnreported, platform::audio::LostSoundCause::WriterRefused,
                       "the recording refused blocks while its lock was busy");
    L.refusedUnreported = 0;
}

void RozeManager::flushNotAnalysed() {
    LiveState& L = *live_;
    if (L.notAnalysedUnreported == 0)
        return;
    reportNotAnalysed(double(L.notAnalysedUnreported) * L.blockInterval);
    L.notAnalysedUnreported = 0;
}

// Frames the real-time callback dropped for want of room: written as silence at their place
// (at the recording's rate), and told as sound missing.
void RozeManager::placeDroppedSilence(std::uint64_t frames, const InputPacket& p) {
    LiveState& L = *live_;
    const double seconds = double(frames) / L.monitoringRate;
    if (L.writer && p.recordingSampleRate > 0) {
        auto left = static_cast<std::uint64_t>(std::llround(seconds * p.recordingSampleRate));
        while (left > 0) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kLiveFrames));
            if (!L.writer->writeNewAudio(L.silence.data(), n, 1))
                break;
            left -= n;
        }
    }
    ADX_LOG("%.2f s of input were dropped before the recording (the engine queue was full): recorded as silence",
            seconds);
    reportSoundMissing(seconds, platform::audio::LostSoundCause::Overflow,
                       "the engine queue was full and the audio thread could not wait");
}

void RozeManager::audioProcessingRoutineForInputPacket(const InputPacket& p) {
    LiveState& L = *live_;
    // On every path the block leaves the queue count and the timing list.
    struct Leave {
        RozeManager& m;
        LiveState& l;
        ~Leave() {
            l.timingCount = 0;
            m.backgroundThreadQueueCount_.fetch_sub(1);
        }
    } leave{*this, L};

    L.timingStart = realSeconds();
    if (!L.timingCreated) {
        L.timingCreated = true;
        L.slowProcessor = !isFastProcessor(p.packetCount);
    }
    if (p.packetCount < 1.1) {
        L.partialFrameTracker = 0;
        L.resampleOverrunCounter = 0;
    }
    L.mark("Start of Block.");
    if (!p.hasOutputFile || !p.samples || p.frameCount == 0 || p.frameCount > p.maxFrames ||
        p.frameCount > kLiveFrames)
        return;

    const bool isFinal = p.inputMonitorState == monitorStopRequested;
    if (isFinal) {
        monitorState_.store(monitorFinalWritten);
        ADX_LOG("isFinalPacket = YES");
    }

    const float* toWrite = p.samples;
    if (p.recordedCommandPlaying) {
        // The command being played is heard by the microphone: the recording keeps the room's
        // level, not the command's.
        float mean = 0;
        float deviation = 0;
        roze::standardDeviationAndMeanOfVector(p.samples, p.frameCount, mean, deviation);
        const float limit = (p.frequencyCurrentlyPlaying ? 0.25f : 1.0f) * deviation;
        for (std::uint32_t i = 0; i < p.frameCount; ++i)
            L.clipped[i] = std::clamp(p.samples[i], -limit, limit);
        toWrite = L.clipped.data();
    }
    const bool accepted = writeAudioDataToFile(
        toWrite, p.packetCount, p.frameCount, static_cast<float>(p.recordingSampleRate),
        static_cast<float>(p.monitorSampleRate), p.lowPassFilter, L.writeBuffer.data(), &L.partialFrameTracker,
        L.timingStart, isFinal, false);
    if (isFinal)
        ADX_LOG("Final Write Completed. Status: %d", accepted ? 1 : 0);
    if (L.writer)
        reportRecordingLosses(*L.writer, false);
    if (!accepted) {
        // A block the recording refused is missing from it (a file that stopped taking data is
        // told on its own): told with the next block it takes, or at the end.
        if (L.writer && !L.writer->encoderFailure())
            L.refusedUnreported += p.intervalBetweenPackets;
        return;
    }
    flushRefusedBlocks();
    if (!p.analyse)
        return;
    if (const double delay = L.analysisDelayForTesting.load(std::memory_order_relaxed); delay > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));

    L.mark("After writeAudioDataToFile");
    RozeAnalysisPacket& packet = L.analysisPacket;
    std::memcpy(packet.audioData(), p.samples, p.frameCount * sizeof(float));
    packet.setNumFrames(p.frameCount);
    packet.setDateTimeStamp(p.startDate);
    packet.setTimeIntoRecording(p.currentElapsedTime);
    packet.setPacketCount(p.packetCount);
    L.mark("After RozeAnalysisPacket Creation");
    if (p.preInitialisedFFT)
        audioAnalysisControlRoutineForPacket(packet, p.intervalBetweenPackets, p.targettedFrequencyRangeMinimumBin,
                                             p.targettedFrequencyRangeMaximumBin, L.analysisWorking.data(),
                                             *p.preInitialisedFFT, p.monitorSampleRate);
    L.mark("After audioAnalysisControlRoutineForPacket");

    const double elapsed = realSeconds() - L.timingStart;
    if (elapsed > p.intervalBetweenPackets + 1e-6) {
        roze::TimingList list;
        for (std::size_t i = 0; i < L.timingCount; ++i)
            list.emplace_back(L.timing[i].first, L.timing[i].second);
        const std::string slowest = roze::getLargestTimeInterval(list);
        if (!L.slowProcessor && slowest.find("writeAudioDataToFile - After down scaling with LibResample") !=
                                    std::string::npos) {
            L.resampleOverrunCounter += 1;
            if (p.numberOfPacketsQueued >= 6 && p.currentElapsedTime > 0 &&
                L.resampleOverrunCounter / p.currentElapsedTime > 2.0 && isFastProcessor(p.packetCount)) {
                auto& store = platform::UserDefaults::standard();
                store.setBool(std::string(settings_keys::kIsFastProcessorOverrideSetting), false);
                store.synchronize();
                L.slowProcessor = true;
                ADX_LOG("Have Reset");
            }
        }
        platform::Log::writeLine(
            textFormat("BackgroundQueue PROCESSING TIME %.3f Exceeds Audio Interval %f Thread Priority: %f Packet "
                       "Count: %.0f   %s",
                       elapsed, p.intervalBetweenPackets, 0.5, p.packetCount, slowest.c_str()));
    }
}

} // namespace audio
