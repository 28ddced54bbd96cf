// A file of the classical Doppler spectrum (fadgen -c): chaninfo names the
// shape in its report and JSON and draws the classical shape over the
// spectrum; a standard file is shown as before.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "chaninfo/tests/run_tool.h"

namespace {

using chaninfo_test::run;
using nlohmann::json;

const std::string chaninfo = CHSIM_CHANINFO_BIN;
const std::string fadgen = CHSIM_FADGEN_BIN;

class ClassicalIq : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = chaninfo_test::make_scratch_dir();
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(run(dir, fadgen, {"-c", "-k", "4", "-p", "2", "45.4"}).status, 0);
        ASSERT_EQ(run(dir, fadgen, {"-k", "4", "-p", "2", "45.4"}).status, 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

TEST_F(ClassicalIq, ShapeInReportJsonAndPlot)
{
    for (const char* file : {"CLA454.IQ", "RAY454.IQ"}) {
        const bool classical = file[0] == 'C';
        auto text = run(dir, chaninfo, {file});
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_EQ(text.out.find("Spectrum:     classical Doppler (fadgen -c)\n") !=
                      std::string::npos,
                  classical)
            << file;

        auto r = run(dir, chaninfo, {"--json", file});
        ASSERT_EQ(r.status, 0) << r.err;
        json doc = json::parse(r.out);
        EXPECT_EQ(doc["header"]["doppler_shape"], classical ? "classical" : "standard");
        // The edge of the spectrum gives the Doppler frequency for both
        // shapes, to a bin (0.58 Hz at 4096 points).
        for (const json& p : doc["paths"]) {
            EXPECT_TRUE(p["doppler_agrees"].get<bool>()) << file;
            EXPECT_NEAR(p["doppler_hz_estimated"].get<double>(), 45.4, 0.6) << file;
        }
        EXPECT_TRUE(doc["problems"].empty()) << file;

        auto svg = run(dir, chaninfo, {"--svg", "out.svg", file});
        ASSERT_EQ(svg.status, 0) << svg.err;
        const std::string picture = chaninfo_test::read_file(dir + "/out.svg");
        EXPECT_EQ(picture.find("classical shape, path 1") != std::string::npos, classical) << file;
        EXPECT_EQ(picture.find("MOLD shape, path 1") != std::string::npos, !classical) << file;
    }
}

}  // namespace
