// The classical Doppler spectrum: MOLD's classical form, the comment line
// that marks a classical .IQ header, and classical builds on any number of
// threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "fading/iqfile.h"
#include "fading/raygen.h"
#include "fading/stages.h"
#include "fading/tests/build_test_util.h"
#include "fading/tests/stage_contexts.h"

namespace chsim {
namespace {

constexpr double pi = 3.141592653589793;

TEST(ClassicalMold, BinsCarryTheWholePowerOfTheSpectrum)
{
    // x from the smallest build (p2 = 2) to the largest, integer or not;
    // 1249.640448 is 45.4 Hz on 65536 points.
    for (double x : {1.5, 2.3, 2.5, 10.0, 100.49, 1249.640448, 4096.0, 16383.6}) {
        const std::int32_t p2 = spectrum_bins(x);
        double power = 0.0;
        for (std::int32_t i = 1; i < p2; ++i) {
            const double a = classical_amplitude(i, p2, x);
            ASSERT_TRUE(std::isfinite(a) && a > 0.0) << x << " " << i;
            power += a * a;
        }
        // The power of the spectrum without the half bin at DC (bin 0 is
        // zero): x (pi/2 - asin(1 / (2x))); the midpoint rule below the
        // last bin is within 0.5 % of it.
        const double whole = x * (pi / 2 - std::asin(0.5 / x));
        EXPECT_NEAR(power / whole, 1.0, 0.005) << x;
    }
    // Bin powers (amplitudes squared) at 45.4 Hz: below the last bin the
    // density 1 / sqrt(1 - (i/x)^2) at the bin, in the last one (1249) the
    // integral from 1248.5 up to x, 1249.64 (pi/2 - asin(1248.5/1249.64)).
    const double x454 = 1249.640448;
    for (auto [i, power] :
         {std::pair{1, 1.0000003}, {600, 1.1400001}, {1248, 19.522655}, {1249, 53.392261}})
        EXPECT_NEAR(std::pow(classical_amplitude(i, 1250, x454), 2), power, 1e-6) << i;
    // The smallest build: one bin, carrying 2.3 (pi/2 - asin(0.5/2.3)).
    EXPECT_NEAR(std::pow(classical_amplitude(1, 2, 2.3), 2), 3.1088071, 1e-6);
    // The largest: 16383.6 bins, the last two 71.555 and 189.853.
    EXPECT_NEAR(std::pow(classical_amplitude(16382, 16384, 16383.6), 2), 71.555049, 1e-5);
    EXPECT_NEAR(std::pow(classical_amplitude(16383, 16384, 16383.6), 2), 189.853426, 1e-5);
    // Bins at or beyond the Doppler frequency (a p2 the build never gives)
    // are 0, not NaN.
    EXPECT_EQ(classical_amplitude(10, 40, 10.0), 0.0);
    EXPECT_EQ(classical_amplitude(39, 40, 10.0), 0.0);
    EXPECT_EQ(classical_amplitude(0, 40, 10.0), 1.0);
}

TEST(ClassicalMold, StageShapesOverTheHoldDroop)
{
    const std::int32_t n = 65536;
    const double x = 1249.640448;
    const std::int32_t p2 = spectrum_bins(x);
    std::vector<complex_sample> a(p2, complex_sample{1.0f, -2.0f});
    std::vector<complex_sample> b = a;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(mold_stage(test::keys(true), n, a.data(), p2, x, doppler_shape::classical), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r MOLD:    ");
    mold_stage(test::quiet(), n, b.data(), p2, x, doppler_shape::classical);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]), 0);

    EXPECT_EQ(a[0].re, 0.0f);
    EXPECT_EQ(a[0].im, 0.0f);
    const double w = pi / n;
    for (std::int32_t i : {1, 600, 1248, 1249}) {
        const double g = classical_amplitude(i, p2, x) / (std::sin(i * w) / (i * w));
        EXPECT_EQ(a[i].re, static_cast<float>(1.0 * g)) << i;
        EXPECT_EQ(a[i].im, static_cast<float>(-2.0 * g)) << i;
    }
    // No cap: the last bins reach beyond the standard shape's limit of 3.
    EXPECT_GT(a[1249].re, 7.0f);
}

// One path of 1024 points at 45.4 Hz, under the classical title.
struct header_with_paths : test::build_header {
    header_with_paths() : build_header(1, 1024, 45.4)
    {
        std::strcpy(header.title, "Classical Rayleigh spectrum.");
    }
};

std::string written(const iq_header& header)
{
    FILE* fp = std::tmpfile();
    write_iq_header(fp, header);
    std::rewind(fp);
    std::string text;
    for (int c; (c = std::fgetc(fp)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(fp);
    return text;
}

doppler_shape shape_read(const std::string& text, doppler_shape before)
{
    FILE* fp = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), fp);
    header_with_paths h;
    h.header.shape = before;
    read_iq_header(fp, h.header, 0, 1, 0);
    std::fclose(fp);
    return h.header.shape;
}

TEST(ClassicalHeader, CommentLineFollowsTheSeedAndIsReadBack)
{
    header_with_paths h;
    const std::string standard = written(h.header);
    h.header.shape = doppler_shape::classical;
    const std::string classical = written(h.header);
    std::string expected = standard;
    expected.insert(expected.find("1:SPECTRUM:"), std::string(classical_comment) + "\r\n");
    EXPECT_EQ(classical, expected);
    EXPECT_EQ(classical.find("RANDOM_SEED:   454\r\n# Classical Doppler spectrum"),
              standard.find("RANDOM_SEED:"));
    // Short enough for a reader of 89-character lines to take it whole.
    EXPECT_LE(std::strlen(classical_comment) + 2, 89u);

    EXPECT_EQ(shape_read(classical, doppler_shape::standard), doppler_shape::classical);
    // Without the line the caller's value stays, as for any absent field.
    EXPECT_EQ(shape_read(standard, doppler_shape::standard), doppler_shape::standard);
    EXPECT_EQ(shape_read(standard, doppler_shape::classical), doppler_shape::classical);
    // The line with trailing blanks counts; other comments and a longer
    // line do not; every other field reads as without the line.
    const std::string line = classical_comment;
    for (const auto& [text, shape] : std::map<std::string, doppler_shape>{
             {line + " \t\r\n", doppler_shape::classical},
             {line + "\n", doppler_shape::classical},
             {line + ".\r\n", doppler_shape::standard},
             {line.substr(0, 20) + "\r\n", doppler_shape::standard},
             {"#" + line + "\r\n", doppler_shape::standard},
         })
        EXPECT_EQ(shape_read(text + "END_IQ_FILE_HEADER:\r\n", doppler_shape::standard), shape)
            << text;
    header_with_paths back;
    FILE* fp = std::tmpfile();
    std::fwrite(classical.data(), 1, classical.size(), fp);
    EXPECT_EQ(read_iq_header(fp, back.header, 0, 1, 0),
              static_cast<std::int32_t>(classical.size()));
    std::fclose(fp);
    EXPECT_STREQ(back.header.title, "Classical Rayleigh spectrum.");
    EXPECT_EQ(back.header.random_seed, 454);
    EXPECT_STREQ(back.table[0].spectrum, "Rayleigh");
}

// A classical build of twelve paths of every kind of Doppler frequency.
std::map<std::string, std::string> classical_build(int threads, std::string& out)
{
    static const double doppler[iq_max_paths] = {45.4,  -83.4, 0.0,   216.8, 2.5,   -6.7,
                                                 166.8, 26.7,  -41.7, 208.5, 300.0, 12.5};
    header_with_paths h;
    h.header.npaths = iq_max_paths;
    h.header.data_samples_per_path = 4096;
    h.header.shape = doppler_shape::classical;
    for (int p = 0; p < iq_max_paths; ++p) {
        std::strcpy(h.table[p].spectrum, "Rayleigh");
        h.table[p].doppler_hz = doppler[p];
    }
    test::scratch_dir dir;
    const std::string directory = dir.path() + "/";
    std::int16_t result = 0;
    out = test::capture_stdout([&] {
        result = build_iq_file(directory.c_str(), "CLA454.IQ", h.header, 1, nullptr, threads);
    });
    EXPECT_EQ(result, 0) << threads;
    out = test::shown_as_dir(out, directory);
    std::map<std::string, std::string> files;
    for (const std::string& name : dir.names()) files[name] = test::read_file(name);
    return files;
}

TEST(ClassicalBuild, SameFilesDumpsAndConsoleOnEveryThreadCount)
{
    std::string one_out;
    const auto one = classical_build(1, one_out);
    ASSERT_EQ(one.count("CLA454.IQ"), 1u);
    const std::string& iq = one.at("CLA454.IQ");
    EXPECT_NE(iq.find(std::string("RANDOM_SEED:   454\r\n") + classical_comment + "\r\n"),
              std::string::npos);
    EXPECT_EQ(one.size(), 1u + 22u * 7u);  // the file and the dumps of 22 half paths
    for (int threads : {2, 5}) {
        std::string out;
        const auto many = classical_build(threads, out);
        EXPECT_TRUE(many == one) << threads;
        EXPECT_TRUE(out == one_out) << threads;
    }
}

}  // namespace
}  // namespace chsim
