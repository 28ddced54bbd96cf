// Header text that is not UTF-8 (a DOS title, a comment, a file name) in
// the picture, the JSON document and the SigMF metadata: each is valid
// UTF-8 and the renderer and the JSON reader take it.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "chaninfo/tests/run_tool.h"

namespace {

using chaninfo_test::names_in;
using chaninfo_test::on_path;
using chaninfo_test::read_file;
using chaninfo_test::run;
using chaninfo_test::write_file;
using nlohmann::json;

const std::string chaninfo = CHSIM_CHANINFO_BIN;
const std::string scenconv = CHSIM_SCENCONV_BIN;
const std::string fadgen = CHSIM_FADGEN_BIN;

// Code page 437: 0xE9 is capital theta (UTF-8 CE 98), 0x82 e acute (C3 A9),
// 0xFE a black square (E2 96 A0).
const std::string dos_title = "Caf\xe9 <&> \x82 test";
const std::string title_utf8 = "Caf\xce\x98 <&> \xc3\xa9 test";
const std::string title_xml = "Caf\xce\x98 &lt;&amp;&gt; \xc3\xa9 test";

const char* const scenario_head =
    "FILEID:        ASCII\r\n"
    "REV:           1.00\r\n";
const char* const scenario_rest =
    "NPATHS:        1\r\n"
    "UPDATE RATE:   400.0\r\n"
    "NFRAMES:       2\r\n"
    "1:SPECTRUM:    DOPPLER\r\n"
    "DATA:\r\n"
    "1:A: 3\r\n"
    "1:D: 2\r\n"
    "1:F: 10\r\n"
    "S:\r\n"
    "1:A: 6\r\n"
    "S:\r\n";

class HeaderTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = chaninfo_test::make_scratch_dir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The picture draws (where rsvg-convert is there to try).
    void expect_drawn(const std::string& svg)
    {
        const std::string rsvg = on_path("rsvg-convert");
        if (rsvg.empty()) return;
        auto r = run(dir, rsvg, {"-o", dir + "/picture.png", dir + "/" + svg});
        EXPECT_EQ(r.status, 0) << svg << ": " << r.err;
    }

    std::string dir;
};

TEST_F(HeaderTextTest, DosTitleAndCommentOfDat)
{
    write_file(dir + "/T.ASC", std::string(scenario_head) + "TITLE:         \"" + dos_title +
                                   "\"\r\nCOMMENT:       bell\x07 and \xfe mark\r\n" +
                                   scenario_rest);
    auto r = run(dir, scenconv, {"-o", "T.ASC", "T.DAT"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    r = run(dir, chaninfo, {"--json", "T.DAT"});
    ASSERT_EQ(r.status, 0) << r.err;
    json j = json::parse(r.out);
    EXPECT_EQ(j["header"]["title"], title_utf8);
    EXPECT_EQ(j["header"]["comments"], json::array({"bell\x07 and \xe2\x96\xa0 mark"}));

    r = run(dir, chaninfo, {"--svg", "t.svg", "T.DAT"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string svg = read_file(dir + "/t.svg");
    EXPECT_NE(svg.find("<title>&quot;" + title_xml + "&quot; (T.DAT)</title>"), std::string::npos);
    expect_drawn("t.svg");
}

TEST_F(HeaderTextTest, DosTitleAndNameOfIq)
{
    auto r = run(dir, fadgen, {"-k", "1", "-p", "1", "-t", dos_title, "45.4"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string name = "R\xe9.IQ", name_utf8 = "R\xce\x98.IQ";
    std::filesystem::rename(dir + "/RAY454.IQ", dir + "/" + name);

    r = run(dir, chaninfo, {"--json", name});
    ASSERT_EQ(r.status, 0) << r.err;
    json j = json::parse(r.out);
    EXPECT_EQ(j["file"], name_utf8);
    EXPECT_EQ(j["header"]["title"], title_utf8);

    r = run(dir, chaninfo, {"--svg", "t.svg", name});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string svg = read_file(dir + "/t.svg");
    EXPECT_NE(svg.find("<title>&quot;" + title_xml + "&quot; (" + name_utf8 + ")</title>"),
              std::string::npos);
    expect_drawn("t.svg");

    // Both SigMF files, the metadata with the title as its description.
    std::filesystem::create_directory(dir + "/sig");
    r = run(dir, chaninfo, {"--sigmf", "sig/fade", name});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(dir + "/sig"),
              (std::vector<std::string>{"fade.sigmf-data", "fade.sigmf-meta"}));
    json meta = json::parse(read_file(dir + "/sig/fade.sigmf-meta"));
    EXPECT_EQ(meta["global"]["core:description"], title_utf8);
}

}  // namespace
