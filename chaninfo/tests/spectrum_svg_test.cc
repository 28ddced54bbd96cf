// The spectrum panel of an .IQ picture read back from the SVG: where its
// points lie on the frequency axis, read through the axis's own ticks.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "chaninfo/tests/run_tool.h"
#include "testing/params.h"

namespace {

using chaninfo_test::read_file;
using chaninfo_test::run;
using chaninfo_test::write_file;

const std::string chaninfo = CHSIM_CHANINFO_BIN;
const std::string fadgen = CHSIM_FADGEN_BIN;

struct xy {
    double x, y;
};

// The body of the panel `id`, "" where there is none.
std::string panel_body(const std::string& svg, const std::string& id)
{
    std::size_t from = svg.find("<g class=\"panel\" id=\"" + id + "\">");
    if (from == std::string::npos) return "";
    return svg.substr(from, svg.find("</g>", from) - from);
}

// The points of each <path> of class `css` in a panel, in screen units.
std::vector<std::vector<xy>> paths_of(const std::string& body, const std::string& css)
{
    std::vector<std::vector<xy>> out;
    std::regex path("<path class=\"" + css + "\"[^>]* d=\"([^\"]*)\""),
        point("[ML]([-0-9.]+) ([-0-9.]+)");
    for (std::sregex_iterator m(body.begin(), body.end(), path), end; m != end; ++m) {
        std::string d = (*m)[1];
        std::vector<xy> points;
        for (std::sregex_iterator p(d.begin(), d.end(), point); p != end; ++p)
            points.push_back({std::stod((*p)[1]), std::stod((*p)[2])});
        out.push_back(points);
    }
    return out;
}

// The x axis of a panel: screen x of the first and last tick and their
// values, so that a screen x reads back as a value.
struct axis {
    double x0 = 0, v0 = 0, x1 = 1, v1 = 1;
    double value(double x) const { return v0 + (x - x0) / (x1 - x0) * (v1 - v0); }
};

axis x_axis(const std::string& body)
{
    std::regex tick(
        "<text x=\"([-0-9.]+)\" y=\"[-0-9.]+\" font-size=\"11\" "
        "text-anchor=\"middle\">([-0-9.e+]+)</text>");
    std::vector<std::pair<double, double>> ticks;
    for (std::sregex_iterator m(body.begin(), body.end(), tick), end; m != end; ++m)
        ticks.emplace_back(std::stod((*m)[1]), std::stod((*m)[2]));
    axis a;
    if (ticks.size() >= 2)
        a = {ticks.front().first, ticks.front().second, ticks.back().first, ticks.back().second};
    return a;
}

// The plotting area of a panel.
struct area {
    double left = 0, top = 0, width = 0, height = 0;
    bool holds(const xy& p) const
    {
        return p.x >= left - 0.05 && p.x <= left + width + 0.05 && p.y >= top - 0.05 &&
               p.y <= top + height + 0.05;
    }
};

area area_of(const std::string& body)
{
    std::regex rect(
        "<rect x=\"([-0-9.]+)\" y=\"([-0-9.]+)\" width=\"([-0-9.]+)\" "
        "height=\"([-0-9.]+)\" fill=\"#ffffff\"");
    std::smatch m;
    if (!std::regex_search(body, m, rect)) return {};
    return {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
}

// The highest point (smallest screen y) of a series.
xy top_of(const std::vector<xy>& points)
{
    xy top = points.empty() ? xy{0, 0} : points[0];
    for (const xy& p : points)
        if (p.y < top.y) top = p;  // screen y grows downwards
    return top;
}

class SpectrumPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = chaninfo_test::make_scratch_dir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The spectrum panel of `iq` drawn with chaninfo.
    std::string spectrum_of(const std::string& iq)
    {
        auto r = run(dir, chaninfo, {"--svg", "s.svg", iq});
        EXPECT_LE(r.status, 1) << r.err;
        return panel_body(read_file(dir + "/s.svg"), "spectrum");
    }

    std::string dir;
};

// 40 points of a tone at bin 5 (5 x 2380.95 / 40 = 297.6 Hz, the rate fadgen
// writes for an import), shorter than the shortest Welch segment of 64
// points: the peak is drawn at 297.6 Hz, not at 5 x 2380.95 / 64.
TEST_F(SpectrumPanelTest, ToneOfAShortFileIsAtItsFrequency)
{
    std::string text;
    for (int t = 0; t < 40; ++t) {
        double w = 2 * 3.141592653589793 * 5 * t / 40;
        text += std::to_string(std::lround(1000 * std::cos(w))) + " " +
                std::to_string(std::lround(1000 * std::sin(w))) + "\n";
    }
    write_file(dir + "/S.TXT", text);
    auto r = run(dir, fadgen, {"-f", "S.TXT", "-p", "1", "297.6"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string body = spectrum_of("RAY2976.IQ");
    auto series = paths_of(body, "series");
    ASSERT_EQ(series.size(), 1u);
    ASSERT_FALSE(series[0].empty());
    EXPECT_NEAR(x_axis(body).value(top_of(series[0]).x), 297.6, 1.0);
}

// A path of 0 Hz is constant: its spectrum has no point.  The panel then
// says so and draws no series (not a made-up point at the origin) and no
// made-up axis; the other panels draw the path as ever.
TEST_F(SpectrumPanelTest, ConstantPathIsSaidNotDrawn)
{
    auto r = run(dir, fadgen, {"-k", "1", "-p", "2", "0"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = run(dir, chaninfo, {"--svg", "s.svg", "--paths", "1,2", "RAY0.IQ"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = read_file(dir + "/s.svg");
    EXPECT_EQ(svg.find("M0 0"), std::string::npos);
    std::string body = panel_body(svg, "spectrum");
    EXPECT_TRUE(paths_of(body, "series").empty());
    EXPECT_TRUE(paths_of(body, "reference").empty());
    EXPECT_NE(body.find(">no Doppler spread: constant path</text>"), std::string::npos);
    EXPECT_EQ(body.find("text-anchor=\"middle\">0</text>"), std::string::npos);  // no ticks
    EXPECT_EQ(body.find(">path 1</text>"), std::string::npos);                   // nor a legend
    EXPECT_EQ(paths_of(panel_body(svg, "envelope"), "series").size(), 2u);
    EXPECT_EQ(paths_of(panel_body(svg, "cdf"), "series").size(), 2u);
}

struct slow_case {
    const char* name;
    std::vector<std::string> fadgen_args;
    std::string file;
};

void PrintTo(const slow_case& c, std::ostream* os) { *os << c.name; }

class SlowFade : public SpectrumPanelTest, public ::testing::WithParamInterface<slow_case> {};

// Doppler frequencies of one or two bins of the default 4096-point
// segment at 2380.95 Hz (0.58 Hz a bin): the segment grows until the band
// spans 16 bins (up to the whole path), so the data are a line inside the
// panel and the generator's shape sits on their level, not tens of dB
// below (a panel 220 pixels high shows 80 dB at most: 30 pixels are 11 dB
// or more).
TEST_P(SlowFade, SpectrumIsALineWithTheShapeOnIt)
{
    const slow_case& c = GetParam();
    auto r = run(dir, fadgen, c.fadgen_args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string body = spectrum_of(c.file);
    area a = area_of(body);
    ASSERT_GT(a.width, 0);
    auto series = paths_of(body, "series");
    auto shape = paths_of(body, "reference");
    ASSERT_EQ(series.size(), 1u);
    ASSERT_EQ(shape.size(), 1u);
    // Inside the panel from left to right (the tail beyond the band may
    // fall below the 80 dB shown, where the clip path cuts it).
    int inside = 0;
    for (const xy& p : series[0]) {
        EXPECT_TRUE(a.holds({p.x, a.top})) << p.x;
        inside += a.holds(p);
    }
    EXPECT_GE(inside, 3);
    ASSERT_FALSE(shape[0].empty());
    EXPECT_TRUE(a.holds(top_of(shape[0])));
    EXPECT_NEAR(top_of(shape[0]).y, top_of(series[0]).y, 30.0);
}

const slow_case slow_cases[] = {
    {"FiveHzOf1024", {"-k", "1", "-p", "1", "5"}, "RAY50.IQ"},
    {"TwelveHzOf1024", {"-k", "1", "-p", "1", "12.5"}, "RAY125.IQ"},
    {"HalfHzOf65536", {"-p", "1", "0.5"}, "RAY5.IQ"},
    {"TwoHzOf4096", {"-k", "4", "-p", "1", "2.5"}, "RAY25.IQ"},
};

INSTANTIATE_TEST_SUITE_P(Spectrum, SlowFade, ::testing::ValuesIn(slow_cases),
                         chsim::testing::case_name());

}  // namespace
