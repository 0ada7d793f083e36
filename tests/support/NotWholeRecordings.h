#pragma once
// Recordings that are not whole, as a cut or a failing disk leaves them, for the tests of what the
// list says of them: a recording of a tone (shorter than the history written beside it, for one
// cut short), and one whose first fragment is damaged (its sound after the damage still there).

#include "platform/PropertyList.h"
#include "session/AdxHistoryObject.h"
#include "support/ToneRecording.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace testsupport {

// The recording's rate: low, so that its fragments are small and a test's files too.
inline constexpr int kNotWholeRate = 16000;

// Where a recording's first fragment begins: past its kind ("ftyp") and its index ("moov"); 0
// when the file does not read so.
inline std::uint64_t firstFragmentAt(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::uint64_t at = 0;
    for (int box = 0; box < 2; ++box) {
        unsigned char size[4] = {};
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(size), 4))
            return 0;
        at += (std::uint64_t(size[0]) << 24) | (std::uint64_t(size[1]) << 16) | (std::uint64_t(size[2]) << 8) | size[3];
    }
    char kind[4] = {};
    in.seekg(static_cast<std::streamoff>(at + 4));
    return in.read(kind, 4) && std::string(kind, 4) == "moof" ? at : 0;
}

// A history (".his") of a session that ran `seconds`, in stretches of ten seconds.
inline bool writeHistoryOf(const std::string& path, double seconds) {
    std::vector<std::string> lines;
    for (double at = 0.0; at < seconds; at += 10.0) {
        session::AdxHistoryObject stretch;
        stretch.startTimeStamp = platform::Date::fromSecondsSince1970(1700000000.0 + at);
        stretch.startTimeIntoRecording = at;
        stretch.interval = std::min(10.0, seconds - at);
        lines.push_back(stretch.serialise());
    }
    return platform::writeStringArray(path, lines);
}

// A recording of `seconds` of a tone whose first fragment lies under a 4 KiB run of zeros (a sector
// a cut or a failing disk left empty): it cannot be read from its start.
inline ::testing::AssertionResult writeRecordingDamagedAtItsStart(const std::string& path, double seconds) {
    if (auto made = writeToneRecording(path, 440.0, seconds, kNotWholeRate); !made)
        return made;
    const std::uint64_t at = firstFragmentAt(path);
    if (at == 0)
        return ::testing::AssertionFailure() << "no first fragment found in " << path;
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(at));
    const std::string zeros(4096, '\0');
    if (!out.write(zeros.data(), static_cast<std::streamsize>(zeros.size())))
        return ::testing::AssertionFailure() << "could not write over " << path;
    return ::testing::AssertionSuccess();
}

} // namespace testsupport
