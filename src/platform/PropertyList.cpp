/*
 * Turns Value trees into XML property lists and back through libplist, and reads and writes them
 * as files. Writing runs from toPlist to XML text to writeFileAtomically, so a value that cannot
 * be converted leaves the target untouched. Reading runs from readFile through a check of binary
 * input to the library's parser, and fromPlist then copies the parsed tree into a Value. Failures
 * come back as words in an optional error string, and the functions that read or write a property
 * list by path log them too.
 */
#include "platform/PropertyList.h"

#include "platform/FolderFiles.h"
#include "platform/Log.h"
#include "platform/PropertyListBinaryCheck.h"

#include <plist/plist.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {
namespace {

// The property-list epoch is 2001-01-01 UTC.
constexpr double kEpochOffset = 978307200.0;
// Bounds the recursion in both directions. The root is at depth 0, so a value at depth 256 is
// still taken and one at 257 is refused.
constexpr int kMaxDepth = 256;
// Far larger than any session file; a bigger file is not ours.
constexpr std::uintmax_t kMaxFileBytes = 512u * 1024u * 1024u;

// Frees a node together with everything below it, so only a root, or a container not yet handed to
// a parent, may be held by a PlistPtr.
struct PlistFree {
    void operator()(void* p) const {
        if (p)
            plist_free(static_cast<plist_t>(p));
    }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Returns false in every case, so a bool function can report and leave in one statement; a null
// `error` means the caller does not want the words.
bool fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

// XML 1.0 cannot carry NUL or most control characters, and the library would cut a text at a
// NUL: such a text would not read back as written, so it is refused.
bool xmlSafe(const std::string& s) {
    // Unsigned matters here: as a signed char, the bytes from 0x80 up in UTF-8 text would be
    // negative, fall below 0x20 and be refused.
    for (unsigned char c : s)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

// Builds the library's node for `v` and gives it to the caller, who must free it or attach it to a
// parent. Null means refused, and one refused element anywhere refuses the whole tree.
plist_t toPlist(const Value& v, std::string* error, int depth) {
    if (depth > kMaxDepth) {
        fail(error, "nested too deeply");
        return nullptr;
    }
    switch (v.type()) {
    case Value::Type::None:
        fail(error, "an empty value cannot be stored in a property list");
        return nullptr;
    case Value::Type::Bool:
        return plist_new_bool(v.toBool() ? 1 : 0);
    // Negative integers travel as their two's complement and are written with their sign.
    case Value::Type::Integer:
        return plist_new_uint(static_cast<std::uint64_t>(v.toInteger()));
    case Value::Type::Real:
        return plist_new_real(v.toDouble());
    case Value::Type::String:
        if (!xmlSafe(*v.asString())) {
            fail(error, "a text holds a control character that XML cannot carry");
            return nullptr;
        }
        return plist_new_string(v.asString()->c_str());
    case Value::Type::Data:
        return plist_new_data(reinterpret_cast<const char*>(v.asData()->data()), v.asData()->size());
    case Value::Type::Date: {
        // The XML form keeps whole seconds: the fraction is dropped here, the same way for
        // every date, rather than left to the library.
        double whole = std::floor(v.asDate()->secondsSince1970 - kEpochOffset);
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // refused as well. The 32-bit seconds reach about 68 years either side of 2001. Rounding
        // is downwards: 978307199.5 gives -0.5 and is stored as -1, the last second of 2000.
        if (!(whole >= std::numeric_limits<std::int32_t>::min() && whole <= std::numeric_limits<std::int32_t>::max())) {
            fail(error, "a date is out of the property list's range");
            return nullptr;
        }
        return plist_new_date(static_cast<std::int32_t>(whole), 0);
    }
    case Value::Type::Array: {
        // Held by a PlistPtr while it fills, so an early return on a refused element frees the
        // array and the items already in it.
        PlistPtr a(plist_new_array());
        for (const Value& e : *v.asArray()) {
            plist_t item = toPlist(e, error, depth + 1);
            if (!item)
                return nullptr;
            // The array takes ownership of the item here, which is why it is not freed separately.
            plist_array_append_item(a.get(), item);
        }
        return static_cast<plist_t>(a.release());
    }
    case Value::Type::Dictionary: {
        PlistPtr d(plist_new_dict());
        for (const auto& [k, e] : *v.asDictionary()) {
            if (!xmlSafe(k) || k.find('\0') != std::string::npos) {
                fail(error, "a dictionary key holds a control character that XML cannot carry");
                return nullptr;
            }
            plist_t item = toPlist(e, error, depth + 1);
            if (!item)
                return nullptr;
            plist_dict_set_item(d.get(), k.c_str(), item);
        }
        return static_cast<plist_t>(d.release());
    }
    }
    // Reached only when no case matched. No words are set, so propertyListRefusal falls back on
    // its own.
    return nullptr;
}

// Copies `node` and what is below it into a Value. The nodes stay the caller's: nothing here frees
// them, and the result keeps no pointer into them.
std::optional<Value> fromPlist(plist_t node, std::string* error, int depth) {
    if (!node || depth > kMaxDepth) {
        fail(error, "nested too deeply");
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        std::uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // Undoes the cast in toPlist: -1 is stored as 2^64 - 1 and comes back as -1.
        return Value(static_cast<long long>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        std::uint64_t n = 0;
        const char* p = plist_get_string_ptr(node, &n);
        // Built with the library's length rather than up to a NUL; a null pointer gives an empty
        // text.
        return Value(std::string(p ? p : "", p ? n : 0));
    }
    case PLIST_DATA: {
        std::uint64_t n = 0;
        const char* p = plist_get_data_ptr(node, &n);
        auto b = reinterpret_cast<const std::uint8_t*>(p);
        return Value(p ? Data(b, b + n) : Data{});
    }
    case PLIST_DATE: {
        std::int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // The library counts from 2001, Date from 1970: 0 seconds becomes 978307200. A fraction
        // found in the input is kept, although toPlist would drop it on writing.
        return Value(Date{sec + usec / 1e6 + kEpochOffset});
    }
    case PLIST_UID: {
        std::uint64_t u = 0;
        plist_get_uid_val(node, &u);
        // The value becomes a plain integer, so writing it again yields an integer and not a UID.
        return Value(static_cast<long long>(u));
    }
    case PLIST_ARRAY: {
        Array a;
        std::uint32_t n = plist_array_get_size(node);
        a.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            auto e = fromPlist(plist_array_get_item(node, i), error, depth + 1);
            if (!e)
                return std::nullopt;
            a.push_back(std::move(*e));
        }
        return Value(std::move(a));
    }
    case PLIST_DICT: {
        Dictionary d;
        plist_dict_iter it = nullptr;
        // The iterator is allocated by the library and has no owner object, so each way out of the
        // loop has to free it.
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            // A null item marks the end of the dictionary. The key is a copy that belongs to this
            // code, hence the free on both paths.
            if (!item) {
                std::free(key);
                break;
            }
            std::string k = key ? key : "";
            std::free(key);
            auto e = fromPlist(item, error, depth + 1);
            if (!e) {
                std::free(it);
                return std::nullopt;
            }
            d[k] = std::move(*e);
        }
        std::free(it);
        return Value(std::move(d));
    }
    default:
        fail(error, "an unknown kind of value");
        return std::nullopt;
    }
}

// Reads the whole file into `out`. The size is taken first and checked before any memory is
// reserved for it; a file that shrinks in between fails as a short read, and one that grows is
// read up to the earlier size.
bool readFile(const std::string& path, std::string& out, std::string* error) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec)
        return fail(error, path + ": " + ec.message());
    if (size > kMaxFileBytes)
        return fail(error, path + ": too large for a property list");
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f)
        return fail(error, path + ": " + std::strerror(errno));
    out.resize(static_cast<std::size_t>(size));
    // An empty file counts as read; propertyListFromBytes is what refuses it.
    std::size_t got = out.empty() ? 0 : std::fread(out.data(), 1, out.size(), f.get());
    if (got != out.size())
        return fail(error, path + ": read failed");
    return true;
}

} // namespace

// Through the one durable write: a temporary beside the target, synced, renamed over the
// target, the folder synced. A reader (or a power cut) sees the old file or the new one, never
// half of one, and a failure of any step is the write's.
bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string* error) {
    fs::path target(path);
    // A bare file name has no parent path, so the current folder is opened instead.
    fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    int code = 0;
    const auto folder = FolderHandle::openFollowingLinks(dir.string(), &code);
    if (!folder)
        return fail(error, path + ": " + std::strerror(code));
    const std::string name = target.filename().string();
    std::string why;
    const bool written = writeWholeFile(*folder, name, bytes, 0644, true, &why);
    return written || fail(error, why);
}

// Runs the full conversion and throws the tree away, so its answer follows the same rules that
// propertyListXml applies when writing.
std::optional<std::string> propertyListRefusal(const Value& value) {
    std::string why;
    PlistPtr root(toPlist(value, &why, 0));
    if (root)
        return std::nullopt;
    return why.empty() ? std::string("cannot be stored in a property list") : why;
}

std::optional<std::string> propertyListXml(const Value& value, std::string* error) {
    PlistPtr root(toPlist(value, error, 0));
    if (!root)
        return std::nullopt;
    char* xml = nullptr;
    std::uint32_t len = 0;
    plist_to_xml(static_cast<plist_t>(root.get()), &xml, &len);
    if (!xml) {
        fail(error, "the property list could not be written as XML");
        return std::nullopt;
    }
    // Copied with its length before the library's buffer is released.
    std::string out(xml, len);
    plist_to_xml_free(xml);
    return out;
}

std::optional<Value> propertyListFromBytes(const std::string& bytes, std::string* error) {
    // The upper limit, 536870912 bytes, also keeps the cast to a 32-bit length below from cutting
    // the size.
    if (bytes.empty() || bytes.size() > kMaxFileBytes) {
        fail(error, bytes.empty() ? "empty property list" : "property list too large");
        return std::nullopt;
    }
    // The library asserts on some damaged binary input it accepts (a NUL inside a dictionary
    // key aborts the process): such a file is refused before the library sees it.
    if (looksLikeBinaryPropertyList(bytes)) {
        // Given the same depth limit that fromPlist applies after parsing.
        if (auto damage = binaryPropertyListDamage(bytes, kMaxDepth)) {
            fail(error, "a damaged binary property list (" + *damage + ")");
            return std::nullopt;
        }
    }
    plist_t raw = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
    // Takes ownership at once, so the tree is freed on each return, after fromPlist has made its
    // copy.
    PlistPtr root(raw);
    if (!root) {
        fail(error, "not a property list (corrupt or truncated)");
        return std::nullopt;
    }
    return fromPlist(static_cast<plist_t>(root.get()), error, 0);
}

// The words are collected in a local string, so a failure is logged in full even when the caller
// passes no `error`.
bool writePropertyList(const std::string& path, const Value& value, std::string* error) {
    std::string why;
    auto xml = propertyListXml(value, &why);
    if (xml && writeFileAtomically(path, *xml, &why))
        return true;
    if (xml) {
        ADX_LOG("Cannot write the property list %s", why.c_str());
    } else {
        // Conversion failures describe only the value, so the path is put in front here; the words
        // from writeFileAtomically are used as they come.
        why = path + ": " + why;
        ADX_LOG("Cannot write the property list %s", why.c_str());
    }
    return fail(error, why);
}

std::optional<Value> readPropertyList(const std::string& path, std::string* error) {
    std::string bytes, why;
    if (!readFile(path, bytes, &why)) {
        ADX_LOG("Cannot read the property list %s", why.c_str());
        fail(error, why);
        return std::nullopt;
    }
    auto v = propertyListFromBytes(bytes, &why);
    if (!v) {
        why = path + ": " + why;
        ADX_LOG("Cannot read the property list %s", why.c_str());
        fail(error, why);
    }
    return v;
}

// One line with a forbidden control character refuses the whole list, and the existing file stays
// as it was.
bool writeStringArray(const std::string& path, const std::vector<std::string>& lines, std::string* error) {
    Array a;
    a.reserve(lines.size());
    for (const auto& l : lines)
        a.emplace_back(l);
    return writePropertyList(path, Value(std::move(a)), error);
}

std::optional<std::vector<std::string>> readStringArray(const std::string& path, std::string* error) {
    std::string why;
    auto v = readPropertyList(path, &why);
    // readPropertyList has already logged this, so the words are only passed on; the two checks
    // below do their own logging.
    if (!v) {
        fail(error, why);
        return std::nullopt;
    }
    const Array* a = v->asArray();
    if (!a) {
        fail(error, path + ": not an array");
        ADX_LOG("Cannot read the property list %s: not an array", path.c_str());
        return std::nullopt;
    }
    std::vector<std::string> out;
    out.reserve(a->size());
    for (const Value& e : *a) {
        // A single element of another kind refuses the whole list rather than being skipped, so a
        // caller never gets a shortened one.
        if (!e.asString()) {
            fail(error, path + ": an element is not a text");
            ADX_LOG("Cannot read the property list %s: an element is not a text", path.c_str());
            return std::nullopt;
        }
        out.push_back(*e.asString());
    }
    return out;
}

} // namespace platform
