// File playback, its real-time side: the output block on the audio I/O thread (no allocation,
// no lock, no wait), the helper thread that says what the block may not and wakes the engine
// queue, and the engine queue that hands the played blocks on (re-analysis or time stamps
// only). The control that starts and ends a replay is in RozeManager_playback.cpp.

#include "audio/RozeManager_playbackState.h"

#include "audio/Novocaine/Novocaine.h"
#include "audio/RozeAnalysisMath.h"
#include "audio/RozeManager.h"
#include "frame/AdxAssertionHandler.h"
#include "frame/Notifications.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <semaphore.h>

namespace audio {

// ---------------------------------------------------------------------------------------
// The output block (audio I/O thread): no allocation, no lock, no wait
// ---------------------------------------------------------------------------------------

void RozeManager::playbackOutputBlock(float* data, std::uint32_t numFrames, std::uint32_t numChannels) noexcept {
    // The run number is read once, so the end event and the slot of this block carry the same
    // value. Both the main thread and the engine queue compare it with the current run and drop
    // what belongs to an earlier replay.
    PlaybackState& P = *playback_;
    const std::uint64_t run = P.run.load(std::memory_order_acquire);
    P.packetCount += 1;
    P.interval = P.outputRate > 0 ? double(numFrames) / P.outputRate : 0.0;

    // Another block is still being counted in, so this one is dropped with its buffer untouched.
    // Reports thin out tenfold: the first skip is said with count 0, then those with counts 10,
    // 100 and so on, which keeps a long overlap from flooding the event ring.
    if (concurrentBlocks_.load() > 0) {
        if (P.skipped % P.reportStep == 0) {
            P.say({PlaybackEvent::Kind::ConcurrentSkipped, P.skipped});
            P.reportStep *= 10;
        }
        ++P.skipped;
        P.skippedTotal.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Putting the step back to 1 makes the next overlap report its first skip again.
    if (P.skipped > 0) {
        P.say({PlaybackEvent::Kind::ConcurrentResumed, P.skipped});
        P.skipped = 0;
        P.reportStep = 1;
    }
    if (!data || numChannels == 0)
        return;
    const std::size_t samples = std::size_t(numFrames) * numChannels;
    // Set by an earlier call, since the block that reached the end of the file is still played in
    // full. From here on the output is silence, and endNotified keeps the end from being announced
    // again by each later callback.
    if (P.finalRead) {
        if (!P.endNotified) {
            P.endNotified = true;
            PlaybackEvent e{PlaybackEvent::Kind::EndOfFile};
            e.run = run;
            P.say(e);
        }
        std::fill(data, data + samples, 0.0f);
        return;
    }
    // Checked before anything is read, so a refused block does not move the file on. Speed 2 needs
    // two blocks in the scratch buffer: 1,024 frames of a two-channel file take 4,096 floats. The
    // test is made at speed 1 too.
    if (samples > Novocaine::kScratchSamples || std::size_t(numFrames) * 2 * P.readChannels > P.scratch.size()) {
        std::fill(data, data + samples, 0.0f);
        P.say({PlaybackEvent::Kind::BlockTooLarge, std::int64_t(numFrames)});
        return;
    }

    // Held by a destructor because the code below returns early in many places; a path that missed
    // the decrement would make every later callback skip itself.
    concurrentBlocks_.fetch_add(1);
    struct Leave {
        std::atomic<std::int64_t>& count;
        ~Leave() { count.fetch_sub(1); }
    } leave{concurrentBlocks_};

    // Loaded once, so the read and the drift test below work with the same speed even if it is
    // changed meanwhile.
    const std::uint32_t speed = playbackSpeed_.load();
    const float rate = static_cast<float>(P.outputRate);
    std::uint32_t channelsRead = 1;
    double timeRead = P.currentTime;
    bool final = false;
    if (speed == 1) {
        readAudioDataFromFile(data, P.packetCount, numFrames, rate, &channelsRead, &timeRead, &final, false);
    } else if (speed == 2) {
        // Two blocks of the file into the scratch buffer, each output frame the mean of a pair.
        float* scratch = P.scratch.data();
        readAudioDataFromFile(scratch, P.packetCount, numFrames, rate, &channelsRead, &timeRead, &final, false);
        // The clamp keeps the second block inside the scratch size tested above, which was worked
        // out from readChannels.
        channelsRead = std::clamp<std::uint32_t>(channelsRead, 1, P.readChannels);
        // With 512 mono frames the second read lands at index 512; output frame 0 is then the mean
        // of file frames 0 and 1, and frame 511 the mean of 1,022 and 1,023.
        const std::size_t half = std::size_t(numFrames) * channelsRead;
        if (!final) {
            std::uint32_t secondChannels = channelsRead;
            // The time of the second read is not used: currentTime follows the first read of each
            // callback.
            double discarded = 0;
            readAudioDataFromFile(scratch + half, P.packetCount + 1, numFrames, rate, &secondChannels, &discarded,
                                  &final, false);
        } else {
            // The file ended in the first half, so the second is cleared; otherwise samples of the
            // previous callback would be mixed into the last block.
            std::fill(scratch + half, scratch + 2 * half, 0.0f);
        }
        for (std::uint32_t i = 0; i < numFrames; ++i)
            for (std::uint32_t c = 0; c < channelsRead; ++c)
                data[std::size_t(i) * channelsRead + c] = (scratch[std::size_t(2 * i) * channelsRead + c] +
                                                           scratch[std::size_t(2 * i + 1) * channelsRead + c]) *
                                                          0.5f;
    } else {
        // No such speed: silence, and nothing is passed on.
        std::fill(data, data + samples, 0.0f);
        P.say({PlaybackEvent::Kind::UnknownSpeed, std::int64_t(speed)});
        return;
    }
    if (channelsRead != numChannels) {
        // Done in place, hence the direction: frame i moves to i * numChannels, at or beyond where
        // it was read. For three frames in stereo, sample 2 goes to 4 and 5, then 1 to 2 and 3,
        // then 0 to 0 and 1; forwards, sample 1 would be overwritten before it was read.
        if (channelsRead == 1 && numChannels >= 2) {
            // The mono block to every output channel, from the end backwards.
            for (std::uint32_t i = numFrames; i-- > 0;)
                for (std::uint32_t c = 0; c < numChannels; ++c)
                    data[std::size_t(i) * numChannels + c] = data[i];
        } else {
            roze::setTheNumberOfChannelsToRequired(numChannels, channelsRead, data, numFrames);
        }
    }
    if (final)
        P.finalRead = true;

    // File time should advance by speed times the block length: 1,024 frames at 32,000 Hz are
    // 0.032 s, or 0.064 s at speed 2. More than 1 ms off is reported, not corrected. The first
    // callback has packetCount 1 and is exempt, having no earlier read to compare with.
    if (P.packetCount > 1.1 && std::fabs((timeRead - P.currentTime) - double(speed) * P.interval) > 0.001) {
        PlaybackEvent e{PlaybackEvent::Kind::TimeDrift};
        e.a = timeRead;
        e.b = timeRead - P.currentTime;
        e.c = P.interval;
        P.say(e);
    }
    P.currentTime = timeRead;

    // Silent and repeated blocks still sound, but are not passed on.
    std::uint32_t checksum = 0;
    // Each channel is summed on its own with a stride of 2. A checksum of 0 is taken as silence,
    // and the returns below leave lastChecksum alone, so a silent block between two equal ones
    // does not hide the repeat.
    if (numChannels == 2) {
        const std::uint32_t left = roze::calculateChecksumOfFloatArray(data, numFrames, 2);
        const std::uint32_t right = roze::calculateChecksumOfFloatArray(data + 1, numFrames, 2);
        if (left == 0 || right == 0) {
            P.say({left == 0 && right == 0 ? PlaybackEvent::Kind::BothChannelsZero
                                           : PlaybackEvent::Kind::OneChannelZero});
            return;
        }
        // Said once only, and the block still goes on; the analysis copy below averages the
        // channels.
        if (left != right && !P.notStereoReported) {
            P.notStereoReported = true;
            P.say({PlaybackEvent::Kind::ChannelsDiffer});
        }
        if (left == P.lastChecksum) {
            P.say({PlaybackEvent::Kind::DuplicateStereo});
            return;
        }
        checksum = left;
    } else {
        checksum = roze::calculateChecksumOfFloatArray(data, std::uint32_t(samples), 1);
        if (checksum == 0 || checksum == P.lastChecksum) {
            P.say({checksum == 0 ? PlaybackEvent::Kind::AllZero : PlaybackEvent::Kind::Duplicate});
            return;
        }
    }
    // Stored before the ring is tested, so a block dropped for lack of room still counts as the
    // previous one.
    P.lastChecksum = checksum;

    const std::uint64_t w = P.written.load(std::memory_order_relaxed);
    // Both counters only grow, so their difference is the number of slots in use. The acquire
    // pairs with the engine queue's release of consumed: a slot is not refilled until its reader
    // has finished. When the ring is full the new block is dropped, as this thread may not wait.
    if (w - P.consumed.load(std::memory_order_acquire) >= kPlaybackSlots) {
        P.say({PlaybackEvent::Kind::RingFull, 0, P.currentTime});
        return;
    }
    PlaybackSlot& slot = P.slots[w % kPlaybackSlots];
    slot.run = run;
    slot.frames = numFrames;
    slot.currentTime = P.currentTime;
    slot.interval = P.interval;
    // The date follows the position in the file, not the wall clock, so at speed 2 the stamps
    // advance two seconds for each second heard.
    slot.date = P.startDate.addingTimeInterval(P.currentTime);
    slot.analyse = isAnalyseAudioPlaybackRequired_.load();
    // The slot holds kMaximumAnalysisFrames samples; a longer block would overrun it, so just its
    // time stamps are passed on.
    if (slot.analyse && numFrames > kMaximumAnalysisFrames) {
        P.say({PlaybackEvent::Kind::NotAnalysable, std::int64_t(numFrames)});
        slot.analyse = false;
    }
    if (slot.analyse) {
        if (numChannels == 1) {
            std::memcpy(slot.samples.data(), data, numFrames * sizeof(float));
        } else {
            // Analysis takes mono, so the channels are averaged: 0.2 and 0.4 in stereo give 0.3.
            const float scale = 1.0f / static_cast<float>(numChannels);
            for (std::uint32_t i = 0; i < numFrames; ++i) {
                float sum = 0;
                for (std::uint32_t c = 0; c < numChannels; ++c)
                    sum += data[std::size_t(i) * numChannels + c];
                slot.samples[i] = sum * scale;
            }
        }
        // Counts only blocks put in the ring for analysis, so silent, repeated or dropped blocks
        // leave no gap in the numbering.
        P.analysisPacketCount += 1;
        slot.analysisPacketCount = P.analysisPacketCount;
    }
    // Raised before the slot is published; the other way round, the engine queue could finish the
    // block and lower the count first. After the release store below the slot must not be touched
    // here.
    backgroundThreadQueueCount_.fetch_add(1);
    P.written.store(w + 1, std::memory_order_release);
    P.wakeHelper();
}

// ---------------------------------------------------------------------------------------
// The helper thread: says the events, schedules the end, wakes the engine queue
// ---------------------------------------------------------------------------------------

void RozeManager::playbackHelperLoop() {
    pthread_setname_np(pthread_self(), "roze.playback");
    PlaybackState& P = *playback_;
    for (;;) {
        // A signal can interrupt the wait without a wake-up having been posted, so the wait is
        // simply taken up again.
        while (sem_wait(&P.wake) != 0 && errno == EINTR) {
        }
        // An exchange, not a store: it reads the producer's "true", so whatever the producer
        // published before setting it is visible below.
        P.wakePending.exchange(false, std::memory_order_acq_rel);
        PlaybackEvent e;
        while (P.events.pop(e)) {
            try {
                switch (e.kind) {
                case PlaybackEvent::Kind::ConcurrentSkipped:
                    ADX_LOG("CONCURRENT OUTPUT - %d BLOCKS SKIPPED", int(e.count));
                    break;
                case PlaybackEvent::Kind::ConcurrentResumed:
                    ADX_LOG("RESUMED AFTER CONCURRENT OUTPUT - %d BLOCKS SKIPPED", int(e.count));
                    break;
                case PlaybackEvent::Kind::EndOfFile: {
                    ADX_LOG("Playback Finished");
                    // The replay is ended on the main thread, and much may have changed by then.
                    // The weak pointer is tested before playback_ is touched, and the run number
                    // keeps a late end from stopping a newer replay.
                    std::weak_ptr<int> alive = lifetime_;
                    const std::uint64_t run = e.run;
                    platform::dispatch::asyncMain([this, alive, run] {
                        if (alive.lock() && run == playback_->run.load())
                            endOfPlayback();
                    });
                    break;
                }
                case PlaybackEvent::Kind::TimeDrift:
                    ADX_LOG("Current Time: %f\tDifference: %f\tInterval: %f", e.a, e.b, e.c);
                    break;
                case PlaybackEvent::Kind::BothChannelsZero:
                    ADX_LOG("Both Channel Are All Zeroes Input Data Block Processing Skipped");
                    break;
                case PlaybackEvent::Kind::OneChannelZero:
                    ADX_LOG("One Channel Is All Zeroes Input Data Block Processing Skipped");
                    break;
                case PlaybackEvent::Kind::ChannelsDiffer:
                    platform::NotificationCenter::defaultCenter().post(
                        std::string(notifications::kAudioNotificationFatalInteruption),
                        std::string("Required Number of Channels = 2, Data is not mono converted to two channels"));
                    break;
                case PlaybackEvent::Kind::DuplicateStereo:
                    ADX_LOG("Duplicated File Input Data Block");
                    break;
                case PlaybackEvent::Kind::AllZero:
                    ADX_LOG("All Zero Input Data Block Skipped");
                    break;
                case PlaybackEvent::Kind::Duplicate:
                    ADX_LOG("Duplicated Input Data Block Skipped");
                    break;
                case PlaybackEvent::Kind::RingFull:
                    ADX_LOG("The analysis queue is full: played block at %f s not passed on", e.a);
                    break;
                case PlaybackEvent::Kind::BlockTooLarge:
                    ADX_LOG("An output block of %ld frames is larger than playback can fill: silence", long(e.count));
                    break;
                case PlaybackEvent::Kind::NotAnalysable:
                    ADX_LOG("A played block of %ld frames is too long to analyse: passed on unanalysed", long(e.count));
                    break;
                case PlaybackEvent::Kind::UnknownSpeed:
                    ADX_LOG("Playback speed %ld is not 1 or 2: silence", long(e.count));
                    break;
                }
            } catch (...) {
                // A log line that cannot be made is not worth the thread.
            }
        }
        // Taking the count and zeroing it in one step means each lost event is reported once.
        if (std::uint64_t dropped = P.droppedEvents.exchange(0))
            ADX_LOG("%llu playback log lines were not said (their ring was full)", (unsigned long long)dropped);

        // At most one drain waits in the engine queue. If the flag is already set, that drain has
        // yet to clear it and will read written afterwards, so it also finds the blocks seen here.
        if (P.written.load(std::memory_order_seq_cst) != P.consumed.load(std::memory_order_acquire) &&
            !P.drainScheduled.exchange(true, std::memory_order_seq_cst)) {
            std::weak_ptr<int> alive = lifetime_;
            try {
                backgroundQueue_->async([this, alive] {
                    if (alive.lock())
                        drainPlaybackBlocks();
                });
            } catch (...) {
                // Nothing was queued, so the flag is taken back; left set, it would block every
                // later drain.
                P.drainScheduled.store(false);
            }
        }
        // Looked at only after a wake-up, so setting stopHelper must be followed by one. Pending
        // events are said before the thread ends, but blocks still in the ring are not waited for.
        if (P.stopHelper.load() && P.events.empty())
            return;
    }
}

// ---------------------------------------------------------------------------------------
// The engine queue
// ---------------------------------------------------------------------------------------

void RozeManager::drainPlaybackBlocks() {
    frame::AdxAssertionHandler::install();
    PlaybackState& P = *playback_;
    // Cleared before written is read. In the opposite order a block published between the two
    // steps could find the flag still set and be left without a drain.
    P.drainScheduled.store(false, std::memory_order_seq_cst);
    const std::uint64_t upTo = P.written.load(std::memory_order_seq_cst);
    for (std::uint64_t c = P.consumed.load(std::memory_order_relaxed); c < upTo; ++c) {
        try {
            processPlaybackSlot(c);
        } catch (const std::exception& e) {
            ADX_LOG("Played block %llu failed: %s", (unsigned long long)c, e.what());
        } catch (...) {
            ADX_LOG("Played block %llu failed", (unsigned long long)c);
        }
        // Reached after a failed block too, so an exception neither leaks a slot nor leaves the
        // count raised. The release store hands the slot back, after which the output block may
        // overwrite it.
        backgroundThreadQueueCount_.fetch_sub(1);
        P.consumed.store(c + 1, std::memory_order_release);
    }
}

void RozeManager::processPlaybackSlot(std::uint64_t index) {
    PlaybackState& P = *playback_;
    PlaybackSlot& slot = P.slots[index % kPlaybackSlots];
    // Left over from an earlier replay: dropped here, while the caller still returns its slot.
    if (slot.run != P.run.load())
        return;
    const double labelRate = P.labelRate.load();
    // Time stamps only: the samples were not copied into the slot, so the packet gets the frame
    // count and the times and goes straight to the delegate.
    if (!slot.analyse) {
        auto packet = std::make_shared<RozeSamplePacket>(labelRate, slot.frames);
        packet->setTimestamp(slot.date);
        packet->setCurrentTime(slot.currentTime);
        packet->setInterval(slot.interval);
        if (RozeManagerDelegate* d = delegate())
            d->packetForAudioNode(packet);
        return;
    }
    // One packet is reused for all blocks, which works because only the engine queue touches it.
    // The output block has already limited the frames of an analysed slot, so the copy needs no
    // test here.
    RozeAnalysisPacket& packet = P.analysisPacket;
    std::memcpy(packet.audioData(), slot.samples.data(), slot.frames * sizeof(float));
    packet.setNumFrames(slot.frames);
    packet.setDateTimeStamp(slot.date);
    packet.setTimeIntoRecording(slot.currentTime);
    packet.setPacketCount(slot.analysisPacketCount);
    if (P.fft)
        audioAnalysisControlRoutineForPacket(packet, slot.interval, P.minBin, P.maxBin, P.working.data(), *P.fft,
                                             labelRate);
}

} // namespace audio
