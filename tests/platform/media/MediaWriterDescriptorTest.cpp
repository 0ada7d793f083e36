// A recording written on a descriptor the caller made (a file made relative to a folder held
// open): the file is followed wherever its folder moves, and a device that refuses the data is
// said as the path-opened writer says it.

#include "platform/media/MediaReader.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/SignalFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

using platform::media::MediaReader;
using platform::media::MediaWriter;
using namespace signalfixtures;
namespace fs = std::filesystem;

namespace {

// `from` is the index of the first sample in the whole recording, so a second block carries on the
// sine's phase where the first one stopped.
std::vector<float> tone(int rate, double seconds, int64_t from) {
    std::vector<float> s(size_t(rate * seconds));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = 0.4f * float(std::sin(2 * kPi * 440 * double(from + int64_t(i)) / rate));
    return s;
}

} // namespace

TEST(MediaWriterOnADescriptor, KeepsWritingTheFileWhenItsFolderIsRenamed) {
    const std::string root = testsupport::makeTempDir("descriptor");
    fs::create_directories(root + "/first");
    const int rate = 16000;
    const int fd = ::open((root + "/first/rec.m4a").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    auto created = MediaWriter::createOnDescriptor(fd, root + "/first/rec.m4a", rate, 1);
    ASSERT_TRUE(created) << created.error;
    const auto before = tone(rate, 2.0, 0);
    ASSERT_TRUE(created.writer->write(before.data(), int64_t(before.size()))) << created.writer->lastError();
    // A rename changes only the folder's entry, and the open descriptor still refers to the same
    // file. A writer that went back to the path for its later fragments would fail from here on.
    fs::rename(root + "/first", root + "/moved");
    const auto after = tone(rate, 2.0, int64_t(before.size()));
    ASSERT_TRUE(created.writer->write(after.data(), int64_t(after.size()))) << created.writer->lastError();
    ASSERT_TRUE(created.writer->close()) << created.writer->lastError();

    auto opened = MediaReader::open(root + "/moved/rec.m4a");
    ASSERT_TRUE(opened) << opened.error;
    // There is room for 6 s where 4 s are expected, so the read ends at the recording's end and
    // not at the buffer's.
    std::vector<float> got(size_t(rate) * 6);
    const int64_t n = opened.reader->read(got.data(), int64_t(got.size()));
    // The tolerance is 1600 frames around 64000. The first block alone would give about 32000 and
    // fail.
    EXPECT_NEAR(double(n), 4.0 * rate, rate * 0.1) << "the whole recording, before and after the move";
    got.resize(size_t(n));
    EXPECT_NEAR(toneFrequency(got, rate / 2, n - rate / 2, rate), 440.0, 2.0);
    EXPECT_FALSE(fs::exists(root + "/first")) << "nothing was made under the old name";
}

TEST(MediaWriterOnADescriptor, RefusesADeviceWithNoRoomAndABadDescriptor) {
    // On Linux /dev/full opens normally and fails each write with ENOSPC, so the refusal can only
    // show once data is really written out.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    auto created = MediaWriter::createOnDescriptor(full, "/dev/full", 16000, 1);
    if (created) {
        // A device that takes the header may refuse the first fragment instead.
        const auto s = tone(16000, 3.0, 0);
        // `&&` skips close() when write() has already failed, so lastError() below is read
        // straight after the call that refused.
        const bool ok = created.writer->write(s.data(), int64_t(s.size())) && created.writer->close();
        EXPECT_FALSE(ok);
        EXPECT_NE(created.writer->lastError().find("No space left"), std::string::npos) << created.writer->lastError();
    } else {
        EXPECT_NE(created.error.find("No space left"), std::string::npos) << created.error;
    }
    // With no valid descriptor, the path argument is the only place the name in the error can come
    // from.
    auto bad = MediaWriter::createOnDescriptor(-1, "/nowhere/rec.m4a", 16000, 1);
    EXPECT_FALSE(bad);
    EXPECT_NE(bad.error.find("rec.m4a"), std::string::npos) << bad.error;
}
