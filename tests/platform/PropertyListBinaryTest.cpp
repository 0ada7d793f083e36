// Binary property lists as another machine or a sync tool may leave them: sound ones read,
// damaged ones are refused with a reason and never stop the process.

#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListBinaryCheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace platform;

namespace {

struct QuietLog {
    QuietLog() { Log::setQuiet(true); }
    ~QuietLog() { Log::setQuiet(false); }
};

// A binary property list from its encoded objects (one-byte offsets and references).
std::string bplist(const std::vector<std::string>& objects, std::uint8_t top = 0, std::uint8_t refSize = 1) {
    std::string out = "bplist00";
    std::vector<std::size_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(out.size());
        out += o;
    }
    const std::size_t table = out.size();
    for (std::size_t o : offsets)
        out += static_cast<char>(o);
    std::string trailer(32, '\0');
    trailer[6] = 1; // offset size
    trailer[7] = static_cast<char>(refSize);
    trailer[15] = static_cast<char>(objects.size());
    trailer[23] = static_cast<char>(top);
    trailer[31] = static_cast<char>(table);
    return out + trailer;
}

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b)
        s += static_cast<char>(c);
    return s;
}

const std::string kAsciiX = bytes({0x51, 'x'});
// A one-entry dictionary: key object 1, value object 2.
const std::string kDict = bytes({0xD1, 1, 2});

} // namespace

TEST(PropertyListBinary, SoundFilesRead) {
    // {"ab": "x"} with a UTF-16 key, and ["x", "x"] sharing one object.
    auto v = propertyListFromBytes(bplist({kDict, bytes({0x62, 0, 'a', 0, 'b'}), kAsciiX}));
    ASSERT_TRUE(v.has_value());
    ASSERT_NE(v->asDictionary(), nullptr);
    EXPECT_EQ(*v->asDictionary()->at("ab").asString(), "x");

    auto a = propertyListFromBytes(bplist({bytes({0xA2, 1, 1}), kAsciiX}));
    ASSERT_TRUE(a.has_value());
    ASSERT_NE(a->asArray(), nullptr);
    EXPECT_EQ(a->asArray()->size(), 2u);
}

// The reproduction: a NUL inside a dictionary key made the library abort the process.
TEST(PropertyListBinary, DamagedFilesAreRefusedNeverFatal) {
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"NUL inside a UTF-16 key", bplist({kDict, bytes({0x63, 0, 'a', 0, 0, 0, 'b'}), kAsciiX})},
        {"NUL inside an ASCII key", bplist({kDict, bytes({0x53, 'a', 0, 'b'}), kAsciiX})},
        {"key that is not a text", bplist({kDict, bytes({0x10, 7}), kAsciiX})},
        {"reference to no object", bplist({bytes({0xA1, 9}), kAsciiX})},
        {"array that contains itself", bplist({bytes({0xA1, 0})})},
        {"text longer than the file", bplist({bytes({0x5F, 0x10, 0x7F, 'x'})})},
        {"unknown object kind", bplist({bytes({0xF0})})},
        {"no top object", bplist({kAsciiX}, 5)},
        {"reference size zero", bplist({kAsciiX}, 0, 0)},
        {"header only", "bplist00"},
    };
    QuietLog quiet;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(propertyListFromBytes(c.file, &error).has_value());
        EXPECT_FALSE(error.empty());
    }
}

TEST(PropertyListBinary, NestingBeyondTheLimitIsRefused) {
    // Object i is an array holding object i + 1; the last is empty.
    const auto nested = [](int depth) {
        std::vector<std::string> objects;
        for (int i = 0; i < depth; ++i)
            objects.push_back(bytes({0xA1, i + 1}));
        objects.push_back(bytes({0xA0}));
        return bplist(objects);
    };
    EXPECT_FALSE(binaryPropertyListDamage(nested(5), 5).has_value());
    EXPECT_TRUE(binaryPropertyListDamage(nested(6), 5).has_value());
}
