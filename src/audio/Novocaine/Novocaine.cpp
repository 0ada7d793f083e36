/*
 * Runs the one audio engine the program shares: it reads the session's channels and rate, builds
 * an input/output unit for capture, playback or both, and starts, pauses and releases it. Set-up
 * goes in a fixed order (create, enable, format, buffers, callbacks, initialize), since each step
 * works on what the one before left in the unit or in the format fields. play() needs a set-up
 * that succeeded, and after stop() or disposeOfAudioUnits() it needs a new one. Session facts and
 * run state are kept in atomics, the input route's name behind its own mutex. A housekeeping
 * thread lives as long as the engine.
 */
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

// Guards the shared slot: every use of sharedSlot() is made with this held, because the slot is
// handed out as a bare reference.
std::mutex gSharedM;
// The slot is allocated once and never deleted, so no static destructor tears the engine down at
// program exit while another thread may still use it.
std::shared_ptr<Novocaine>& sharedSlot() {
    static auto* slot = new std::shared_ptr<Novocaine>;
    return *slot;
}


// Only writes a log line in the form of a printed error object; it returns nothing, so a channel
// mismatch told through it does not end the set-up.
void logErrorObject(long code, const std::string& description) {
    ADX_LOG("Error Domain=%s Code=%ld \"%s\"", std::string(Novocaine::kErrorDomain).c_str(), code, description.c_str());
}

std::string now() {
    return frame::Common::getShortDateAndTimeString();
}

} // namespace

// ---- Life ---------------------------------------------------------------------------------------

std::shared_ptr<Novocaine> Novocaine::sharedInstance() {
    // Creation happens under the lock, so two first callers at the same moment get the same
    // engine. Holding it in a shared_ptr is also what gives sessionEndInterruption a weak pointer
    // to work with.
    std::lock_guard lock(gSharedM);
    auto& slot = sharedSlot();
    if (!slot)
        slot.reset(new Novocaine);
    return slot;
}

void Novocaine::resetSharedInstance() {
    // Declared outside the locked block so that the engine's destructor, which stops the unit and
    // joins a thread, never runs with gSharedM held. A caller of sharedInstance() is then not kept
    // waiting for that, and gets a fresh engine from the emptied slot.
    std::shared_ptr<Novocaine> old;
    {
        std::lock_guard lock(gSharedM);
        old = std::move(sharedSlot());
    }
    // The old engine goes once its last holder lets go (here, when nobody else holds it).
}

Novocaine::Novocaine() {
    // The trailing parentheses zero the scratch buffers, so they start as silence rather than as
    // leftover memory.
    inData_ = new float[kScratchSamples]();
    outData_ = new float[kScratchSamples]();
    ADX_LOG("Allocated: %lu", static_cast<unsigned long>(2 * kScratchSamples * sizeof(float)));
    isIOS_ = true;
    // The semaphore is made ready before the thread starts, and the thread comes last, so that it
    // finds the buffers and the semaphore in place.
    sem_init(&wake_, 0, 0);
    housekeeper_ = std::thread([this] { housekeeping(); });
}

// The order matters: the unit goes first because its callbacks carry a bare pointer to this
// engine, and only then may the blocks and scratch buffers be freed. The stop flag is set before
// the post, so a housekeeper woken by it finds the flag, and the semaphore is destroyed only after
// the join.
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
    // The session must already be active with its final rate and channels, since they are copied
    // here and not followed afterwards. The just-set-active flag stays up until a play() gets past
    // its microphone check.
    samplingRate_.store(RozeAudioSession::sharedInstance().audioSession().sampleRate());
    checkSessionProperties();
    audioActive_.store(true);
    bAudioSessionHasJustBeenSetActive_.store(true);
}

// Copies the session's present values into atomics, so that other threads can read them without
// asking the session.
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
        // The name is a string and cannot be atomic, hence the lock. A session without an input
        // source gives an empty route.
        std::lock_guard lock(inputRouteM_);
        inputRoute_ = source ? source->dataSourceName : std::string();
    }
    inputAvailable_.store(session.isInputAvailable());
}

// Returns a copy made under the lock, so the caller's string is unaffected when checkAudioSource()
// replaces the route.
std::string Novocaine::inputRoute() const {
    std::lock_guard lock(inputRouteM_);
    return inputRoute_;
}

// The result is false in every case, so that a set-up step can report and leave in one statement.
// The text is logged here only when the unit has a detail of its own to add; otherwise it goes
// just to errorDetails, which may be null.
bool Novocaine::fail(std::string* errorDetails, OSStatus status, const char* message) {
    std::string text = frame::Common::getOsErrorDetails(status, std::string(message));
    if (audioUnit_ && !audioUnit_->lastErrorDetail().empty())
        ADX_LOG("%s (%s)", text.c_str(), audioUnit_->lastErrorDetail().c_str());
    if (errorDetails)
        *errorDetails = text;
    return false;
}

// The first step that fails ends the set-up with its text in errorDetails. The unit is not
// released then: the next call does it in createAudioUnitForInput. Initialization comes last, once
// formats, buffers and callbacks are all in place.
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
    // Recorded only after full success; play() uses the input flag to decide whether a missing
    // microphone is a reason not to start.
    inputBusUsed_ = input;
    outputBusUsed_ = output;
    isStartOfSession_.store(true);
    return true;
}

bool Novocaine::createAudioUnitForInput(bool, bool, std::string* errorDetails) {
    if (audioUnit_) {
        // One unit per engine: a unit left from before is released, not left running beside.
        ADX_LOG("Releasing the previous audio unit");
        // This also frees the input buffers, which belong to the previous unit's format.
        disposeOfAudioUnits();
    }
    OSStatus st = kNoErr;
    audioUnit_ = RozeAudioSession::sharedInstance().audioSession().makeIOUnit(&st);
    if (!audioUnit_)
        return fail(errorDetails, st, "Couldn't create the input/output audio unit");
    return true;
}

// Input is switched on only when asked for, while output is set either way, so a unit that only
// captures has its output explicitly turned off.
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

// The formats pass through the same fields three times: the hardware's format is read for the log,
// the client format is written over it and set, and then the unit's answer is read back. The
// buffers and the stream fields are built from that last reading, not from what was asked.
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
    // Packed 32-bit float without the non-interleaved flag, so channels share one buffer. Only a
    // session of exactly two channels gives stereo: 2 channels make 4 * 2 = 8 bytes a frame, while
    // a session of 6 falls to mono with 4. With one frame to a packet, both byte sizes are equal.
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
        // A session of 6 channels against a mono stream ends up here: the difference is logged and
        // the set-up goes on with the stream's count.
        if (sessionIn != static_cast<long>(inputAudioFormat_.channelsPerFrame))
            logErrorObject(kErrorInputChannelsDiffer,
                           audio::textFormat("***** Input Channels Differ: Session: %ld  Stream: %d", sessionIn,
                                  static_cast<int>(inputAudioFormat_.channelsPerFrame)));
        ADX_LOG("POST SET input format: %s", describeFormat(inputAudioFormat_).c_str());
        // A count of zero is raised to one, so readers of this field can count on at least one
        // channel.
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
    // With both directions in use the smaller sample size wins; 32 bits on both sides gives 4
    // bytes. With one direction, only its own size counts, as the other is still zero.
    std::uint32_t bits = input && output ? std::min(inBits, outBits) : (input ? inBits : outBits);
    numBytesPerSample_.store(bits / 8);
    return true;
}

bool Novocaine::allocateAndAssignBuffersToAudioUnitsForInput(bool input, bool output, std::string* errorDetails) {
    // Without input there is nothing to capture into, so no buffers are made. Output only asks for
    // a limit on the frames per callback, and a unit that reads back another number is logged, not
    // refused.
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
    // Interleaved sound needs a single buffer carrying all channels; non-interleaved needs one for
    // each, capped so that the loop stays within the fixed number of entries in the list.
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
            // The list borrows this memory and does not own it: the storage must stay allocated
            // and unresized for as long as inputBuffer_ is in use.
            list->buffers[b].data = inputBufferStorage_[b].data();
            inputBufferCapacity_[b] = bytes;
        }
        // Handed over only when every buffer exists, so inputBuffer_ is either complete or null.
        inputBuffer_ = std::move(list);
    } catch (const std::bad_alloc&) {
        // Drops whatever part of the storage was allocated before memory ran out.
        freeBuffers();
        return fail(errorDetails, kParamErr, "Couldn't allocate the input buffers");
    }
    return true;
}

// The callbacks get this engine as a bare pointer, which keeps nothing alive; the unit therefore
// has to be gone before the engine is.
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

void Novocaine::play() {
    // Asked anew at each start, as the microphone may have come or gone since the last check. A
    // start that is refused returns nothing to the caller: the reason is left through
    // storeTransientState, and playing_ tells whether sound runs.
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
    // Set only after the unit has really started, so a failed start does not trip the
    // already-playing check next time.
    playing_.store(true);
}

void Novocaine::pause() {
    if (!playing_.load())
        return;
    // The flag drops before the unit is told to stop, and stays down even if that fails. Unit and
    // buffers are kept, so play() can resume without a new set-up.
    playing_.store(false);
    if (audioUnit_)
        CheckError(audioUnit_->stop(), "Couldn't stop the input unit [pause]");
}

// Goes further than pause(): the unit is released, and play() does nothing until
// allocateAudioUnitsForInput has run again. The input buffers are left for the next set-up or
// disposeOfAudioUnits() to free.
void Novocaine::stop() {
    if (!audioUnit_)
        return;
    if (playing_.load())
        CheckError(audioUnit_->stop(), "Couldn't stop the input unit [stop]");
    playing_.store(false);
    CheckError(audioUnit_->uninitialize(), "Couldn't uninitialize the input unit [stop]");
    audioUnit_.reset();
}

// Can be called in any state, also twice: each part checks what is there, and the buffers are
// freed even when the unit is already gone. They go last, since the input callback may use them
// until the unit has stopped.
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
    // Cleared after the list above, which points into this storage.
    inputBufferStorage_.clear();
    std::fill(std::begin(inputBufferCapacity_), std::end(inputBufferCapacity_), 0u);
}

void Novocaine::stopAudioUnitsAndDeactivateAudioSession() {
    // Stopped before the session is given up, so that the unit is not still running sound through
    // it. The unit itself is kept.
    if (audioUnit_)
        CheckError(audioUnit_->stop(), "Couldn't stop the input unit [pause]");
    auto& wrapper = RozeAudioSession::sharedInstance();
    if (!wrapper.setAudioSessionInactive()) {
        std::string message = wrapper.errorMessage().value_or("");
        ADX_LOG("Set session inactive failed with error: %s", message.c_str());
        // The message is empty if the session gave no reason; it is posted all the same, as a
        // status text for whoever listens.
        platform::NotificationCenter::defaultCenter().post(
            std::string(notifications::kAudioModelNotificationStatusMessage), message);
    }
    audioActive_.store(false);
}

void Novocaine::sessionBeginInterruption() {
    ADX_LOG("Enter");
    inputAvailable_.store(false);
    // Without this, play() after the interruption would take the engine for running and return
    // early. The unit itself is not touched here.
    playing_.store(false);
}

void Novocaine::sessionEndInterruption(bool isFilePlayback, bool isPlaybackPaused) {
    // The session's answer may come after the engine has been released. A weak pointer neither
    // keeps the engine alive for it nor leaves the block with a dangling one.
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
            // File playback resumes only if the user had not paused it before the interruption;
            // capture restarts in every case.
            if (isFilePlayback) {
                if (!isPlaybackPaused)
                    engine->play();
            } else {
                // Undoes the mark left by sessionBeginInterruption; play() then asks the session
                // itself and overwrites this with its answer, so a microphone that is still
                // missing stops the restart.
                engine->inputAvailable_.store(true);
                engine->play();
            }
        });
}

} // namespace audio
