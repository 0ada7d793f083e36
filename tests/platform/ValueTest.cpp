/*
 * Pins down how a Value converts to a flag, an integer, a real and a text, and when two values are
 * equal. The conversions run from a table through one loop, while equality is checked pair by pair
 * on nested and mixed values.
 */
#include "platform/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace platform;

namespace {

struct Conversion {
    const char* name;
    Value value;
    bool asBool;
    std::int64_t asInteger;
    double asDouble;
    std::string asString;
};

} // namespace

TEST(Value, ConvertsAsTheSettingsStoreReads) {
    // Text is read as a number from its start: " 12.5abc" skips the space, stops at "a" and gives
    // 12.5, then 12 as an integer. The flag does not follow the integer: 0.5 is true although it
    // truncates to 0.
    const Conversion cases[] = {
        {"true", Value(true), true, 1, 1.0, "1"},
        {"false", Value(false), false, 0, 0.0, "0"},
        {"integer", Value(42), true, 42, 42.0, "42"},
        {"negative integer", Value(-7), true, -7, -7.0, "-7"},
        {"zero", Value(0), false, 0, 0.0, "0"},
        {"real truncates", Value(2.75), true, 2, 2.75, "2.75"},
        {"negative real truncates toward zero", Value(-2.75), true, -2, -2.75, "-2.75"},
        {"float keeps its float value", Value(0.5f), true, 0, 0.5, "0.5"},
        {"huge real saturates", Value(1e300), true, std::numeric_limits<std::int64_t>::max(), 1e300, "1e+300"},
        {"YES", Value("YES"), true, 1, 1.0, "YES"},
        {"true text", Value("true"), true, 1, 1.0, "true"},
        {"NO", Value("NO"), false, 0, 0.0, "NO"},
        {"number text", Value(" 12.5abc"), true, 12, 12.5, " 12.5abc"},
        {"zero text", Value("0.0"), false, 0, 0.0, "0.0"},
        {"negative text", Value("-3"), true, -3, -3.0, "-3"},
        {"hex is not a number", Value("0x10"), false, 0, 0.0, "0x10"},
        {"empty text", Value(""), false, 0, 0.0, ""},
        {"none", Value(), false, 0, 0.0, ""},
        {"data", Value(Data{1, 2}), false, 0, 0.0, ""},
        {"date", Value(Date{5.0}), false, 0, 0.0, ""},
        {"array", Value(Array{Value(1)}), false, 0, 0.0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.toBool(), c.asBool);
        EXPECT_EQ(c.value.toInteger(), c.asInteger);
        EXPECT_DOUBLE_EQ(c.value.toDouble(), c.asDouble);
        EXPECT_EQ(c.value.toString(), c.asString);
    }
    // Kept out of the table because NaN equals nothing, itself included, so the comparison of
    // reals there could not pass.
    EXPECT_EQ(Value(std::nan("")).toInteger(), 0);
    EXPECT_FALSE(Value(std::nan("")).toBool());
}

TEST(Value, EqualityIsDeepAndNumbersCompareByValue) {
    Dictionary d{{"a", Value(Array{Value(1), Value("x"), Value(Data{0, 255})})}, {"b", Value(Date{1.5})}};
    Dictionary same = d;
    Dictionary other = d;
    // Changes one nested date, so only a comparison that goes all the way down can tell the two
    // apart.
    other["b"] = Value(Date{1.25});

    EXPECT_EQ(Value(d), Value(same));
    EXPECT_NE(Value(d), Value(other));
    EXPECT_EQ(Value(3), Value(3.0));
    EXPECT_NE(Value(3), Value(3.5));
    EXPECT_NE(Value(true), Value(1)); // a flag is not a number
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_EQ(Value(), Value());
    EXPECT_NE(Value(Array{}), Value(Dictionary{}));
    EXPECT_EQ(Value(Array{}).type(), Value::Type::Array);
    // The pointer is into a temporary that ends with the statement, so it is only compared with
    // null.
    ASSERT_NE(Value(d).asDictionary(), nullptr);
    EXPECT_EQ(Value(d).asArray(), nullptr);
}
