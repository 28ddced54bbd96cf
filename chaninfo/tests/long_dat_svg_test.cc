// The picture of a long .DAT file: many more frames than the panel has
// pixels.  Its series are thinned to what the panel can show, so that the
// SVG stays small enough for a renderer, and still show every value a
// pixel column holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "chaninfo/tests/run_tool.h"

namespace {

using chaninfo_test::on_path;
using chaninfo_test::read_file;
using chaninfo_test::run;
using chaninfo_test::write_file;

const std::string chaninfo = CHSIM_CHANINFO_BIN;
const std::string scenconv = CHSIM_SCENCONV_BIN;

// 12000 frames at 400 Hz (30 s) of one path: for the first 4800 frames the
// attenuation flips between 10 and 20 dB every frame, then it climbs
// through 10.0, 10.1, ... 19.9 and again.
std::string long_scenario()
{
    std::string s =
        "FILEID:        ASCII\r\n"
        "REV:           1.00\r\n"
        "TITLE:         \"long\"\r\n"
        "NPATHS:        1\r\n"
        "UPDATE RATE:   400.0\r\n"
        "NFRAMES:       12000\r\n"
        "1:SPECTRUM:    DOPPLER\r\n"
        "DATA:\r\n"
        "1:D: 2\r\n"
        "1:F: 10\r\n";
    char line[40];
    for (int f = 0; f < 12000; ++f) {
        double a = f < 4800 ? (f % 2 == 0 ? 10.0 : 20.0) : 10.0 + (f % 100) / 10.0;
        std::snprintf(line, sizeof line, "1:A: %.1f\r\nS:\r\n", a);
        s += line;
    }
    return s;
}

struct xy {
    double x, y;
};

// The points of the first series of a panel (read by hand: std::regex
// takes far too long over a path of thousands of points).
std::vector<xy> series_points(const std::string& svg, const std::string& panel)
{
    std::vector<xy> points;
    std::size_t from = svg.find("<g class=\"panel\" id=\"" + panel + "\">");
    std::size_t end = svg.find("</g>", from);
    std::size_t path = svg.find("<path class=\"series\"", from);
    if (from == std::string::npos || path == std::string::npos || path > end) return points;
    std::size_t d = svg.find(" d=\"", path) + 4;
    const char* at = svg.c_str() + d;
    while (*at == 'M' || *at == 'L' || *at == ' ') {
        if (*at == ' ') {
            ++at;
            continue;
        }
        char* next = nullptr;
        double x = std::strtod(at + 1, &next);
        double y = std::strtod(next, &next);
        points.push_back({x, y});
        at = next;
    }
    return points;
}

TEST(LongDat, SeriesAreThinnedToThePanel)
{
    const std::string dir = chaninfo_test::make_scratch_dir();
    ASSERT_FALSE(dir.empty());
    write_file(dir + "/LONG.ASC", long_scenario());
    auto r = run(dir, scenconv, {"-o", "LONG.ASC", "LONG.DAT"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = run(dir, chaninfo, {"--svg", "long.svg", "LONG.DAT"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = read_file(dir + "/long.svg");

    // 24000 points a series unthinned; the panel is 780 pixels wide, and a
    // column keeps five steps (ten points) at most.
    std::vector<xy> atten = series_points(svg, "attenuation");
    ASSERT_FALSE(atten.empty());
    EXPECT_LE(atten.size(), 7800u);
    EXPECT_LE(series_points(svg, "delay").size(), 4u);  // one value all along

    // Each pixel column of the flipping part (the panel starts at x = 90:
    // 4800 of 12000 frames are 312 pixels) holds both levels.
    std::set<double> levels;
    for (const xy& p : atten)
        if (p.x < 90 + 312) levels.insert(p.y);
    ASSERT_EQ(levels.size(), 2u);
    for (int column = 90; column < 90 + 311; ++column) {
        std::set<double> seen;
        for (const xy& p : atten)
            if (p.x >= column && p.x < column + 1) seen.insert(p.y);
        EXPECT_EQ(seen, levels) << "column " << column;
    }
    // The climb keeps its lowest and highest values: 10 dB, the bottom of
    // the flips, and 19.9 dB, a little under their top (screen y grows
    // downwards; 0.1 dB is 1.6 pixels of the 190 that show 9.2 to 20.8 dB).
    double top = 1e9, bottom = -1e9, top_all = 1e9, bottom_all = -1e9;
    for (const xy& p : atten) {
        top_all = std::min(top_all, p.y), bottom_all = std::max(bottom_all, p.y);
        if (p.x > 90 + 320) top = std::min(top, p.y), bottom = std::max(bottom, p.y);
    }
    EXPECT_EQ(bottom, bottom_all);
    EXPECT_GT(top, top_all + 1.0);
    EXPECT_LT(top, top_all + 2.5);

    const std::string rsvg = on_path("rsvg-convert");
    if (!rsvg.empty()) {
        r = run(dir, rsvg, {"-o", dir + "/long.png", dir + "/long.svg"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// The y tick labels of a panel.
std::vector<std::string> y_labels(const std::string& svg, const std::string& panel)
{
    std::vector<std::string> labels;
    std::size_t from = svg.find("<g class=\"panel\" id=\"" + panel + "\">");
    std::size_t end = svg.find("</g>", from);
    const std::string mark = "text-anchor=\"end\">";
    for (std::size_t at = svg.find(mark, from); at < end; at = svg.find(mark, at + 1)) {
        std::size_t start = at + mark.size();
        labels.push_back(svg.substr(start, svg.find('<', start) - start));
    }
    return labels;
}

// A CLOCK delay of 0 us is realised as 1.7e-5 us in the scenario's terms
// (the clock word's rounding), beside a DEPTH path's exact 0: the delay
// axis spans 1.7e-5 and its ticks, 5e-6 apart, are written out in fixed
// notation.
TEST(DatPicture, TinyRangeTicksInFixedNotation)
{
    const std::string dir = chaninfo_test::make_scratch_dir();
    ASSERT_FALSE(dir.empty());
    write_file(dir + "/Z.ASC",
               "FILEID: ASCII\r\nREV: 1.00\r\nTITLE: \"zero\"\r\nNPATHS: 2\r\n"
               "UPDATE RATE: 400\r\n1:SPECTRUM: DOPPLER\r\n1:DELAY TYPE: DEPTH\r\n"
               "2:SPECTRUM: DOPPLER\r\nDATA:\r\n1:A: 10\r\n1:D: 0\r\n2:D: 0\r\nS:\r\n"
               "1:F: 3\r\nS:\r\n");
    auto r = run(dir, scenconv, {"-o", "Z.ASC", "Z.DAT"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = run(dir, chaninfo, {"--svg", "z.svg", "Z.DAT"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = read_file(dir + "/z.svg");
    EXPECT_EQ(y_labels(svg, "delay"),
              (std::vector<std::string>{"0", "0.000005", "0.00001", "0.000015"}));
    // The usual ranges are written as before: whole numbers, no ".0".
    EXPECT_EQ(y_labels(svg, "attenuation"),
              (std::vector<std::string>{"10", "20", "30", "40", "50"}));
    EXPECT_EQ(y_labels(svg, "doppler"), (std::vector<std::string>{"0", "1", "2", "3"}));
    std::filesystem::remove_all(dir);
}

}  // namespace
