// End-to-end: the command line, the two files, the overwrite question, the
// configuration warnings, and that no run destroys a file the user had.
#include "scenconv/tests/harness.h"
#include "testing/params.h"

namespace chsim::testing {
namespace {

// Builds the last line of a run that did not succeed. The number in it is the exit status too, so
// each test passes the same value here and to its status check: terminated(3) goes with status 3.
std::string terminated(int result)
{
    return "Translation terminated in an incomplete state (" + std::to_string(result) + ").\n";
}

// The lines are padded with blanks to 77 screen columns, a tab counting up to the next stop of 8;
// only the last line is not padded. The first has 53 characters of text and 24 blanks, the
// SCENCONV -d line under "Type:" has 8 for the tab, 18 of text and 51 blanks. A change of wording
// therefore needs a new blank count.
const std::string usage =
    "USAGE:   SCENCONV [-o] [-w] AsciiFileName DatfileName" + std::string(24, ' ') + "\n" +
    " -or- SCENCONV -d | more" + std::string(53, ' ') + "\n" +
    " -or- SCENCONV -p AsciiFileName DatfileName | more" + std::string(27, ' ') + "\n" +
    "where:" + std::string(71, ' ') + "\n" +
    "     'AsciiFileName' names the DOS ASCII Text file which contains numbers    \n"
    "\t\t     that are to be converted into a binary DAT file.        \n"
    "     'DatfileName' is the DAT file where the converted data is to be         \n"
    "\t\t  written.  This should end with a .DAT suffix.              \n"
    "     -d ..Print a full description of this utility." +
    std::string(26, ' ') + "\n" +
    "     -p ..Preview parsing without writing; also shows all possible errors.   \n"
    "     -o ..Overwrite the .DAT file if it already exists, without asking.      \n"
    "          The default action is to ask for confirmation before overwriting.  \n"
    "     -w ..Supresses warnings that would otherwise be printed to the monitor. \n"
    "--> Type:" +
    std::string(68, ' ') + "\n" + "\tSCENCONV -d | more" + std::string(51, ' ') + "\n" +
    "    for a full description of this utility.\n";

// A good scenario for the default limits, and its frame note.
const std::string scenario = dos({"FILEID: ASCII", "REV: 1", "UPDATE RATE: 400",
                                  "1:SPECTRUM: DOPPLER", "DATA:", "1:A: 0", "S:"});
// Printed once the scenario has been parsed. The 1 counts the single S: line of the scenario
// above, and the second half appears because that scenario has no NFRAMES record.
const std::string note =
    "NOTE:  1 \"wait\" S: frame records in ascii file; no NFRAMES record found.\n";
// The two 11-byte records the scenario ends up as. The first holds the path 1 settings and closes
// with ff 0f, which is 4095 with the low byte first, the code for 0 dB. The second is the wait
// frame, 0f followed by ten zero bytes.
const std::string records = hex(
    "80 00 00 00 f0 0f 99 99 59 ff 0f 0f 00 00 00 00 00 00 00 00 00 00");

// Without arguments the run ends with result 1 and creates nothing in its directory.
TEST(CommandLine, NoArgumentPrintsTheUsage)
{
    scratch_dir dir;
    run_result r = dir.run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(after_banner(r.out), usage + terminated(1));
    EXPECT_TRUE(dir.files().empty());
}

TEST(CommandLine, UnlistedOptionIsRejected)
{
    scratch_dir dir;
    dir.put({{"S.ASC", scenario}});
    run_result r = dir.run({"-w", "S.ASC", "S.DAT"});
    EXPECT_EQ(r.status, 1);
    // The option message goes to standard error, while the usage and the hint about valid options
    // go to standard output. The two streams are compared separately, so moving a message from one
    // to the other fails here.
    EXPECT_EQ(r.err, "getopt: Error; illegal option 'w'.\n");
    EXPECT_EQ(after_banner(r.out),
              usage + "Command line options must be one of -d, -o, or -p.\n" + terminated(1));
    // Only S.ASC remains: a rejected option stops the run before a .DAT file is made, even though
    // both file names were good.
    EXPECT_EQ(dir.files().size(), 1u);
}

// The option letter is accepted in upper case, and the description takes precedence over the two
// valid file names: nothing is translated and the result is 1, not 0.
TEST(CommandLine, DescriptionOnly)
{
    scratch_dir dir;
    dir.put({{"S.ASC", scenario}});
    run_result r = dir.run({"-D", "S.ASC", "S.DAT"});
    EXPECT_EQ(r.status, 1);
    const std::string out = after_banner(r.out);
    const std::string first = "SCENCONV.EXE provides a way to supply user specified data to the";
    // 78 characters are one full screen line, 77 columns of padded text plus the newline.
    EXPECT_EQ(out.substr(0, 78), first + std::string(77 - first.size(), ' ') + "\n");
    const std::string rate =
        "UPDATE RATE:   10.000000   # Sets of path parameters are updated at 10 Hz.";
    // The newline in front of the text pins the match to the start of a line, and the padding pins
    // its end, so a shifted or unpadded line is not found.
    EXPECT_NE(out.find("\n" + rate + std::string(77 - rate.size(), ' ') + "\n"), std::string::npos);
    const std::string last = "for attenuation, delay, Doppler frequency, and phase (as indicated).";
    // Counts back from the end of the output: the terminated line, then the 78 characters of the
    // last description line before it.
    EXPECT_EQ(out.substr(out.size() - 78 - terminated(1).size()),
              last + std::string(77 - last.size(), ' ') + "\n" + terminated(1));
    // Lines with tabs are padded to 77 columns on the screen (tab stops of 8).
    EXPECT_NE(out.find("\n" + std::string(9, '\t') + "     \n"), std::string::npos);
    // The "#" and three tabs reach column 24, three blanks make 27, and the remaining 50
    // characters, two trailing blanks included, fill the line to 77.
    EXPECT_NE(out.find("\n#\t\t\t   # Comments may be put anywere using the \"#\" char  \n"),
              std::string::npos);
    std::size_t lines = 0;
    for (char c : out) lines += c == '\n';
    // The closing terminated line is counted as well, so the description itself is 54 lines long.
    EXPECT_EQ(lines, 55u);
    EXPECT_EQ(dir.files().size(), 1u);
}

// One command line with its outcome. The name is more than a label: the test looks for "preview"
// in it to decide whether a .DAT file must appear, so a case with -p and status 0 needs that word
// in its name.
struct args_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string expected;  // standard output after the banner
};

// The cases fix how names and options are judged. The suffix must be .DAT at the end of the whole
// name: S.Dat fails, and so does DIR.DAT/S, where only the directory has it. In a preview the same
// suffix error is printed but the run goes on to status 0. Option letters may be joined (-vp) or
// in upper case, and "--" ends them. The count of lines read appears with -v or -p, but not in the
// quiet overwrite.
const std::vector<args_case> args_cases = {
    {"three_names",
     {"S.ASC", "S.DAT", "T.DAT"},
     1,
     "ERROR: Extra filename(s) found.\n"
     "There should only be two file names on the command line.\n" +
         terminated(1)},
    {"one_name",
     {"-o", "S.ASC"},
     1,
     "ERROR: .DAT files name was not specified after the ASCII filename.\n" + terminated(1)},
    {"no_scenario",
     {"NONE.ASC", "S.DAT"},
     2,
     "ERROR: The ASCII file 'NONE.ASC' couldn't be opened for read.\n"
     "Please check the filename, use the DIR command to make sure the file is there.\n" +
         terminated(2)},
    {"mixed_case_suffix",
     {"S.ASC", "S.Dat"},
     3,
     "ERROR: The second filename (the output file) must end in .DAT.\n" + terminated(3)},
    {"no_suffix",
     {"S.ASC", "DIR.DAT/S"},
     3,
     "ERROR: The second filename (the output file) must end in .DAT.\n" + terminated(3)},
    {"preview_goes_on",
     {"-p", "S.ASC", "S.Dat"},
     0,
     "ERROR: The second filename (the output file) must end in .DAT.\n" + note +
         "7 lines read from input.\nTranslation completed.\n"},
    {"verbose_preview",
     {"-vp", "--", "S.ASC", "S.DAT"},
     0,
     "Reading ASCII numbers from the file 'S.ASC'.\n"
     "Previewing parse of S.ASC, no writing will be done.\n"
     "FILEID: ASCII\nREV: 1\nUPDATE RATE: 400\n1:SPECTRUM: DOPPLER\nDATA:\n1:A: 0\nS:\n" +
         note + "7 lines read from input.\nTranslation completed.\n"},
    {"verbose_overwrite",
     {"-V", "-O", "S.ASC", "S.DAT"},
     0,
     "Reading ASCII numbers from the file 'S.ASC'.\n"
     "If the .DAT filename names an existing file, that file will be automatically\n"
     "overwritten (because the -o option was specified).\n"
     "FILEID: ASCII\nREV: 1\nUPDATE RATE: 400\n1:SPECTRUM: DOPPLER\nDATA:\n1:A: 0\nS:\n" +
         note + "7 lines read from input.\nTranslation completed.\n"},
    {"overwrite_quiet", {"-o", "S.ASC", "S.DAT"}, 0, note + "Translation completed.\n"},
};

// GoogleTest finds this overload through the namespace of the type and prints the case name in a
// failure report, instead of the raw bytes of the struct.
void PrintTo(const args_case& c, std::ostream* os) { *os << c.name; }

class Arguments : public ::testing::TestWithParam<args_case> {};

TEST_P(Arguments, ResultAndMessages)
{
    const args_case& c = GetParam();
    scratch_dir dir;
    dir.put({{"S.ASC", scenario}});
    run_result r = dir.run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(after_banner(r.out), c.expected);
    file_map files = dir.files();
    const bool writes = c.status == 0 && std::string(c.name).find("preview") == std::string::npos;
    // S.ASC is present in either case, so the count shows whether a .DAT file was added and also
    // that no temporary file was left beside it.
    EXPECT_EQ(files.size(), writes ? 2u : 1u);
    if (writes) {
        // Compares just the last 22 bytes, the two records; the text header in front of them is
        // not checked here.
        EXPECT_EQ(files["S.DAT"].substr(files["S.DAT"].size() - 22), records);
    }
}

INSTANTIATE_TEST_SUITE_P(Driver, Arguments, ::testing::ValuesIn(args_cases),
                         chsim::testing::case_name());

// One answer to the overwrite question. The question is expected on standard error and the
// messages on standard output, so the two are held in separate fields.
struct answer_case {
    const char* name;
    std::string keys;  // standard input
    bool replaced;
    std::string expected;  // standard output after the banner
    std::string question;  // the console's end of the question
};

// The question ends in the five characters "(Y/N)". An answer sends five backspaces and then five
// characters, " Yes " or " No  ", which cover the prompt exactly.
const std::string question = "The 'S.DAT' file already exists.  Overwrite? (Y/N)";
const std::string declined = "No data translation was done.  S.DAT was not overwritten.\n";

// Keys other than Y and N are skipped, so " x\rY" waits for the Y. Escape and the end of the input
// both count as a refusal; for these the question is left as it stands and " No" is printed on
// standard output instead.
const std::vector<answer_case> answer_cases = {
    {"yes", "y", true, note + "Translation completed.\n", question + "\b\b\b\b\b Yes \r\n"},
    {"other_keys_then_yes", " x\rY", true, note + "Translation completed.\n",
     question + "\b\b\b\b\b Yes \r\n"},
    {"no", "N", false, declined + terminated(3), question + "\b\b\b\b\b No  \r\n"},
    {"escape", "\x1b", false, " No\n" + declined + terminated(3), question},
    {"end_of_input", "", false, " No\n" + declined + terminated(3), question},
};

void PrintTo(const answer_case& c, std::ostream* os) { *os << c.name; }

class Overwrite : public ::testing::TestWithParam<answer_case> {};

TEST_P(Overwrite, AnswerDecides)
{
    const answer_case& c = GetParam();
    scratch_dir dir;
    dir.put({{"S.ASC", scenario}, {"S.DAT", "old contents"}});
    run_result r = dir.run({"S.ASC", "S.DAT"}, c.keys);
    EXPECT_EQ(r.status, c.replaced ? 0 : 3);
    EXPECT_EQ(after_banner(r.out), c.expected);
    EXPECT_EQ(r.err, c.question);
    file_map files = dir.files();
    // Two files whatever the answer: the old .DAT file is either replaced under its name or kept,
    // with nothing extra next to it.
    EXPECT_EQ(files.size(), 2u);
    if (c.replaced) {
        EXPECT_EQ(files["S.DAT"].substr(files["S.DAT"].size() - 22), records);
    } else {
        EXPECT_EQ(files["S.DAT"], "old contents");
    }
}

INSTANTIATE_TEST_SUITE_P(Driver, Overwrite, ::testing::ValuesIn(answer_cases),
                         chsim::testing::case_name());

// This header is refused with result 5, and -o must not have cost the user the old file by then.
// Plain tests of this suite run as Overwrite.*, the parameterized ones above as
// Driver/Overwrite.*, so a test filter has to name both.
TEST(Overwrite, FailedRunKeepsTheExistingFile)
{
    scratch_dir dir;
    dir.put(
        {{"S.ASC", dos({"REV: 2", "1:SPECTRUM: DOPPLER", "DATA:"})}, {"S.DAT", "old contents"}});
    run_result r = dir.run({"-o", "S.ASC", "S.DAT"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(dir.files(), (file_map{{"S.ASC", dos({"REV: 2", "1:SPECTRUM: DOPPLER", "DATA:"})},
                                     {"S.DAT", "old contents"}}));
}

// -o answers the question but does not override the mode of the file. A POSIX rename over the name
// needs write permission on the directory alone and would succeed, so the refusal has to come from
// a look at the file itself. The test is not skipped for root, unlike the read-only directory test
// in datfile_test.cc.
TEST(Overwrite, FileWithoutWriteBitsIsNotReplaced)
{
    scratch_dir dir;
    dir.put({{"S.ASC", scenario}, {"S.DAT", "old contents"}});
    ::chmod(dir.path("S.DAT").c_str(), 0444);
    run_result r = dir.run({"-o", "S.ASC", "S.DAT"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(after_banner(r.out),
              "ERROR: The .DAT file 'S.DAT' cannot be written: Permission denied.\n" +
                  terminated(3));
    EXPECT_EQ(dir.files().size(), 2u);
    EXPECT_EQ(dir.files()["S.DAT"], "old contents");
}

TEST(Overwrite, DirectoryOfTheNameCannotBeCreatedOver)
{
    // After the question, like a file without write bits: result 3 with the
    // reason.
    scratch_dir dir;
    dir.put({{"S.ASC", scenario}});
    ::mkdir(dir.path("S.DAT").c_str(), 0755);
    const std::string reason = "ERROR: The .DAT file 'S.DAT' cannot be written: Is a directory.\n";
    // Run once with the question answered and once with -o: both ways must reach the same reason
    // and result 3.
    run_result r = dir.run({"S.ASC", "S.DAT"}, "y");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(after_banner(r.out), reason + terminated(3));
    EXPECT_EQ(r.err, question + "\b\b\b\b\b Yes \r\n");
    r = dir.run({"-o", "S.ASC", "S.DAT"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(after_banner(r.out), reason + terminated(3));
    EXPECT_EQ(dir.files(), (file_map{{"S.ASC", scenario}}));
    // The comparison above lists S.ASC alone although the directory S.DAT exists, so the file map
    // does not show directories. A separate stat is needed to see that it is still there.
    struct stat st;
    EXPECT_EQ(::stat(dir.path("S.DAT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// The second output name is a hard link to the scenario. Its name differs but the file is the
// same, so comparing names would not be enough to notice it.
TEST(Overwrite, ScenarioIsNeverItsOwnOutput)
{
    scratch_dir dir;
    dir.put({{"S.DAT", scenario}});
    ::link(dir.path("S.DAT").c_str(), dir.path("T.DAT").c_str());
    for (const char* out : {"S.DAT", "T.DAT"}) {
        run_result r = dir.run({"-o", "S.DAT", out});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(after_banner(r.out),
                  "ERROR: The .DAT file '" + std::string(out) +
                      "' is the ASCII file 'S.DAT' itself; it was not overwritten.\n" +
                      terminated(3));
    }
    // Both names must still hold the scenario text, which shows that neither run truncated the
    // shared file before refusing.
    EXPECT_EQ(dir.files(), (file_map{{"S.DAT", scenario}, {"T.DAT", scenario}}));
}

// Writes that fail (the file size limit stands for a full disk) end the run
// with its result and leave no file behind.
TEST(WriteFailure, TextHeader)
{
    scratch_dir dir;
    dir.put({{"S.ASC", scenario}});
    run_result r = dir.run({"S.ASC", "S.DAT"}, "", 100);
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(after_banner(r.out),
              "ERROR: No more space on disk, or some other S.DAT write error.\n"
              "  Error was noticed at line #5 of the input file (ERROR 30).  Line:\n"
              "  \"DATA:\"\n" +
                  terminated(7));
    EXPECT_EQ(dir.files().size(), 1u);
}

TEST(WriteFailure, LastRecordsAndExistingFileStays)
{
    scratch_dir dir;
    dir.put({{"S.ASC", scenario}});
    run_result r = dir.run({"S.ASC", "S.DAT"});
    ASSERT_EQ(r.status, 0);
    // The full size is taken from a good run, so the limit below follows any change in the header
    // length.
    const long full = static_cast<long>(dir.files()["S.DAT"].size());
    dir.put({{"S.DAT", "old contents"}});
    // Five bytes short of the full size cuts the final 11-byte wait record after its sixth byte.
    // The whole scenario has been parsed by then, so the frame note comes first and the error
    // carries no input line; the result is 9, not the 7 of a header failure.
    r = dir.run({"-o", "S.ASC", "S.DAT"}, "", full - 5);
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(after_banner(r.out),
              note + "ERROR: No more space on disk, or some other S.DAT write error.\n" +
                  terminated(9));
    EXPECT_EQ(dir.files(), (file_map{{"S.ASC", scenario}, {"S.DAT", "old contents"}}));
}

TEST(WriteFailure, RecordsOfALongScenario)
{
    scratch_dir dir;
    std::vector<std::string> lines = {"REV: 1", "UPDATE RATE: 400", "1:SPECTRUM: DOPPLER", "DATA:"};
    // 2000 wait frames of 11 bytes make 22000 bytes of records. The header fits under the limit of
    // 1000, so the write fails among the records.
    for (int i = 0; i < 2000; ++i) lines.push_back("S:");
    dir.put({{"S.ASC", dos(lines)}});
    run_result r = dir.run({"S.ASC", "S.DAT"}, "", 1000);
    EXPECT_EQ(r.status, 9);
    // The message is matched only up to the line number, which leaves open at which input line the
    // failure is noticed.
    EXPECT_NE(r.out.find("ERROR: End of file reached while translating ascii file, line "),
              std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - terminated(9).size()), terminated(9));
    EXPECT_EQ(dir.files().size(), 1u);
}

// SYSTEM.CFG and hardware files that are present but unusable.
struct config_case {
    const char* name;
    // Files put into the run directory besides the scenario; a hardware file takes effect only
    // through the SYSTEM.CFG that names it.
    file_map files;
    std::string warning;
};

// Allows 10 updates per second, which the built-in limits refuse. If this file were used after
// all, the second run of the test below would pass its header and show it.
const std::string hw_good = dos({"FILEID: HWCONFIG", "REV: 1", "HWUPDATE_MIN: 10"});

// The files break in different places: a missing colon, a box count out of range, a named file
// that is absent, an error in a hardware file, and a second box without a file. BAD.HW gives its
// usable HWUPDATE_MIN before the faulty NCHANS, and GOOD.HW is correct for box 1, so values
// already read must be dropped in both cases.
const std::vector<config_case> config_cases = {
    {"syntax_error",
     {{"SYSTEM.CFG", dos({"FILEID: SYSCONFIG", "REV: 1", "NBOXES 1"})}},
     "WARNING: SYSTEM.CFG has a syntax error; the built-in configuration is used.\n"},
    {"range_error",
     {{"SYSTEM.CFG", dos({"FILEID: SYSCONFIG", "REV: 1", "NBOXES: 3"})}},
     "WARNING: SYSTEM.CFG has a value out of range; the built-in configuration is used.\n"},
    {"hw_missing",
     {{"SYSTEM.CFG", dos({"FILEID: SYSCONFIG", "REV: 1", "HWCONFIG:1: \"NONE.HW\""})}},
     "WARNING: The hardware configuration file 'NONE.HW' could not be opened; the built-in "
     "configuration is used.\n"},
    {"hw_error",
     {{"SYSTEM.CFG", dos({"FILEID: SYSCONFIG", "REV: 1", "HWCONFIG:1: \"BAD.HW\""})},
      {"BAD.HW", dos({"FILEID: HWCONFIG", "REV: 1", "HWUPDATE_MIN: 10", "NCHANS: 3"})}},
     "WARNING: The hardware configuration file 'BAD.HW' has an error; the built-in "
     "configuration is used.\n"},
    {"second_box_unnamed",
     {{"SYSTEM.CFG", dos({"FILEID: SYSCONFIG", "REV: 1", "NBOXES: 2", "HWCONFIG:1: \"GOOD.HW\""})},
      {"GOOD.HW", hw_good}},
     "WARNING: SYSTEM.CFG names no hardware configuration file for box #2; the built-in "
     "configuration is used.\n"},
};

void PrintTo(const config_case& c, std::ostream* os) { *os << c.name; }

class Configuration : public ::testing::TestWithParam<config_case> {};

// The built-in limits are used as a whole: 400 frames per second pass and
// the 10 that the broken file would have allowed do not.
TEST_P(Configuration, UnusableFileIsReportedAndDefaultsAreUsed)
{
    const config_case& c = GetParam();
    scratch_dir dir;
    dir.put(c.files);
    dir.put({{"S.ASC", scenario}});
    run_result r = dir.run({"S.ASC", "S.DAT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out), c.warning + note + "Translation completed.\n");
    // The rate of 10 is the probe: with the built-in limits the header must fail with result 5. A
    // preview is enough, as the limits are checked while parsing.
    dir.put({{"S.ASC", dos({"REV: 1", "UPDATE RATE: 10", "1:SPECTRUM: DOPPLER", "DATA:"})}});
    r = dir.run({"-p", "S.ASC", "S.DAT"});
    EXPECT_EQ(r.status, 5);
    // Only the start of the output is compared, so the warning must come first and the error text
    // after it is left open.
    EXPECT_EQ(after_banner(r.out).substr(0, c.warning.size()), c.warning);
}

INSTANTIATE_TEST_SUITE_P(Driver, Configuration, ::testing::ValuesIn(config_cases),
                         chsim::testing::case_name());

// A missing SYSTEM.CFG is a normal setup, unlike a missing hardware file that SYSTEM.CFG names,
// which is warned about. The exact comparison of the output fails if a warning appears.
TEST(Configuration, MissingSystemFileIsSilent)
{
    scratch_dir dir;
    dir.put({{"S.ASC", scenario}});
    run_result r = dir.run({"S.ASC", "S.DAT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out), note + "Translation completed.\n");
}

}  // namespace
}  // namespace chsim::testing
