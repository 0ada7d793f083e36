// The engine's callbacks (the real-time thread's) and the blocks they call (Novocaine.h).

#include "audio/TextFormat.h"
#include "audio/Novocaine/Novocaine.h"

#include "audio/Novocaine/RozeAudioSession.h"
#include "frame/AdxAssertionHandler.h"
#include "frame/Common.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>

namespace audio {

using namespace platform::audio;

namespace {

// Set while this thread runs one of the engine's callbacks.
thread_local bool tInsideCallback = false;

} // namespace

// ---- Blocks -------------------------------------------------------------------------------------

void Novocaine::waitForCallbacksToLeave(std::uint64_t seen) const {
    // The sequence is odd only while a callback runs, so an even value means none can still hold
    // the old block. The wait ends on a change, not on an even value: with 7 seen, reading 8 ends
    // it, and so does 9, since the callback that was running at 7 has returned and a later one
    // loads the new pointer.
    if (!(seen & 1u))
        return;
    while (ioSequence_.load(std::memory_order_seq_cst) == seen)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// Takes over a block that has already been swapped out of inputBlock_. Null is accepted, as when
// no block was set before.
void Novocaine::retireInput(NovocaineInputBlock* block) {
    if (!block)
        return;
    // A callback that waited here would wait for itself: the sequence moves on only after it
    // returns. This happens when a block replaces or removes itself. Pushing only on this path
    // also keeps the I/O thread the ring's single producer.
    if (tInsideCallback) {
        // Freed by the helper thread once this callback has returned.
        Event e;
        e.kind = Event::Kind::RetireInputBlock;
        e.retired = block;
        // Carries the callback sequence here, not a slice count: the odd value of the callback
        // that still runs.
        e.entryCount = static_cast<std::int64_t>(ioSequence_.load());
        if (!events_.push(e))
            droppedEvents_.fetch_add(1); // a leak rather than a use after free
        sem_post(&wake_);
        return;
    }
    // The sequence must be read after the caller's exchange. Then a callback this read misses
    // starts later and finds the new pointer, so the old block can be deleted.
    waitForCallbacksToLeave(ioSequence_.load(std::memory_order_seq_cst));
    delete block;
}

// Same protocol as retireInput. Both callbacks share one sequence, so this may also wait for a
// running input callback.
void Novocaine::retireOutput(NovocaineOutputBlock* block) {
    if (!block)
        return;
    if (tInsideCallback) {
        Event e;
        e.kind = Event::Kind::RetireOutputBlock;
        e.retired = block;
        e.entryCount = static_cast<std::int64_t>(ioSequence_.load());
        if (!events_.push(e))
            droppedEvents_.fetch_add(1);
        sem_post(&wake_);
        return;
    }
    waitForCallbacksToLeave(ioSequence_.load(std::memory_order_seq_cst));
    delete block;
}

// An empty function is stored as a null pointer, which is what the callbacks and hasInputBlock()
// test. Called outside a callback, this may sleep until the running one returns, so the caller
// must not hold anything that callback needs in order to finish.
void Novocaine::setInputBlock(NovocaineInputBlock block) {
    auto* fresh = block ? new NovocaineInputBlock(std::move(block)) : nullptr;
    retireInput(inputBlock_.exchange(fresh, std::memory_order_seq_cst));
}

void Novocaine::setOutputBlock(NovocaineOutputBlock block) {
    auto* fresh = block ? new NovocaineOutputBlock(std::move(block)) : nullptr;
    retireOutput(outputBlock_.exchange(fresh, std::memory_order_seq_cst));
}

// ---- The callbacks ------------------------------------------------------------------------------

Novocaine::CallbackStatistics Novocaine::statistics_{};

// Never waits for room: when the ring is full the event is lost and only counted. The semaphore is
// posted even then, so the helper thread is woken to drain the ring.
void Novocaine::report(const Event& e) noexcept {
    if (!events_.push(e))
        droppedEvents_.fetch_add(1, std::memory_order_relaxed);
    sem_post(&wake_);
}

// Restores each buffer's byte size to its capacity, so that a size left by an earlier slice does
// not limit the next render.
void Novocaine::resetInputBufferSizes() noexcept {
    if (!inputBuffer_)
        return;
    for (std::uint32_t b = 0; b < inputBuffer_->numberBuffers; ++b)
        inputBuffer_->buffers[b].dataByteSize = inputBufferCapacity_[b];
}

// Returns success whatever happened to the slice; failures travel as events instead.
OSStatus Novocaine::inputCallback(void* refCon, RenderActionFlags* ioActionFlags, const TimeStamp* timeStamp,
                                  std::uint32_t busNumber, std::uint32_t numberFrames, AudioBufferList*) {
    auto* engine = static_cast<Novocaine*>(refCon);
    // The sequence is odd while the callback may hold a block (see setInputBlock).
    engine->ioSequence_.fetch_add(1, std::memory_order_seq_cst);
    // Set inside the odd stretch of the sequence, so a setter called from the block takes the
    // queued path rather than waiting for this thread.
    tInsideCallback = true;
    engine->handleInput(ioActionFlags, *timeStamp, busNumber, numberFrames);
    tInsideCallback = false;
    // Back to even, which releases a waiting setter. No block pointer may be used past this point.
    engine->ioSequence_.fetch_add(1, std::memory_order_seq_cst);
    return kNoErr;
}

// Renders one slice, sorts the outcome by status, then either queues the matching events or
// converts the samples and delivers them. It is noexcept, so an exception leaving the input block
// ends the process.
OSStatus Novocaine::handleInput(RenderActionFlags* flags, const TimeStamp& ts, std::uint32_t bus,
                                std::uint32_t frames) noexcept {
    CallbackStatistics& s = statistics_;
    NovocaineInputBlock* block = inputBlock_.load(std::memory_order_seq_cst);
    // The slice is dropped unrendered when there is no block, when not playing, and once at the
    // start of a session. Each case also rearms the once-only reports for the next run.
    if (!block || !playing_.load() || isStartOfSession_.load()) {
        isStartOfSession_.store(false);
        s.reported50At1024 = s.reported50OtherFrames = s.reported10863 = false;
        s.count10863 = 0;
        s.posted10863Finalise = false;
        s.logDivisor = 1;
        // Queues one reset event per run: the count is then 0, so further idle slices stay silent.
        if (s.entryCount >= 1) {
            s.entryCount = 0;
            Event e;
            e.kind = Event::Kind::StaticValuesReset;
            report(e);
        }
        return kNoErr;
    }

    const double mediaTime = ts.mediaTime;
    s.entryCount += 1;
    // Thins the log by powers of ten: the divisor goes 1, 10, 100, so slices 1, 10, 100, 1000 and
    // so on are reported.
    if (s.entryCount % s.logDivisor == 0) {
        s.logDivisor *= 10;
        Event e;
        e.kind = Event::Kind::EntryCount;
        e.entryCount = s.entryCount;
        e.interval = mediaTime - s.previousMediaTime;
        report(e);
    }

    resetInputBufferSizes();
    // With no buffers or unit the status is an ordinary failure, and ends as a RenderFailure event
    // below.
    OSStatus status = inputBuffer_ && audioUnit_ ? audioUnit_->render(flags, ts, bus, frames, inputBuffer_.get())
                                                 : kUnitErrUninitialized;

    // Called after the render, so it picks up the final status and flags. The deltas are against
    // the slice before, which is stored at the end of this function.
    auto detail = [&] {
        Event e;
        e.kind = Event::Kind::Detail;
        e.entryCount = s.entryCount;
        e.frames = frames;
        e.status = status;
        e.channels = numInputChannels_.load();
        e.flags = flags ? *flags : 0;
        e.interval = mediaTime - s.previousMediaTime;
        e.deltaSampleTime = ts.sampleTime - s.previous.sampleTime;
        e.deltaHostTicks = ts.hostTime - s.previous.hostTime;
        report(e);
    };
    bool good = false;
    if (status == kNoErr && frames == 1024) {
        good = true;
    } else if (status == kNoErr && frames == 4096) {
        good = true;
        Event e;
        e.kind = Event::Kind::Packet4096Read;
        e.entryCount = s.entryCount;
        report(e);
    } else if (status == kUnitErrCannotDoInCurrentContext) {
        // Counts the first such failure of a run, then only those on slices divisible by 100. The
        // flag is set further down, not here, because the same test is repeated there and must
        // still see the first failure.
        if (!s.reported10863 || s.entryCount % 100 == 0) {
            s.count10863 += 1;
            detail();
        }
    } else {
        // The first slice of a run is skipped: the previous time stamp does not belong to this run
        // yet.
        if (s.entryCount >= 2)
            detail();
        good = status == kNoErr;
    }

    // Loaded again because another thread may have swapped the block during the render. Whichever
    // pointer is read stays valid until this callback returns, since the sequence is odd.
    block = inputBlock_.load(std::memory_order_seq_cst);
    if (block) {
        if (status == kParamErr && frames != 1024) {
            Event e;
            e.kind = Event::Kind::Minus50OtherFrames;
            e.entryCount = s.entryCount;
            e.frames = frames;
            report(e);
            // The other-frames event goes out for each failing slice, the block size change once
            // per run.
            if (!s.reported50OtherFrames) {
                s.reported50OtherFrames = true;
                e.kind = Event::Kind::BlockSizeChange;
                report(e);
            }
        } else if (status == kParamErr) {
            if (!s.reported50At1024) {
                s.reported50At1024 = true;
                Event e;
                e.kind = Event::Kind::Minus50At1024;
                report(e);
            }
        } else if (status == kUnitErrCannotDoInCurrentContext) {
            if (!s.reported10863 || s.entryCount % 100 == 0) {
                s.reported10863 = true;
                Event e;
                e.kind = Event::Kind::Minus10863;
                report(e);
            }
            // Reported once: a microphone that stays away must not flood the owner.
            if (s.count10863 >= 6 && !s.posted10863Finalise) {
                s.posted10863Finalise = true;
                Event e;
                e.kind = Event::Kind::Minus10863Finalise;
                report(e);
            }
        } else if (!good) {
            Event e;
            e.kind = Event::Kind::RenderFailure;
            e.status = status;
            report(e);
        } else {
            s.count10863 = 0;
            const std::uint32_t bytes = numBytesPerSample_.load();
            // What the buffers hold; the block is told the same count, so it never reads past
            // what was written.
            const std::uint32_t channels = streamInputChannels_.load();
            const bool nonInterleaved = streamInputNonInterleaved_.load();
            const std::size_t samples = static_cast<std::size_t>(frames) * channels;
            // Guards the scratch buffer: 4,096 frames of two channels give 8,192 samples and just
            // fit. A larger slice is skipped whole.
            if (samples <= kScratchSamples && inputBuffer_) {
                if (bytes == 4) {
                    if (!nonInterleaved) {
                        std::memcpy(inData_, inputBuffer_->buffers[0].data, samples * sizeof(float));
                    } else {
                        // Weaves one buffer per channel into frames: with two channels, frame 3 of
                        // channel 1 lands at index 7.
                        for (std::uint32_t c = 0; c < channels && c < inputBuffer_->numberBuffers; ++c) {
                            const auto* src = static_cast<const float*>(inputBuffer_->buffers[c].data);
                            for (std::uint32_t i = 0; i < frames; ++i)
                                inData_[i * channels + c] = src[i];
                        }
                    }
                } else if (bytes == 2) {
                    constexpr float kScale = 3.0518509e-05f; // 1 / 32767
                    if (!nonInterleaved) {
                        const auto* src = static_cast<const std::int16_t*>(inputBuffer_->buffers[0].data);
                        for (std::size_t i = 0; i < samples; ++i)
                            inData_[i] = src[i] * kScale;
                    } else {
                        for (std::uint32_t c = 0; c < channels && c < inputBuffer_->numberBuffers; ++c) {
                            const auto* src = static_cast<const std::int16_t*>(inputBuffer_->buffers[c].data);
                            for (std::uint32_t i = 0; i < frames; ++i)
                                inData_[i * channels + c] = src[i] * kScale;
                        }
                    }
                }
                // Checked again, as playing may have been switched off during the render.
                if (playing_.load() && frames != 0) {
                    std::uint32_t remaining = frames;
                    std::size_t offset = 0;
                    // Looked up for every delivery: a block removed or replaced meanwhile (even by
                    // itself) gets no more of the slice.
                    while (remaining > 0 && (block = inputBlock_.load(std::memory_order_seq_cst))) {
                        // Counts frames, while the offset counts samples. 2,500 stereo frames go
                        // out as 1,024, 1,024 and 452, starting at samples 0, 2,048 and 4,096.
                        std::uint32_t n = std::min(remaining, kMaximumFramesPerDelivery);
                        (*block)(inData_ + offset, n, channels);
                        offset += static_cast<std::size_t>(n) * channels;
                        remaining -= n;
                    }
                }
            }
        }
    }
    // Failed renders are stored too, so the next deltas span one callback.
    s.previous = ts;
    s.previousMediaTime = mediaTime;
    return kNoErr;
}

OSStatus Novocaine::outputRenderCallback(void* refCon, RenderActionFlags*, const TimeStamp*, std::uint32_t,
                                         std::uint32_t numberFrames, AudioBufferList* ioData) {
    auto* engine = static_cast<Novocaine*>(refCon);
    engine->ioSequence_.fetch_add(1, std::memory_order_seq_cst);
    tInsideCallback = true;
    engine->handleRender(numberFrames, ioData);
    tInsideCallback = false;
    engine->ioSequence_.fetch_add(1, std::memory_order_seq_cst);
    return kNoErr;
}

OSStatus Novocaine::handleRender(std::uint32_t frames, AudioBufferList* ioData) noexcept {
    if (!ioData)
        return kNoErr;
    // Silence comes first, so each early return below plays silence, and so does any part of a
    // buffer the copy does not fill.
    for (std::uint32_t b = 0; b < ioData->numberBuffers; ++b)
        if (ioData->buffers[b].data)
            std::memset(ioData->buffers[b].data, 0, ioData->buffers[b].dataByteSize);
    NovocaineOutputBlock* block = outputBlock_.load(std::memory_order_seq_cst);
    if (!playing_.load() || !block)
        return kNoErr;
    const std::uint32_t channels = streamOutputChannels_.load();
    const std::size_t samples = static_cast<std::size_t>(frames) * channels;
    if (samples > kScratchSamples)
        return kNoErr;
    // The block is told the stream's channel count, which is what it must fill.
    (*block)(outData_, frames, channels);
    const std::uint32_t bytes = numBytesPerSample_.load();
    const bool nonInterleaved = streamOutputNonInterleaved_.load();
    if (bytes == 2) {
        // Converts in place, and must run front to back: sample 3 is written to bytes 6 and 7
        // while its float is read from byte 12, so no unread float is overwritten.
        for (std::size_t i = 0; i < samples; ++i) {
            // The clamp keeps the cast in range: 1.5 would give 49,150 and becomes 32,767. The
            // cast drops the fraction, so 0.5 gives 16,383.
            float v = std::clamp(outData_[i] * 32767.0f, -32768.0f, 32767.0f);
            reinterpret_cast<std::int16_t*>(outData_)[i] = static_cast<std::int16_t>(v);
        }
    }
    if (!nonInterleaved) {
        if (ioData->numberBuffers >= 1 && ioData->buffers[0].data) {
            // The smaller size wins: a short device buffer is not overrun, and a longer one keeps
            // its silent tail.
            std::size_t room = ioData->buffers[0].dataByteSize;
            std::size_t want = samples * bytes;
            std::memcpy(ioData->buffers[0].data, outData_, std::min(room, want));
        }
        return kNoErr;
    }
    for (std::uint32_t b = 0; b < ioData->numberBuffers; ++b) {
        // Buffers beyond the stream's channels repeat channel 0, so a mono stream sounds on both
        // sides of a stereo device.
        std::uint32_t c = b < channels ? b : 0;
        if (!ioData->buffers[b].data)
            continue;
        if (bytes == 4) {
            auto* dst = static_cast<float*>(ioData->buffers[b].data);
            std::uint32_t n = std::min<std::uint32_t>(frames, ioData->buffers[b].dataByteSize / 4);
            for (std::uint32_t i = 0; i < n; ++i)
                dst[i] = outData_[i * channels + c];
        } else if (bytes == 2) {
            auto* dst = static_cast<std::int16_t*>(ioData->buffers[b].data);
            // By now the scratch buffer holds the 16-bit samples written by the conversion above,
            // still interleaved.
            const auto* src = reinterpret_cast<const std::int16_t*>(outData_);
            std::uint32_t n = std::min<std::uint32_t>(frames, ioData->buffers[b].dataByteSize / 2);
            for (std::uint32_t i = 0; i < n; ++i)
                dst[i] = src[i * channels + c];
        }
    }
    return kNoErr;
}

} // namespace audio
