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
constexpr std::uint64_t kMaxFragmentHeader = 1u << 20;
// The header (kind and index) of our recordings is a few kilobytes.
constexpr std::uint64_t kMaxIndex = 1u << 20;
// More than a second of sound at the highest rate and channel count the writer uses (64 kbit/s a
// channel, eight channels) with its fragment header: a file that holds less beyond its header
// cannot hold a second of sound.
constexpr std::uint64_t kSecondOfSound = 96u << 10;
// Seconds from 1904 (the container's epoch) to 1970.
constexpr std::uint64_t kEpochFrom1904 = 2082844800u;
// The file is read through a window of this size: the walk goes forward, a few reads a night.
constexpr std::size_t kWindow = 256u << 10;

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}
std::uint64_t be64(const unsigned char* p) {
    return (std::uint64_t(be32(p)) << 32) | be32(p + 4);
}

// The file's bytes, read forward through a window.
class Bytes {
public:
    Bytes(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const { return size_; }
    // `n` bytes at `at` into `into`; false when they do not lie inside the file or cannot be read.
    bool get(std::uint64_t at, std::size_t n, unsigned char* into) {
        if (at > size_ || n > size_ - at)
            return false;
        if (n > kWindow) {
            for (std::size_t done = 0; done < n;) {
                const ssize_t got = ::pread(fd_, into + done, n - done, static_cast<off_t>(at + done));
                if (got <= 0)
                    return false;
                done += static_cast<std::size_t>(got);
            }
            return true;
        }
        if (at < from_ || at + n > from_ + window_.size()) {
            window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size_ - at)));
            for (std::size_t done = 0; done < window_.size();) {
                const ssize_t got =
                    ::pread(fd_, window_.data() + done, window_.size() - done, static_cast<off_t>(at + done));
                if (got <= 0) {
                    window_.clear();
                    return false;
                }
                done += static_cast<std::size_t>(got);
            }
            from_ = at;
        }
        std::memcpy(into, window_.data() + (at - from_), n);
        return true;
    }
    // The offset of the next "moof" type at or after `at` (its box then begins 4 bytes before).
    std::optional<std::uint64_t> nextFragmentMark(std::uint64_t at) {
        unsigned char b[4];
        for (; at + 4 <= size_; ++at)
            if (get(at, 4, b) && std::memcmp(b, "moof", 4) == 0)
                return at;
        return std::nullopt;
    }

private:
    int fd_;
    std::uint64_t size_;
    std::uint64_t from_ = 0;
    std::vector<unsigned char> window_;
};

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

// The box header at `at`: Whole (it and its length lie inside the file), PastEnd (its length
// runs past the file's end: a box written up to a kill, or a size that is damaged), or Broken
// (no box header: other bytes, zeros).
Header boxAt(Bytes& file, std::uint64_t at, Box& box) {
    unsigned char h[16];
    if (at + 8 > file.size())
        return Header::PastEnd;
    if (!file.get(at, 8, h) || !plausibleType(h + 4))
        return Header::Broken;
    box.at = at;
    std::memcpy(box.type, h + 4, 4);
    box.size = be32(h);
    box.header = 8;
    if (box.size == 1) {
        if (at + 16 > file.size())
            return Header::PastEnd;
        if (!file.get(at + 8, 8, h + 8))
            return Header::Broken;
        box.size = be64(h + 8);
        box.header = 16;
    } else if (box.size == 0) {
        box.size = file.size() - at; // to the end of the file
    }
    if (box.size < box.header)
        return Header::Broken;
    return box.size <= file.size() - at ? Header::Whole : Header::PastEnd;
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
    std::optional<double> createdAt;
};

Index readIndex(const std::vector<unsigned char>& moov) {
    Index index;
    const auto walk = [&](auto& self, const unsigned char* b, std::size_t n) -> void {
        children(b, n, [&](const char* type, const unsigned char* body, std::size_t size) {
            if (!std::memcmp(type, "trak", 4) || !std::memcmp(type, "mdia", 4) || !std::memcmp(type, "mvex", 4)) {
                self(self, body, size);
            } else if (!std::memcmp(type, "mvhd", 4) && size >= 12) {
                // Version, flags, then the creation time (64-bit in version 1), from 1904.
                const std::uint64_t created = body[0] == 1 ? (size >= 12 ? be64(body + 4) : 0) : be32(body + 4);
                if (created > kEpochFrom1904)
                    index.createdAt = double(created - kEpochFrom1904);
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

// The times of a fragment, in the track's time scale.
struct Times {
    std::uint64_t base = 0;
    std::uint64_t length = 0;
};

// The times of the fragment whose "moof" body is `moof`; nullopt when it does not number and
// time its samples (its header is damaged).
std::optional<Times> fragmentTimes(const std::vector<unsigned char>& moof, const Index& index) {
    bool numbered = false;
    std::optional<Times> times;
    children(moof.data(), moof.size(), [&](const char* type, const unsigned char* traf, std::size_t n) {
        if (!std::memcmp(type, "mfhd", 4))
            numbered = true;
        if (std::memcmp(type, "traf", 4) || times)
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
                    timed = defaultDuration > 0 && count > 0;
                    return;
                }
                // A sample count the box cannot hold is no count.
                if (each == 0 || count > (size - at) / each)
                    return;
                for (std::uint32_t k = 0; k < count; ++k, at += each)
                    total += be32(body + at);
                timed = count > 0;
            }
        });
        if (base && timed)
            times = Times{*base, total};
    });
    return numbered ? times : std::nullopt;
}

// The header of the fragment whose "moof" begins at `at`, read as far as the file holds it, even
// when its size is damaged.
std::optional<Times> fragmentHeaderAt(Bytes& file, const Box& moof, const Index& index, std::uint64_t bodySize) {
    std::vector<unsigned char> body(static_cast<std::size_t>(std::min(bodySize, kMaxFragmentHeader)));
    if (!file.get(moof.at + moof.header, body.size(), body.data()))
        return std::nullopt;
    return fragmentTimes(body, index);
}

// The fragment at `at`: Whole when its header and its samples both lie inside the file (its times
// in `times`, nullopt when its header is damaged though its boxes are whole) and `next` is the
// box after it.
Header fragmentAt(Bytes& file, std::uint64_t at, const Index& index, std::optional<Times>& times, std::uint64_t& next) {
    Box moof, mdat;
    times.reset();
    const Header h = boxAt(file, at, moof);
    if (h == Header::Broken || !moof.is("moof"))
        return Header::Broken;
    if (h == Header::PastEnd || moof.size > kMaxFragmentHeader) {
        // Its size runs past the end: what the header still holds tells whether a reader gets it.
        if (at + 8 <= file.size())
            times = fragmentHeaderAt(file, moof, index, std::min<std::uint64_t>(file.size() - at - moof.header, 4096));
        return Header::PastEnd;
    }
    times = fragmentHeaderAt(file, moof, index, moof.size - moof.header);
    const Header samples = boxAt(file, at + moof.size, mdat);
    if (samples == Header::Whole && mdat.is("mdat")) {
        next = at + moof.size + mdat.size;
        return Header::Whole;
    }
    return samples == Header::Whole ? Header::Broken : samples;
}

// What the walk of the fragments found.
struct Walk {
    double seconds = 0.0;          // a reader's, up to the first damage that ends its reading
    double inFile = 0.0;           // all the whole fragments'
    std::optional<double> damaged; // where the first damage lies (seconds of sound before it)
    bool firstWhole = false;       // the first fragment is whole
    bool anyWhole = false;         // a whole fragment lies anywhere
};

// Walks the fragments from `first` to the end of the file.
Walk walkFragments(Bytes& file, std::uint64_t first, const Index& index, bool readerOpens) {
    Walk walk;
    const double scale = index.timescale;
    bool reading = readerOpens; // the reader goes on
    std::optional<double> stoppedAt;
    std::uint64_t at = first;
    bool atFirst = true;
    while (at < file.size()) {
        std::optional<Times> times;
        std::uint64_t next = 0;
        const Header h = fragmentAt(file, at, index, times, next);
        if (h == Header::Whole) {
            if (times) {
                walk.inFile += double(times->length) / scale;
                walk.anyWhole = true;
                walk.firstWhole = walk.firstWhole || atFirst;
                if (reading)
                    walk.seconds += double(times->length) / scale;
                if (stoppedAt && !walk.damaged)
                    walk.damaged = *stoppedAt;
            } else if (!walk.damaged) {
                // Its boxes are whole and its header is not: a reader skips it and goes on.
                walk.damaged = walk.seconds;
            }
            at = next;
            atFirst = false;
            continue;
        }
        Box other;
        if (h == Header::Broken && boxAt(file, at, other) == Header::Whole && !other.is("moof") &&
            !other.is("mdat")) {
            at += other.size; // the index of the fragments at the end, or another whole box
            continue;
        }
        // A box whose size is damaged, a fragment cut, or bytes that are no box: a reader that
        // gets here stops, after the samples of a fragment whose header it can still read.
        // Damage when whole fragments follow; the file's end when none does (its last fragment
        // cut, which no reader plays).
        const auto mark = file.nextFragmentMark(at + 5);
        if (reading && times && mark)
            walk.seconds += double(times->length) / scale;
        if (reading)
            stoppedAt = walk.seconds;
        reading = false;
        atFirst = false;
        if (!mark)
            break;
        at = *mark - 4;
    }
    if (!readerOpens)
        walk.damaged = 0.0;
    return walk;
}

} // namespace

RecordingProbe RecordingProbe::read(int fd) {
    RecordingProbe probe;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return probe;
    Bytes file(fd, static_cast<std::uint64_t>(st.st_size));
    if (file.size() == 0) {
        probe.start = Start::NoSound;
        return probe;
    }

    // The header: the file's kind, then its index. A reader opens the file only when its kind is
    // whole and its index follows it; an index whose size is damaged it still reads, up to the
    // first fragment.
    Box ftyp, moov;
    const bool kindWhole = boxAt(file, 0, ftyp) == Header::Whole && ftyp.is("ftyp");
    const bool readerOpens = kindWhole && boxAt(file, ftyp.size, moov) != Header::Broken && moov.is("moov");
    std::optional<std::uint64_t> indexAt;
    if (readerOpens) {
        indexAt = ftyp.size;
    } else {
        unsigned char b[8];
        for (std::uint64_t at = 0; at + 8 <= std::min(file.size(), kMaxIndex); ++at)
            if (file.get(at, 8, b) && std::memcmp(b + 4, "moov", 4) == 0) {
                indexAt = at;
                break;
            }
    }
    Index index;
    std::uint64_t first = file.size();
    if (indexAt) {
        const Header h = boxAt(file, *indexAt, moov);
        if (h != Header::Broken && moov.is("moov")) {
            const bool indexWhole = h == Header::Whole && moov.size <= kMaxIndex;
            // Where its size cannot be trusted, the index ends where the first fragment begins.
            std::uint64_t end = *indexAt + moov.size;
            if (!indexWhole) {
                const auto mark = file.nextFragmentMark(*indexAt + 8);
                end = mark ? *mark - 4 : std::min(file.size(), *indexAt + kMaxIndex);
            }
            std::vector<unsigned char> body(
                static_cast<std::size_t>(std::min(end - std::min(end, *indexAt + 8), kMaxIndex)));
            if (file.get(*indexAt + 8, body.size(), body.data())) {
                index = readIndex(body);
                first = end;
            }
        }
    }
    probe.createdAt = index.createdAt;
    if (index.timescale == 0) {
        // No index to time the sound by: a file cut inside its header holds none; anything else
        // (a few bytes of something else included) cannot be told, and is kept.
        unsigned char kind[8];
        const bool inOrder = file.get(0, 8, kind) && std::memcmp(kind + 4, "ftyp", 4) == 0;
        if (inOrder && file.size() < kSecondOfSound && !file.nextFragmentMark(0))
            probe.start = Start::NoSound;
        return probe;
    }

    const Walk walk = walkFragments(file, first, index, readerOpens);
    // No sound: no whole fragment, and too short to hold a second of it beyond its header.
    if (!walk.anyWhole && file.size() - std::min(first, file.size()) < kSecondOfSound) {
        probe.start = Start::NoSound;
        probe.seconds = 0.0;
        probe.inFile = 0.0;
        return probe;
    }
    probe.start = readerOpens && walk.firstWhole ? Start::Sound : Start::Damaged;
    probe.seconds = walk.seconds;
    probe.inFile = walk.inFile;
    probe.damagedAt = probe.start == Start::Damaged ? std::optional<double>(0.0) : walk.damaged;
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
