// fadgen -c: the classical Doppler spectrum.  The statistics of a 12-path
// 65536-point file at 45.4 Hz, built by the real program with -c and
// without, and the file name, header, title and help page of -c.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fadgen/tests/fading_statistics.h"
#include "fadgen/tests/run_fadgen.h"
#include "fading/tests/golden.h"

namespace {

using fadgen_test::banner;
using fadgen_test::make_scratch_directory;
using fadgen_test::read_file;
using fadgen_test::remove_tree;
using fadgen_test::run_fadgen;
using fadgen_test::value_lines;
using fadgen_test::write_file;

constexpr double rate = 1e6 / 420;
constexpr double fd = 45.4;
constexpr int paths = 12;
constexpr std::size_t points = 65536;

// The checks the standards' fading conditions rest on, with the values
// measured on one file.
//
// Envelope: the largest distance between the distribution of |z| / rms and
// the Rayleigh distribution 1 - exp(-rho^2).  The file holds about
// fd x 27.5 s = 1250 fades per path; with 12 paths some 15000 independent
// looks at the envelope, for which a Kolmogorov distance beyond
// 1.36 / sqrt(15000) = 0.011 comes by chance one time in twenty.  0.025 is
// met by any Rayleigh file of this length; both spectra are Rayleigh.
//
// Autocorrelation: the circular estimate over one pass of the file is, bin
// by bin, sum_i w_i cos(2 pi f_i tau) / sum_i w_i with w_i the power that
// the noise of the file put into bin i.  Each path's I and Q halves put two
// independent exponential powers into the +f_i and -f_i lines of the
// complex envelope, so over 12 paths w_i / E w_i has the variance 1/24, and
//     var R(tau) = (1/24) sum_i P_i^2 (cos(2 pi f_i tau) - R(tau))^2 / (sum_i P_i)^2
// with P_i the classical bin powers.  The file's length sets the number of
// bins below fd, x = fd x 65536 / 2380.95 Hz = 1250, and the variance
// falls about as ln(x) / x: over fd tau = 0..3 the standard deviation is
// at most 0.0073 here (0.015 for a file of 16384 points).  The bins
// themselves follow J0 to 0.0005.  0.04 is five and a half standard
// deviations; the standard spectrum's curve departs from J0 by up to 0.16
// at these lags.
//
// Level crossings: 0.75 to 1.15 crossings per second per fd and path, so
// 11000 to 16000 crossings at each level over the 12 paths, and a relative
// error of 1 % or less; 5 % is the bound the issue sets.  The standard
// spectrum's second moment puts its rate 7.1 % above the classical one.
struct fading_checks {
    double rayleigh = 0.0;          // largest distance of the envelope distribution
    double j0_deviation = 0.0;      // largest |R(tau) - J0(2 pi fd tau)|, fd tau <= 3
    double first_zero = 0.0;        // fd tau at the first zero of R
    double crossing_error[3] = {};  // (LCR - classical) / classical at -10, -3, 0 dB

    bool rayleigh_ok() const { return rayleigh <= 0.025; }
    bool j0_ok() const { return j0_deviation <= 0.04; }
    bool crossings_ok() const
    {
        for (double e : crossing_error)
            if (!(std::fabs(e) <= 0.05)) return false;
        return true;
    }
};

constexpr double crossing_levels_db[3] = {-10.0, -3.0, 0.0};

fading_checks measure(const std::string& iq)
{
    fading_checks checks;
    auto z = fadgen_test::iq_paths(iq, paths, points);
    if (z.empty()) {
        checks.rayleigh = checks.j0_deviation = 1e9;
        return checks;
    }
    checks.rayleigh = fadgen_test::rayleigh_distance(z);
    const int max_lag = static_cast<int>(3.0 / fd * rate);
    std::vector<double> r = fadgen_test::envelope_autocorrelation(z, max_lag);
    for (int m = 0; m <= max_lag; ++m) {
        const double j0 = std::cyl_bessel_j(0.0, 2 * 3.141592653589793 * fd * m / rate);
        checks.j0_deviation = std::fmax(checks.j0_deviation, std::fabs(r[m] - j0));
        if (checks.first_zero == 0.0 && m > 0 && r[m] <= 0.0)
            checks.first_zero = (m - 1 + r[m - 1] / (r[m - 1] - r[m])) * fd / rate;
    }
    for (int l = 0; l < 3; ++l) {
        double lcr = fadgen_test::level_crossing_rate(z, crossing_levels_db[l], rate);
        double model = fadgen_test::classical_crossing_rate(fd, crossing_levels_db[l]);
        checks.crossing_error[l] = (lcr - model) / model;
    }
    return checks;
}

void report(const char* kind, const fading_checks& c)
{
    std::printf(
        "%s: Rayleigh distance %.4f, max |R - J0| %.4f, first zero at %.4f/fd, "
        "LCR error %+.2f %% %+.2f %% %+.2f %% (-10, -3, 0 dB)\n",
        kind, c.rayleigh, c.j0_deviation, c.first_zero, 100 * c.crossing_error[0],
        100 * c.crossing_error[1], 100 * c.crossing_error[2]);
}

// The two files, built once: fadgen -c 45.4 and fadgen 45.4.
class FadingStatistics : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new std::string(make_scratch_directory());
        status_classical_ = run_fadgen(*dir_, {"-c", "45.4"}).status;
        status_standard_ = run_fadgen(*dir_, {"45.4"}).status;
        classical_ = new std::string(read_file(*dir_ + "/CLA454.IQ"));
        standard_ = new std::string(read_file(*dir_ + "/RAY454.IQ"));
    }
    static void TearDownTestSuite()
    {
        remove_tree(*dir_);
        delete dir_;
        delete classical_;
        delete standard_;
    }
    static std::string* dir_;
    static std::string* classical_;
    static std::string* standard_;
    static int status_classical_;
    static int status_standard_;
};

std::string* FadingStatistics::dir_ = nullptr;
std::string* FadingStatistics::classical_ = nullptr;
std::string* FadingStatistics::standard_ = nullptr;
int FadingStatistics::status_classical_ = -1;
int FadingStatistics::status_standard_ = -1;

TEST_F(FadingStatistics, ClassicalFileHasTheClassicalStatistics)
{
    ASSERT_EQ(status_classical_, 0);
    fading_checks c = measure(*classical_);
    report("-c", c);
    EXPECT_TRUE(c.rayleigh_ok()) << c.rayleigh;
    EXPECT_TRUE(c.j0_ok()) << c.j0_deviation;
    EXPECT_NEAR(c.first_zero, 0.3827, 0.01);  // J0's first zero, 2.4048 / (2 pi)
    EXPECT_TRUE(c.crossings_ok());
}

TEST_F(FadingStatistics, StandardFileFailsTheClassicalChecks)
{
    ASSERT_EQ(status_standard_, 0);
    fading_checks c = measure(*standard_);
    report("standard", c);
    // Rayleigh too, but neither its autocorrelation nor its crossing rate
    // is the classical one.
    EXPECT_TRUE(c.rayleigh_ok()) << c.rayleigh;
    EXPECT_FALSE(c.j0_ok()) << c.j0_deviation;
    EXPECT_FALSE(c.crossings_ok());
    for (double e : c.crossing_error) EXPECT_GT(e, 0.05);
}

// The header of an .IQ file, up to and including END_IQ_FILE_HEADER:.
std::string header_of(const std::string& iq)
{
    const std::string end = "END_IQ_FILE_HEADER:\r\n";
    std::size_t at = iq.find(end);
    return at == std::string::npos ? std::string() : iq.substr(0, at + end.size());
}

// The header with every REL_POWER value replaced by "*".
std::string without_powers(std::string header)
{
    for (std::size_t at = header.find("REL_POWER:"); at != std::string::npos;
         at = header.find("REL_POWER:", at + 1)) {
        std::size_t value = header.find_first_not_of(' ', at + 10);
        header.replace(value, header.find("\r\n", value) - value, "*");
    }
    return header;
}

const std::string comment_line =
    "# Classical Doppler spectrum: power density 1/sqrt(1-(f/fd)^2) on every path.\r\n";

TEST_F(FadingStatistics, ClassicalHeaderHasItsTitleAndCommentLine)
{
    ASSERT_EQ(status_classical_, 0);
    ASSERT_EQ(status_standard_, 0);
    // The file built without -c is, to the byte, the one the program built
    // before -c existed.
    EXPECT_EQ(chsim::test::sha256_hex(*standard_),
              "951a7264d69d14ef3fc98d63f55c12150b73decd9e13bf9604dc2f29b7ed07fd");

    // And the -c file is pinned as it first was, so that no later change of
    // the build alters it unnoticed.
    EXPECT_EQ(chsim::test::sha256_hex(*classical_),
              "6fe6ccb58512a19d547ba9ef988518ea235c713248ccf3698238beb6f86e6e69");

    std::string expected = without_powers(header_of(*standard_));
    const std::string title = "TITLE:         \"Standard Rayleigh spectrum.\"\r\n";
    ASSERT_NE(expected.find(title), std::string::npos);
    expected.replace(expected.find(title), title.size(),
                     "TITLE:         \"Classical Rayleigh spectrum.\"\r\n");
    expected.insert(expected.find("1:SPECTRUM:"), comment_line);
    const std::string header = header_of(*classical_);
    EXPECT_EQ(without_powers(header), expected);
    EXPECT_EQ(classical_->size(), header.size() + 4 * points * paths);
    // A normalised fading path measures about -9.72 dB whatever its spectrum.
    for (std::size_t at = header.find("REL_POWER:"); at != std::string::npos;
         at = header.find("REL_POWER:", at + 1))
        EXPECT_NEAR(std::strtod(header.c_str() + at + 10, nullptr), -9.72, 0.02);
}

struct named_case {
    std::vector<std::string> args;
    std::string out;  // after the banner; "@" is the scratch directory with its "/"
};

std::string with_directory(std::string text, const std::string& dir)
{
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@'))
        text.replace(at, 1, dir + "/");
    return text;
}

TEST(Classical, FileNamesWithTheOtherOptions)
{
    const std::string status = "Status of each Hz value:\n";
    std::string default_list = status;
    for (const char* v : {"216.8", "208.5", "166.8", "83.4", "41.7", "26.7", "6.7", "2.5", "0.0"}) {
        std::string tenths = v;
        tenths.erase(tenths.find('.'), 1);
        if (tenths == "00") tenths = "0";
        default_list += value_lines(std::string(v) + "00000") + " Would build @CLA" + tenths +
                        ".IQ.\n";
    }
    const std::vector<named_case> cases = {
        {{"-n", "-c", "45.4"}, status + value_lines("45.400000") + " Would build @CLA454.IQ.\n"},
        {{"-n", "-C", "-b", "TEST", "45.4"},
         status + value_lines("45.400000") + " Would build @TEST454.IQ.\n"},
        {{"-n", "-b", "TST", "-c", "-i", "-u", "-k", "2", "-p", "3", "-s", "9", "--", "-83.4"},
         status + value_lines("-83.400000") + " Would build @TST-834.IQ.\n" +
             " Would save ALL intermediate files to current directory.\n"},
        {{"-n", "-c", "-r", "900E6", "50"},
         status + value_lines("41.695576") + " Would build @CLA417.IQ.\n"},
        {{"-n", "-d", "-c"}, default_list},
    };
    for (const named_case& c : cases) {
        std::string dir = make_scratch_directory();
        std::string line;
        for (const std::string& a : c.args) line += " " + a;
        auto result = run_fadgen(dir, c.args);
        EXPECT_EQ(result.status, 0) << line;
        EXPECT_EQ(result.out, banner() + with_directory(c.out, dir)) << line;
        EXPECT_TRUE(fadgen_test::directory_entries(dir).empty());
        remove_tree(dir);
    }
}

TEST(Classical, SmallBuildWithTitleSeedDumpsAndRebuild)
{
    std::string dir = make_scratch_directory();
    const std::vector<std::string> args = {"-c", "-k", "1",  "-p",        "2",
                                           "-s", "5",  "-t", "Own title", "45.4"};
    auto one_thread = run_fadgen(dir, args, "", 1);  // on one CPU: one thread
    ASSERT_EQ(one_thread.status, 0);
    std::string iq = read_file(dir + "/CLA454.IQ");
    const std::string header = header_of(iq);
    EXPECT_NE(header.find("TITLE:         \"Own title\"\r\n"), std::string::npos);
    EXPECT_NE(header.find("RANDOM_SEED:   5\r\n" + comment_line + "1:SPECTRUM:    Rayleigh\r\n"),
              std::string::npos);
    EXPECT_NE(header.find("NPATHS:        2\r\n"), std::string::npos);
    EXPECT_EQ(iq.size(), header.size() + 8192u);  // 1024 pairs of 4 bytes, 2 paths

    // -u rebuilds it on every CPU we have: the same bytes.
    auto again = run_fadgen(dir, {"-u", "-c", "-k", "1", "-p", "2", "-s", "5", "-t", "Own title",
                                  "45.4"});
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(read_file(dir + "/CLA454.IQ"), iq);
    EXPECT_EQ(again.out.find("already built"), std::string::npos);

    // -i keeps the stage dumps, as without -c.
    auto kept = run_fadgen(dir, {"-c", "-i", "-k", "1", "-p", "1", "-b", "KEEP", "45.4"});
    ASSERT_EQ(kept.status, 0);
    auto names = fadgen_test::directory_entries(dir);
    EXPECT_NE(std::find(names.begin(), names.end(), "KEEP454.IQ"), names.end());
    EXPECT_GT(names.size(), 3u);
    remove_tree(dir);
}

TEST(Classical, HasNoEffectWithAnAsciiFile)
{
    std::string dir = make_scratch_directory();
    write_file(dir + "/data.txt", "100 -50\r\n12 7\r\n");
    auto result = run_fadgen(dir, {"-c", "-p", "1", "-f", "data.txt", "23.23"});
    EXPECT_EQ(result.status, 0);
    const std::string warning = "WARNING: The -c classical spectrum has no effect with -f.\n";
    EXPECT_EQ(result.out.substr(0, banner().size() + warning.size()), banner() + warning);
    std::string iq = read_file(dir + "/RAY232.IQ");
    EXPECT_NE(iq.find("TITLE:         \"Standard Rayleigh spectrum.\"\r\n"), std::string::npos);
    EXPECT_EQ(iq.find("# Classical"), std::string::npos);
    remove_tree(dir);
}

TEST(Classical, HelpPageTwoListsTheOption)
{
    std::string dir = make_scratch_directory();
    // Enter after page 1, ESC after page 2.
    auto result = run_fadgen(dir, {"-h"}, "\n\033");
    EXPECT_EQ(result.status, 0);
    const std::string page_2 =
        "\n"
        "MORE OPTIONS AVAILABLE WITH FADGEN:\n"
        "\n"
        "  -b (BASENAME) Sets the name used to generate file names.  Default is RAY.\n"
        "  -c (CLASSICAL) Builds the classical Doppler spectrum of conformance tests.\n"
        "     Default base name is then CLA, title \"Classical Rayleigh spectrum.\".\n"
        "  -n (NO EXECUTION) Indicates what would happen, but doesn't do the build.\n"
        "  -t (TITLE) Sets the title. Default is \"Standard Rayleigh spectrum.\".\n"
        "     Quotes must surround the title if there are any spaces in the title.\n"
        "     Maximum title length is 30 characters.\n"
        "  -u (UNCONDITIONAL BUILD) Without the -u option, an existing file will\n"
        "     not be re-built ( this is the default safety feature ).\n"
        "     However, if -u is used the file(s) will be re-built.\n"
        "     WARNING: the old .IQ file(s) will be lost and cannot be recovered.\n"
        "  -h (HELP) Display examples and information on how to use this program.\n"
        "  -o (OUTPUT RATE) The number after -o is the Rayleigh data sample output\n"
        "     rate.  Default is 2380.952381 Hz.  User should not use the -o option.\n"
        "  -p (PATHS) The number after -p is how many paths to build.  Default is 12.\n"
        "     User should never use the -p option, the simulation test only\n"
        "     supports using 12-path .IQ files.\n";
    const std::string prompt = "\nPress <--/ key to continue, ESCAPE to quit. ";
    const std::string end = banner() + page_2 + prompt + "\n";
    ASSERT_GE(result.out.size(), end.size());
    EXPECT_EQ(result.out.substr(result.out.size() - end.size()), end);
    remove_tree(dir);
}

}  // namespace
