/*
 * Checks what is settled before a build starts: whether the base name is usable, how the output
 * file is named, which directories apply and whether the disk has room. Conversions, byte counts
 * and path checks are tested by themselves first, then plan_build as a whole. For that, the
 * PlanBuild fixture holds a header of 12 paths in a scratch folder; its plan() sets the first
 * path's Doppler, runs plan_build and returns the flags, while names and directories are left in
 * result. Flags of build_possible mean go ahead, and 0 means the output file is already there.
 */
#include "fading/planning.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fading/dirchk.h"
#include "fading/units.h"
#include "testing/scratch.h"

namespace chsim {
namespace {

// Comparing printed text fixes the number of decimals that must agree and ignores differences
// beyond them.
std::string six_decimals(double value, const char* format = "%.6f")
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

TEST(Planning, DopplerTenthsRoundsHalvesAwayFromZero)
{
    struct {
        double hz;
        std::int32_t tenths;
    } cases[] = {
        {45.4, 454},  {33.0, 330},  {-83.4, -834}, {2.14, 21},      {1.489922, 15},
        {23.23, 232}, {45.04, 450}, {0.0, 0},      {2.5, 25},       {99.9, 999},
        {0.05, 1},    {-0.05, -1},  {999.9, 9999}, {-999.9, -9999}, {500.346893, 5003},
    };
    // 2.14 Hz is 21.4 tenths and gives 21, while 0.05 Hz is half a tenth and gives 1, with -1 for
    // its negative. These tenths end up in the file name.
    for (const auto& c : cases) EXPECT_EQ(doppler_tenths(c.hz), c.tenths) << c.hz;
}

TEST(Planning, SpeedAndDopplerConversions)
{
    // 50 km/h is 13.889 m/s; times 900 MHz and divided by the speed of light, that is about 41.70
    // Hz.
    EXPECT_EQ(six_decimals(kmh_to_hz(50.0f, 900e6)), "41.695576");
    EXPECT_EQ(six_decimals(kmh_to_hz(16.0f, 100.5e6)), "1.489922");
    EXPECT_EQ(six_decimals(kmh_to_hz(600.0f, 900e6)), "500.346893");
    EXPECT_EQ(six_decimals(hz_to_kmh(425.0f, 900e6)), "509.646393");
    EXPECT_EQ(six_decimals(hz_to_kmh(999.9f, 900e6), "%.4f"), "1199.0481");
}

TEST(Planning, ByteCountsInSixtyFourBits)
{
    iq_header header;
    header.npaths = 12;
    header.data_samples_per_path = 65536;
    // 12 paths x 65536 samples x 4 bytes = 3145728, plus 1800 bytes that do not depend on the
    // sample count: with 1024 samples it is 49152 + 1800 = 50952.
    EXPECT_EQ(iq_file_bytes(header), 3147528);
    // 50 bytes per sample position, which is 12 x 4 + 2: 50 x 65536 = 3276800.
    EXPECT_EQ(work_file_bytes(header), 3276800);
    EXPECT_EQ(iq_file_bytes(header) + work_file_bytes(header), 6424328);
    header.data_samples_per_path = 1024;
    EXPECT_EQ(iq_file_bytes(header), 50952);
    EXPECT_EQ(work_file_bytes(header), 51200);
    // With 2^30 samples both totals are far above what 32 bits can hold, so a product formed in a
    // narrower type would show here.
    header.data_samples_per_path = 1 << 30;
    EXPECT_EQ(iq_file_bytes(header), 51539609352LL);
    EXPECT_EQ(work_file_bytes(header), 53687091200LL);
}

TEST(Planning, CheckBasePath)
{
    struct {
        const char* base;
        int status;
        const char* normalised;
    } cases[] = {
        {"RAY", 0, "RAY"},  {"a\\b/RAY", 0, "a/b/RAY"},  {"out/", 0, "out"},
        {"/", 0, "/"},      {"/TMP/RAY", 0, "/TMP/RAY"}, {"d.x/RAY", 0, "d.x/RAY"},
        {"RAY.X", -2, ""},  {"R?Y.X", -2, ""},           {"RAY*", -3, ""},
        {"d?/RAY", -3, ""},
    };
    // -2 stands for a dot in the last part of the path and -3 for a wildcard anywhere; R?Y.X has
    // both and gives -2. A dot in a directory name is accepted. A closing slash is dropped, except
    // when it is the whole path.
    for (const auto& c : cases) {
        std::string normalised;
        ::testing::internal::CaptureStderr();  // the console, when there is no terminal
        EXPECT_EQ(check_base_path(c.base, normalised), c.status) << c.base;
        ::testing::internal::GetCapturedStderr();
        if (c.status == 0) {
            EXPECT_EQ(normalised, c.normalised) << c.base;
        }
    }
}

TEST(Planning, DiskFreeBytes)
{
    EXPECT_GT(disk_free_bytes("."), 0);
    EXPECT_EQ(disk_free_bytes("/no/such/directory/here"), -1);
}

// plan_build in a scratch directory of its own.
class PlanBuild : public ::testing::Test {
protected:
    // The header points at the fixture's own array, so a Doppler stored in paths[0] later reaches
    // plan_build through it.
    void SetUp() override
    {
        dir = folder.path();
        ASSERT_FALSE(dir.empty());
        header.npaths = 12;
        header.data_samples_per_path = 65536;
        header.paths = paths;
    }

    int plan(const char* base, double hz, const std::string& current)
    {
        paths[0].doppler_hz = hz;
        ::testing::internal::CaptureStderr();
        int flags = plan_build(base, current, header, result);
        ::testing::internal::GetCapturedStderr();
        return flags;
    }

    // GoogleTest makes a new fixture for each test, so a file or directory created by one test is
    // not seen by the next.
    chsim::testing::scratch_folder folder{"planning"};
    std::string dir;
    iq_path paths[iq_max_paths];
    iq_header header;
    build_plan result;
};

TEST_F(PlanBuild, DefaultBaseBuildsInTheCurrentDirectory)
{
    EXPECT_EQ(plan("RAY", 45.4, dir), build_possible);
    EXPECT_EQ(result.file_name, "RAY454.IQ");
    EXPECT_EQ(result.output_directory, dir + "/");
    EXPECT_EQ(result.current_directory, dir + "/");
    // The current directory may come with or without its closing slash; the result has exactly one
    // in both cases.
    EXPECT_EQ(plan("RAY", -83.4, dir + "/"), build_possible);
    EXPECT_EQ(result.file_name, "RAY-834.IQ");
    EXPECT_EQ(result.current_directory, dir + "/");
}

TEST_F(PlanBuild, NamesAndTheirLengths)
{
    struct {
        const char* base;
        double hz;
        int flags;
        const char* file;
    } cases[] = {
        {"RAY", 0.0, build_possible, "RAY0.IQ"},
        {"RAY", 2.14, build_possible, "RAY21.IQ"},
        {"RAY", 99.9, build_possible, "RAY999.IQ"},
        {"RAY", 0.05, build_possible, "RAY1.IQ"},
        {"RAY", -0.05, build_possible, "RAY-1.IQ"},
        {"TEST", 1.489922, build_possible, "TEST15.IQ"},
        {"ABCD", 45.4, build_possible, "ABCD454.IQ"},
        {"ABCD", -83.4, bad_base_name, ""},
        {"ABCDE", 45.4, bad_base_name, ""},
        {"RAY.X", 45.4, bad_base_name, ""},
        {"RAY*", 45.4, bad_base_name, ""},
    };
    // Base and tenths together may have seven characters here but not eight: ABCD454 passes, while
    // ABCD-834, with its minus sign, and ABCDE454 are refused.
    for (const auto& c : cases) {
        EXPECT_EQ(plan(c.base, c.hz, dir), c.flags) << c.base << " " << c.hz;
        if (c.flags == build_possible) {
            EXPECT_EQ(result.file_name, c.file) << c.base << " " << c.hz;
        }
    }
}

TEST_F(PlanBuild, ExistingFileIsFoundBeforeAnyOtherCheck)
{
    std::FILE* fp = std::fopen((dir + "/RAY454.IQ").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);
    // Although nothing is to be built, directory and name are still filled in, so the caller can
    // find the existing file.
    EXPECT_EQ(plan("RAY", 45.4, dir), 0);
    EXPECT_EQ(result.output_directory + result.file_name, dir + "/RAY454.IQ");
    // Still a bad base name when the name is too long.
    EXPECT_EQ(plan("ABCD", -45.4, dir), bad_base_name);
}

TEST_F(PlanBuild, DirectoryOfTheBaseName)
{
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    // The long directory part does not count towards the length of the name. It decides the output
    // directory, while the current directory stays as passed.
    std::string base = dir + "/sub/RAY";
    EXPECT_EQ(plan(base.c_str(), 55.0, dir), build_possible);
    EXPECT_EQ(result.output_directory, dir + "/sub/");
    EXPECT_EQ(result.file_name, "RAY550.IQ");
    EXPECT_EQ(result.current_directory, dir + "/");
    std::string backslashed = dir + "\\sub\\RAY";
    EXPECT_EQ(plan(backslashed.c_str(), 55.0, dir), build_possible);
    EXPECT_EQ(result.output_directory, dir + "/sub/");
    // A directory that does not exist is reported as a bad base name, not as lack of space.
    std::string missing = dir + "/nodir/RAY";
    EXPECT_EQ(plan(missing.c_str(), 55.0, dir), bad_base_name);
}

TEST_F(PlanBuild, NoRoomAndNoCurrentDirectory)
{
    // A file system without free space.
    EXPECT_EQ(plan("/proc/RAY", 45.4, dir), no_disk_space);
    // The output directory is filled in although the build is refused.
    EXPECT_EQ(result.output_directory, "/proc/");
    // An empty current directory is refused too, even with a base name that is fine elsewhere.
    EXPECT_EQ(plan("RAY", 45.4, ""), bad_base_name);
}

}  // namespace
}  // namespace chsim
