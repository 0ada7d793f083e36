#pragma once
// Sessions made with the program's own writer for the inventory's tests: a recording of so many
// seconds, a history that tells so long a session, and the byte offsets of a recording's parts,
// so that a test can damage exactly its first fragment or cut it before it.

#include "platform/DateFormatter.h"
#include "platform/PropertyList.h"
#include "platform/media/MediaWriter.h"
#include "session/AdxHistoryObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace session_test {

inline constexpr int kFixtureRate = 16000;

// A recording of `seconds` of a tone, written and closed as a session's is, made at `madeAt`
// (seconds since 1970; 0 is now).
inline void writeRecording(const std::string& path, double seconds, double madeAt = 0.0) {
    platform::media::MediaWriter::Options options;
    options.createdAt = madeAt;
    auto created = platform::media::MediaWriter::create(path, kFixtureRate, 1, options);
    ASSERT_TRUE(created) << created.error;
    std::vector<float> block(kFixtureRate);
    for (std::size_t k = 0; k < block.size(); ++k)
        block[k] = 0.25f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * double(k) / kFixtureRate));
    auto left = static_cast<int64_t>(seconds * kFixtureRate);
    while (left > 0) {
        const int64_t n = std::min<int64_t>(left, kFixtureRate);
        ASSERT_TRUE(created.writer->write(block.data(), n)) << created.writer->lastError();
        left -= n;
    }
    ASSERT_TRUE(created.writer->close()) << created.writer->lastError();
}

// The moment in a recording's name ("20240102-120000.000 ...").
inline double nameTime(const std::string& base) {
    const auto date = platform::parseDate(base.substr(0, 19), "yyyyMMdd'-'HHmmss.SSS", platform::kPosixLocale);
    return date ? date->secondsSince1970 : 0.0;
}

// A history of a session that began at `start` and ran `seconds`, in stretches of two seconds.
inline void writeHistory(const std::string& path, double start, double seconds) {
    std::vector<std::string> lines;
    for (double at = 0.0; at < seconds; at += 2.0) {
        session::AdxHistoryObject h;
        h.startTimeStamp = platform::Date::fromSecondsSince1970(start + at);
        h.startTimeIntoRecording = at;
        h.interval = std::min(2.0, seconds - at);
        lines.push_back(h.serialise());
    }
    ASSERT_TRUE(platform::writeStringArray(path, lines));
}

// A whole session: its recording of `recorded` seconds and a history of `told` seconds, begun at
// the time its name says.
inline void writeSession(const std::string& recordings, const std::string& summaries, const std::string& base,
                         double recorded, double told) {
    writeRecording(recordings + "/" + base + ".m4a", recorded, nameTime(base) + 0.5);
    writeHistory(summaries + "/" + base + ".his", nameTime(base) + 0.5, told);
}

inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void setBytes(const std::string& path, std::uint64_t at, const std::string& bytes) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(at));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each fragment's boxes: its header ("moof") and its samples ("mdat"), where they begin and how
// long they are.
struct Fragment {
    std::uint64_t at = 0, headerSize = 0, samplesAt = 0, samplesSize = 0;
};
inline std::vector<Fragment> fragmentsOf(const std::string& path) {
    const std::string bytes = fileBytes(path);
    const auto be32 = [&](std::uint64_t at) {
        return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
    };
    std::vector<Fragment> fragments;
    for (std::uint64_t at = 0; at + 8 <= bytes.size() && be32(at) >= 8; at += be32(at)) {
        const std::string type = bytes.substr(at + 4, 4);
        if (type == "moof")
            fragments.push_back({at, be32(at), 0, 0});
        else if (type == "mdat" && !fragments.empty())
            fragments.back().samplesAt = at, fragments.back().samplesSize = be32(at);
    }
    return fragments;
}

// Where the first fragment begins (after the file's kind and index) and how long its header is.
struct FirstFragment {
    std::uint64_t at = 0;
    std::uint64_t headerSize = 0;
};
inline FirstFragment firstFragment(const std::string& path) {
    const std::string bytes = fileBytes(path);
    const auto be32 = [&](std::uint64_t at) {
        return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
    };
    std::uint64_t at = 0;
    for (int box = 0; box < 2; ++box) // the kind ("ftyp"), the index ("moov")
        at += be32(at);
    EXPECT_EQ(bytes.substr(at + 4, 4), "moof");
    return {at, be32(at)};
}

} // namespace session_test
