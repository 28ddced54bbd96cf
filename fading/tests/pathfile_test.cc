#include "fading/pathfile.h"
#include "fading/stages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <vector>

#include "fading/tests/build_test_util.h"
#include "fading/tests/stage_contexts.h"

namespace chsim {
namespace {

using test::capture_stdout;
using test::read_file;
using test::sample_at;
using test::scratch_dir;

TEST(SampleLimit, BoundsOfTheTwelveBitRange)
{
    struct row {
        std::int32_t in;
        std::int16_t out;
    };
    // The range is symmetric: -2048 would fit twelve bits in two's complement, yet it comes out as
    // -2047, like everything below it.
    const row rows[] = {{2048, 2047},   {32767, 2047},  {2047, 2047},    {0, 0},
                        {-2047, -2047}, {-2048, -2047}, {-32767, -2047}, {-12, -12}};
    for (const row& r : rows) EXPECT_EQ(limit_sample(r.in), r.out) << r.in;
}

TEST(WritePathHalf, IHalfWritesLimitedSamplesIntoTheScratchFile)
{
    scratch_dir dir;
    // These 25 bytes are fewer than the 4096 written, so they are simply covered; a longer old
    // file has its own case below.
    test::write_file("RAY.I", "old contents that must go");
    std::vector<std::int16_t> samples(2048, 7);
    samples[0] = 2048;
    samples[1] = 32767;
    samples[2] = -2048;
    samples[3] = -32767;
    samples[4] = -2047;
    // Starting at 9 makes sure that the 0 expected below was really returned by the call.
    std::int16_t result = 9;
    std::string out = capture_stdout([&] {
        result = write_path_half(test::keys(true), 2048, samples.data(), "RAY.I", "RAY.1", 1);
    });
    EXPECT_EQ(result, 0);
    // The label is printed at the start of a block from the samples already done: 0 of 2048, then
    // 1024 of 2048. There is no closing 100%.
    EXPECT_EQ(out, "\r SAVE:  0%\r SAVE: 50%");
    std::string bytes = read_file("RAY.I");
    ASSERT_EQ(bytes.size(), 4096u);
    // The second argument is a byte offset, so 0, 2, 4, 6 and 8 are the five altered samples and
    // 10 is the first untouched 7.
    EXPECT_EQ(sample_at(bytes, 0), 2047);
    EXPECT_EQ(sample_at(bytes, 2), 2047);
    EXPECT_EQ(sample_at(bytes, 4), -2047);
    EXPECT_EQ(sample_at(bytes, 6), -2047);
    EXPECT_EQ(sample_at(bytes, 8), -2047);
    EXPECT_EQ(sample_at(bytes, 10), 7);
    EXPECT_FALSE(test::exists("RAY.1"));
}

TEST(WritePathHalf, IHalfCutsOffWhatOutlastsTheSamples)
{
    // An outside program has made the scratch file longer than the samples.
    scratch_dir dir;
    // The samples take 2 x 2048 = 4096 bytes, so 5904 bytes of x would remain at the end if the
    // file were not cut. Half 2 pairs samples by position, but the scratch file should still hold
    // this half and nothing else.
    test::write_file("RAY.I", std::string(10000, 'x'));
    std::vector<std::int16_t> samples(2048, -5);
    std::int16_t result = 9;
    capture_stdout([&] {
        result = write_path_half(test::keys(true), 2048, samples.data(), "RAY.I", "RAY.1", 1);
    });
    EXPECT_EQ(result, 0);
    std::string expected;
    for (int t = 0; t < 2048; ++t) expected += test::le16(-5);
    EXPECT_EQ(read_file("RAY.I"), expected);
}

TEST(WritePathHalf, IHalfNeedsTheScratchFileToExist)
{
    scratch_dir dir;
    std::vector<std::int16_t> samples(1024, 0);
    std::int16_t result = 0;
    std::string out = capture_stdout([&] {
        result = write_path_half(test::keys(true), 1024, samples.data(), "RAY.I", "RAY.1", 1);
    });
    EXPECT_EQ(result, 2);
    // The open fails before the first block, so no SAVE label precedes the message, and the failed
    // call must not leave a new RAY.I behind.
    EXPECT_EQ(out, "\r\nOPEN RAY.I ERROR: No such file or directory\r\n");
    EXPECT_FALSE(test::exists("RAY.I"));
}

TEST(WritePathHalf, QHalfMergesWithTheScratchFile)
{
    scratch_dir dir;
    std::string scratch;
    for (int i = 0; i < 1024; ++i) scratch += test::le16(455);
    test::write_file("RAY.I", scratch);
    std::vector<std::int16_t> samples(1024, 455);
    std::int16_t result = 9;
    std::string out = capture_stdout([&] {
        result = write_path_half(test::keys(true), 1024, samples.data(), "RAY.I", "RAY.1", 2);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "\r SAVE:  0%");
    std::string bytes = read_file("RAY.1");
    ASSERT_EQ(bytes.size(), 4096u);
    for (std::size_t k = 0; k < bytes.size(); k += 4) {
        ASSERT_EQ(static_cast<unsigned char>(bytes[k]), 199);
        ASSERT_EQ(static_cast<unsigned char>(bytes[k + 1]), 1);
        ASSERT_EQ(static_cast<unsigned char>(bytes[k + 2]), 199);
        ASSERT_EQ(static_cast<unsigned char>(bytes[k + 3]), 1);
    }
    // A steady 455 + 455j is 2 x (455/1968)^2 of the reference power,
    // -9.710 dB; over 1024 points the filter's start from rest shows.
    const output_filter filter = output_filter_coefficients(2380.9523809523807);
    EXPECT_NEAR(output_filter_power(filter, 1024, samples.data(), samples.data()), -9.716, 0.001);
    EXPECT_NEAR(20.0 * std::log10(std::sqrt(2.0) * 455.0 / 1968.0), -9.710, 0.001);
    EXPECT_TRUE(test::exists("RAY.I"));  // the build deletes it, not this step
}

TEST(WritePathHalf, TheReferenceAmplitudeIsNearZeroDecibels)
{
    std::vector<std::int16_t> i(8192, 1968), q(8192, 0);
    const output_filter filter = output_filter_coefficients(2380.9523809523807);
    EXPECT_NEAR(output_filter_power(filter, 8192, i.data(), q.data()), 0.0, 0.01);
}

TEST(WritePathHalf, QHalfStopsWhenTheScratchFileIsShort)
{
    scratch_dir dir;
    std::string scratch;
    // The scratch file is 24 samples short of the 1024 that half 2 needs, so the read ends inside
    // the one and only block.
    for (int i = 0; i < 1000; ++i) scratch += test::le16(1);
    test::write_file("RAY.I", scratch);
    std::vector<std::int16_t> samples(1024, 2);
    std::int16_t result = 0;
    std::string out = capture_stdout([&] {
        result = write_path_half(test::keys(true), 1024, samples.data(), "RAY.I", "RAY.1", 2);
    });
    EXPECT_EQ(result, 2);
    // The label stands before the error because the block had already begun. The system's wording
    // between this head and the final line end is left open.
    const std::string head = "\r SAVE:  0%\r\nREAD RAY.I ERROR: ";
    ASSERT_GE(out.size(), head.size() + 2);
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
    // 1000 complete pairs of 4 bytes are kept.
    EXPECT_EQ(read_file("RAY.1").size(), 4000u);  // the pairs before the short read
}

TEST(WritePathHalf, QHalfReportsAPathFileThatCannotBeCreated)
{
    scratch_dir dir;
    // 2048 zero bytes are the full 1024 samples, so the scratch file is in order and the directory
    // named RAY.1 is the sole obstacle.
    test::write_file("RAY.I", std::string(2048, '\0'));
    ::mkdir("RAY.1", 0755);
    std::vector<std::int16_t> samples(1024, 0);
    std::int16_t result = 0;
    std::string out = capture_stdout([&] {
        result = write_path_half(test::keys(true), 1024, samples.data(), "RAY.I", "RAY.1", 2);
    });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(out, "\r\nOPEN RAY.1 ERROR: Is a directory\r\n");
}

TEST(StageDump, ComplexStageWritesTheFloatBitsAsHexLines)
{
    scratch_dir dir;
    const complex_sample bins[] = {{1.0f, 0.0f}, {-2.5f, 0.5f}};
    std::string out = capture_stdout([&] { save_complex_stage(2, bins, "RAND", 3); });
    // The label is cut to "sav" and has no line end; the stage number becomes the file extension,
    // followed by X for the real and Y for the imaginary parts.
    EXPECT_EQ(out, "\r RAND: sav");
    // 1.0 has the bits 3f800000. -2.5 is -1.25 x 2, which gives sign 1, exponent 128 and fraction
    // 0.25, hence c0200000. Zero is written as a plain 0, without leading zeros.
    EXPECT_EQ(read_file("RAND.3X"), "3f800000\r\nc0200000\r\n");
    EXPECT_EQ(read_file("RAND.3Y"), "0\r\n3f000000\r\n");
}

TEST(StageDump, SampleStageWritesSignedLinesWithASpaceForPlus)
{
    scratch_dir dir;
    test::write_file("CLIP.12X", "an old dump that is overwritten\r\n");
    const std::int16_t samples[] = {-12, 12, 0, 2047};
    std::string out = capture_stdout([&] { save_sample_stage(4, samples, "CLIP", 12); });
    EXPECT_EQ(out, "\r CLIP: sav");
    // The space keeps the digits of positive numbers, and of 0, in the column after the sign. The
    // old dump's text must be gone completely.
    EXPECT_EQ(read_file("CLIP.12X"), "-12\r\n 12\r\n 0\r\n 2047\r\n");
}

TEST(StageDump, AYFileThatCannotBeCreatedClosesTheXFileAndGoesOn)
{
    scratch_dir dir;
    ::mkdir("MOLD.1Y", 0755);
    const complex_sample bins[] = {{1.0f, 1.0f}};
    std::string out = capture_stdout([&] { save_complex_stage(1, bins, "MOLD", 1); });
    EXPECT_EQ(out, "\r MOLD: sav\r\nOPEN ERROR: Could not open MOLD.1Y\n");
    // The X file is created before the Y file is tried, so it exists, but it stays empty because
    // no values are written once Y has failed.
    EXPECT_EQ(read_file("MOLD.1X"), "");
}

}  // namespace
}  // namespace chsim
