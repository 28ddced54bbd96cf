// The spectrum panel of an .IQ picture read back from the SVG: where its
// points lie on the frequency axis, read through the axis's own ticks.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "chaninfo/tests/run_tool.h"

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
    std::regex tick("<text x=\"([-0-9.]+)\" y=\"[-0-9.]+\" font-size=\"11\" "
                    "text-anchor=\"middle\">([-0-9.e+]+)</text>");
    std::vector<std::pair<double, double>> ticks;
    for (std::sregex_iterator m(body.begin(), body.end(), tick), end; m != end; ++m)
        ticks.emplace_back(std::stod((*m)[1]), std::stod((*m)[2]));
    axis a;
    if (ticks.size() >= 2)
        a = {ticks.front().first, ticks.front().second, ticks.back().first, ticks.back().second};
    return a;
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
    xy top = series[0][0];
    for (const xy& p : series[0])
        if (p.y < top.y) top = p;  // screen y grows downwards
    EXPECT_NEAR(x_axis(body).value(top.x), 297.6, 1.0);
}

}  // namespace
