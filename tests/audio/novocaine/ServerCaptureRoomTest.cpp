// The sound server's own capture stream with a reader that has no room for a while (the
// session's engine queue a whole ring behind): the reader refuses the period, and the stream's
// thread, which runs the server's client with that client's lock held, never waits for it. The
// time is the room's own (RoomClock), in frames.

#include "RoomClock.h"
#include "SoundServerFixture.h"

#include "platform/audio/ServerCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>

using namespace enginetest;
namespace pa = platform::audio;

namespace {

class ServerCaptureRoomTest : public SoundServerFixture {};

// What the reader took, and how often it refused a period.
struct Reader {
    std::atomic<bool> refuse{false};
    std::atomic<std::int64_t> frames{0}, refusals{0};
    static bool take(void* user, const float*, std::uint32_t frames) noexcept {
        auto* r = static_cast<Reader*>(user);
        if (r->refuse.load()) {
            r->refusals.fetch_add(1);
            return false;
        }
        r->frames.fetch_add(frames);
        return true;
    }
};

} // namespace

// While the reader refuses, a question from another thread is answered (the stream's thread is
// free), the refused period is offered again, and the room's sound waits in the server. Once the
// reader takes periods again, every frame of the stretch comes: the reader keeps step with the
// room's time, and the server dropped nothing.
TEST_F(ServerCaptureRoomTest, AReaderWithoutRoomIsOfferedThePeriodAgainWhileNothingWaits) {
    std::string why;
    if (!installDeviceOnServer(&why, std::string(kRoomThroughAMonitor) + "load-module module-sine sink=room\n"))
        GTEST_SKIP() << why;
    RoomClock room;
    ASSERT_TRUE(room.start(&why, server.address())) << why;
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return room.frames() >= 2 * kRate; }, 30));

    Reader reader;
    pa::ServerCapture::Config config;
    std::string error;
    auto capture = pa::ServerCapture::open(config, &Reader::take, nullptr, &reader, &error);
    ASSERT_TRUE(capture) << error;
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return reader.frames.load() >= 2 * kRate; }, 30));
    const auto taken = [&] { return reader.frames.load(); };
    const double before = medianLead(taken, room);

    reader.refuse.store(true);
    const std::int64_t refusedAt = room.frames();
    ASSERT_TRUE(platform::dispatch::RunLoop::runUntil([&] { return room.frames() - refusedAt >= 3 * kRate; }, 60));
    // Bounded only as a safety: a stream's thread held by its reader would not answer at all.
    const pa::ServerCapture::Standing standing = capture->standing(30.0);
    EXPECT_TRUE(standing.answered) << "the stream's thread did not answer while its reader had no room";
    EXPECT_GT(reader.refusals.load(), 1) << "the refused period was not offered again";
    EXPECT_GT(static_cast<double>(pa::ServerCapture::waiting(standing)), 2 * kRate)
        << "the room's sound did not wait for the reader";

    reader.refuse.store(false);
    const double lost = leadLostAfterCatchingUp(taken, room, before);
    EXPECT_LT(std::abs(lost), kTolerance) << "sound of the stretch without room was lost";
    EXPECT_EQ(capture->takeDroppedFrames(), 0);
    capture->stop();
}
