/*
 * Turns a Value into a self-describing run of bytes and back, for the arrays and dictionaries that
 * the settings store keeps as blobs. Encoding appends to a string and calls itself for each nested
 * value. Decoding walks the bytes with a bounds-checked Reader and stops at the first thing that
 * does not fit. Both directions share the tags, the byte order and the depth limit, so a change to
 * one needs the same change in the other.
 */
#include "platform/UserDefaults_encoding.h"

#include <cstring>

namespace platform::user_defaults_encoding {
namespace {

// ---- Encoding -------------------------------------------------------------------------------
// Scalars are stored in the column type SQLite has for them, so the file stays readable with
// any SQLite tool. Arrays and dictionaries are one blob in a small tagged, length-prefixed,
// little-endian format: a tag byte (the Value::Type number), then
//   None: nothing;
//   Bool: 1 byte; Integer: 8 bytes; Real, Date: 8 bytes of the IEEE double;
//   String, Data: 4-byte length, bytes; Array: 4-byte count, values;
//   Dictionary: 4-byte count, then per entry a 4-byte key length, key bytes, value.

constexpr int kMaxDepth = 64; // a hostile blob must not recurse the stack away

// Shifting writes the lowest byte first on any machine: 0x01020304 becomes 04 03 02 01.
void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void putU64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
// Copies the bit pattern, not a rounded or printed number, so the double comes back exactly.
void putDouble(std::string& out, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    putU64(out, bits);
}
// The length goes before the bytes, so they may hold zeros: "ab" gives 02 00 00 00 61 62.
void putBytes(std::string& out, const void* p, std::size_t n) {
    putU32(out, static_cast<std::uint32_t>(n));
    out.append(static_cast<const char*>(p), n);
}

// The outermost value has depth 0, so a value at depth 64 is still taken and one at 65 is refused.
// On false `out` holds a half-written value, which the caller must drop.
bool encode(const Value& v, std::string& out, int depth) {
    if (depth > kMaxDepth)
        return false;
    // The enum's number becomes part of stored files: renumbering Value::Type would make existing
    // blobs unreadable or misread.
    out.push_back(static_cast<char>(v.type()));
    switch (v.type()) {
    case Value::Type::None: // only inside an array or dictionary: a top-level one removes the key
        return true;
    case Value::Type::Bool:
        out.push_back(v.toBool() ? 1 : 0);
        return true;
    case Value::Type::Integer:
        // The unsigned cast keeps the two's complement bits, so -1 is written as eight ff bytes.
        putU64(out, static_cast<std::uint64_t>(v.toInteger()));
        return true;
    case Value::Type::Real:
        putDouble(out, v.toDouble());
        return true;
    case Value::Type::Date:
        putDouble(out, v.asDate()->secondsSince1970);
        return true;
    case Value::Type::String:
        putBytes(out, v.asString()->data(), v.asString()->size());
        return true;
    case Value::Type::Data:
        putBytes(out, v.asData()->data(), v.asData()->size());
        return true;
    case Value::Type::Array:
        putU32(out, static_cast<std::uint32_t>(v.asArray()->size()));
        for (const Value& e : *v.asArray())
            if (!encode(e, out, depth + 1))
                return false;
        return true;
    case Value::Type::Dictionary:
        putU32(out, static_cast<std::uint32_t>(v.asDictionary()->size()));
        for (const auto& [k, e] : *v.asDictionary()) {
            // A key has no tag, since it can only be a string.
            putBytes(out, k.data(), k.size());
            if (!encode(e, out, depth + 1))
                return false;
        }
        return true;
    }
    return false;
}

// A cursor over bytes it does not own, which must outlive it. `pos_` never passes `n_`, so `n_ -
// pos_` cannot wrap, and each read compares its size with that rest before touching a byte.
class Reader {
public:
    Reader(const unsigned char* p, std::size_t n) : p_(p), n_(n) {}
    bool atEnd() const { return pos_ == n_; }
    bool u8(std::uint8_t& v) {
        if (n_ - pos_ < 1)
            return false;
        v = p_[pos_++];
        return true;
    }
    bool u32(std::uint32_t& v) {
        if (n_ - pos_ < 4)
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(p_[pos_ + i]) << (8 * i);
        pos_ += 4;
        return true;
    }
    bool u64(std::uint64_t& v) {
        if (n_ - pos_ < 8)
            return false;
        v = 0;
        for (int i = 0; i < 8; ++i)
            v |= static_cast<std::uint64_t>(p_[pos_ + i]) << (8 * i);
        pos_ += 8;
        return true;
    }
    bool dbl(double& d) {
        std::uint64_t bits;
        if (!u64(bits))
            return false;
        std::memcpy(&d, &bits, sizeof d);
        return true;
    }
    // Gives a pointer into the input, not a copy. When the length does not fit, its four bytes are
    // already consumed, which does no harm because decode() gives up at the first false.
    bool bytes(const unsigned char*& b, std::size_t& len) {
        std::uint32_t l;
        // `l` is set only when u32() succeeds, so the order of the two tests matters.
        if (!u32(l) || n_ - pos_ < l)
            return false;
        b = p_ + pos_;
        len = l;
        pos_ += l;
        return true;
    }
    std::size_t remaining() const { return n_ - pos_; }

private:
    const unsigned char* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
};

// Reads one value, nested ones included, and assigns `out` only once that value is complete. The
// depth is checked before the tag is read, so deep nesting ends in false.
bool decode(Reader& r, Value& out, int depth) {
    if (depth > kMaxDepth)
        return false;
    std::uint8_t tag;
    if (!r.u8(tag))
        return false;
    switch (static_cast<Value::Type>(tag)) {
    case Value::Type::None:
        out = Value();
        return true;
    case Value::Type::Bool: {
        std::uint8_t b;
        // Only the two bytes that the encoder writes are accepted; a 2 is refused.
        if (!r.u8(b) || b > 1)
            return false;
        out = Value(b == 1);
        return true;
    }
    case Value::Type::Integer: {
        std::uint64_t i;
        if (!r.u64(i))
            return false;
        out = Value(static_cast<long long>(i));
        return true;
    }
    case Value::Type::Real: {
        double d;
        if (!r.dbl(d))
            return false;
        out = Value(d);
        return true;
    }
    case Value::Type::Date: {
        double d;
        if (!r.dbl(d))
            return false;
        out = Value(Date{d});
        return true;
    }
    case Value::Type::String: {
        const unsigned char* b;
        std::size_t n;
        if (!r.bytes(b, n))
            return false;
        out = Value(std::string(reinterpret_cast<const char*>(b), n));
        return true;
    }
    case Value::Type::Data: {
        const unsigned char* b;
        std::size_t n;
        if (!r.bytes(b, n))
            return false;
        out = Value(Data(b, b + n));
        return true;
    }
    case Value::Type::Array: {
        std::uint32_t count;
        // Every element takes at least one byte: a count beyond that is a lie.
        if (!r.u32(count) || count > r.remaining())
            return false;
        Array a;
        // The check above bounds this: with 10 bytes left, at most 10 elements are reserved.
        a.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            Value e;
            if (!decode(r, e, depth + 1))
                return false;
            a.push_back(std::move(e));
        }
        out = Value(std::move(a));
        return true;
    }
    case Value::Type::Dictionary: {
        std::uint32_t count;
        // An entry takes at least five bytes, four for the key's length and one for the value's
        // tag, so 12 remaining bytes allow at most two entries.
        if (!r.u32(count) || count > r.remaining() / 5)
            return false;
        Dictionary d;
        for (std::uint32_t i = 0; i < count; ++i) {
            const unsigned char* b;
            std::size_t n;
            if (!r.bytes(b, n))
                return false;
            Value e;
            if (!decode(r, e, depth + 1))
                return false;
            // Of a repeated key the last value stays.
            d[std::string(reinterpret_cast<const char*>(b), n)] = std::move(e);
        }
        out = Value(std::move(d));
        return true;
    }
    default:
        return false;
    }
}

} // namespace

bool encode(const Value& value, std::string& out) {
    return encode(value, out, 0);
}

bool decode(const unsigned char* bytes, std::size_t size, Value& out) {
    Reader r(bytes, size);
    // Bytes left over after the value make the whole blob invalid. `out` has been assigned by
    // then, so it counts only when the answer is true.
    return decode(r, out, 0) && r.atEnd();
}

} // namespace platform::user_defaults_encoding
