/*
 * Exercises an IOUnit against a ScriptedAudioDevice, with no sound hardware: a test asks the
 * session for a unit, sets formats and a callback, initializes and starts it, then makes the
 * device deliver slices by hand. On the capture side the callback calls back into the unit's
 * render and keeps the samples and status codes, which are compared with the device's own sample
 * formula. On the playback side the callback fills the unit's buffers with constants, and the
 * device's last output is compared with them. Set-up comes before initialize, since an initialized
 * unit refuses changes of format and slice size.
 */
#include "platform/audio/IOUnit.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/ScriptedAudioDevice.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace platform::audio;

namespace {

// Sizes are per buffer, so the layout changes them: stereo 16-bit is 4 bytes a frame interleaved,
// but 2 when each channel has its own buffer. Linear PCM has one frame per packet, hence equal
// packet and frame sizes.
StreamFormat clientFormat(double rate, std::uint32_t channels, bool int16, bool nonInterleaved) {
    StreamFormat f;
    f.sampleRate = rate;
    f.formatID = kFormatLinearPCM;
    f.formatFlags = (int16 ? kFormatFlagIsSignedInteger : kFormatFlagIsFloat) | kFormatFlagIsPacked |
                    (nonInterleaved ? kFormatFlagIsNonInterleaved : 0);
    f.framesPerPacket = 1;
    f.bitsPerChannel = int16 ? 16 : 32;
    std::uint32_t bytes = f.bitsPerChannel / 8;
    f.bytesPerFrame = nonInterleaved ? bytes : bytes * channels;
    f.bytesPerPacket = f.bytesPerFrame;
    f.channelsPerFrame = channels;
    return f;
}

// An input callback that renders each slice into its own buffers and keeps what it got, as
// floats per channel.
struct Capture {
    // Not owned. It must be set before the unit starts, because the callback renders through it.
    IOUnit* unit = nullptr;
    StreamFormat format;
    std::uint32_t room = 0; // bytes per buffer
    std::vector<std::vector<std::byte>> storage;
    // One entry per callback, refusals included, in the order the slices came.
    std::vector<OSStatus> statuses;
    std::vector<std::vector<float>> channels;

    // Call it once the format is set, as buffer count and size come from it: 1,024 frames of mono
    // float give one buffer of 4,096 bytes. Calling it again drops the samples kept so far but not
    // the statuses.
    void prepare(std::uint32_t frames) {
        std::uint32_t buffers = format.isNonInterleaved() ? format.channelsPerFrame : 1;
        room = frames * format.bytesPerFrame;
        storage.assign(buffers, std::vector<std::byte>(room));
        channels.assign(format.channelsPerFrame, {});
    }

    static OSStatus input(void* refCon, RenderActionFlags* flags, const TimeStamp* ts, std::uint32_t bus,
                          std::uint32_t frames, AudioBufferList*) {
        auto* c = static_cast<Capture*>(refCon);
        // Built afresh for each slice, so the full room is offered again whatever the previous
        // render did to its list.
        AudioBufferList list;
        list.numberBuffers = static_cast<std::uint32_t>(c->storage.size());
        for (std::uint32_t b = 0; b < list.numberBuffers; ++b) {
            list.buffers[b].data = c->storage[b].data();
            list.buffers[b].dataByteSize = c->room;
        }
        OSStatus st = c->unit->render(flags, *ts, bus, frames, &list);
        // Recorded before the early return, so that a refused slice leaves its status but no
        // samples.
        c->statuses.push_back(st);
        if (st != kNoErr)
            return st;
        const bool ni = c->format.isNonInterleaved();
        const bool i16 = c->format.bitsPerChannel == 16;
        const std::uint32_t cc = c->format.channelsPerFrame;
        for (std::uint32_t ch = 0; ch < cc; ++ch)
            for (std::uint32_t i = 0; i < frames; ++i) {
                // Interleaved stereo puts frame 3 of channel 1 at index 3 * 2 + 1 = 7; with a
                // buffer per channel it is index 3 of buffer 1.
                std::size_t index = ni ? i : i * cc + ch;
                const void* data = list.buffers[ni ? ch : 0].data;
                float v = i16 ? static_cast<const std::int16_t*>(data)[index] / 32767.0f
                              : static_cast<const float*>(data)[index];
                c->channels[ch].push_back(v);
            }
        return kNoErr;
    }
};

class IOUnitTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = ScriptedAudioDevice::make();
        AudioPortDescription stereoMic = ScriptedAudioDevice::builtInMicrophone();
        // Two channels let a test choose a mono or a stereo session on the same microphone.
        stereoMic.channels = 2;
        device->setInputPorts({stereoMic});
        session.installDevice(device);
        ASSERT_TRUE(session.setCategory(kCategoryPlayAndRecord, 0));
    }

    // Kept by the test as well as given to the session, so that slices can be delivered and output
    // read directly.
    std::shared_ptr<ScriptedAudioDevice> device;
    AudioSessionPlatform session;
};

} // namespace

TEST_F(IOUnitTest, RendersTheCapturedSliceInEveryClientFormat) {
    struct Case {
        const char* name;
        long sessionChannels;
        std::uint32_t clientChannels;
        bool int16;
        bool nonInterleaved;
    };
    const Case cases[] = {
        {"mono float", 1, 1, false, false},
        {"stereo float from a stereo device", 2, 2, false, false},
        {"stereo float from a mono device repeats the channel", 1, 2, false, false},
        {"mono 16-bit", 1, 1, true, false},
        {"stereo float, one buffer per channel", 2, 2, false, true},
        {"stereo 16-bit, one buffer per channel", 2, 2, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(session.setPreferredInputNumberOfChannels(c.sessionChannels));
        auto unit = session.makeIOUnit();
        ASSERT_TRUE(unit);
        Capture capture;
        capture.unit = unit.get();
        capture.format = clientFormat(48000, c.clientChannels, c.int16, c.nonInterleaved);
        capture.prepare(1024);
        ASSERT_EQ(unit->setInputEnabled(true), kNoErr);
        ASSERT_EQ(unit->setOutputEnabled(false), kNoErr);
        ASSERT_EQ(unit->setInputClientFormat(capture.format), kNoErr);
        ASSERT_EQ(unit->setInputCallback(&Capture::input, &capture), kNoErr);
        ASSERT_EQ(unit->initialize(), kNoErr);
        ASSERT_EQ(unit->start(), kNoErr);
        // The device is shared by all the cases, so its running count says where this slice begins
        // in the sample formula.
        std::uint64_t first = device->framesDelivered();
        ASSERT_TRUE(device->deliverSlice(1024));
        ASSERT_EQ(unit->stop(), kNoErr);

        // Exactly one status also proves that one slice made one callback.
        ASSERT_EQ(capture.statuses, std::vector<OSStatus>{kNoErr});
        // 16-bit samples may be off by one quantization step; float samples must match exactly.
        const float tolerance = c.int16 ? 1.0f / 32767 : 0.0f;
        for (std::uint32_t ch = 0; ch < c.clientChannels; ++ch) {
            // A client channel beyond the session's takes its last one: with one session channel,
            // client channel 1 gives min(1, 0) = 0.
            int deviceChannel = std::min<int>(static_cast<int>(ch), static_cast<int>(c.sessionChannels) - 1);
            ASSERT_EQ(capture.channels[ch].size(), 1024u);
            // A stride of 97 checks 11 frames, from 0 to 970.
            for (std::uint32_t i = 0; i < 1024; i += 97)
                EXPECT_NEAR(capture.channels[ch][i], ScriptedAudioDevice::sampleValue(first + i, deviceChannel),
                            tolerance)
                    << "channel " << ch << " frame " << i;
        }
    }
}

TEST_F(IOUnitTest, RenderRefusesWhatItCannotDo) {
    auto unit = session.makeIOUnit();
    Capture capture;
    capture.unit = unit.get();
    capture.format = clientFormat(48000, 1, false, false);
    capture.prepare(1024); // room for 1,024 frames only
    unit->setInputEnabled(true);
    unit->setInputClientFormat(capture.format);
    unit->setMaximumFramesPerSlice(2048);
    unit->setInputCallback(&Capture::input, &capture);
    ASSERT_EQ(unit->initialize(), kNoErr);

    // Outside a slice there is nothing to render.
    AudioBufferList list;
    TimeStamp ts;
    // The unit is initialized but not started, and the call comes from the test itself, not from a
    // callback.
    EXPECT_EQ(unit->render(nullptr, ts, IOUnit::kInputBus, 1024, &list), kUnitErrCannotDoInCurrentContext);

    ASSERT_EQ(unit->start(), kNoErr);
    // Exactly at the limit of 2,048 frames, so only the buffer is at fault: 8,192 bytes needed,
    // 4,096 there.
    device->deliverSlice(2048);                                   // too big for the buffer
    // The buffer is too small here too, yet the slice limit is the error expected.
    device->deliverSlice(4096);                                   // beyond the slice limit
    device->deliverSlice(1024, kUnitErrCannotDoInCurrentContext); // as the hardware says
    device->deliverSlice(1024);
    unit->stop();
    // Four entries show that the callback runs even for slices that cannot be rendered, and the
    // closing success that earlier refusals do not stick.
    EXPECT_EQ(capture.statuses, (std::vector<OSStatus>{kParamErr, kUnitErrTooManyFramesToProcess,
                                                       kUnitErrCannotDoInCurrentContext, kNoErr}));
}

TEST_F(IOUnitTest, InitializeChecksTheSetUp) {
    {
        // A category without capture leaves the route without a microphone.
        ASSERT_TRUE(session.setCategory(kCategoryPlayback, 0));
        auto unit = session.makeIOUnit();
        unit->setInputEnabled(true);
        EXPECT_EQ(unit->initialize(), kUnitErrFailedInitialization);
        EXPECT_FALSE(unit->lastErrorDetail().empty());
        // Restores the capture category for the blocks below, which use the same session.
        ASSERT_TRUE(session.setCategory(kCategoryPlayAndRecord, 0));
    }
    {
        auto unit = session.makeIOUnit();
        unit->setInputEnabled(true);
        // The setter accepts this rate; the refusal comes at initialize.
        ASSERT_EQ(unit->setInputClientFormat(clientFormat(44100, 1, false, false)), kNoErr);
        EXPECT_EQ(unit->initialize(), kUnitErrFormatNotSupported);
    }
    {
        auto unit = session.makeIOUnit();
        StreamFormat odd = clientFormat(48000, 1, false, false);
        odd.bitsPerChannel = 24;
        // An unsupported sample size is refused by the setter itself, and the unit can still be
        // initialized afterwards.
        EXPECT_EQ(unit->setInputClientFormat(odd), kUnitErrFormatNotSupported);
        unit->setInputEnabled(true);
        ASSERT_EQ(unit->initialize(), kNoErr);
        EXPECT_EQ(unit->setMaximumFramesPerSlice(1024), kUnitErrInitialized);
        // This format is a valid one, so the refusal is due to the unit's state alone.
        EXPECT_EQ(unit->setInputClientFormat(clientFormat(48000, 1, false, false)), kUnitErrInitialized);
    }
    {
        device->failOperation(ScriptedAudioDevice::Operation::UnitInitialize, kSessionErrorResourceNotAvailable);
        auto unit = session.makeIOUnit();
        unit->setInputEnabled(true);
        // The device's own error comes through unchanged, and the unit stays uninitialized.
        EXPECT_EQ(unit->initialize(), kSessionErrorResourceNotAvailable);
        EXPECT_FALSE(unit->isInitialized());
    }
}

namespace {

// Plays a constant per channel, so the expected output needs no position. The values must not be
// empty, as their count is a divisor, and the client format must be float.
struct Render {
    std::vector<float> value; // per client channel
    OSStatus answer = kNoErr;
    static OSStatus fill(void* refCon, RenderActionFlags*, const TimeStamp*, std::uint32_t, std::uint32_t frames,
                         AudioBufferList* io) {
        auto* r = static_cast<Render*>(refCon);
        const std::uint32_t cc = static_cast<std::uint32_t>(r->value.size());
        for (std::uint32_t b = 0; b < io->numberBuffers; ++b) {
            auto* data = static_cast<float*>(io->buffers[b].data);
            std::uint32_t n = io->buffers[b].numberChannels;
            // With several buffers, the buffer's number picks the value; with one, the channel
            // within the frame does, so interleaved {0.25, -0.5} is written as 0.25, -0.5, 0.25,
            // -0.5.
            for (std::uint32_t i = 0; i < frames; ++i)
                for (std::uint32_t c = 0; c < n; ++c)
                    data[i * n + c] = r->value[io->numberBuffers > 1 ? b : c % cc];
        }
        // Returned after the buffers are filled: in the failing case 0.25 is already written, so
        // zeros at the device show that the unit discards it.
        return r->answer;
    }
};

} // namespace

TEST_F(IOUnitTest, PlaysTheRenderedSamplesOnEveryDeviceChannel) {
    ASSERT_TRUE(session.setCategory(kCategoryPlayback, 0));
    // The comparison below reads the output in pairs, which holds for two device channels.
    ASSERT_EQ(session.outputNumberOfChannels(), 2);
    struct Case {
        const char* name;
        std::vector<float> client;
        bool nonInterleaved;
        OSStatus answer;
        std::vector<float> expectedFrame;
    };
    const Case cases[] = {
        {"mono goes to both channels", {0.25f}, false, kNoErr, {0.25f, 0.25f}},
        {"stereo stays apart", {0.25f, -0.5f}, false, kNoErr, {0.25f, -0.5f}},
        {"one buffer per channel", {0.1f, 0.2f}, true, kNoErr, {0.1f, 0.2f}},
        {"a failed render plays silence", {0.25f}, false, kParamErr, {0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the unit, so it outlives the unit that holds its address.
        Render render{c.client, c.answer};
        auto unit = session.makeIOUnit();
        unit->setOutputClientFormat(
            clientFormat(48000, static_cast<std::uint32_t>(c.client.size()), false, c.nonInterleaved));
        unit->setRenderCallback(&Render::fill, &render);
        ASSERT_EQ(unit->initialize(), kNoErr);
        ASSERT_EQ(unit->start(), kNoErr);
        ASSERT_TRUE(device->deliverSlice(512));
        unit->stop();
        auto out = device->lastOutput();
        // 512 frames of two interleaved channels make 1,024 samples.
        ASSERT_EQ(out.size(), 1024u);
        for (std::size_t i = 0; i < out.size(); i += 2) {
            EXPECT_FLOAT_EQ(out[i], c.expectedFrame[0]);
            EXPECT_FLOAT_EQ(out[i + 1], c.expectedFrame[1]);
        }
    }
}
