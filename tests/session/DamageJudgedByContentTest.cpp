// A recording's damage is judged by what the file holds, weighed against its length: a long file
// whose boxes do not add up is damaged (kept, listed, said with the seconds a reader gets and the
// seconds still in the file), never taken for one that holds no sound or for sound that never
// reached the disk; a recording that simply ends early, its boxes whole, is the cut case. The
// probe's figure agrees with what the program's own reader gets from the file.

#include "session/AdxFileSystemModel.h"
#include "session/RecordingProbe.h"

#include "RecordingFixtures.h"
#include "SessionTestSupport.h"
#include "platform/media/MediaReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace session;
using namespace session_test;

namespace {

const std::string kSession = "20240102-120000.000 (0-24)";
constexpr double kLength = 24.0;

// Seconds the program's reader delivers from the start of the file (0 when it cannot open it).
double readerGets(const std::string& path) {
    auto opened = platform::media::MediaReader::open(path);
    if (!opened)
        return 0.0;
    std::vector<float> block(4096 * std::max(1, opened.reader->channels()));
    std::int64_t frames = 0;
    for (std::int64_t got; (got = opened.reader->read(block.data(), 4096)) > 0;)
        frames += got;
    return double(frames) / opened.reader->sampleRate();
}

RecordingProbe probeOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    const RecordingProbe probe = RecordingProbe::read(fd);
    ::close(fd);
    return probe;
}

void flipBit(const std::string& path, std::uint64_t at, int bit) {
    std::string byte = fileBytes(path).substr(at, 1);
    byte[0] = static_cast<char>(byte[0] ^ (1 << bit));
    setBytes(path, at, byte);
}

std::string otherBytes(std::uint64_t n) {
    std::string other(n, '\0');
    for (std::size_t k = 0; k < other.size(); ++k)
        other[k] = static_cast<char>(0x5A ^ (k * 37));
    return other;
}

std::string secondsWords(double n) {
    const long long whole = std::llround(n);
    return std::to_string(whole) + (whole == 1 ? " second" : " seconds");
}

} // namespace

// A table over the damage a power cut or a failing disk leaves, at the start, in the middle and at
// the end of a finished session's recording, of its box sizes, its fragment headers and its sample
// data; the first box's size and the first fragment's size with one bit flipped; the recording
// that ends early. Each says what is true, with the seconds a reader gets.
TEST(DamageJudgedByContent, EachDamageIsSaidWithTheSecondsAReaderGets) {
    enum class Said { Nothing, DamagedAtStart, DamagedAfter, Cut };
    struct Row {
        const char* name;
        std::function<void(const std::string& path, const std::vector<Fragment>& f)> damage;
        Said said;
        double damagedAfter = 0.0; // about, for DamagedAfter
    };
    const std::size_t middle = 12;
    const Row rows[] = {
        {"whole", [](const std::string&, const std::vector<Fragment>&) {}, Said::Nothing},
        {"the first box's size, one bit flipped", [](const std::string& path, const std::vector<Fragment>&) { flipBit(path, 0, 6); },
         Said::DamagedAtStart},
        {"the first fragment's size, one bit flipped",
         [](const std::string& path, const std::vector<Fragment>& f) { flipBit(path, f[0].at, 6); }, Said::DamagedAtStart},
        {"at the start, a fragment's samples' size", [](const std::string& path, const std::vector<Fragment>& f) { flipBit(path, f[0].samplesAt, 6); },
         Said::DamagedAtStart},
        {"at the start, a fragment header of other bytes",
         [](const std::string& path, const std::vector<Fragment>& f) { setBytes(path, f[0].at + 8, otherBytes(f[0].headerSize - 8)); },
         Said::DamagedAtStart},
        {"at the start, a sector zeroed over a fragment's boxes",
         [](const std::string& path, const std::vector<Fragment>& f) { setBytes(path, f[0].at, std::string(512, '\0')); },
         Said::DamagedAtStart},
        {"in the middle, a fragment's size, one bit flipped",
         [&](const std::string& path, const std::vector<Fragment>& f) { flipBit(path, f[middle].at + 3, 3); }, Said::DamagedAfter,
         13.0},
        {"in the middle, a fragment header zeroed",
         [&](const std::string& path, const std::vector<Fragment>& f) {
             setBytes(path, f[middle].at + 8, std::string(f[middle].headerSize - 8, '\0'));
         },
         Said::DamagedAfter, 12.0},
        {"in the middle, a sector zeroed over a fragment's boxes",
         [&](const std::string& path, const std::vector<Fragment>& f) { setBytes(path, f[middle].at, std::string(512, '\0')); },
         Said::DamagedAfter, 12.0},
        // Sample data of other bytes costs a reader about a fragment: no box tells of it, and the
        // recording still holds its session.
        {"in the middle, a fragment's samples of other bytes",
         [&](const std::string& path, const std::vector<Fragment>& f) {
             setBytes(path, f[middle].samplesAt + 8, otherBytes(f[middle].samplesSize - 8));
         },
         Said::Nothing},
        {"at the end, the last fragment's size, one bit flipped",
         [](const std::string& path, const std::vector<Fragment>& f) { flipBit(path, f.back().at, 6); }, Said::Nothing},
        {"at the end, the last fragment's samples of other bytes",
         [](const std::string& path, const std::vector<Fragment>& f) {
             setBytes(path, f.back().samplesAt + 8, otherBytes(f.back().samplesSize - 8));
         },
         Said::Nothing},
        {"ends early, its boxes whole (a cut)",
         [](const std::string& path, const std::vector<Fragment>& f) { fs::resize_file(path, f[10].at); }, Said::Cut},
        // A kill or a full disk inside a fragment's header: a reader still gets what is before it.
        {"ends early, inside a fragment's header (a cut)",
         [](const std::string& path, const std::vector<Fragment>& f) { fs::resize_file(path, f[10].at + 100); },
         Said::Cut},
    };
    const std::string original = testsupport::makeTempDir("fixture") + "/recording.m4a";
    writeRecording(original, kLength, nameTime(kSession) + 0.5);
    const std::vector<Fragment> fragments = fragmentsOf(original);
    ASSERT_GT(fragments.size(), 20u);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FolderHub hub;
        const std::string recordings = hub.dir("recordings"), summaries = hub.dir("summaries");
        const std::string path = recordings + "/" + kSession + ".m4a";
        fs::copy_file(original, path);
        row.damage(path, fragments);
        writeHistory(summaries + "/" + kSession + ".his", nameTime(kSession) + 0.5, kLength);
        const std::string bytes = fileBytes(path);

        // The probe's figure is what the reader gets, within a fragment.
        const double reader = readerGets(path);
        const RecordingProbe probe = probeOf(path);
        ASSERT_TRUE(probe.seconds) << "the probe read no length";
        EXPECT_NEAR(*probe.seconds, reader, 1.1) << "the probe's seconds are not what a reader gets";
        EXPECT_NE(probe.start, RecordingProbe::Start::NoSound);

        AdxFileSystemModel model;
        FindingsTold told;
        model.analyzeStorageForRecordings(/*tellTheOwner=*/true);
        const auto details = model.recordingFilenamesAndPaths();
        ASSERT_TRUE(details.count(kSession)) << "the session is not listed";
        EXPECT_EQ(fileBytes(path), bytes) << "the recording was not kept as it was";
        const std::string strip = AdxFileSystemModel::findingsText(model.startFindings());
        for (const std::string& words : {told.said, strip}) {
            EXPECT_FALSE(says(words, "held no sound")) << words;
            switch (row.said) {
            case Said::Nothing:
                EXPECT_TRUE(words.empty()) << words;
                break;
            case Said::DamagedAtStart:
            case Said::DamagedAfter: {
                EXPECT_TRUE(says(words, kSession)) << words;
                EXPECT_TRUE(says(words, row.said == Said::DamagedAtStart
                                           ? "is damaged at its start"
                                           : "is damaged after " + secondsWords(row.damagedAfter)))
                    << words;
                EXPECT_TRUE(says(words, "a reader gets " + secondsWords(*probe.seconds) + " of the 24 seconds"))
                    << words;
                EXPECT_FALSE(says(words, "reached the disk")) << "damage said as a cut: " << words;
                if (std::llround(*probe.inFile) > std::llround(*probe.seconds)) {
                    EXPECT_TRUE(says(words, secondsWords(*probe.inFile) + " of sound are still in the file")) << words;
                }
                break;
            }
            case Said::Cut:
                EXPECT_TRUE(says(words, secondsWords(kLength - *probe.seconds) + " less than its history")) << words;
                EXPECT_TRUE(says(words, "before they reached the disk")) << words;
                EXPECT_FALSE(says(words, "damaged")) << words;
                break;
            }
        }
        const auto& info = details.at(kSession);
        EXPECT_EQ(info.isDamaged, row.said == Said::DamagedAtStart || row.said == Said::DamagedAfter);
        if (row.said != Said::Nothing && kLength - reader >= 1.5) {
            ASSERT_TRUE(info.secondsMissing) << "the row does not say the seconds missing";
            EXPECT_NEAR(*info.secondsMissing, kLength - reader, 1.6);
        }
    }
}

// The flipped first box size of a recording without its history (what a kill leaves) is no
// recording without sound: it is kept where it is, listed, and said as damaged.
TEST(DamageJudgedByContent, ALongFileWhoseFirstBoxSizeIsDamagedIsNoFileWithoutSound) {
    FolderHub hub;
    const std::string recordings = hub.dir("recordings");
    hub.dir("summaries");
    const std::string path = recordings + "/" + kSession + ".m4a";
    writeRecording(path, kLength, nameTime(kSession) + 0.5);
    flipBit(path, 0, 6);
    const std::string bytes = fileBytes(path);
    AdxFileSystemModel model;
    FindingsTold told;
    model.analyzeStorageForRecordings(/*tellTheOwner=*/true);
    EXPECT_EQ(fileBytes(path), bytes);
    const auto details = model.recordingFilenamesAndPaths();
    ASSERT_TRUE(details.count(kSession)) << "the recording was set aside: " << told.said;
    EXPECT_TRUE(details.at(kSession).isDamaged);
    EXPECT_FALSE(says(told.said, "held no sound")) << told.said;
    EXPECT_TRUE(says(told.said, "cannot be read from its start")) << told.said;
}
