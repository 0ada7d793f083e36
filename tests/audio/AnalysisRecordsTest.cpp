/*
 * Checks the plain data objects of the audio analysis by building them by hand and reading them
 * back; no analysis runs here. Raw-sample packets are checked for their checksum and text dump,
 * result packets for owning their buffers, their least array length, their description and the
 * logging of values that are not finite. The last test covers a mean and deviation pair that
 * either stores what it is given or works it out from successive values.
 */
#include "audio/AdxValueAndDeviation.h"
#include "audio/RozeAnalysisPacket.h"
#include "audio/RozeHillNode.h"
#include "audio/RozeSamplePacket.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace audio;

TEST(AnalysisRecordsTest, ChecksumRotatesEachPatternAndWraps) {
    // Each float's bit pattern is rotated left by one place and the results are added: for -1.0,
    // 0xBF800000 becomes 0x7F000001, the sign bit coming round to the bottom. The index plays no
    // part, so two -1.0 values give the same term twice.
    struct Case {
        std::vector<float> values;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {{1.0f, -1.0f}, 0x7F000000u + 0x7F000001u}, // 0x3F800000 and 0xBF800000 rotated left
        {{0.0f, 0.0f, 0.0f}, 0u},
        {{-1.0f, -1.0f}, 0xFE000002u}, // wraps past 32 bits
        {{}, 0u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RozeAnalysisPacket::calculateChecksumOfFloatArray(c.values.data(), std::int32_t(c.values.size())),
                  c.expected);
    RozeAnalysisPacket packet(2);
    packet.audioData()[0] = 1.0f;
    packet.audioData()[1] = -1.0f;
    EXPECT_EQ(packet.audioDataChecksum(), 0xFE000001u);
    EXPECT_EQ(RozeAnalysisPacket(0).audioDataChecksum(), 0u);
}

TEST(AnalysisRecordsTest, SamplesAsTextSixteenToALine) {
    // Each value takes six characters with no separator, so decimals give way to the sign and
    // whole digits: -12.25 keeps two where 0.5000 has four. The last two values go on a second
    // line with no newline after it.
    std::vector<float> v(18, 0.5f);
    v[1] = -12.25f;
    const std::string text = RozeAnalysisPacket::stringFloatArray(v.data(), 18);
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_EQ(first.size(), 16u * 6u);
    EXPECT_EQ(first.substr(0, 12), "0.5000-12.25");
    EXPECT_EQ(text.substr(text.find('\n') + 1), "0.50000.5000");
}

TEST(AnalysisRecordsTest, SamplePacketCopyIsDeepAndEqual) {
    RozeSamplePacket packet(48000.0, 1024);
    ASSERT_EQ(packet.binCount(), 512u);
    for (std::size_t i = 0; i < 512; ++i) {
        packet.magMeanOfFrequencyBinsForInterval()[i] = float(i);
        packet.magMeanOfBaselineFrequencyBinsForInterval()[i] = float(2 * i);
        packet.hillAscentMagMeanOfBins()[i] = float(3 * i);
        packet.hillDescentMagMeanOfBins()[i] = float(4 * i);
    }
    packet.setMeanDecibels(-40.5);
    packet.setTfrHillState(1);
    packet.setTfrHillTotalDuration(0.5);
    RozeHillPeaks peaks;
    peaks.numberOfPeaks = 1;
    peaks.peakData.push_back(RozeHillPeak{0, 0.1f, 3, 0.9f, 2, 3, 700, 5, 0.2f});
    packet.setTfrHillPeaks(peaks);

    const auto copy = packet.copy();
    EXPECT_EQ(copy->sampleRate(), 48000.0);
    EXPECT_EQ(copy->numberOfFrames(), 1024);
    EXPECT_EQ(copy->meanDecibels(), -40.5);
    EXPECT_EQ(copy->tfrHillState(), 1);
    EXPECT_EQ(copy->tfrHillPeaks(), peaks);
    // The accessors give pointers, so this compares addresses: a shared buffer would fail although
    // its contents are equal.
    EXPECT_NE(copy->magMeanOfFrequencyBinsForInterval(), packet.magMeanOfFrequencyBinsForInterval());
    EXPECT_EQ(copy->hillDescentMagMeanOfBins()[511], 4.0f * 511);

    // Changing the original afterwards leaves the copy alone.
    packet.magMeanOfFrequencyBinsForInterval()[7] = -1;
    packet.tfrHillPeaks().peakData[0].peakMag = 0;
    EXPECT_EQ(copy->magMeanOfFrequencyBinsForInterval()[7], 7.0f);
    EXPECT_EQ(copy->tfrHillPeaks().peakData[0].peakMag, 0.9f);

    // Setters copy the given values in; the buffer is the packet's own.
    std::vector<float> given(512, 2.5f);
    packet.setHillAscentMagMeanOfBins(given.data());
    given[0] = 0;
    EXPECT_EQ(packet.hillAscentMagMeanOfBins()[0], 2.5f);
}

// A short block's arrays still have room for the 512 values readers of a full block expect.
TEST(AnalysisRecordsTest, ShortBlockArraysAreZeroedToTheUsualLength) {
    RozeSamplePacket packet(8000.0, 256);
    EXPECT_EQ(packet.binCount(), 128u);
    // Indexes 128 to 511 lie beyond binCount(), so this loop stays in bounds only while the arrays
    // keep at least 512 values.
    for (std::size_t i = 0; i < 512; ++i)
        EXPECT_EQ(packet.magMeanOfBaselineFrequencyBinsForInterval()[i], 0.0f);
}

TEST(AnalysisRecordsTest, DescriptionShowsTheHillOnlyWhenOneEnded) {
    RozeSamplePacket packet(48000.0, 1024);
    packet.setCurrentTime(12.5);
    packet.setMeanDecibels(-60.25);
    const std::string plain = packet.description();
    EXPECT_NE(plain.find("Time into recording: 12.500"), std::string::npos);
    EXPECT_NE(plain.find("Mean Db: -60.250"), std::string::npos);
    EXPECT_EQ(plain.find("HILL"), std::string::npos);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 1);

    packet.setTfrHillTotalDuration(0.64);
    RozeHillPeaks peaks;
    peaks.numberOfPeaks = 1;
    peaks.peakData.push_back(RozeHillPeak{});
    packet.setTfrHillPeaks(peaks);
    const std::string hill = packet.description();
    EXPECT_NE(hill.find("HILL STATS\tTotal Dur: 0.640000"), std::string::npos);
    EXPECT_NE(hill.find("Number of Peaks: 1.0"), std::string::npos);
    EXPECT_NE(hill.find("\n\t<RozeHillPeak - priorValleyIndex:   0"), std::string::npos);
}

TEST(AnalysisRecordsTest, CheckedSettersLogAndKeepTheValue) {
    RozeSamplePacket packet(48000.0, 1024);
    platform::Log::setQuiet(true);
    packet.setPeakDecibels(std::numeric_limits<double>::quiet_NaN());
    EXPECT_NE(platform::Log::lastLine().find("$ NaN"), std::string::npos);
    EXPECT_TRUE(std::isnan(packet.peakDecibels()));
    packet.setTfrHillDescentSlope(-std::numeric_limits<double>::infinity());
    EXPECT_NE(platform::Log::lastLine().find("$ Infinity"), std::string::npos);
    // The quiet setting outlives the test. The checks above are EXPECTs, which carry on after a
    // failure, so this line is still reached; an ASSERT could leave later tests quiet.
    platform::Log::setQuiet(false);
}

TEST(AnalysisRecordsTest, ValueAndDeviationStoredOrMaintained) {
    AdxValueAndDeviation stored;
    stored.setMean(3.0);
    stored.setStddev(0.5);
    EXPECT_EQ(stored.mean(), 3.0);
    EXPECT_EQ(stored.stddev(), 0.5);

    AdxValueAndDeviation running;
    // With this flag on, setMean() adds a sample instead of storing the mean. For 1, 2, 3 the
    // squared deviations sum to 2 and are divided by n - 1 = 2, giving 1.0; dividing by n would
    // give about 0.816.
    running.setBMaintainStatistics(true);
    for (double v : {1.0, 2.0, 3.0})
        running.setMean(v);
    EXPECT_DOUBLE_EQ(running.mean(), 2.0);
    EXPECT_DOUBLE_EQ(running.stddev(), 1.0);
}
