// A file and its console text do not depend on the number of threads that
// build it: the powers are measured in groups of paths, by whichever
// worker finishes a group, yet every count gives the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "fading/iqfile.h"
#include "fading/raygen.h"
#include "fading/tests/build_test_util.h"
#include "fading/tests/golden.h"

namespace chsim {
namespace {

using test::capture_stdout;
using test::read_file;
using test::scratch_dir;

struct built {
    std::int16_t result = 0;
    std::string out;
    std::map<std::string, std::string> files;
};

// Twelve paths of `points` points, Doppler frequencies of every kind (a
// 0 Hz path, negative ones, one near the top of the range), built on
// `threads` threads.
built build_twelve(std::int32_t points, int save, int threads)
{
    static const double doppler[iq_max_paths] = {45.4,  -83.4, 0.0,   216.8, 2.5,   -6.7,
                                                 166.8, 26.7,  -41.7, 208.5, 300.0, 12.5};
    iq_path table[iq_max_paths];
    iq_header header;
    header.rev = 3.1f;
    std::strcpy(header.title, "Standard Rayleigh spectrum.");
    header.npaths = iq_max_paths;
    header.data_samples_per_path = points;
    header.output_rate = 2380.9523809523807;
    header.random_seed = 2024;
    header.paths = table;
    for (int p = 0; p < iq_max_paths; ++p) {
        std::strcpy(table[p].spectrum, "Rayleigh");
        table[p].doppler_hz = doppler[p];
    }
    built b;
    scratch_dir dir;
    const std::string directory = dir.path() + "/";
    b.out = capture_stdout([&] {
        b.result = build_iq_file(directory.c_str(), "RAY2024.IQ", header, save, nullptr, threads);
    });
    for (std::size_t p = b.out.find(directory); p != std::string::npos; p = b.out.find(directory))
        b.out.replace(p, directory.size(), "DIR/");
    for (const std::string& name : dir.names()) b.files[name] = read_file(name);
    return b;
}

TEST(BuildThreads, TwelvePathsWithDumpsAreTheSameForEveryThreadCount)
{
    const built one = build_twelve(4096, 1, 1);
    ASSERT_EQ(one.result, 0);
    // The .IQ file and 7 dumps for each of the 22 half paths of nonzero Doppler.
    EXPECT_EQ(one.files.size(), 1u + 22u * 7u);
    for (int threads : {2, 3, 4, 5, 13}) {
        const built many = build_twelve(4096, 1, threads);
        EXPECT_EQ(many.result, 0) << threads;
        EXPECT_EQ(test::first_iq_difference(one.out, many.out), "") << threads;
        EXPECT_EQ(test::first_files_difference(one.files, many.files), "") << threads;
    }
}

TEST(BuildThreads, FullLengthPathsAreTheSameForEveryThreadCount)
{
    const built one = build_twelve(65536, 0, 1);
    ASSERT_EQ(one.result, 0);
    ASSERT_EQ(one.files.size(), 1u);
    for (int threads : {2, 4, 7}) {
        const built many = build_twelve(65536, 0, threads);
        EXPECT_EQ(many.result, 0) << threads;
        EXPECT_EQ(test::first_iq_difference(one.out, many.out), "") << threads;
        EXPECT_EQ(test::first_files_difference(one.files, many.files), "") << threads;
    }
}

}  // namespace
}  // namespace chsim
