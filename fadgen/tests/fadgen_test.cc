// End-to-end runs of the real fadgen: standard output, exit status and the
// files left in the scratch directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "fadgen/tests/run_fadgen.h"
#include "testing/params.h"

namespace {

using fadgen_test::banner;
using fadgen_test::make_scratch_directory;
using fadgen_test::read_file;
using fadgen_test::remove_tree;
using fadgen_test::run_fadgen;
using fadgen_test::value_lines;
using fadgen_test::write_file;

// Each case runs the real program with a command line in a scratch directory, then compares its
// output, exit status and the directory left behind with exact expected values. The table below
// covers runs that create nothing: dry runs, refused options and files that are already there. Its
// expected text is put together from shared pieces, with "@" in place of the directory, whose name
// is known only once a case runs. Separate tests after the table cover what it cannot express:
// standard error, keys fed to the help pages, long paths and real builds. The build tests cut the
// output into one piece per value and read the header and length of the resulting .IQ files.
const std::string usage =
    "\n"
    "Usage: FADGEN [-n] DoppHz1 [ DoppHz2 [ DoppHz3 ... ]]\n"
    "  -or- FADGEN [-n] -r RF_FreqHz KmhDop1 [ KmhDop2 [ KmhDop3 ... ]]\n"
    "  -or- FADGEN [-n] -d\n"
    "  -or- FADGEN [-n] -f filename\n"
    "  These are only a few examples.  FADGEN has many options and all options can\n"
    "  be used in combination (where they makes sense).  Use FADGEN -h for a list.\n"
    "\n"
    "This program builds Rayleigh data files for use in the 40860C or the\n"
    "40860D Simulation test.  The doppler values can be specified in Hz (maximum\n"
    "of 20 per command line).  Or the doppler values can be specified in KMH\n"
    "with the -r option (the RF frequency must also be specified (in Hz)\n"
    "immediately after the -r).\n"
    "Each set takes about 35-40 minutes to build on a 33MHz/486 with a hard disk.\n"
    "12 paths of Rayleigh data are always built.  64 K data points are built\n"
    "per path by default ( use -k option to change points ).  Therefore, the file\n"
    "will play for 64*1024/2380.952381 = 27.5 seconds before repeating.\n"
    "Use FADGEN -h for more details.\n";

// Printed once ahead of the values in a dry run (-n). A real run goes straight to the first value,
// so expected texts for runs without -n leave it out.
const std::string status_line = "Status of each Hz value:\n";

// Expected text for a value that a dry run accepts. The caller gives the frequency with six
// decimals and the full path. The digits in the file name are the frequency in tenths of Hz,
// rounded: 45.04 gives 450, 0.463284 gives 5. With -r the frequency is derived first: 50 km/h at
// 900 MHz is 900E6 x 50 / 3.6 / 2.99792E8 = 41.695576 Hz, hence RAY417.IQ.
std::string would_build(const std::string& hz, const std::string& path)
{
    return value_lines(hz) + " Would build " + path + ".\n";
}

// Expected text when the output file exists and is kept. The wording is the same in a dry run and
// in a real one, so the table and the build tests share it. Unlike " Would build", the warning
// starts without a space.
std::string already_built(const std::string& hz, const std::string& path)
{
    return value_lines(hz) + "WARNING: " + path + " is already built.  It was not built again.\n";
}

// "@" in a text stands for the scratch directory with its trailing "/".
std::string with_directory(std::string text, const std::string& dir)
{
    // The search restarts at the front after each replacement, so the loop ends only if the
    // directory name itself holds no "@".
    std::string::size_type at;
    while ((at = text.find('@')) != std::string::npos) text.replace(at, 1, dir + "/");
    return text;
}

// An ASCII input header for two paths at 23.23 Hz, so a file built from it is named RAY232.IQ and
// a full data line has four numbers. Its sample count of 4 does not bind the build: the test that
// adds three data lines expects 3 in the output. It is a plain char pointer, so wrap it in
// std::string before appending data with +.
const char* const iq_header_text =
    "FILEID:        IQDATA   # QV 40860 (C | D) IQ data file.\r\n"
    "REV:           3.10\r\n"
    "TITLE:         \"From a file\"\r\n"
    "NPATHS:        2\r\n"
    "DATA_SAMPLES_PER_PATH:  4\r\n"
    "OUTPUT_RATE:   2000.00000000000000000000\r\n"
    "RANDOM_SEED:   77\r\n"
    "1:SPECTRUM:    Rayleigh\r\n"
    "1:DOPPLER_HZ:  23.23000000000000000000\r\n"
    "1:REL_POWER:   0.00000000000000000000\r\n"
    "2:SPECTRUM:    Rayleigh\r\n"
    "2:DOPPLER_HZ:  23.23000000000000000000\r\n"
    "2:REL_POWER:   0.00000000000000000000\r\n"
    "END_IQ_FILE_HEADER:\r\n";

// Something to create in the scratch directory before the program starts. The name is relative to
// that directory. With mode 0 the bytes are ignored and a directory is made, so a file without any
// permission bits cannot be asked for here.
struct file_setup {
    const char* name;
    std::string bytes;
    mode_t mode;  // 0: a directory
};

// One row of the table: a command line, the files it finds, and what it must print and return. The
// files also serve as the expectation for afterwards, since the directory has to look the same
// once the program has ended.
struct command_case {
    // Also the source of the test's name, so labels must stay distinct even after case_name has
    // converted them.
    const char* label;
    std::vector<std::string> args;
    std::vector<file_setup> files;
    std::string out;  // after the banner; "@" is the scratch directory
    // With several errors the last one reported decides. A bad -k alone ends with 3, a title that
    // is too long after it makes that 10, and a missing frequency on top makes it 2. Each message
    // is printed, but the usage text follows just once.
    int status;
};

// A failing case prints as its name.
void PrintTo(const command_case& c, std::ostream* os) { *os << c.label; }

// Exactly the longest title that is accepted; title_31 is the shortest one refused. These strings
// must stay above the table, because globals in one source file are initialised in the order they
// are defined and the table copies them.
const std::string title_30 = "123456789012345678901234567890";
const std::string title_31 = title_30 + "1";
const std::string title_40 = title_30 + "abcdefghij";

// The values "1" to "21", one more than the 20 a command line may hold, so the limit is tested
// right at its edge.
std::vector<std::string> twenty_one_values()
{
    std::vector<std::string> args;
    for (int i = 1; i <= 21; ++i) args.push_back(std::to_string(i));
    return args;
}

const std::vector<command_case> cases = {
    {"no argument", {}, {}, usage, 6},
    {"negative value without --", {"-83.4"}, {}, usage, 1},
    {"illegal option", {"-x", "45"}, {}, usage, 1},
    {"-- before negative values",
     {"-n", "--", "-83.4", "67"},
     {},
     status_line + would_build("-83.400000", "@RAY-834.IQ") +
         would_build("67.000000", "@RAY670.IQ"),
     0},
    {"upper-case option",
     {"-N", "-K", "32", "45.04"},
     {},
     status_line + would_build("45.040000", "@RAY450.IQ"),
     0},
    {"twenty-one values",
     twenty_one_values(),
     {},
     "\nERROR: Only 20 frequencies may be specified at one time.\n" + usage,
     2},
    {"no value", {"-n"}, {}, "\nERROR: No frequency values were specified.\n" + usage, 2},
    {"no kmh value", {"-r", "900E6"}, {}, "\nERROR: No kmh values were specified.\n" + usage, 2},
    {"default list ignores the values",
     {"-n", "-d", "10", "20"},
     {},
     status_line + would_build("216.800000", "@RAY2168.IQ") +
         would_build("208.500000", "@RAY2085.IQ") + would_build("166.800000", "@RAY1668.IQ") +
         would_build("83.400000", "@RAY834.IQ") + would_build("41.700000", "@RAY417.IQ") +
         would_build("26.700000", "@RAY267.IQ") + would_build("6.700000", "@RAY67.IQ") +
         would_build("2.500000", "@RAY25.IQ") + would_build("0.000000", "@RAY0.IQ"),
     0},
    {"above DOPPLER_MAX",
     {"-n", "500"},
     {},
     "\nWARNING: 500 is greater than 425.0.\n\n" + status_line +
         would_build("500.000000", "@RAY5000.IQ"),
     0},
    {"below -DOPPLER_MAX",
     {"-n", "--", "-425.5"},
     {},
     "\nWARNING: -425.5 is less than -425.0.\n\n" + status_line +
         would_build("-425.500000", "@RAY-4255.IQ"),
     0},
    {"above 999.9 Hz ends the list",
     {"45", "1000", "2000"},
     {},
     "\nERROR: 1000 is greater than 999.9.\n\n" + usage,
     5},
    {"below -999.9 Hz", {"--", "-1000"}, {}, "\nERROR: -1000 is less than -999.9.\n\n" + usage, 5},
    {"km/h above DOPPLER_MAX",
     {"-n", "-r", "900E6", "600"},
     {},
     "\nWARNING: 600 is greater than 509.6.\n\n" + status_line +
         would_build("500.346893", "@RAY5003.IQ"),
     0},
    {"km/h below -DOPPLER_MAX",
     {"-n", "-r", "900E6", "--", "-600"},
     {},
     "\nWARNING: -600 is less than -509.6.\n\n" + status_line +
         would_build("-500.346893", "@RAY-5003.IQ"),
     0},
    {"km/h just inside 999.9 Hz",
     {"-n", "-r", "900E6", "1199"},
     {},
     "\nWARNING: 1199 is greater than 509.6.\n\n" + status_line +
         would_build("999.859924", "@RAY9999.IQ"),
     0},
    {"km/h above 999.9 Hz",
     {"-r", "900E6", "1200"},
     {},
     "\nERROR: 1200 is greater than 1199.0.\n\n" + usage,
     5},
    {"km/h below -999.9 Hz",
     {"-r", "900E6", "--", "-1200"},
     {},
     "\nERROR: -1200 is less than -1199.0.\n\n" + usage,
     5},
    {"km/h at 900 MHz",
     {"-n", "-r", "900E6", "50", "100"},
     {},
     status_line + would_build("41.695576", "@RAY417.IQ") + would_build("83.391151", "@RAY834.IQ"),
     0},
    {"RF below RFREQ_MIN",
     {"-n", "-r", "10E6", "50"},
     {},
     "WARNING: The -r RF frequency is less than 40.0 MHz.\n" + status_line +
         would_build("0.463284", "@RAY5.IQ"),
     0},
    {"RF above RFREQ_MAX",
     {"-n", "-r", "3E9", "50"},
     {},
     "WARNING: The -r RF frequency is greater than 2700.0 MHz.\n" + status_line +
         would_build("138.985245", "@RAY1390.IQ"),
     0},
    {"RF below -20000 MHz",
     {"-r", "-3E10", "50"},
     {},
     "\nERROR: The -r RF frequency is less than -20000.0 MHz.\n" + usage,
     3},
    {"RF above 20000 MHz",
     {"-r", "3E10", "50"},
     {},
     "\nERROR: The -r RF frequency is greater than 20000.0 MHz.\n" + usage,
     4},
    {"base TEST at 16 km/h",
     {"-n", "-b", "TEST", "-r", "100.5E6", "16"},
     {},
     status_line + would_build("1.489922", "@TEST15.IQ"),
     0},
    {"seed 29999",
     {"-n", "-s", "29999", "45.4"},
     {},
     status_line + would_build("45.400000", "@RAY454.IQ"),
     0},
    {"seed 30000",
     {"-s", "30000", "45.4"},
     {},
     "\nERROR: The -s seed is greater than or equal to 30000.\n" + usage,
     3},
    {"seed -1", {"-s", "-1", "45.4"}, {}, "\nERROR: The -s seed is less than 0.\n" + usage, 3},
    {"-k 3",
     {"-k", "3", "45.4"},
     {},
     "\nERROR: -k must be one of 1, 2, 4, 8, 16, 32, or 64.\n" + usage,
     3},
    {"-p 0",
     {"-p", "0", "45.4"},
     {},
     "\nERROR: The -p 0 is less than 1 or greater than 12.\n" + usage,
     3},
    {"-p 13",
     {"-p", "13", "45.4"},
     {},
     "\nERROR: The -p 13 is less than 1 or greater than 12.\n" + usage,
     3},
    {"-o 0",
     {"-o", "0", "45.4"},
     {},
     "\nERROR: The -o output rate 0 must be a finite number greater than 0.\n" + usage,
     3},
    {"-o negative",
     {"-o", "-5", "45.4"},
     {},
     "\nERROR: The -o output rate -5 must be a finite number greater than 0.\n" + usage,
     3},
    {"-o not finite",
     {"-o", "inf", "45.4"},
     {},
     "\nERROR: The -o output rate inf must be a finite number greater than 0.\n" + usage,
     3},
    {"-o positive",
     {"-n", "-o", "1000", "45.4"},
     {},
     status_line + would_build("45.400000", "@RAY454.IQ"),
     0},
    {"title of 30",
     {"-n", "-t", title_30, "45.4"},
     {},
     status_line + would_build("45.400000", "@RAY454.IQ"),
     0},
    {"title of 31",
     {"-t", title_31, "45.4"},
     {},
     "\nERROR: Title \"" + title_31 + "\" must be 30 characters or less.\n" + usage,
     10},
    {"-k 3 and a long title",
     {"-k", "3", "-t", title_40, "45"},
     {},
     "\nERROR: -k must be one of 1, 2, 4, 8, 16, 32, or 64.\n"
     "\nERROR: Title \"" +
         title_40 + "\" must be 30 characters or less.\n" + usage,
     10},
    {"-k 3, a long title and no value",
     {"-k", "3", "-t", title_40},
     {},
     "\nERROR: -k must be one of 1, 2, 4, 8, 16, 32, or 64.\n"
     "\nERROR: Title \"" +
         title_40 +
         "\" must be 30 characters or less.\n"
         "\nERROR: No frequency values were specified.\n" +
         usage,
     2},
    {"last error wins",
     {"-t", title_31, "-s", "30000", "45"},
     {},
     "\nERROR: Title \"" + title_31 +
         "\" must be 30 characters or less.\n"
         "\nERROR: The -s seed is greater than or equal to 30000.\n" +
         usage,
     3},
    {"value that is no number",
     {"-n", "abc"},
     {},
     status_line + would_build("0.000000", "@RAY0.IQ"),
     0},
    {"option after a value",
     {"-n", "45.4", "-n"},
     {},
     status_line + would_build("45.400000", "@RAY454.IQ") + would_build("0.000000", "@RAY0.IQ"),
     0},
    {"repeats are kept",
     {"-n", "45.41", "45.44"},
     {{"RAY454.IQ", "x", 0644}},
     status_line + already_built("45.410000", "@RAY454.IQ") +
         already_built("45.440000", "@RAY454.IQ"),
     0},
    {"-n -u leaves an existing file",
     {"-n", "-u", "45.4"},
     {{"RAY454.IQ", "old", 0644}},
     status_line + already_built("45.400000", "@RAY454.IQ"),
     0},
    {"-u keeps a read-only file",
     {"-u", "45.4"},
     {{"RAY454.IQ", "old", 0444}},
     already_built("45.400000", "@RAY454.IQ"),
     0},
    {"-n -i",
     {"-n", "-i", "45.4"},
     {},
     status_line + would_build("45.400000", "@RAY454.IQ") +
         " Would save ALL intermediate files to current directory.\n",
     0},
    {"base name ABCD",
     {"-n", "-b", "ABCD", "--", "45.4", "-83.4"},
     {},
     status_line + would_build("45.400000", "@ABCD454.IQ") + value_lines("-83.400000") +
         "\nERROR: -b ABCD has an invalid directory or file base name.\n",
     7},
    {"base name too long",
     {"-n", "-b", "ABCDE", "45.4"},
     {},
     status_line + value_lines("45.400000") +
         "\nERROR: -b ABCDE has an invalid directory or file base name.\n",
     7},
    {"base name with an extension",
     {"-n", "-b", "RAY.X", "45.4"},
     {},
     status_line + value_lines("45.400000") +
         "\nERROR: -b RAY.X has an invalid directory or file base name.\n",
     7},
    {"missing output directory",
     {"-b", "nodir/RAY", "45.4"},
     {},
     value_lines("45.400000") +
         "\nERROR: -b nodir/RAY has an invalid directory or file base name.\n",
     7},
    {"output directory as typed",
     {"-n", "-b", "out\\RAY", "45.4"},
     {{"out", "", 0}},
     status_line + would_build("45.400000", "out/RAY454.IQ"),
     0},
    {"no room in the output directory",
     {"-n", "-b", "/proc/RAY", "45.4"},
     {},
     status_line + value_lines("45.400000") +
         "\nERROR: Not enough disk space to build /proc/RAY454.IQ.\n"
         "       3147528 bytes needed in directory /proc/ and\n"
         "       3276800 bytes needed in directory @ to build RAY454.IQ.\n",
     7},
    {"-f file missing",
     {"-f", "missing.txt", "45"},
     {},
     "\nERROR: The -f input file missing.txt does not exist.\n" + usage,
     4},
    {"-f without header and value",
     {"-f", "data.txt"},
     {{"data.txt", "100 -50\r\n", 0644}},
     "\nERROR: No frequency values were specified.\n" + usage,
     2},
    {"-f without header",
     {"-n", "-f", "data.txt", "23.23", "45.4"},
     {{"data.txt", "100 -50\r\n", 0644}},
     status_line + would_build("23.230000", "@RAY232.IQ") + would_build("45.400000", "@RAY454.IQ"),
     0},
    {"-f with header ignores the values",
     {"-n", "-f", "iqdata.new", "10", "20"},
     {{"iqdata.new", std::string(iq_header_text) + "1 2 3 4\r\n", 0644}},
     status_line + would_build("23.230000", "@RAY232.IQ"),
     0},
    {"-f header with 13 paths",
     {"-n", "-f", "iq.txt"},
     {{"iq.txt", "NPATHS: 13\r\nEND_IQ_FILE_HEADER:\r\n", 0644}},
     "\nERROR: The -f input file iq.txt gives NPATHS 13.  It must be 1 to 12.\n" + usage,
     4},
    {"-f keyword lines with 0 paths",
     {"-n", "-f", "iq.txt", "45"},
     {{"iq.txt", "NPATHS: 0\r\n1 2\r\n", 0644}},
     "\nERROR: The -f input file iq.txt gives NPATHS 0.  It must be 1 to 12.\n" + usage,
     4},
    {"-f header rejected",
     {"-n", "-f", "iq.txt", "45"},
     {{"iq.txt", "FILEID: DYNAMIC\r\nEND_IQ_FILE_HEADER:\r\n", 0644}},
     "ERROR: Incorrect file ID = DYNAMIC.  Should be IQDATA\n" + usage,
     4},
    {"-f header Doppler beyond 999.9",
     {"-n", "-f", "iq.txt"},
     {{"iq.txt", "1:DOPPLER_HZ: 1000\r\nEND_IQ_FILE_HEADER:\r\n", 0644}},
     "\nERROR: The -f input file iq.txt gives DOPPLER_HZ 1000.000000.  It must be -999.9 to "
     "999.9.\n" +
         usage,
     5},
    {"values are decimal numbers only",
     {"-n", "nan", "0x10", "inf", "1e"},
     {},
     status_line + would_build("0.000000", "@RAY0.IQ") + would_build("0.000000", "@RAY0.IQ") +
         would_build("0.000000", "@RAY0.IQ") + would_build("1.000000", "@RAY10.IQ"),
     0},
    {"-o that is not a number",
     {"-o", "inf", "45.4"},
     {},
     "\nERROR: The -o output rate inf must be a finite number greater than 0.\n" + usage,
     3},
    {"-f names a directory",
     {"-n", "-f", "sub", "45"},
     {{"sub", "", 0}},
     "  ERROR: Couldn't open sub for read,\r\n  Error= Is a directory" + usage,
     4},
    {"-f header Doppler not finite",
     {"-n", "-f", "iq.txt"},
     {{"iq.txt", "1:DOPPLER_HZ: nan\r\nEND_IQ_FILE_HEADER:\r\n", 0644}},
     "\nERROR: The -f input file iq.txt gives DOPPLER_HZ nan.  It must be -999.9 to "
     "999.9.\n" +
         usage,
     5},
};

// The fixture holds no state. Each row gets its own scratch directory inside the test body, so
// rows can run in any order or alone.
class CommandLine : public testing::TestWithParam<command_case> {};

TEST_P(CommandLine, PrintsAndEnds)
{
    const command_case& c = GetParam();
    std::string dir = make_scratch_directory();
    // With an empty name the paths built below would start at the root of the file system, so the
    // test stops here.
    ASSERT_FALSE(dir.empty());
    for (const file_setup& f : c.files) {
        std::string path = dir + "/" + f.name;
        if (f.mode == 0) {
            // Setup failures end the case at once; running on without the directory would report a
            // misleading difference in the output.
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        } else {
            write_file(path, f.bytes);
            // The mode is set after the bytes are written, since a 0444 file could not normally be
            // opened for writing. chmod also sets the exact bits, whatever the umask is.
            chmod(path.c_str(), f.mode);
        }
    }
    auto result = run_fadgen(dir, c.args);
    // The directory is filled in here because the table was built before this name existed.
    EXPECT_EQ(result.out, banner() + with_directory(c.out, dir)) << c.label;
    EXPECT_EQ(result.status, c.status) << c.label;
    // Nothing besides the files set up is left behind, and they are unchanged.
    std::vector<std::string> expected_entries;
    for (const file_setup& f : c.files) {
        expected_entries.push_back(f.name);
        // Directories are checked by name alone, through the listing below. For files the bytes
        // are compared as well, which is how the -u cases show that the old contents survived.
        if (f.mode != 0) {
            EXPECT_EQ(read_file(dir + "/" + f.name), f.bytes) << c.label;
        }
    }
    // The vectors are compared element by element, so the expected names need the byte order of
    // the listing, in which upper case comes before lower case.
    std::sort(expected_entries.begin(), expected_entries.end());
    EXPECT_EQ(fadgen_test::directory_entries(dir), expected_entries) << c.label;
    remove_tree(dir);
}

// Google Test accepts only letters, digits and underscores in a parameter name, while the labels
// contain spaces, dashes and dots. The label is therefore converted first, and two labels that
// convert to the same name would be rejected as duplicates.
std::string case_name(const testing::TestParamInfo<command_case>& info)
{
    return chsim::testing::test_name(info.param.label);
}

// Tests appear as Fadgen/CommandLine.PrintsAndEnds/ followed by the converted label, which is the
// form to use in a filter.
INSTANTIATE_TEST_SUITE_P(Fadgen, CommandLine, testing::ValuesIn(cases), case_name);

// The table checks standard output only, so the scanner's messages are tested here. They go to
// standard error and leave the expected text of the table rows untouched.
TEST(Fadgen, OptionScannerMessagesGoToStandardError)
{
    std::string dir = make_scratch_directory();
    auto result = run_fadgen(dir, {"-83.4"});
    // Without "--" the scanner takes "-83.4" as a group of option letters and complains about each
    // character in turn. This is why negative frequencies need "--" in front of them.
    EXPECT_EQ(result.err,
              "getopt: Error; illegal option '8'.\n"
              "getopt: Error; illegal option '3'.\n"
              "getopt: Error; illegal option '.'.\n"
              "getopt: Error; illegal option '4'.\n");
    // The missing argument is status 1; the missing value that follows, 2.
    result = run_fadgen(dir, {"-n", "-t"});
    EXPECT_EQ(result.err, "getopt: Error; no argument specified for -t.\n");
    // The scanner's complaint about -t does not end the run. The program goes on, finds no
    // frequency, and that later error sets the status.
    EXPECT_EQ(result.out, banner() + "\nERROR: No frequency values were specified.\n" + usage);
    EXPECT_EQ(result.status, 2);
    remove_tree(dir);
}

TEST(Fadgen, BaseNameMessagesGoToTheConsole)
{
    std::string dir = make_scratch_directory();
    // Two values on purpose: the base name is examined again for each one, so the same message
    // comes twice. This also shows that a dry run goes on to the next value after a refused name.
    auto result = run_fadgen(dir, {"-n", "-b", "RAY.X", "45.4", "33"});
    EXPECT_EQ(result.err,
              "  ---> Pathname can not include a file name extension.\r\n"
              "  ---> Pathname can not include a file name extension.\r\n");
    // A single value, hence a single message. These lines end in CR LF, unlike the program's
    // standard output.
    result = run_fadgen(dir, {"-n", "-b", "RA*", "45.4"});
    EXPECT_EQ(result.err, "  ---> Pathname can not include wildcards.\r\n");
    EXPECT_EQ(result.status, 7);
    remove_tree(dir);
}

// /proc has no free space to offer, and a dry run checks the space too, so the shortage can be
// provoked without filling a disk. No scratch directory is needed because nothing is written.
TEST(Fadgen, NoRoomInTheCurrentDirectory)
{
    auto result = run_fadgen("/proc", {"-n", "-k", "1", "45.4"});
    // Here the output and working directories are the same, so the two needs are added into one
    // figure. 1024 points x 12 paths x 4 bytes = 49152, plus 1800 for the output file, plus 50 x
    // 1024 = 51200 of working space gives 102152. The table's /proc/RAY row has 64 times the
    // points and two directories, and so reports them apart: 3145728 + 1800 = 3147528 and 50 x
    // 65536 = 3276800.
    EXPECT_EQ(result.out, banner() + status_line + value_lines("45.400000") +
                              "\nERROR: Not enough disk space to build /proc/RAY454.IQ.\n"
                              "       102152 bytes needed in directory /proc/ to build "
                              "RAY454.IQ.\n");
    EXPECT_EQ(result.status, 7);
}

TEST(Fadgen, LongBaseNameIsUsedWhole)
{
    std::string dir = make_scratch_directory();
    // Ninety characters are a legal directory name on Linux, and together with the scratch
    // directory they give a long path that must come back uncut in the output.
    std::string sub = dir + "/" + std::string(90, 'd');
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    // The length limit on a base name concerns its last part. ABCDE is refused in the table, while
    // RAY behind this long directory is accepted.
    auto result = run_fadgen(dir, {"-n", "-b", sub + "/RAY", "45.4"});
    EXPECT_EQ(result.out, banner() + status_line + would_build("45.400000", sub + "/RAY454.IQ"));
    EXPECT_EQ(result.status, 0);
    remove_tree(dir);
}

TEST(Fadgen, LongCurrentDirectoryIsUsedWhole)
{
    std::string dir = make_scratch_directory();
    std::string sub = dir + "/" + std::string(100, 'c');
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    // No -b here, so the long path reaches the program only as its current directory, and it must
    // still print the full path of the output file.
    auto result = run_fadgen(sub, {"-n", "45.4"});
    EXPECT_EQ(result.out, banner() + status_line + would_build("45.400000", sub + "/RAY454.IQ"));
    remove_tree(dir);
}

TEST(Fadgen, LongInputPathIsUsedWhole)
{
    std::string dir = make_scratch_directory();
    std::string name = std::string(100, 'f') + ".txt";
    // A header without data lines is enough for a dry run, because the frequency comes from the
    // header and the samples are not needed yet.
    write_file(dir + "/" + name, iq_header_text);
    auto result = run_fadgen(dir, {"-n", "-f", name});
    EXPECT_EQ(result.out, banner() + status_line + would_build("23.230000", dir + "/RAY232.IQ"));
    // The extra letter makes a name that does not exist. The message has to repeat it to the last
    // character, so a name cut short would fail the comparison.
    result = run_fadgen(dir, {"-n", "-f", name + "x", "45"});
    EXPECT_EQ(result.out,
              banner() + "\nERROR: The -f input file " + name + "x does not exist.\n" + usage);
    EXPECT_EQ(result.status, 4);
    remove_tree(dir);
}

// Page 1 without the banner above it and the prompt below it; the tests add those, since both
// recur on other pages. Any change to the wording of the page must be made here too.
const std::string help_page_1 =
    "\n"
    "OPTIONS AVAILABLE WITH FADGEN:\n"
    "\n"
    "  -r (USE KMH) The number after -r is the RF frequency in Hz.\n"
    "     The parameters after the RF frequency are Doppler values in KMH.\n"
    "  -d (DEFAULT) Only the default Doppler values will be built.\n"
    "     Defaults are (in Hz): 216.8 208.5 166.8 83.4 41.7 26.7 6.7 2.5 0.0\n"
    "  -f (FILE READ) The file after the -f should contain ASCII I and Q data.\n"
    "     The ASCII I and Q data are read from the file and output to the .IQ\n"
    "     file.  If the ASCII file has a .IQ file header, the header's values\n"
    "     will override any command line parameters.  To see a .IQ file\n"
    "     header, look at any .IQ file using the \"more < FileName\"\n"
    "     command.  I and Q values must be between -2047 and 2047\n"
    "     inclusive.  Blank lines and lines starting with # are\n"
    "     ignored.  If there are less than 12 paths of data on a line,\n"
    "     the data will be expanded to 12 paths by replicating or\n"
    "     zero filling depending on the number of paths on the line.\n"
    "     Line length must be less than 180 characters.\n"
    "  -k (K POINTS) The number after -k defines how many 1024-points per path.\n"
    "     Default is 64.  -k numbers can only be 1, 2, 4, 8, 16, 32, or 64.\n";

// Starts with a newline, so it follows directly on a page's last line. It stands between pages:
// the last page has none.
const std::string page_prompt = "\nPress <--/ key to continue, ESCAPE to quit. ";

TEST(Fadgen, HelpEndsOnEscape)
{
    std::string dir = make_scratch_directory();
    // Earlier errors do not change the status of -h.
    auto result = run_fadgen(dir, {"-k", "3", "-h", "45"}, "\033");
    // The banner is expected twice, once from program start and once at the top of the help page,
    // with the -k error between them. The help ends the run, so neither the usage text nor
    // anything about the value 45 follows.
    EXPECT_EQ(result.out, banner() + "\nERROR: -k must be one of 1, 2, 4, 8, 16, 32, or 64.\n" +
                              banner() + help_page_1 + page_prompt + "\n");
    EXPECT_EQ(result.status, 0);
    remove_tree(dir);
}

TEST(Fadgen, HelpShowsSixPages)
{
    std::string dir = make_scratch_directory();
    // Enter, an arrow key (an extended key) and then Enter again.
    auto result = run_fadgen(dir, {"-H"}, "\n\033[A\n\n\n");
    const std::string& out = result.out;
    EXPECT_EQ(result.status, 0);
    std::string b = banner();
    // Only page 1 is compared in full here; the later pages are checked by counts and sample
    // lines.
    ASSERT_EQ(out.substr(0, 2 * b.size() + help_page_1.size() + page_prompt.size()),
              b + b + help_page_1 + page_prompt);
    std::size_t prompts = 0;
    for (std::size_t at = out.find(page_prompt); at != std::string::npos;
         at = out.find(page_prompt, at + 1))
        ++prompts;
    // Six pages have five gaps between them, and each gap shows one prompt.
    EXPECT_EQ(prompts, 5u);
    std::size_t banners = 0;
    for (std::size_t at = out.find(b); at != std::string::npos; at = out.find(b, at + 1)) ++banners;
    // One banner at program start plus one on each of the six pages.
    EXPECT_EQ(banners, 7u);
    // Sample lines from the pages after the first. Each is searched for anywhere in the output, so
    // their order and page are not checked.
    for (const char* line : {
             "  -b (BASENAME) Sets the name used to generate file names.  Default is RAY.\n",
             "  -t (TITLE) Sets the title. Default is \"Standard Rayleigh spectrum.\".\n",
             "     Maximum title length is 30 characters.\n",
             "     rate.  Default is 2380.952381 Hz.  User should not use the -o option.\n",
             "  -p (PATHS) The number after -p is how many paths to build.  Default is 12.\n",
             "     supports using 12-path .IQ files.\n",
             "  ( 41.694462 Hz, and 83.388924 Hz ) in the current directory.\n",
             "fadgen -b C:\\RFBENCH\\RAY 55\n",
             "  and then running \"C:\\RFBENCH\\FADGEN -B C:\\RFBENCH\\RAY -D\".\n",
             "  does not, a \"No frequency values were specified.\" error will occur\n",
         })
        EXPECT_NE(out.find(line), std::string::npos) << line;
    const std::string last =
        "  file of \"Latest Auto Test\".  32 * 1024 data points are built per path.\n";
    // The subtraction below is unsigned. For output shorter than this line it would wrap round and
    // substr would throw, so the size is asserted first.
    ASSERT_GE(out.size(), last.size());
    // The output ends with the page's own text, which shows that no prompt is printed after the
    // last page.
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
    remove_tree(dir);
}

}  // namespace

namespace {

// The pieces of a run's output that follow each value's two lines; the
// first piece is what came before the first value.
std::vector<std::string> value_pieces(const std::string& out)
{
    // The rule that opens a value's lines. Starting the marker with the newline makes it match at
    // the beginning of a line and puts that newline in the piece that follows.
    const std::string marker = "\n---------------------------------------------------- ";
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t at = out.find(marker); at != std::string::npos;
         at = out.find(marker, at + 1)) {
        pieces.push_back(out.substr(start, at - start));
        // The next piece starts at the marker itself, so a piece includes its value's heading and
        // can be compared with value_lines() or already_built() directly.
        start = at;
    }
    // The rest is added even when no marker was found. A run over n values therefore gives n + 1
    // pieces, and output without values gives one.
    pieces.push_back(out.substr(start));
    return pieces;
}

bool ends_with(const std::string& text, const std::string& end)
{
    // The size test has to come first: for a text shorter than the ending the unsigned difference
    // would wrap and compare would throw.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The header line of `keyword` in an .IQ file, and the length check of its
// data section.
std::string header_line(const std::string& iq, const std::string& keyword)
{
    // Takes the first match, so the keyword must not appear earlier in the header. Per-path
    // keywords need their number, as in "1:SPECTRUM:".
    std::size_t at = iq.find(keyword);
    // A missing keyword gives an empty string, which makes the caller's comparison fail and print
    // the line it expected.
    if (at == std::string::npos) return std::string();
    // The 2 keeps the CR LF in the result, so the line ending is checked along with the value.
    return iq.substr(at, iq.find("\r\n", at) + 2 - at);
}

bool data_length_is(const std::string& iq, std::size_t samples, std::size_t paths)
{
    const std::string end = "END_IQ_FILE_HEADER:\r\n";
    std::size_t at = iq.find(end);
    return at != std::string::npos && iq.size() == at + end.size() + 4 * samples * paths;
}

// Ends the piece of a value whose file was built. A file that was kept has the already_built()
// text instead, so this ending tells a rebuild from a skip.
const std::string built_end = "\r  Done.\n";
// Printed both when ESCAPE stops a build and when the build itself fails; in both cases the exit
// status is 7.
const std::string stopped_end = "\r\nBuild stopped before completion.\n";

TEST(FadgenBuild, OneSmallFile)
{
    std::string dir = make_scratch_directory();
    // The seed "abc" is deliberately no number. It is read as 0 and accepted, and the header check
    // below confirms that.
    auto result = run_fadgen(dir, {"-k", "1", "-p", "1", "-s", "abc", "-t", "Small", "45.4"});
    EXPECT_EQ(result.status, 0);
    auto pieces = value_pieces(result.out);
    ASSERT_EQ(pieces.size(), 2u);
    // Nothing stands between the banner and the first value, as the status heading belongs to dry
    // runs.
    EXPECT_EQ(pieces[0], banner());
    EXPECT_EQ(pieces[1].substr(0, value_lines("45.400000").size()), value_lines("45.400000"));
    EXPECT_NE(pieces[1].find("RAYLEIGH OUTPUT FILE NAME ---> " + dir + "/RAY454.IQ"),
              std::string::npos);
    EXPECT_TRUE(ends_with(pieces[1], built_end));
    // The finished file is the only entry left, so no intermediate file remains when -i is not
    // given.
    EXPECT_EQ(fadgen_test::directory_entries(dir), std::vector<std::string>{"RAY454.IQ"});
    std::string iq = read_file(dir + "/RAY454.IQ");
    EXPECT_EQ(header_line(iq, "TITLE:"), "TITLE:         \"Small\"\r\n");
    EXPECT_EQ(header_line(iq, "NPATHS:"), "NPATHS:        1\r\n");
    EXPECT_EQ(header_line(iq, "DATA_SAMPLES_PER_PATH:"), "DATA_SAMPLES_PER_PATH:  1024\r\n");
    EXPECT_EQ(header_line(iq, "RANDOM_SEED:"), "RANDOM_SEED:   0\r\n");
    EXPECT_EQ(header_line(iq, "1:SPECTRUM:"), "1:SPECTRUM:    Rayleigh\r\n");
    EXPECT_TRUE(data_length_is(iq, 1024, 1));
    remove_tree(dir);
}

TEST(FadgenBuild, ListInCommandLineOrderWithRepeats)
{
    std::string dir = make_scratch_directory();
    // -K 32 is -k 32; the seed of each file is its tenths of Hz.
    auto result = run_fadgen(dir, {"-K", "32", "-p", "2", "--", "-83.4", "45.04", "45.04"});
    EXPECT_EQ(result.status, 0);
    auto pieces = value_pieces(result.out);
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_TRUE(ends_with(pieces[1], built_end));
    EXPECT_TRUE(ends_with(pieces[2], built_end));
    // The second 45.04 finds the file that the first one has just built. Comparing the whole piece
    // shows that the warning is all that happens for it.
    EXPECT_EQ(pieces[3], already_built("45.040000", dir + "/RAY450.IQ"));
    // The minus sign sorts before the digits, so the negative frequency comes first.
    EXPECT_EQ(fadgen_test::directory_entries(dir),
              (std::vector<std::string>{"RAY-834.IQ", "RAY450.IQ"}));
    std::string iq = read_file(dir + "/RAY-834.IQ");
    EXPECT_EQ(header_line(iq, "RANDOM_SEED:"), "RANDOM_SEED:   -834\r\n");
    // -K 32 means 32 x 1024 = 32768 points per path.
    EXPECT_TRUE(data_length_is(iq, 32768, 2));
    iq = read_file(dir + "/RAY450.IQ");
    EXPECT_EQ(header_line(iq, "RANDOM_SEED:"), "RANDOM_SEED:   450\r\n");
    EXPECT_EQ(header_line(iq, "DATA_SAMPLES_PER_PATH:"), "DATA_SAMPLES_PER_PATH:  32768\r\n");
    remove_tree(dir);
}

TEST(FadgenBuild, UnconditionalRebuildsAndOptionAfterValue)
{
    std::string dir = make_scratch_directory();
    write_file(dir + "/RAY454.IQ", "old");
    // Option reading stops at the first value, so the final "-n" is a third value, read as 0, and
    // not a request for a dry run. It is built as RAY0.IQ.
    auto result = run_fadgen(dir, {"-u", "-k", "1", "-p", "1", "45.4", "45.4", "-n"});
    EXPECT_EQ(result.status, 0);
    auto pieces = value_pieces(result.out);
    ASSERT_EQ(pieces.size(), 4u);
    // Starts at 1 because piece 0 is the banner. The repeated 45.4 must end in a finished build as
    // well, since -u overrides the check for an existing file.
    for (std::size_t i = 1; i < pieces.size(); ++i)
        EXPECT_TRUE(ends_with(pieces[i], built_end)) << i;
    EXPECT_EQ(fadgen_test::directory_entries(dir),
              (std::vector<std::string>{"RAY0.IQ", "RAY454.IQ"}));
    // The three bytes written at the start are gone: the file now has a header and the full data
    // length.
    EXPECT_TRUE(data_length_is(read_file(dir + "/RAY454.IQ"), 1024, 1));
    remove_tree(dir);
}

TEST(FadgenBuild, EscapeStopsTheLoop)
{
    std::string dir = make_scratch_directory();
    // ESCAPE is already waiting on standard input when the first build starts. It stops the whole
    // list and not just the current value, so there is one piece for 12 and none for 13.
    auto result = run_fadgen(dir, {"-k", "1", "12", "13"}, "\033");
    EXPECT_EQ(result.status, 7);
    auto pieces = value_pieces(result.out);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_TRUE(ends_with(pieces[1], stopped_end));
    // The stopped build leaves neither a partial .IQ file nor intermediate files.
    EXPECT_TRUE(fadgen_test::directory_entries(dir).empty());
    remove_tree(dir);
}

TEST(FadgenBuild, FailedBuildEndsWithStatus7)
{
    std::string dir = make_scratch_directory();
    // 600 Hz needs more spectrum bins than a build can hold.
    auto result = run_fadgen(dir, {"600", "45.4"});
    EXPECT_EQ(result.status, 7);
    auto pieces = value_pieces(result.out);
    ASSERT_EQ(pieces.size(), 2u);
    // Range warnings are printed while the command line is read, ahead of the first value's lines,
    // so they land in piece 0.
    EXPECT_EQ(pieces[0], banner() + "\nWARNING: 600 is greater than 425.0.\n\n");
    EXPECT_TRUE(ends_with(pieces[1], stopped_end));
    EXPECT_TRUE(fadgen_test::directory_entries(dir).empty());
    remove_tree(dir);
}

TEST(FadgenBuild, FromAnAsciiFileWithHeader)
{
    std::string dir = make_scratch_directory();
    // One line is one sample for both paths, and a full line has four numbers. The second and
    // third lines are short on purpose; they still count as samples, with the rest filled in.
    write_file(dir + "/iqdata.new", std::string(iq_header_text) + "1 2 3 4\r\n5 6\r\n7\r\n");
    // The header's seed, title, paths and rate win; 10 and 20 are ignored.
    auto result = run_fadgen(dir,
                             {"-s", "5", "-t", "Typed", "-p", "3", "-f", "iqdata.new", "10", "20"});
    EXPECT_EQ(result.status, 0);
    auto pieces = value_pieces(result.out);
    // One value only: the frequency in the header replaces both typed ones.
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[1].substr(0, value_lines("23.230000").size()), value_lines("23.230000"));
    EXPECT_TRUE(ends_with(pieces[1], built_end));
    EXPECT_EQ(fadgen_test::directory_entries(dir),
              (std::vector<std::string>{"RAY232.IQ", "iqdata.new"}));
    std::string iq = read_file(dir + "/RAY232.IQ");
    EXPECT_EQ(header_line(iq, "TITLE:"), "TITLE:         \"From a file\"\r\n");
    EXPECT_EQ(header_line(iq, "RANDOM_SEED:"), "RANDOM_SEED:   77\r\n");
    EXPECT_EQ(header_line(iq, "OUTPUT_RATE:"), "OUTPUT_RATE:   2000.00000000000000000000\r\n");
    // Counted from the three data lines, not copied from the header's 4.
    EXPECT_EQ(header_line(iq, "DATA_SAMPLES_PER_PATH:"), "DATA_SAMPLES_PER_PATH:  3\r\n");
    // 3 samples x 2 paths x 4 bytes = 24 bytes of data, so the header's two paths win over -p 3.
    EXPECT_TRUE(data_length_is(iq, 3, 2));
    remove_tree(dir);
}

TEST(FadgenBuild, FromAnAsciiFileWithoutHeaderTwice)
{
    std::string dir = make_scratch_directory();
    // Without a header the command line decides seed, paths and frequency. The comment line is not
    // counted, so this file holds two samples.
    write_file(dir + "/data.txt", "100 -50\r\n# note\r\n12\r\n");
    auto result = run_fadgen(dir, {"-s", "5", "-p", "2", "-f", "data.txt", "23.23", "45.4"});
    EXPECT_EQ(result.status, 0);
    auto pieces = value_pieces(result.out);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_TRUE(ends_with(pieces[1], built_end));
    EXPECT_TRUE(ends_with(pieces[2], built_end));
    // Both values read the same input from its beginning and get the same data length. With -s
    // both files also carry seed 5, where otherwise the seed would follow from each frequency.
    for (const char* name : {"/RAY232.IQ", "/RAY454.IQ"}) {
        std::string iq = read_file(dir + name);
        EXPECT_EQ(header_line(iq, "RANDOM_SEED:"), "RANDOM_SEED:   5\r\n") << name;
        EXPECT_TRUE(data_length_is(iq, 2, 2)) << name;
    }
    remove_tree(dir);
}

TEST(FadgenBuild, HeaderWithoutSeedKeepsNoSeed)
{
    std::string dir = make_scratch_directory();
    // The header gives no seed, and its only frequency, 2.5 Hz, leads to the name RAY25.IQ.
    write_file(dir + "/iq.txt", "NPATHS: 1\r\n1:DOPPLER_HZ: 2.5\r\nEND_IQ_FILE_HEADER:\r\n9 9\r\n");
    auto result = run_fadgen(dir, {"-s", "5", "-f", "iq.txt"});
    EXPECT_EQ(result.status, 0);
    std::string iq = read_file(dir + "/RAY25.IQ");
    // 2147483647 is the largest 32-bit signed integer and is what the file shows when the header
    // has no seed. The typed -s 5 is not used as a fallback: once there is a header, its silence
    // counts too.
    EXPECT_EQ(header_line(iq, "RANDOM_SEED:"), "RANDOM_SEED:   2147483647\r\n");
    EXPECT_TRUE(data_length_is(iq, 1, 1));
    remove_tree(dir);
}

}  // namespace
