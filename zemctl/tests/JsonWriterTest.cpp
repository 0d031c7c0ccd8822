#include "zemctl/JsonWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using zemctl::JsonWriter;

struct QuoteCase {
    const char* name;
    std::string raw;
    std::string quoted;
};

// gtest finds this overload by argument-dependent lookup and prints only the case name, so a
// failure does not dump raw, possibly unprintable bytes.
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class JsonQuote : public testing::TestWithParam<QuoteCase> {};

TEST_P(JsonQuote, EscapesWhatJsonCannotCarry)
{
    EXPECT_EQ(JsonWriter::quote(GetParam().raw), GetParam().quoted);
}

// The last argument names each instance after its name field, so every name must be unique and a
// valid identifier.
INSTANTIATE_TEST_SUITE_P(
    Bytes, JsonQuote,
    testing::Values(QuoteCase{"plain", "Test Card 1", "\"Test Card 1\""},
                    QuoteCase{"quoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                    // DVB texts may start with a character table byte.
                    QuoteCase{"tableSelector", std::string("\x05" "BBC", 4), "\"\\u0005BBC\""},
                    QuoteCase{"nul", std::string("a\0b", 3), "\"a\\u0000b\""},
                    QuoteCase{"newlineAndDelete", "a\n\x7F", "\"a\\u000A\\u007F\""},
                    QuoteCase{"utf8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xBA", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xBA\""},
                    QuoteCase{"latin1", "Caf\xE9", "\"Caf\\u00E9\""},
                    QuoteCase{"truncatedSequence", "\xE2\x82", "\"\\u00E2\\u0082\""},
                    QuoteCase{"overlong", "\xC0\xAF", "\"\\u00C0\\u00AF\""},
                    QuoteCase{"surrogate", "\xED\xA0\x80", "\"\\u00ED\\u00A0\\u0080\""},
                    QuoteCase{"aboveUnicode", "\xF4\x90\x80\x80", "\"\\u00F4\\u0090\\u0080\\u0080\""},
                    QuoteCase{"loneContinuation", "\x80x", "\"\\u0080x\""}),
    [](const testing::TestParamInfo<QuoteCase>& test) { return std::string(test.param.name); });

// Nesting adds two spaces of indent per level, a comma ends every member but the last, empty
// containers stay on one line as {} and [], and the text ends in a newline.
TEST(JsonWriter, NestedDocument)
{
    JsonWriter json;
    json.beginObject();
    json.key("name").value("x");
    json.key("list").beginArray();
    json.value(1).value(-2).value(true);
    json.beginObject().endObject();
    json.beginArray().endArray();
    json.endArray();
    // A double with no fractional part prints without a decimal point, NaN prints as null, and the
    // largest uint64_t prints in full.
    json.key("rate").value(5'000'000.0);
    json.key("fraction").value(0.25);
    json.key("none").value(std::numeric_limits<double>::quiet_NaN());
    json.key("big").value(std::uint64_t{18'446'744'073'709'551'615u});
    json.endObject();
    EXPECT_EQ(json.str(),
              "{\n"
              "  \"name\": \"x\",\n"
              "  \"list\": [\n"
              "    1,\n"
              "    -2,\n"
              "    true,\n"
              "    {},\n"
              "    []\n"
              "  ],\n"
              "  \"rate\": 5000000,\n"
              "  \"fraction\": 0.25,\n"
              "  \"none\": null,\n"
              "  \"big\": 18446744073709551615\n"
              "}\n");
}

TEST(JsonWriter, NumbersReadBackExactly)
{
    // Each value must survive std::stod exactly, so the writer has to print enough digits to
    // round-trip, including very small and very large exponents.
    for (double value : {4999999.81234, 1e-7, 123456789012.5, 2.5e300}) {
        JsonWriter json;
        json.value(value);
        EXPECT_EQ(std::stod(json.str()), value) << json.str();
    }
}

}  // namespace
