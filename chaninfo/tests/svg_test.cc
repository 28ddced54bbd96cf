// chaninfo's pictures, drawn by a real renderer (rsvg-convert) and a real
// browser (headless Chromium): not blank, with one series per chosen path
// in every panel, and the series' own colours on the screen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "chaninfo/tests/png_reader.h"
#include "chaninfo/tests/run_tool.h"

namespace {

using chaninfo_test::on_path;
using chaninfo_test::read_file;
using chaninfo_test::run;

// The three program paths are macros given to the compiler, so the tests run the binaries of this
// build and not whatever PATH holds. Only rsvg-convert, Chromium and timeout are looked up with
// on_path.
const std::string chaninfo = CHSIM_CHANINFO_BIN;
const std::string scenconv = CHSIM_SCENCONV_BIN;
const std::string fadgen = CHSIM_FADGEN_BIN;

// The series of each panel: panel id -> the data-path of each series.
std::vector<std::pair<std::string, std::vector<int>>> series_of(const std::string& svg)
{
    // A vector of pairs keeps the panels in the order of the file, so comparing the result checks
    // their order as well as their series.
    std::vector<std::pair<std::string, std::vector<int>>> panels;
    // Both patterns fix the order of the attributes: class before id, and data-path directly after
    // class. A reordering in the SVG writer makes panels or series vanish from the result.
    std::regex panel("<g class=\"panel\" id=\"([a-z-]+)\">"),
        series("<path class=\"series\" data-path=\"([0-9]+)\"");
    for (std::sregex_iterator m(svg.begin(), svg.end(), panel), end; m != end; ++m) {
        std::size_t from = static_cast<std::size_t>(m->position(0));
        // A panel ends at the first closing tag, so a group nested inside it would cut the panel
        // short and hide the series behind it.
        std::size_t to = svg.find("</g>", from);
        std::string body = svg.substr(from, to - from);
        std::vector<int> paths;
        for (std::sregex_iterator s(body.begin(), body.end(), series); s != end; ++s)
            paths.push_back(std::stoi((*s)[1]));
        // A panel without series still gets an entry, with an empty list, so it can be told from a
        // panel that is not there.
        panels.emplace_back((*m)[1], paths);
    }
    return panels;
}

// What an image shows: pixels not white, and pixels of path 1's and path
// 2's colours (#1f77b4, #d62728).
struct seen {
    long ink = 0, path1 = 0, path2 = 0;
};

seen look_at(const std::string& png_file)
{
    chaninfo_test::rgb_image image;
    seen s;
    // An unreadable picture gives zero for all three counts, which the lower limits in the tests
    // then report as a failure.
    if (!chaninfo_test::read_png(read_file(png_file), image)) return s;
    // The image holds three bytes a pixel, so a third of its size is the pixel count.
    s.ink = static_cast<long>(image.rgb.size() / 3) -
            chaninfo_test::count_colour(image, 255, 255, 255, 8);
    s.path1 = chaninfo_test::count_colour(image, 0x1f, 0x77, 0xb4, 40);
    s.path2 = chaninfo_test::count_colour(image, 0xd6, 0x27, 0x28, 40);
    return s;
}

// The pictures are made once and shared by the tests, which only read the SVG files. Each renderer
// writes PNG files under its own names (dat.png, dat-chromium.png), so the order of the tests does
// not matter.
class SvgTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = chaninfo_test::make_scratch_dir();
        ASSERT_FALSE(dir.empty());
        const std::string examples = std::string(CHSIM_SOURCE_DIR) + "/examples/scenconv/";
        // The configuration files go beside the scenario because the programs run in this
        // directory and SYSTEM.CFG is read from the current one.
        for (const char* f : {"SYSTEM.CFG", "DEMO.HW", "DRIVE.ASC"})
            std::filesystem::copy_file(examples + f, dir + "/" + f);
        auto r = run(dir, scenconv, {"-o", "DRIVE.ASC", "DRIVE.DAT"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // The frequency in tenths of a hertz names the output: 45.4 gives RAY454.IQ, which the
        // chaninfo runs below read.
        r = run(dir, fadgen, {"-k", "4", "45.4"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // Path 1 is DOPPLER and path 3 PHASE, so this choice puts one series in each of those two
        // panels.
        r = run(dir, chaninfo, {"--svg", "dat.svg", "--paths", "1,3", "DRIVE.DAT"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = run(dir, chaninfo, {"--svg", "dat-all.svg", "DRIVE.DAT"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = run(dir, chaninfo, {"--svg", "iq.svg", "--paths", "1,2", "RAY454.IQ"});
        ASSERT_EQ(r.status, 0) << r.err;
        r = run(dir, chaninfo, {"--svg", "iq-one.svg", "RAY454.IQ"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir); }

    // Static because SetUpTestSuite fills it before the first test object exists.
    static std::string dir;
};
std::string SvgTest::dir;

TEST_F(SvgTest, OneSeriesPerChosenPathInEveryPanel)
{
    using panels = std::vector<std::pair<std::string, std::vector<int>>>;
    // DRIVE: paths 1, 2 DOPPLER, 3 and 5 PHASE, 4 OFF.
    EXPECT_EQ(
        series_of(read_file(dir + "/dat.svg")),
        (panels{{"attenuation", {1, 3}}, {"delay", {1, 3}}, {"doppler", {1}}, {"phase", {3}}}));
    // Without a choice of paths, a .DAT picture shows each path that is not OFF, so 4 is missing
    // here.
    EXPECT_EQ(series_of(read_file(dir + "/dat-all.svg")), (panels{{"attenuation", {1, 2, 3, 5}},
                                                                  {"delay", {1, 2, 3, 5}},
                                                                  {"doppler", {1, 2}},
                                                                  {"phase", {3, 5}}}));
    EXPECT_EQ(series_of(read_file(dir + "/iq.svg")),
              (panels{{"envelope", {1, 2}}, {"spectrum", {1, 2}}, {"cdf", {1, 2}}}));
    // For an .IQ file the default is path 1 alone.
    EXPECT_EQ(series_of(read_file(dir + "/iq-one.svg")),
              (panels{{"envelope", {1}}, {"spectrum", {1}}, {"cdf", {1}}}));
    std::string iq = read_file(dir + "/iq.svg");
    for (const char* text : {"MOLD shape", "Rayleigh", "frequency (Hz)", "time (s)", "<title>"})
        EXPECT_NE(iq.find(text), std::string::npos) << text;
}

TEST_F(SvgTest, RsvgDrawsThem)
{
    const std::string rsvg = on_path("rsvg-convert");
    if (rsvg.empty()) GTEST_SKIP() << "no rsvg-convert on PATH (librsvg2-bin)";
    for (const char* name : {"dat", "iq"}) {
        std::string svg = dir + "/" + name + ".svg", png = dir + "/" + name + ".png";
        auto r = run(dir, rsvg, {"-o", png, svg});
        ASSERT_EQ(r.status, 0) << r.err;
        seen s = look_at(png);
        EXPECT_GT(s.ink, 20000) << name;
        EXPECT_GT(s.path1, 500) << name;
        // The .DAT picture was drawn with paths 1 and 3, so only the .IQ picture must show the
        // colour of path 2.
        if (std::string(name) == "iq") {
            EXPECT_GT(s.path2, 500);
        }
    }
}

TEST_F(SvgTest, ChromiumShowsThem)
{
    std::string browser = on_path("chromium");
    if (browser.empty()) browser = on_path("chromium-browser");
    if (browser.empty()) GTEST_SKIP() << "no chromium on PATH";
    const std::string timeout = on_path("timeout");
    for (const char* name : {"dat", "iq"}) {
        // A new profile for each picture keeps a run apart from the user's own browser and from
        // the run before it.
        std::string profile = dir + "/profile-" + name;
        std::filesystem::create_directory(profile);
        std::string png = dir + "/" + name + "-chromium.png";
        std::vector<std::string> args = {"--headless",
                                         "--disable-gpu",
                                         "--disable-quic",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--user-data-dir=" + profile,
                                         "--window-size=1000,1200",
                                         "--screenshot=" + png};
        // Chromium refuses to start as root while its sandbox is on.
        if (::geteuid() == 0) args.push_back("--no-sandbox");
        args.push_back("file://" + dir + "/" + name + ".svg");
        // With timeout present the command becomes "timeout 120 browser options url", so a browser
        // that hangs is ended after 120 seconds and fails the status check instead of blocking the
        // suite.
        if (!timeout.empty()) args.insert(args.begin(), {"120", browser});
        auto r = run(dir, timeout.empty() ? browser : timeout, args);
        ASSERT_EQ(r.status, 0) << r.err;
        seen s = look_at(png);
        EXPECT_GT(s.ink, 20000) << name;
        EXPECT_GT(s.path1, 500) << name;
        if (std::string(name) == "iq") {
            EXPECT_GT(s.path2, 500);
        }
    }
}

}  // namespace
