#include "session/RecordingProbe.h"

#include "session/SessionText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace session {

namespace {

// A fragment's "moof" is a few hundred bytes; anything far larger is no fragment header.
constexpr std::uint64_t kMaxFragmentHeader = 4u << 20;
// The header (kind and index) of our recordings is a few kilobytes.
constexpr std::uint64_t kMaxIndex = 1u << 20;
// How far from the end the last whole fragment is looked for before the fragments are walked.
constexpr std::uint64_t kTailWindow = 64u << 10;

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}
std::uint64_t be64(const unsigned char* p) {
    return (std::uint64_t(be32(p)) << 32) | be32(p + 4);
}

bool readAt(int fd, std::uint64_t at, void* into, std::size_t n) {
    auto* out = static_cast<unsigned char*>(into);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(at + done));
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

struct Box {
    std::uint64_t at = 0;
    std::uint64_t size = 0;   // whole box, header included
    std::uint64_t header = 8; // 16 with a 64-bit size
    char type[5] = {};
    bool is(const char* t) const { return std::memcmp(type, t, 4) == 0; }
};

bool plausibleType(const unsigned char* t) {
    return std::all_of(t, t + 4, [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' '; });
}

enum class Header { Whole, PastEnd, Broken };

// The box header at `at`: Whole (it and its length lie inside the file), PastEnd (a header of a
// box that the file ends inside: written up to a kill), or Broken (no box header: other bytes).
Header boxAt(int fd, std::uint64_t at, std::uint64_t fileSize, Box& box) {
    unsigned char h[16];
    if (at + 8 > fileSize)
        return Header::PastEnd;
    if (!readAt(fd, at, h, 8) || !plausibleType(h + 4))
        return Header::Broken;
    box.at = at;
    std::memcpy(box.type, h + 4, 4);
    box.size = be32(h);
    box.header = 8;
    if (box.size == 1) {
        if (at + 16 > fileSize)
            return Header::PastEnd;
        if (!readAt(fd, at + 8, h + 8, 8))
            return Header::Broken;
        box.size = be64(h + 8);
        box.header = 16;
    } else if (box.size == 0) {
        box.size = fileSize - at; // to the end of the file
    }
    if (box.size < box.header)
        return Header::Broken;
    return at + box.size <= fileSize ? Header::Whole : Header::PastEnd;
}

// The child boxes of the bytes `b` (a box's body), in order.
template <typename Visit> void children(const unsigned char* b, std::size_t n, Visit visit) {
    std::size_t at = 0;
    while (at + 8 <= n) {
        std::size_t size = be32(b + at);
        if (size < 8 || at + size > n)
            return;
        visit(reinterpret_cast<const char*>(b + at + 4), b + at + 8, size - 8);
        at += size;
    }
}

struct Index {
    std::uint32_t timescale = 0;
    std::uint32_t defaultDuration = 0; // the track's default sample duration (trex)
};

Index readIndex(const std::vector<unsigned char>& moov) {
    Index index;
    const auto walk = [&](auto& self, const unsigned char* b, std::size_t n) -> void {
        children(b, n, [&](const char* type, const unsigned char* body, std::size_t size) {
            if (!std::memcmp(type, "trak", 4) || !std::memcmp(type, "mdia", 4) || !std::memcmp(type, "mvex", 4)) {
                self(self, body, size);
            } else if (!std::memcmp(type, "mdhd", 4) && size >= 24 && index.timescale == 0) {
                index.timescale = body[0] == 1 ? (size >= 24 ? be32(body + 20) : 0) : be32(body + 12);
            } else if (!std::memcmp(type, "trex", 4) && size >= 16) {
                index.defaultDuration = be32(body + 12);
            }
        });
    };
    walk(walk, moov.data(), moov.size());
    return index;
}

// The end of the fragment `moof` (its body) in the track's time scale; nullopt when it does not
// time its samples.
std::optional<std::uint64_t> fragmentEnd(const std::vector<unsigned char>& moof, const Index& index) {
    std::optional<std::uint64_t> end;
    children(moof.data(), moof.size(), [&](const char* type, const unsigned char* traf, std::size_t n) {
        if (std::memcmp(type, "traf", 4) || end)
            return;
        std::optional<std::uint64_t> base;
        std::uint64_t defaultDuration = index.defaultDuration;
        std::uint64_t total = 0;
        bool timed = false;
        children(traf, n, [&](const char* t, const unsigned char* body, std::size_t size) {
            if (size < 4)
                return;
            const std::uint32_t flags = be32(body) & 0xFFFFFF;
            if (!std::memcmp(t, "tfdt", 4)) {
                if (body[0] == 1 && size >= 12)
                    base = be64(body + 4);
                else if (size >= 8)
                    base = be32(body + 4);
            } else if (!std::memcmp(t, "tfhd", 4)) {
                std::size_t at = 8; // version, flags, track
                at += (flags & 0x1) ? 8 : 0;
                at += (flags & 0x2) ? 4 : 0;
                if ((flags & 0x8) && at + 4 <= size)
                    defaultDuration = be32(body + at);
            } else if (!std::memcmp(t, "trun", 4) && size >= 8) {
                const std::uint32_t count = be32(body + 4);
                std::size_t at = 8;
                at += (flags & 0x1) ? 4 : 0;
                at += (flags & 0x4) ? 4 : 0;
                const std::size_t each = ((flags & 0x100) ? 4 : 0) + ((flags & 0x200) ? 4 : 0) +
                                         ((flags & 0x400) ? 4 : 0) + ((flags & 0x800) ? 4 : 0);
                if (!(flags & 0x100)) {
                    total += std::uint64_t(count) * defaultDuration;
                    timed = defaultDuration > 0;
                    return;
                }
                for (std::uint32_t k = 0; k < count && at + 4 <= size; ++k, at += each)
                    total += be32(body + at);
                timed = true;
            }
        });
        if (base && timed)
            end = *base + total;
    });
    return end;
}

// Whether the fragment whose "moof" starts at `at` is whole: its header and its samples ("mdat")
// both lie inside the file. Its body is read into `body`.
bool wholeFragmentAt(int fd, std::uint64_t at, std::uint64_t fileSize, std::vector<unsigned char>& body,
                     std::uint64_t* next = nullptr) {
    Box moof, mdat;
    if (boxAt(fd, at, fileSize, moof) != Header::Whole || !moof.is("moof") || moof.size > kMaxFragmentHeader)
        return false;
    if (boxAt(fd, at + moof.size, fileSize, mdat) != Header::Whole || !mdat.is("mdat"))
        return false;
    body.resize(moof.size - moof.header);
    if (!readAt(fd, at + moof.header, body.data(), body.size()))
        return false;
    bool numbered = false;
    children(body.data(), body.size(), [&](const char* type, const unsigned char*, std::size_t) {
        numbered = numbered || !std::memcmp(type, "mfhd", 4);
    });
    if (next)
        *next = at + moof.size + mdat.size;
    return numbered;
}

// The end of the last whole fragment at or after `from`, in the time scale.
std::optional<std::uint64_t> lastFragmentEnd(int fd, std::uint64_t from, std::uint64_t fileSize, const Index& index) {
    std::vector<unsigned char> body;
    // Near the end first: a few reads for a recording of any length.
    const std::uint64_t windowAt = std::max(from, fileSize > kTailWindow ? fileSize - kTailWindow : 0);
    std::vector<unsigned char> tail(fileSize - windowAt);
    if (tail.size() >= 8 && readAt(fd, windowAt, tail.data(), tail.size()))
        for (std::size_t k = tail.size() - 7; k-- > 0;)
            if (std::memcmp(tail.data() + k + 4, "moof", 4) == 0 && wholeFragmentAt(fd, windowAt + k, fileSize, body))
                if (auto end = fragmentEnd(body, index))
                    return end;
    // The end is damaged (or the fragments are large): walk them by their headers.
    std::optional<std::uint64_t> end;
    std::uint64_t at = from;
    while (wholeFragmentAt(fd, at, fileSize, body, &at))
        if (auto e = fragmentEnd(body, index))
            end = e;
    return end;
}

} // namespace

RecordingProbe RecordingProbe::read(int fd) {
    RecordingProbe probe;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return probe;
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);

    // The header: the file's kind, then its index. A file that ends inside them, with what is
    // there in order, was cut before its first fragment: it holds no sound.
    Box ftyp, moov;
    switch (boxAt(fd, 0, fileSize, ftyp)) {
    case Header::PastEnd:
        // An empty file, or one whose kind ends past its end; a few bytes of anything else tell
        // nothing, and are kept.
        probe.start = fileSize == 0 || (fileSize >= 8 && ftyp.is("ftyp")) ? Start::NoSound : Start::Damaged;
        return probe;
    case Header::Broken:
        return probe;
    case Header::Whole:
        if (!ftyp.is("ftyp"))
            return probe;
        break;
    }
    switch (boxAt(fd, ftyp.size, fileSize, moov)) {
    case Header::PastEnd:
        probe.start = fileSize == ftyp.size || moov.is("moov") ? Start::NoSound : Start::Damaged;
        return probe;
    case Header::Broken:
        return probe;
    case Header::Whole:
        if (!moov.is("moov") || moov.size > kMaxIndex)
            return probe;
        break;
    }
    std::vector<unsigned char> index(moov.size - moov.header);
    if (!readAt(fd, moov.at + moov.header, index.data(), index.size()))
        return probe;
    const Index times = readIndex(index);
    const std::uint64_t first = moov.at + moov.size;

    // The box after the header: nothing (no sound reached the disk), a fragment, or a fragment
    // the file ends inside (a kill while the first second was written). Anything else is damage.
    Box next;
    std::vector<unsigned char> body;
    if (first == fileSize) {
        probe.start = Start::NoSound;
    } else if (wholeFragmentAt(fd, first, fileSize, body)) {
        probe.start = Start::Sound;
    } else {
        const Header h = boxAt(fd, first, fileSize, next);
        probe.start = h == Header::PastEnd && (next.is("moof") || fileSize - first < 8) ? Start::NoSound
                                                                                        : Start::Damaged;
    }
    if (probe.start == Start::NoSound || times.timescale == 0)
        return probe;
    if (const auto end = lastFragmentEnd(fd, first, fileSize, times))
        probe.seconds = double(*end) / times.timescale;
    return probe;
}

std::optional<HistoryTimes> historyTimes(const std::vector<std::string>& lines) {
    if (lines.empty())
        return std::nullopt;
    // Fields: start time stamp, time into the recording, then (sixteen and twelve fields) the
    // stretch's length; the eleven-field form times a stretch by the next one's stamp.
    const auto fields = [](const std::string& line) { return text::split(line, '|'); };
    const auto first = fields(lines.front());
    const auto last = fields(lines.back());
    const auto known = [](std::size_t n) { return n == 16 || n == 12 || n == 11; };
    if (!known(first.size()) || !known(last.size()))
        return std::nullopt;
    HistoryTimes times;
    times.start = text::leadingDouble(first[0]) - text::leadingDouble(first[1]);
    double interval = 0.0;
    if (last.size() != 11) {
        interval = std::abs(text::leadingDouble(last[2]));
    } else if (lines.size() >= 2) {
        const auto before = fields(lines[lines.size() - 2]);
        interval = before.empty() ? 0.0 : text::leadingDouble(last[0]) - text::leadingDouble(before[0]);
    }
    times.length = text::leadingDouble(last[1]) + std::max(0.0, interval);
    if (times.start <= 0.0 || times.length < 0.0)
        return std::nullopt;
    return times;
}

} // namespace session
