// Header bytes into UTF-8 and XML text.
#include "chaninfo/text.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/params.h"

namespace {

struct text_case {
    const char* name;
    std::string bytes;
    std::string utf8;  // what utf8_text gives
    std::string xml;   // what xml_text gives
};

void PrintTo(const text_case& c, std::ostream* os) { *os << c.name; }

// The code page 437 characters, from its table: 0x82 e acute U+00E9,
// 0xE9 capital theta U+0398, 0xFE black square U+25A0, 0x80 C cedilla
// U+00C7, 0xFF no-break space U+00A0.
const text_case text_cases[] = {
    {"Ascii", "Urban drive", "Urban drive", "Urban drive"},
    {"MarkupEscaped", "a <&> \"b\"", "a <&> \"b\"", "a &lt;&amp;&gt; &quot;b&quot;"},
    {"ValidUtf8Kept", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1",
     "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1"},
    {"Cp437Bytes", "Caf\xe9 <&> \x82 test", "Caf\xce\x98 <&> \xc3\xa9 test",
     "Caf\xce\x98 &lt;&amp;&gt; \xc3\xa9 test"},
    {"Cp437Ends", std::string("\x80\xfe\xff", 3), "\xc3\x87\xe2\x96\xa0\xc2\xa0",
     "\xc3\x87\xe2\x96\xa0\xc2\xa0"},
    // One invalid sequence makes the whole text code page 437, also its
    // bytes that would have been valid UTF-8 (C3 A9 is then two letters).
    {"MixedIsCp437", "\xc3\xa9\xe9", "\xe2\x94\x9c\xe2\x8c\x90\xce\x98",
     "\xe2\x94\x9c\xe2\x8c\x90\xce\x98"},
    {"OverlongIsCp437", "\xc0\xaf", "\xe2\x94\x94\xc2\xbb", "\xe2\x94\x94\xc2\xbb"},
    {"SurrogateIsCp437", "\xed\xa0\x80", "\xcf\x86\xc3\xa1\xc3\x87", "\xcf\x86\xc3\xa1\xc3\x87"},
    {"TruncatedIsCp437", "ab\xe2\x82", "ab\xce\x93\xc3\xa9", "ab\xce\x93\xc3\xa9"},
    // XML 1.0 has no C0 control but tab, newline and return, and no U+FFFE
    // or U+FFFF; a title shows them all as spaces.
    {"ControlsInXml", std::string("a\x01\x07\tb\x1f\n\x7f", 8),
     std::string("a\x01\x07\tb\x1f\n\x7f", 8), "a   b  \x7f"},
    {"NonCharactersInXml", "x\xef\xbf\xbey\xef\xbf\xbf", "x\xef\xbf\xbey\xef\xbf\xbf", "x y "},
};

class TextCase : public ::testing::TestWithParam<text_case> {};

TEST_P(TextCase, Utf8AndXml)
{
    const text_case& c = GetParam();
    EXPECT_EQ(chsim::utf8_text(c.bytes), c.utf8);
    EXPECT_EQ(chsim::xml_text(c.bytes), c.xml);
}

INSTANTIATE_TEST_SUITE_P(Text, TextCase, ::testing::ValuesIn(text_cases),
                         chsim::testing::case_name());

TEST(Text, EveryJsonStringBecomesUtf8)
{
    using json = nlohmann::ordered_json;
    json doc = {{"title", "Caf\xe9"},
                {"n", 3},
                {"paths", json::array({json{{"spectrum", "\x82"}}, "ok"})},
                {"problems", json::array({"\xff"})}};
    json out = chsim::utf8_json(doc);
    EXPECT_EQ(out.dump(),
              "{\"title\":\"Caf\xce\x98\",\"n\":3,\"paths\":[{\"spectrum\":\"\xc3\xa9\"},"
              "\"ok\"],\"problems\":[\"\xc2\xa0\"]}");
    EXPECT_THROW((void)doc.dump(), json::type_error);  // what it prevents
}

}  // namespace
