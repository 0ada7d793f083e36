#include "platform/media/MediaReader.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/SignalFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::media::MediaReader;
using platform::media::MediaWriter;
using namespace signalfixtures;
namespace fs = std::filesystem;

namespace {

// A steady tone, so that the file's bytes grow evenly with time.
std::string recordTone(const std::string& path, int rate, double seconds) {
    std::vector<float> s(size_t(rate * seconds));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = 0.4f * float(std::sin(2 * kPi * 440 * double(i) / rate));
    auto created = MediaWriter::create(path, rate, 1);
    EXPECT_TRUE(created) << created.error;
    if (created) {
        created.writer->write(s.data(), int64_t(s.size()));
        created.writer->close();
    }
    return path;
}

std::string fileHead(const std::string& path, size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::string data(bytes, '\0');
    in.read(data.data(), std::streamsize(bytes));
    data.resize(size_t(in.gcount()));
    return data;
}

} // namespace

// Files that cannot be read give an error that names them; nothing crashes.
TEST(MediaReaderFailures, RefusesUnreadableFilesWithTheirName) {
    const std::string dir = testsupport::makeTempDir("bad");
    const std::string good = recordTone(dir + "/good.m4a", 16000, 3.0);
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89"
                          "\0\0\0\nIDATx\x9c\x63\0\x01\0\0\x05\0\x01\r\n-\xb4\0\0\0\0IEND\xae\x42\x60\x82",
                          67);
    struct Case {
        std::string name;
        std::string bytes; // empty name of contents: the file is not created
        bool create;
        std::string mentions;
    } cases[] = {
        {"missing.m4a", "", false, "missing.m4a"},
        {"empty.m4a", "", true, "empty.m4a"},
        {"text.m4a", "This is not a recording, only some words.\n", true, "text.m4a"},
        {"header-only.m4a", fileHead(good, 40), true, "header-only.m4a"},
        {"picture.png", png, true, "no audio stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir + "/" + c.name;
        if (c.create) {
            ASSERT_TRUE(writeBytes(path, c.bytes));
        }
        auto opened = MediaReader::open(path);
        EXPECT_FALSE(opened);
        EXPECT_NE(opened.error.find(c.mentions), std::string::npos) << opened.error;
    }
}

// A recording cut short (a copy interrupted, a disk that filled) reads up to the cut.
TEST(MediaReaderFailures, ReadsATruncatedRecordingUpToTheCut) {
    const std::string dir = testsupport::makeTempDir("cut");
    const std::string good = recordTone(dir + "/good.m4a", 16000, 6.0);
    const auto size = fs::file_size(good);
    for (double keep : {0.35, 0.6, 0.9}) {
        SCOPED_TRACE(keep);
        std::string path = dir + "/cut.m4a";
        ASSERT_TRUE(writeBytes(path, fileHead(good, size_t(double(size) * keep))));
        auto opened = MediaReader::open(path);
        ASSERT_TRUE(opened) << opened.error;
        std::vector<float> buf(4096);
        int64_t total = 0;
        for (int64_t n; (n = opened.reader->read(buf.data(), 4096)) > 0;)
            total += n;
        EXPECT_GT(total, int64_t(16000 * 6 * keep) - 3 * 16000);
        EXPECT_LT(total, 16000 * 6);
        EXPECT_EQ(opened.reader->lengthFrames(), total);
    }
}

// Refused creations say why: an unwritable folder, a rate or channel count the encoder
// does not take, a device with no room.
TEST(MediaWriterFailures, RefusesWhatCannotBeWritten) {
    const std::string dir = testsupport::makeTempDir("w");
    struct Case {
        std::string path;
        int rate, channels;
        std::string mentions;
    } cases[] = {
        {dir + "/no/such/folder/a.m4a", 16000, 1, "a.m4a"}, {dir + "/rate.m4a", 44000, 1, "44000"},
        {dir + "/zero.m4a", 16000, 0, "channel"},           {dir + "/many.m4a", 16000, 9, "channel"},
        {"/dev/full", 16000, 1, "No space left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto created = MediaWriter::create(c.path, c.rate, c.channels);
        if (created) {
            // A device that takes the header may refuse the first fragment instead.
            std::vector<float> s(size_t(c.rate) * 3, 0.1f);
            bool ok = created.writer->write(s.data(), int64_t(s.size())) && created.writer->close();
            EXPECT_FALSE(ok);
            EXPECT_NE(created.writer->lastError().find(c.mentions), std::string::npos) << created.writer->lastError();
        } else {
            EXPECT_NE(created.error.find(c.mentions), std::string::npos) << created.error;
        }
    }
}

// The disk fills during a recording: the write fails with the reason, and the file holds
// what was written before the disk filled.
TEST(MediaWriterFailures, FullDiskKeepsWhatWasRecorded) {
    const std::string path = testsupport::makeTempDir("full") + "/full.m4a";
    const int rate = 16000;
    // The file size limit plays the full disk: writes past it fail.
    ASSERT_EQ(testsupport::exitOfChildOnAFillingDisk(40000, [&] {
        auto created = MediaWriter::create(path, rate, 1);
        if (!created)
            _exit(2);
        std::vector<float> block(1024);
        for (int i = 0; i < 2000; ++i) {
            for (int j = 0; j < 1024; ++j)
                block[size_t(j)] = 0.3f * float(std::sin(2 * kPi * 440 * (i * 1024 + j) / rate));
            if (!created.writer->write(block.data(), 1024)) {
                bool named = created.writer->lastError().find("full.m4a") != std::string::npos;
                created.writer->close();
                _exit(named ? 0 : 3);
            }
        }
        return 4;
    }), 0);

    auto opened = MediaReader::open(path);
    ASSERT_TRUE(opened) << opened.error;
    std::vector<float> got(size_t(rate) * 10);
    int64_t n = opened.reader->read(got.data(), int64_t(got.size()));
    EXPECT_GT(n, rate * 2);
    got.resize(size_t(n));
    EXPECT_NEAR(toneFrequency(got, rate / 2, n - rate / 2, rate), 440.0, 2.0);
}
