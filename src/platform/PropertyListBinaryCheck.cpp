/*
 * Examines a binary property list in place and builds no values from it. binaryPropertyListDamage
 * first has the trailer read, since the counts, widths and table position found there are what
 * later reads are measured against, then walks from the top object down through its references.
 * The helpers share one Reader: each step that can fail returns false, and the failure travels
 * straight up to the caller. Walked objects are remembered by index, so one that is shared is
 * walked once however often it is referenced.
 */
#include "platform/PropertyListBinaryCheck.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace platform {
namespace {

constexpr std::size_t kHeaderBytes = 8;  // "bplist00"
constexpr std::size_t kTrailerBytes = 32;

struct Reader {
    std::string_view bytes;
    // Bytes per offset-table entry and bytes per object reference; both are 1 to 8 once
    // readTrailer has succeeded, so bigEndian can hold either in 64 bits.
    std::size_t offsetSize = 0, refSize = 0;
    std::uint64_t objectCount = 0, topObject = 0, tableOffset = 0;
    std::string why;
    // Per object: 0 not seen, 1 being walked (a second visit is a cycle), 2 done.
    std::vector<std::uint8_t> state;
    std::vector<std::uint16_t> height; // nesting below a done object (at most maxDepth)

    // Checks no bounds: the caller must have shown that at + n stays within `bytes` and that n is
    // at most 8. The bytes 01 2C give 0x012C, which is 300.
    std::uint64_t bigEndian(std::size_t at, std::size_t n) const {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
        return v;
    }

    // Keeps the first reason, the one closest to the damage, and returns false so that a caller
    // can refuse and leave in one statement.
    bool refuse(std::string text) {
        if (why.empty())
            why = std::move(text);
        return false;
    }

    bool readTrailer() {
        if (bytes.size() < kHeaderBytes + 1 + kTrailerBytes)
            return refuse("too short for a binary property list");
        const std::size_t t = bytes.size() - kTrailerBytes;
        offsetSize = static_cast<std::uint8_t>(bytes[t + 6]);
        refSize = static_cast<std::uint8_t>(bytes[t + 7]);
        objectCount = bigEndian(t + 8, 8);
        topObject = bigEndian(t + 16, 8);
        tableOffset = bigEndian(t + 24, 8);
        if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8)
            return refuse("the trailer's sizes are out of range");
        if (objectCount == 0 || topObject >= objectCount)
            return refuse("the trailer names no top object");
        // The upper bound also keeps t - tableOffset below from wrapping; the lower one leaves at
        // least one byte for objects.
        if (tableOffset < kHeaderBytes + 1 || tableOffset > t)
            return refuse("the offset table lies outside the file");
        // Dividing avoids a product that could wrap for a huge count. With 10 bytes of table and
        // 2-byte entries, at most 5 objects pass. This also bounds the two allocations that follow
        // by the size of the file.
        if (objectCount > (t - tableOffset) / offsetSize)
            return refuse("the offset table is longer than the file");
        state.assign(static_cast<std::size_t>(objectCount), 0);
        height.assign(static_cast<std::size_t>(objectCount), 0);
        return true;
    }

    // Where object `index` starts, inside the object area.
    bool objectAt(std::uint64_t index, std::size_t& at) {
        // Needs index < objectCount; readTrailer has then shown that the entry lies before the
        // trailer. With the table at 100 and 2-byte entries, index 3 is read from bytes 106 and
        // 107.
        const std::uint64_t offset =
            bigEndian(static_cast<std::size_t>(tableOffset + index * offsetSize), offsetSize);
        if (offset < kHeaderBytes || offset >= tableOffset)
            return refuse("an object lies outside the object area");
        at = static_cast<std::size_t>(offset);
        return true;
    }

    // The element count of a marker whose low nibble may say "a count follows" (0xF); `at`
    // moves past the count.
    bool count(std::size_t& at, std::uint8_t info, std::uint64_t& n) {
        if (info != 0x0F) {
            n = info;
            return true;
        }
        if (at >= tableOffset)
            return refuse("a count is missing");
        const std::uint8_t marker = static_cast<std::uint8_t>(bytes[at]);
        // The count is stored as an integer object of its own, 1, 2, 4 or 8 bytes wide. After a
        // marker 5F, the bytes 10 14 mean width 1 and n = 20, and `at` moves on by 2.
        const std::size_t width = std::size_t(1) << (marker & 0x0F);
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3 || width > tableOffset - at - 1)
            return refuse("a count is damaged");
        n = bigEndian(at + 1, width);
        at += 1 + width;
        return true;
    }

    // Whether n items of `unit` bytes fit between `at` and the offset table. `at` must not be past
    // tableOffset, or the subtraction wraps. The division rounds down: with 10 bytes left and a
    // unit of 4, n may be 2 but not 3.
    bool fits(std::size_t at, std::uint64_t n, std::uint64_t unit) {
        if (unit != 0 && n > (tableOffset - at) / unit)
            return refuse("an object runs past the object area");
        return true;
    }

    // A dictionary key: a text (ASCII or UTF-16) without a NUL character.
    bool checkKey(std::uint64_t index) {
        std::size_t at = 0;
        if (!objectAt(index, at))
            return false;
        const std::uint8_t marker = static_cast<std::uint8_t>(bytes[at++]);
        const std::uint8_t type = marker >> 4;
        std::uint64_t n = 0;
        if (type != 0x5 && type != 0x6)
            return refuse("a dictionary key is not a text");
        if (!count(at, marker & 0x0F, n))
            return false;
        // The count of a UTF-16 text is in code units, so its n units take 2 * n bytes.
        const std::uint64_t unit = type == 0x5 ? 1 : 2;
        if (!fits(at, n, unit))
            return false;
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::size_t p = at + static_cast<std::size_t>(i * unit);
            // In UTF-16 a single zero byte is ordinary (00 41 is "A"); only a unit with both bytes
            // zero is a NUL.
            const bool nul = unit == 1 ? bytes[p] == '\0' : (bytes[p] == '\0' && bytes[p + 1] == '\0');
            if (nul)
                return refuse("a dictionary key holds a NUL character");
        }
        return true;
    }

    // Checks object `index` and everything under it; `height` receives its nesting below.
    bool walk(std::uint64_t index, int depth, int maxDepth) {
        // Tested before anything else, so the recursion never goes deeper than maxDepth allows.
        if (depth > maxDepth)
            return refuse("nested too deeply");
        const std::size_t i = static_cast<std::size_t>(index);
        // A finished object may be reached again at a greater depth. Its stored height settles
        // that without a second walk: with maxDepth 10, an object of height 4 passes at depth 6
        // and is refused at depth 7.
        if (state[i] == 2)
            return depth + height[i] <= maxDepth || refuse("nested too deeply");
        if (state[i] == 1)
            return refuse("an object contains itself");
        // Set before the references are followed, so that one leading back here is recognised as a
        // cycle.
        state[i] = 1;
        std::size_t at = 0;
        if (!objectAt(index, at))
            return false;
        const std::uint8_t marker = static_cast<std::uint8_t>(bytes[at++]);
        const std::uint8_t type = marker >> 4, info = marker & 0x0F;
        std::uint64_t n = 0;
        int below = 0;
        switch (type) {
        case 0x0: // null, booleans, fill
            break;
        case 0x1: // integer of 2^info bytes
            if (info > 4 || !fits(at, std::uint64_t(1) << info, 1))
                return refuse("an integer is damaged");
            break;
        case 0x2: // real of 4 or 8 bytes
            if ((info != 2 && info != 3) || !fits(at, std::uint64_t(1) << info, 1))
                return refuse("a real number is damaged");
            break;
        case 0x3: // date
            if (marker != 0x33 || !fits(at, 8, 1))
                return refuse("a date is damaged");
            break;
        case 0x4: // data
        case 0x5: // ASCII text
        case 0x6: // UTF-16 text
            if (!count(at, info, n) || !fits(at, n, type == 0x6 ? 2 : 1))
                return false;
            break;
        case 0x8: // UID of info + 1 bytes
            if (!fits(at, std::uint64_t(info) + 1, 1))
                return false;
            break;
        case 0xA: // array
        case 0xC: // set
        case 0xD: { // dictionary: the keys' references, then the values'
            if (!count(at, info, n))
                return false;
            const std::uint64_t refs = type == 0xD ? 2 * n : n;
            // The doubling above may have wrapped, so n itself is tested before refs is relied on.
            // That case leaves no reason in `why`.
            if ((type == 0xD && n > UINT64_MAX / 2) || !fits(at, refs, refSize))
                return false;
            for (std::uint64_t k = 0; k < refs; ++k) {
                const std::uint64_t ref = bigEndian(at + static_cast<std::size_t>(k * refSize), refSize);
                if (ref >= objectCount)
                    return refuse("a reference names no object");
                // With n = 2, references 0 and 1 are keys and 2 and 3 are values. Keys are texts
                // with nothing below them, so they bypass walk and add no height.
                const bool isKey = type == 0xD && k < n;
                if (isKey ? !checkKey(ref) : !walk(ref, depth + 1, maxDepth))
                    return false;
                if (!isKey)
                    below = std::max(below, 1 + int(height[static_cast<std::size_t>(ref)]));
            }
            break;
        }
        default:
            return refuse("an object of an unknown kind");
        }
        // Zero for a leaf or an empty container; an array holding an array of numbers gets 2. The
        // value fits 16 bits as long as maxDepth is at most 65535.
        height[i] = static_cast<std::uint16_t>(below);
        state[i] = 2;
        return true;
    }
};

} // namespace

bool looksLikeBinaryPropertyList(std::string_view bytes) {
    return bytes.substr(0, 6) == "bplist";
}

std::optional<std::string> binaryPropertyListDamage(std::string_view bytes, int maxDepth) {
    Reader r;
    r.bytes = bytes;
    if (!looksLikeBinaryPropertyList(bytes))
        return std::string("not a binary property list");
    // The walk indexes `state` and the offset table, so it may run only after readTrailer has
    // succeeded. "damaged" covers a refusal that recorded no reason.
    if (!r.readTrailer() || !r.walk(r.topObject, 0, maxDepth))
        return r.why.empty() ? std::string("damaged") : r.why;
    return std::nullopt;
}

} // namespace platform
