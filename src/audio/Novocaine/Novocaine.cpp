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

std::mutex gSharedM;
std::shared_ptr<Novocaine>& sharedSlot() {
    static auto* slot = new std::shared_ptr<Novocaine>;
    return *slot;
}

// Set while this thread runs one of the engine's callbacks.
thread_local bool tInsideCallback = false;


void logErrorObject(long code, const std::string& description) {
    ADX_LOG("Error Domain=%s Code=%ld \"%s\"", std::string(Novocaine::kErrorDomain).c_str(), code, description.c_str());
}

std::string now() {
    return frame::Common::getShortDateAndTimeString();
}

} // namespace

// ---- Life ---------------------------------------------------------------------------------------

std::shared_ptr<Novocaine> Novocaine::sharedInstance() {
    std::lock_guard lock(gSharedM);
    auto& slot = sharedSlot();
    if (!slot)
        slot.reset(new Novocaine);
    return slot;
}

void Novocaine::resetSharedInstance() {
    std::shared_ptr<Novocaine> old;
    {
        std::lock_guard lock(gSharedM);
        old = std::move(sharedSlot());
    }
    // The old engine goes once its last holder lets go (here, when nobody else holds it).
}

Novocaine::Novocaine() {
    inData_ = new float[kScratchSamples]();
    outData_ = new float[kScratchSamples]();
    ADX_LOG("Allocated: %lu", static_cast<unsigned long>(2 * kScratchSamples * sizeof(float)));
    isIOS_ = true;
    sem_init(&wake_, 0, 0);
    housekeeper_ = std::thread([this] { housekeeping(); });
}

Novocaine::~Novocaine() {
    disposeOfAudioUnits();
    stopHousekeeping_.store(true);
    sem_post(&wake_);
    if (housekeeper_.joinable())
        housekeeper_.join();
    sem_destroy(&wake_);
    delete inputBlock_.exchange(nullptr);
    delete outputBlock_.exchange(nullptr);
    delete[] inData_;
    delete[] outData_;
}

// ---- Set-up -------------------------------------------------------------------------------------

void Novocaine::setActiveAudioSessionProperties() {
    samplingRate_.store(RozeAudioSession::sharedInstance().audioSession().sampleRate());
    checkSessionProperties();
    audioActive_.store(true);
    bAudioSessionHasJustBeenSetActive_.store(true);
}

void Novocaine::checkSessionProperties() {
    checkAudioSource();
    auto& session = RozeAudioSession::sharedInstance().audioSession();
    numInputChannels_.store(session.inputNumberOfChannels());
    numOutputChannels_.store(session.outputNumberOfChannels());
    samplingRate_.store(session.sampleRate());
}

void Novocaine::checkAudioSource() {
    auto& session = RozeAudioSession::sharedInstance().audioSession();
    auto source = session.inputDataSource();
    {
        std::lock_guard lock(inputRouteM_);
        inputRoute_ = source ? source->dataSourceName : std::string();
    }
    inputAvailable_.store(session.isInputAvailable());
}

std::string Novocaine::inputRoute() const {
    std::lock_guard lock(inputRouteM_);
    return inputRoute_;
}

bool Novocaine::fail(std::string* errorDetails, OSStatus status, const char* message) {
    std::string text = frame::Common::getOsErrorDetails(status, std::string(message));
    if (audioUnit_ && !audioUnit_->lastErrorDetail().empty())
        ADX_LOG("%s (%s)", text.c_str(), audioUnit_->lastErrorDetail().c_str());
    if (errorDetails)
        *errorDetails = text;
    return false;
}

bool Novocaine::allocateAudioUnitsForInput(bool input, bool output, std::string* errorDetails) {
    if (!createAudioUnitForInput(input, output, errorDetails))
        return false;
    if (!setAudioUnitBehaviourForInput(input, output, errorDetails))
        return false;
    if (!setStreamFormatForAudioUnitsForInput(input, output, errorDetails))
        return false;
    if (!allocateAndAssignBuffersToAudioUnitsForInput(input, output, errorDetails))
        return false;
    if (!setCallbacksOnAudioUnitsForInput(input, output, errorDetails))
        return false;
    OSStatus st = audioUnit_->initialize();
    if (st != kNoErr)
        return fail(errorDetails, st, "Couldn't initialize the audio unit");
    inputBusUsed_ = input;
    outputBusUsed_ = output;
    isStartOfSession_.store(true);
    return true;
}

bool Novocaine::createAudioUnitForInput(bool, bool, std::string* errorDetails) {
    if (audioUnit_) {
        // One unit per engine: a unit left from before is released, not left running beside.
        ADX_LOG("Releasing the previous audio unit");
        disposeOfAudioUnits();
    }
    OSStatus st = kNoErr;
    audioUnit_ = RozeAudioSession::sharedInstance().audioSession().makeIOUnit(&st);
    if (!audioUnit_)
        return fail(errorDetails, st, "Couldn't create the input/output audio unit");
    return true;
}

bool Novocaine::setAudioUnitBehaviourForInput(bool input, bool output, std::string* errorDetails) {
    ADX_ASSERT(audioUnit_ != nullptr, "_audioUnit is not set");
    if (!audioUnit_)
        return fail(errorDetails, kUnitErrUninitialized, "_audioUnit is not set");
    if (input) {
        OSStatus st = audioUnit_->setInputEnabled(true);
        if (st != kNoErr)
            return fail(errorDetails, st, "Couldn't enable IO on the input scope of the I/O unit");
    }
    OSStatus st = audioUnit_->setOutputEnabled(output);
    if (st != kNoErr)
        return fail(errorDetails, st,
                    output ? "Couldn't enable IO on the output scope of I/O unit"
                           : "Couldn't disable IO on the output scope of I/O unit");
    return true;
}

bool Novocaine::setStreamFormatForAudioUnitsForInput(bool input, bool output, std::string* errorDetails) {
    auto& wrapper = RozeAudioSession::sharedInstance();
    auto& session = wrapper.audioSession();
    if (input) {
        inputAudioFormat_ = StreamFormat{};
        OSStatus st = audioUnit_->hardwareInputFormat(inputAudioFormat_);
        if (st != kNoErr)
            return fail(errorDetails, st, "Couldn't get the hardware input stream format");
        ADX_LOG("Initial input format: %s", describeFormat(inputAudioFormat_).c_str());
    }
    if (output) {
        OSStatus st = audioUnit_->hardwareOutputFormat(outputAudioFormat_);
        if (st != kNoErr)
            return fail(errorDetails, st, "Couldn't get the hardware output stream format");
        ADX_LOG("Initial output format: %s", describeFormat(outputAudioFormat_).c_str());
    }
    auto clientFormat = [&session](long sessionChannels) {
        StreamFormat f;
        f.sampleRate = session.sampleRate();
        f.formatID = kFormatLinearPCM;
        f.formatFlags = kFormatFlagIsFloat | kFormatFlagIsPacked;
        f.framesPerPacket = 1;
        f.bitsPerChannel = 32;
        f.channelsPerFrame = sessionChannels == 2 ? 2 : 1;
        f.bytesPerFrame = 4 * f.channelsPerFrame;
        f.bytesPerPacket = f.bytesPerFrame;
        return f;
    };
    long sessionIn = session.inputNumberOfChannels();
    long sessionOut = session.outputNumberOfChannels();
    if (input) {
        inputAudioFormat_ = clientFormat(sessionIn);
        OSStatus st = audioUnit_->setInputClientFormat(inputAudioFormat_);
        if (st != kNoErr)
            return fail(errorDetails, st, "Couldn't set the audio format on the input bus)");
    }
    if (output) {
        outputAudioFormat_ = clientFormat(sessionOut);
        OSStatus st = audioUnit_->setOutputClientFormat(outputAudioFormat_);
        if (st != kNoErr)
            return fail(errorDetails, st, "Couldn't set the audio format on the output bus)");
    }
    ADX_LOG("Log audiosession setup to see if changes above affect the audio session at all.");
    wrapper.logAudioSessionSetup();

    std::uint32_t inBits = 0, outBits = 0;
    if (input) {
        audioUnit_->inputClientFormat(inputAudioFormat_);
        if (sessionIn != static_cast<long>(inputAudioFormat_.channelsPerFrame))
            logErrorObject(kErrorInputChannelsDiffer,
                           audio::textFormat("***** Input Channels Differ: Session: %ld  Stream: %d", sessionIn,
                                  static_cast<int>(inputAudioFormat_.channelsPerFrame)));
        ADX_LOG("POST SET input format: %s", describeFormat(inputAudioFormat_).c_str());
        streamInputChannels_.store(std::max<std::uint32_t>(1, inputAudioFormat_.channelsPerFrame));
        streamInputNonInterleaved_.store(inputAudioFormat_.isNonInterleaved());
        inBits = inputAudioFormat_.bitsPerChannel;
    }
    if (output) {
        audioUnit_->outputClientFormat(outputAudioFormat_);
        if (sessionOut != static_cast<long>(outputAudioFormat_.channelsPerFrame))
            logErrorObject(kErrorOutputChannelsDiffer,
                           audio::textFormat("***** Output Channels Differ: Session: %ld  Stream: %d", sessionOut,
                                  static_cast<int>(outputAudioFormat_.channelsPerFrame)));
        ADX_LOG("POST SET output format: %s", describeFormat(outputAudioFormat_).c_str());
        streamOutputChannels_.store(std::max<std::uint32_t>(1, outputAudioFormat_.channelsPerFrame));
        streamOutputNonInterleaved_.store(outputAudioFormat_.isNonInterleaved());
        outBits = outputAudioFormat_.bitsPerChannel;
    }
    isInterleaved_.store(sessionIn == 2 || sessionOut == 2);
    samplingRate_.store(session.sampleRate());
    std::uint32_t bits = input && output ? std::min(inBits, outBits) : (input ? inBits : outBits);
    numBytesPerSample_.store(bits / 8);
    return true;
}

bool Novocaine::allocateAndAssignBuffersToAudioUnitsForInput(bool input, bool output, std::string* errorDetails) {
    if (!input) {
        if (output) {
            OSStatus st = audioUnit_->setMaximumFramesPerSlice(kInputBufferFrames);
            if (st != kNoErr)
                return fail(errorDetails, st, "Couldn't set the maximum number of frames to 1024 per input callback");
            std::uint32_t readBack = 0;
            st = audioUnit_->maximumFramesPerSlice(readBack);
            if (st != kNoErr)
                return fail(errorDetails, st, "Couldn't get the number of frames per callback");
            if (readBack != kInputBufferFrames)
                ADX_LOG("kAudioUnitProperty_MaximumFramesPerSlice set to %d, read back as %d",
                        static_cast<int>(kInputBufferFrames), static_cast<int>(readBack));
        }
        return true;
    }
    if (platform::UserDefaults::standard().boolForKey(
            std::string(settings_keys::kSettingName_AppHasExperienced4096IssuesA)))
        ADX_LOG("***** App has previously experienced 4096 buffer size issues");
    else
        ADX_LOG("***** App has not experienced any 4096 buffer size issues");
    freeBuffers();
    const bool nonInterleaved = inputAudioFormat_.isNonInterleaved();
    const std::uint32_t channels = std::max<std::uint32_t>(1, inputAudioFormat_.channelsPerFrame);
    const std::uint32_t count = nonInterleaved ? std::min(channels, kMaxAudioBuffers) : 1;
    const std::uint32_t bytes = inputAudioFormat_.bytesPerFrame * kInputBufferFrames;
    try {
        auto list = std::make_unique<AudioBufferList>();
        list->numberBuffers = count;
        inputBufferStorage_.resize(count);
        for (std::uint32_t b = 0; b < count; ++b) {
            inputBufferStorage_[b].assign(bytes, std::byte{0});
            list->buffers[b].numberChannels = nonInterleaved ? 1 : channels;
            list->buffers[b].dataByteSize = bytes;
            list->buffers[b].data = inputBufferStorage_[b].data();
            inputBufferCapacity_[b] = bytes;
        }
        inputBuffer_ = std::move(list);
    } catch (const std::bad_alloc&) {
        freeBuffers();
        return fail(errorDetails, kParamErr, "Couldn't allocate the input buffers");
    }
    return true;
}

bool Novocaine::setCallbacksOnAudioUnitsForInput(bool input, bool output, std::string* errorDetails) {
    if (input) {
        OSStatus st = audioUnit_->setInputCallback(&Novocaine::inputCallback, this);
        if (st != kNoErr)
            return fail(errorDetails, st, "Couldn't set the callback on the input unit");
    }
    if (output) {
        OSStatus st = audioUnit_->setRenderCallback(&Novocaine::outputRenderCallback, this);
        if (st != kNoErr)
            return fail(errorDetails, st, "Couldn't set the render callback on the output unit");
    }
    return true;
}

// ---- Running ------------------------------------------------------------------------------------

void Novocaine::storeTransientState(const std::string& text) {
    auto& store = platform::UserDefaults::standard();
    store.setString(std::string(settings_keys::kActivityInProgressTransientState), text);
    store.synchronize();
}

void Novocaine::play() {
    bool available = RozeAudioSession::sharedInstance().audioSession().isInputAvailable();
    inputAvailable_.store(available);
    ADX_LOG("Input Available: %d", available ? 1 : 0);
    // Only a unit that captures needs a microphone: tones and playback start without one.
    if (inputBusUsed_ && !available) {
        storeTransientState("Novocaine play: No audio available " + now());
        return;
    }
    bAudioSessionHasJustBeenSetActive_.store(false);
    if (playing_.load()) {
        storeTransientState("Novocaine play: self.playing == YES " + now());
        return;
    }
    if (!audioUnit_) {
        storeTransientState("Novocaine play: _audioUnit == nil " + now());
        return;
    }
    OSStatus st = audioUnit_->start();
    if (st != kNoErr) {
        CheckError(st, st == kStartTimedOut ? "Starting the audio unit timed out." : "Couldn't start the audio unit.");
        // Not playing: a later play() tries again.
        return;
    }
    ADX_LOG("Started the audio unit");
    playing_.store(true);
}

void Novocaine::pause() {
    if (!playing_.load())
        return;
    playing_.store(false);
    if (audioUnit_)
        CheckError(audioUnit_->stop(), "Couldn't stop the input unit [pause]");
}

void Novocaine::stop() {
    if (!audioUnit_)
        return;
    if (playing_.load())
        CheckError(audioUnit_->stop(), "Couldn't stop the input unit [stop]");
    playing_.store(false);
    CheckError(audioUnit_->uninitialize(), "Couldn't uninitialize the input unit [stop]");
    audioUnit_.reset();
}

void Novocaine::disposeOfAudioUnits() {
    if (playing_.load()) {
        if (audioUnit_)
            CheckError(audioUnit_->stop(), "Couldn't stop the input unit");
        playing_.store(false);
    }
    if (audioUnit_) {
        CheckError(audioUnit_->uninitialize(), "Couldn't Uninitialize the input unit");
        audioUnit_.reset();
    }
    freeBuffers();
}

void Novocaine::freeBuffers() {
    // Only ever called with the unit gone or stopped: no callback reads the buffers.
    inputBuffer_.reset();
    inputBufferStorage_.clear();
    std::fill(std::begin(inputBufferCapacity_), std::end(inputBufferCapacity_), 0u);
}

void Novocaine::stopAudioUnitsAndDeactivateAudioSession() {
    if (audioUnit_)
        CheckError(audioUnit_->stop(), "Couldn't stop the input unit [pause]");
    auto& wrapper = RozeAudioSession::sharedInstance();
    if (!wrapper.setAudioSessionInactive()) {
        std::string message = wrapper.errorMessage().value_or("");
        ADX_LOG("Set session inactive failed with error: %s", message.c_str());
        platform::NotificationCenter::defaultCenter().post(
            std::string(notifications::kAudioModelNotificationStatusMessage), message);
    }
    audioActive_.store(false);
}

void Novocaine::sessionBeginInterruption() {
    ADX_LOG("Enter");
    inputAvailable_.store(false);
    playing_.store(false);
}

void Novocaine::sessionEndInterruption(bool isFilePlayback, bool isPlaybackPaused) {
    std::weak_ptr<Novocaine> weak = weak_from_this();
    RozeAudioSession::sharedInstance().resetAudioSessionActiveWithCompletionBlock(
        [weak, isFilePlayback, isPlaybackPaused](bool success) {
            std::shared_ptr<Novocaine> engine = weak.lock();
            if (!engine)
                return; // the engine went away meanwhile
            if (!success) {
                ADX_LOG("Failure Block Execution");
                return;
            }
            if (isFilePlayback) {
                if (!isPlaybackPaused)
                    engine->play();
            } else {
                engine->inputAvailable_.store(true);
                engine->play();
            }
        });
}

// ---- Blocks -------------------------------------------------------------------------------------

void Novocaine::waitForCallbacksToLeave(std::uint64_t seen) const {
    if (!(seen & 1u))
        return;
    while (ioSequence_.load(std::memory_order_seq_cst) == seen)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void Novocaine::retireInput(NovocaineInputBlock* block) {
    if (!block)
        return;
    if (tInsideCallback) {
        // Freed by the helper thread once this callback has returned.
        Event e;
        e.kind = Event::Kind::RetireInputBlock;
        e.retired = block;
        e.entryCount = static_cast<std::int64_t>(ioSequence_.load());
        if (!events_.push(e))
            droppedEvents_.fetch_add(1); // a leak rather than a use after free
        sem_post(&wake_);
        return;
    }
    waitForCallbacksToLeave(ioSequence_.load(std::memory_order_seq_cst));
    delete block;
}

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

void Novocaine::report(const Event& e) noexcept {
    if (!events_.push(e))
        droppedEvents_.fetch_add(1, std::memory_order_relaxed);
    sem_post(&wake_);
}

void Novocaine::resetInputBufferSizes() noexcept {
    if (!inputBuffer_)
        return;
    for (std::uint32_t b = 0; b < inputBuffer_->numberBuffers; ++b)
        inputBuffer_->buffers[b].dataByteSize = inputBufferCapacity_[b];
}

OSStatus Novocaine::inputCallback(void* refCon, RenderActionFlags* ioActionFlags, const TimeStamp* timeStamp,
                                  std::uint32_t busNumber, std::uint32_t numberFrames, AudioBufferList*) {
    auto* engine = static_cast<Novocaine*>(refCon);
    // The sequence is odd while the callback may hold a block (see setInputBlock).
    engine->ioSequence_.fetch_add(1, std::memory_order_seq_cst);
    tInsideCallback = true;
    engine->handleInput(ioActionFlags, *timeStamp, busNumber, numberFrames);
    tInsideCallback = false;
    engine->ioSequence_.fetch_add(1, std::memory_order_seq_cst);
    return kNoErr;
}

OSStatus Novocaine::handleInput(RenderActionFlags* flags, const TimeStamp& ts, std::uint32_t bus,
                                std::uint32_t frames) noexcept {
    CallbackStatistics& s = statistics_;
    NovocaineInputBlock* block = inputBlock_.load(std::memory_order_seq_cst);
    if (!block || !playing_.load() || isStartOfSession_.load()) {
        isStartOfSession_.store(false);
        s.reported50At1024 = s.reported50OtherFrames = s.reported10863 = false;
        s.count10863 = 0;
        s.posted10863Finalise = false;
        s.logDivisor = 1;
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
    if (s.entryCount % s.logDivisor == 0) {
        s.logDivisor *= 10;
        Event e;
        e.kind = Event::Kind::EntryCount;
        e.entryCount = s.entryCount;
        e.interval = mediaTime - s.previousMediaTime;
        report(e);
    }

    resetInputBufferSizes();
    OSStatus status = inputBuffer_ && audioUnit_ ? audioUnit_->render(flags, ts, bus, frames, inputBuffer_.get())
                                                 : kUnitErrUninitialized;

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
        if (!s.reported10863 || s.entryCount % 100 == 0) {
            s.count10863 += 1;
            detail();
        }
    } else {
        if (s.entryCount >= 2)
            detail();
        good = status == kNoErr;
    }

    block = inputBlock_.load(std::memory_order_seq_cst);
    if (block) {
        if (status == kParamErr && frames != 1024) {
            Event e;
            e.kind = Event::Kind::Minus50OtherFrames;
            e.entryCount = s.entryCount;
            e.frames = frames;
            report(e);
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
            if (samples <= kScratchSamples && inputBuffer_) {
                if (bytes == 4) {
                    if (!nonInterleaved) {
                        std::memcpy(inData_, inputBuffer_->buffers[0].data, samples * sizeof(float));
                    } else {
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
                if (playing_.load() && frames != 0) {
                    std::uint32_t remaining = frames;
                    std::size_t offset = 0;
                    // Looked up for every delivery: a block removed or replaced meanwhile (even by
                    // itself) gets no more of the slice.
                    while (remaining > 0 && (block = inputBlock_.load(std::memory_order_seq_cst))) {
                        std::uint32_t n = std::min(remaining, kMaximumFramesPerDelivery);
                        (*block)(inData_ + offset, n, channels);
                        offset += static_cast<std::size_t>(n) * channels;
                        remaining -= n;
                    }
                }
            }
        }
    }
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
        for (std::size_t i = 0; i < samples; ++i) {
            float v = std::clamp(outData_[i] * 32767.0f, -32768.0f, 32767.0f);
            reinterpret_cast<std::int16_t*>(outData_)[i] = static_cast<std::int16_t>(v);
        }
    }
    if (!nonInterleaved) {
        if (ioData->numberBuffers >= 1 && ioData->buffers[0].data) {
            std::size_t room = ioData->buffers[0].dataByteSize;
            std::size_t want = samples * bytes;
            std::memcpy(ioData->buffers[0].data, outData_, std::min(room, want));
        }
        return kNoErr;
    }
    for (std::uint32_t b = 0; b < ioData->numberBuffers; ++b) {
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
            const auto* src = reinterpret_cast<const std::int16_t*>(outData_);
            std::uint32_t n = std::min<std::uint32_t>(frames, ioData->buffers[b].dataByteSize / 2);
            for (std::uint32_t i = 0; i < n; ++i)
                dst[i] = src[i * channels + c];
        }
    }
    return kNoErr;
}

// ---- Saying what the slices reported (helper thread) ------------------------------------------

void Novocaine::housekeeping() {
    pthread_setname_np(pthread_self(), "novocaine.log");
    for (;;) {
        // Every event pushed, and the stop, posts the semaphore: nothing needs a poll.
        while (sem_wait(&wake_) != 0 && errno == EINTR) {
        }
        Event e;
        while (events_.pop(e)) {
            try {
                say(e);
            } catch (const std::exception& ex) {
                ADX_LOG("Reporting an audio event failed: %s", ex.what());
            }
        }
        if (auto dropped = droppedEvents_.exchange(0))
            ADX_LOG("%llu audio events were not reported (the queue was full)",
                    static_cast<unsigned long long>(dropped));
        if (stopHousekeeping_.load() && events_.empty())
            return;
    }
}

void Novocaine::say(const Event& e) {
    using platform::NotificationCenter;
    using platform::UserDefaults;
    using platform::dispatch::asyncMain;
    auto& center = NotificationCenter::defaultCenter();
    const std::string lastStateKey(settings_keys::kActivityInProgressLastState);
    switch (e.kind) {
    case Event::Kind::StaticValuesReset:
        ADX_LOG("Static values reset");
        break;
    case Event::Kind::EntryCount: {
        ADX_LOG("inputCallback Entry Count: %ld interval: %f", static_cast<long>(e.entryCount), e.interval);
        long count = static_cast<long>(e.entryCount);
        double interval = e.interval;
        asyncMain([count, interval] {
            storeTransientState(
                audio::textFormat("inputCallback Entry Count: %ld interval: %f, %s", count, interval, now().c_str()));
        });
        break;
    }
    case Event::Kind::Packet4096Read:
        logErrorObject(kError4096PacketRead,
                       audio::textFormat("Novocaine InputCallBack 4096 Packet Read OK. #%d", static_cast<int>(e.entryCount)));
        break;
    case Event::Kind::Detail: {
        auto& session = AudioSessionPlatform::sharedInstance();
        ADX_LOG("#%d Number of requested frames is: %d\nΔ mSampleTime: %.0f Δ mHost Ticks: %llu, Δ callTime: %.5f, "
                "SampleRate: %0.f, ioBufferDuration: %.5f, preferredIoBufferDuration: %.5f, OsStatus: %d, "
                "Channels: %ld, ioActionFlags: %o",
                static_cast<int>(e.entryCount), static_cast<int>(e.frames), e.deltaSampleTime,
                static_cast<unsigned long long>(e.deltaHostTicks), e.interval, session.sampleRate(),
                session.IOBufferDuration(), session.preferredIOBufferDuration(), static_cast<int>(e.status),
                static_cast<long>(e.channels), static_cast<unsigned>(e.flags));
        break;
    }
    case Event::Kind::Minus50OtherFrames:
        ADX_LOG("Novocaine Input AudioUnitRender %ld OSStatus: -50 Input#Frames: %d ≠ 1024",
                static_cast<long>(e.entryCount), static_cast<int>(e.frames));
        break;
    case Event::Kind::BlockSizeChange: {
        std::string message = audio::textFormat("Novocaine Input AudioUnitRender %ld OSStatus: -50 Input#Frames: %d ≠ 1024",
                                     static_cast<long>(e.entryCount), static_cast<int>(e.frames));
        asyncMain([message] {
            ADX_LOG("POST NOTIFICATION: kAudioModelNotificationBlockSize4096Change");
            auto& store = UserDefaults::standard();
            const std::string key(settings_keys::kSettingName_AppHasExperienced4096IssuesA);
            if (!store.boolForKey(key)) {
                store.setBool(key, true);
                store.synchronize();
            }
            logErrorObject(kError4096Change, message);
            NotificationCenter::defaultCenter().post(
                std::string(notifications::kAudioModelNotificationBlockSize4096Change), message);
        });
        break;
    }
    case Event::Kind::Minus50At1024:
        asyncMain([lastStateKey] {
            const std::string text = "Novocaine Input AudioUnitRender OSStatus: -50";
            auto& store = UserDefaults::standard();
            if (!store.optionalStringForKey(lastStateKey)) {
                store.setString(lastStateKey, text);
                store.synchronize();
            }
            NotificationCenter::defaultCenter().post(
                std::string(notifications::kAudioNotificationFinaliseRecordingWithMessage), text);
        });
        break;
    case Event::Kind::Minus10863:
        ADX_LOG(
            "Error OSStatus = -10863, Cannot do in current context. Supposed to be transient - just skip the packet");
        break;
    case Event::Kind::Minus10863Finalise:
        center.post(std::string(notifications::kAudioNotificationFinaliseRecordingWithMessage),
                    std::string("Microphone Input Unavailable OSStatus: -10863"));
        break;
    case Event::Kind::RenderFailure: {
        OSStatus status = e.status;
        asyncMain([lastStateKey, status] {
            auto& store = UserDefaults::standard();
            if (!store.optionalStringForKey(lastStateKey)) {
                store.setString(lastStateKey,
                                audio::textFormat("Novocaine Input AudioUnitRender OSStatus: %d", static_cast<int>(status)));
                store.synchronize();
            }
            CheckError(status, "Couldn't render the input unit");
        });
        break;
    }
    case Event::Kind::RetireInputBlock:
        waitForCallbacksToLeave(static_cast<std::uint64_t>(e.entryCount));
        delete static_cast<NovocaineInputBlock*>(e.retired);
        break;
    case Event::Kind::RetireOutputBlock:
        waitForCallbacksToLeave(static_cast<std::uint64_t>(e.entryCount));
        delete static_cast<NovocaineOutputBlock*>(e.retired);
        break;
    }
}

// ---- Texts --------------------------------------------------------------------------------------

std::string Novocaine::formatError(OSStatus status) {
    auto u = static_cast<std::uint32_t>(status);
    char chars[4];
    for (int i = 0; i < 4; ++i) {
        auto c = static_cast<unsigned char>((u >> (24 - 8 * i)) & 0xFF);
        if (c < 0x20 || c > 0x7E)
            return audio::textFormat("%d", static_cast<int>(status));
        chars[i] = static_cast<char>(c);
    }
    return "'" + std::string(chars, 4) + "'";
}

std::string Novocaine::getErrorText(OSStatus status) {
    return audio::textFormat("Error: (%s) (%d)\n", formatError(status).c_str(), static_cast<int>(status));
}

void Novocaine::CheckError(OSStatus error, const char* operation) {
    if (error == kNoErr)
        return;
    const std::string code = formatError(error);
    const std::string text = audio::textFormat("Error: %s (%s) (%d)\n", operation, code.c_str(), static_cast<int>(error));
    ADX_LOG("%s", text.c_str());
    storeTransientState(text);
    std::string where = audio::textFormat("[%s Line %ld]", "CheckError", static_cast<long>(__LINE__));
    std::string message = audio::textFormat("Audio Check Error: %s (%s) (%d)\n", operation, code.c_str(), static_cast<int>(error));
    platform::NotificationCenter::defaultCenter().post(
        std::string(notifications::kAudioNotificationFatalInteruption),
        audio::textFormat("Assert Trap at '%s':~: %s", where.c_str(), message.c_str()));
}

std::string Novocaine::mFormatID(std::uint32_t formatID) {
    return formatID == kFormatLinearPCM ? "kAudioFormatLinearPCM" : "n.a.";
}

std::string Novocaine::mFormatFlags(std::uint32_t flags) {
    static const char* const names[] = {"kAudioFormatFlagIsFloat ",         "kAudioFormatFlagIsBigEndian ",
                                        "kAudioFormatFlagIsSignedInteger ", "kAudioFormatFlagIsPacked ",
                                        "kAudioFormatFlagIsAlignedHigh ",   "kAudioFormatFlagIsNonInterleaved ",
                                        "kAudioFormatFlagIsNonMixable "};
    std::string text;
    for (int bit = 0; bit < 7; ++bit)
        if (flags & (1u << bit))
            text += names[bit];
    if (flags & kFormatFlagsAreAllClear)
        text += "kAudioFormatFlagsAreAllClear ";
    return text;
}

std::string Novocaine::describeFormat(const StreamFormat& f) {
    return audio::textFormat("Sample Rate: %.0f, Format ID: %s, Format Flags: %s, Bytes per Packet: %u, Frames per Packet: %u, "
                  "Bytes per Frame: %u, Channels per Frame: %u, Bits per Channel: %u",
                  f.sampleRate, mFormatID(f.formatID).c_str(), mFormatFlags(f.formatFlags).c_str(), f.bytesPerPacket,
                  f.framesPerPacket, f.bytesPerFrame, f.channelsPerFrame, f.bitsPerChannel);
}

void Novocaine::dumpFloatArray(const float* values, int elements, const std::string& name) {
    std::string text = name + ":\n";
    for (int i = 0; i < elements; ++i) {
        if (i > 0)
            text += (i % 16 == 0) ? "\n" : " ";
        text += audio::textFormat("%.7g", static_cast<double>(values[i]) * 1000000.0);
    }
    ADX_LOG("%s", text.c_str());
}

} // namespace audio
