// End-to-end: the messages of the scenario parser, line reports and ERROR
// numbers, the results 5 and 9, and that a failed run leaves no .DAT file.
#include "scenconv/tests/harness.h"
#include "testing/params.h"

namespace chsim::testing {
namespace {

// Last line of a failed run. The rows and tests pass the same number here that the run is expected
// to have as its exit status: 5 for a failed header section, 6 for a header that parses but can't
// be used, 9 for a failed data section.
std::string terminated(int result)
{
    return "Translation terminated in an incomplete state (" + std::to_string(result) + ").\n";
}

// Builds the two-line report: report(3, 4, "X: 1") gives "  Error was noticed at line #3 of the
// input file (ERROR 4).  Line:" and then the text, indented by two blanks and in quotes. The text
// goes in unchanged, so a caller must pass it with trailing blanks and tabs already removed, as
// the program prints it.
std::string report(int line, int error, const std::string& text)
{
    return "  Error was noticed at line #" + std::to_string(line) + " of the input file (ERROR " +
           std::to_string(error) + ").  Line:\n  \"" + text + "\"\n";
}

// One faulty line and the output it must cause. The tests join the parts in printing order:
// before, the line report, after, then the closing line. The line number isn't stored, because
// each test places the fault at a fixed position: 3 in the header, 8 in the data section.
struct line_case {
    const char* name;
    // Given without a line end. Whatever leads up to the fault belongs to the surrounding lines of
    // the test, so a row can't depend on another row.
    std::string line;     // the faulty line
    // May span several lines and must end with a newline, since the report follows directly. In
    // the row for a 31-character TITLE, the caret has 33 blanks before it: two of indent, one for
    // the quote and 30 for the characters that fit, which puts it under the 31st.
    std::string before;   // what is printed before the line report
    // Several rows share a number, since it stands for the kind of fault and not the field: 1 is
    // above the range, 2 below it, 3 a missing argument. So "REV: 1e999" expects 1 and "REV:
    // -1e999" expects 2, while "nan" and "-inf" expect 3 because they don't count as numbers.
    int error;            // its ERROR number
    // Empty means that the report shows the line as written. It is needed only when the line ends
    // in blanks: "COMMENT:   " is shown as "COMMENT:".
    std::string trimmed;  // the line as the report shows it
    // Hints that a record adds once the general report is out, such as the list of allowed words
    // or the frequency range in MHz. Empty for records that add nothing.
    std::string after;    // what is printed after the report
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// line_case. A failing test then names its row instead of dumping the bytes of the struct.
void PrintTo(const line_case& c, std::ostream* os) { *os << c.name; }

// A header whose line 3 is faulty: the section fails (result 5).
const std::vector<line_case> header_cases = {
    {"fileid_not_first", "FILEID: ASCII",
     "ERROR: The FILEID: line must be the first line in the file.\n", 6, "", ""},
    {"keyword_with_blank", "FILEID : ASCII",
     "ERROR: 'FILEID ' isn't a valid Header Initialization Entry in ASCII file line 3.\n", 4, "",
     ""},
    {"keyword_two_blanks", "UPDATE  RATE: 400",
     "ERROR: 'UPDATE  RATE' isn't a valid Header Initialization Entry in ASCII file line 3.\n", 4,
     "", ""},
    {"not_terminated", "1:A 10",
     "ERROR: The 'Header Initialization Entry' entry in line 3 of the ASCII file\n"
     "  is not terminated with a ':'.\n",
     33, "", ""},
    {"tab_before_colon", "REV\t: 1",
     "ERROR: The 'Header Initialization Entry' entry in line 3 of the ASCII file\n"
     "  is not terminated with a ':'.\n",
     33, "", ""},
    {"rev_above", "REV: 1.01", "ERROR: Revision was greater than the allowed 1.0 to 1.0 range.\n",
     1, "", ""},
    {"rev_below", "REV: 0.99", "ERROR: Revision was less than the allowed 1.0 to 1.0 range.\n", 2,
     "", ""},
    {"rev_nan", "REV: nan", "ERROR: Missing Revision argument on line 3 of ASCII file.\n", 3, "",
     ""},
    {"rev_inf", "REV: -inf", "ERROR: Missing Revision argument on line 3 of ASCII file.\n", 3, "",
     ""},
    {"rev_overflow", "REV: 1e999",
     "ERROR: Revision was greater than the allowed 1.0 to 1.0 range.\n", 1, "", ""},
    {"rev_negative_overflow", "REV: -1e999",
     "ERROR: Revision was less than the allowed 1.0 to 1.0 range.\n", 2, "", ""},
    {"title_no_quote", "TITLE: abc",
     "ERROR: The TITLE string is missing a leading double-quote \" mark.\n", 7, "", ""},
    {"title_no_end", "TITLE: \"abc",
     "ERROR: The TITLE string is missing a trailing double-quote \" mark.\n", 9, "", ""},
    {"title_too_long", "TITLE: \"" + std::string(31, 'x') + "\"",
     "ERROR: Too many characters in TITLE, only 30 allowed within double-quotes.\n"
     "  The first character that wouldn't fit is marked with a ^ character below:\n"
     "  \"" +
         std::string(31, 'x') + "\"\n" + std::string(33, ' ') + "^\n",
     8, "", ""},
    {"comment_empty", "COMMENT:   ", "ERROR: Missing argument for 'COMMENT' record.\n", 3,
     "COMMENT:", ""},
    {"comment_too_long", "COMMENT: " + std::string(81, 'c'),
     "ERROR: Too many characters in COMMENT, only 80 allowed.\n", 12, "", ""},
    {"npaths_above", "NPATHS: 7",
     "ERROR: Max Paths was greater than the allowed 1.0 to 6.0 range.\n", 1, "", ""},
    {"nframes_below", "NFRAMES: -1",
     "ERROR: Number of Frames was less than the allowed 0.0 to 2147483647.0 range.\n", 2, "", ""},
    {"update_rate_below", "UPDATE RATE: 10",
     "ERROR: Update Rate was less than the allowed 400.0 to 455.0 range.\n", 2, "", ""},
    {"spectrum_word", "2:SPECTRUM: ON",
     "ERROR: 'ON' isn't a valid SPECTRUM mode in ASCII file line 3.\n", 4, "",
     "  The SPECTRUM type must be one of:  OFF, DOPPLER, or PHASE.\n"},
    {"spectrum_no_arg", "1:SPECTRUM:", "ERROR: Missing argument for 'SPECTRUM' record.\n", 3, "",
     ""},
    {"spectrum_no_path", "SPECTRUM: OFF",
     "ERROR: Missing the path number argument at start of SPECTRUM line\n", 13, "", ""},
    {"delay_type_word", "1:DELAY TYPE: FAST",
     "ERROR: 'FAST' isn't a valid Delay Type in ASCII file line 3.\n", 4, "",
     "  DELAY TYPE must be one of:  DEPTH, CLOCK, or HIRES.\n"},
    {"fifo_above", "1:FIFO DEPTH: 4081",
     "ERROR: FIFO Depth was greater than the allowed 1.0 to 4080.0 range.\n", 1, "", ""},
    {"rf_below", "1:RF FREQ: 30000000",
     "ERROR: RF Frequency was less than the allowed 40000000.0 to 2700000000.0 range.\n", 2, "",
     "  (Frequency range is 40.0 MHz to 2700.0 Mhz.)\n"},
    {"lo_above", "1:LO FREQ: 2800000000",
     "ERROR: LO Frequency was greater than the allowed 31000000.0 to 2709000000.0 range.\n", 1, "",
     "  (Frequency range is 31.0 MHz to 2709.0 Mhz.)\n"},
    {"clock_nom_below", "1:DELAY CLOCK NOM: 19e6",
     "ERROR: Nominal Delay Clock was less than the allowed 20000000.0 to 28000000.0 range.\n", 2,
     "", "  (Frequency range is 20.0 MHz to 28.0 Mhz.)\n"},
    {"clock_max_missing", "1:DELAY CLOCK MAX: fast",
     "ERROR: Missing Max Delay Clock argument on line 3 of ASCII file.\n", 3, "",
     "  (Frequency range is 20.0 MHz to 28.0 Mhz.)\n"},
    {"clock_min", "1:DELAY CLOCK MIN: 20000000", "ERROR: Unknown record type in ascii file.\n", 23,
     "", ""},
    {"path_not_allowed", "2:NPATHS: 2", "ERROR: Unexpected Path number found for 'NPATHS' entry:\n",
     25, "", ""},
    {"data_with_path", "1:DATA:", "ERROR: Unexpected Path number found for 'DATA' entry:\n", 25, "",
     ""},
    {"path_zero", "0:SPECTRUM: OFF",
     "ERROR: Path Number was less than the allowed 1.0 to 6.0 range.\n", 2, "", ""},
    {"setting_in_header_a", "1:A: 10",
     "ERROR: An A: parameter record was found before the start of DATA: record.\n"
     "  Parameter records need to appear after the header.  The header ending is\n"
     "  indicated by the presence of the DATA: record.\n",
     29, "", ""},
    {"setting_in_header_s", "S:",
     "ERROR: A S: parameter record was found before the start of DATA: record.\n"
     "  Parameter records need to appear after the header.  The header ending is\n"
     "  indicated by the presence of the DATA: record.\n",
     29, "", ""},
    {"missing_keyword",
     "5:", "ERROR: Missing Header Initialization Entry on line 3 of ASCII file.\n", 4, "", ""},
};

// Runs once for every row of header_cases.
class HeaderLine : public ::testing::TestWithParam<line_case> {};

// The comparison covers the entire output, so a second message caused by the same fault would fail
// the test too.
TEST_P(HeaderLine, IsReportedAndFailsTheSection)
{
    const line_case& c = GetParam();
    scratch_dir dir;
    dir.put({{"S.ASC", dos({"1:SPECTRUM: DOPPLER", "# line 2", c.line, "DATA:", "1:A: 1", "S:"})}});
    run_result r = dir.run({"S.ASC", "S.DAT"});
    EXPECT_EQ(r.status, 5);
    const std::string shown = c.trimmed.empty() ? c.line : c.trimmed;
    EXPECT_EQ(after_banner(r.out), c.before + report(3, c.error, shown) + c.after + terminated(5));
    EXPECT_EQ(dir.files().size(), 1u);  // the new .DAT file is gone
}

INSTANTIATE_TEST_SUITE_P(Scenario, HeaderLine, ::testing::ValuesIn(header_cases),
                         chsim::testing::case_name());

// A data section whose line 8 is faulty (paths 1 DOPPLER, 2 PHASE, 3 OFF):
// result 9, no frame note.
const std::vector<line_case> data_cases = {
    {"off_path", "3:A: 10", "ERROR: A \"A:\" setting was attempted on an OFF path (path 3).\n", 19,
     "", ""},
    {"doppler_on_phase", "2:F: 10",
     "ERROR: A \"F:\" Doppler setting was attempted on a non-Doppler path (path 2).\n", 20, "", ""},
    {"phase_on_doppler", "1:P: 10",
     "ERROR: A \"P:\" phase setting was attempted on a non-phase path (path 1).\n", 21, "", ""},
    {"no_path", "A: 10", "ERROR: Missing the path number argument at start of line.\n", 13, "", ""},
    {"header_record", "NPATHS: 2",
     "ERROR: A \"NPATHS:\" header declaration was attempted in the DATA region.\n"
     "  No header declarations may appear after the DATA: record in the ascii file.\n",
     32, "", ""},
    {"atten_above", "1:A: 51",
     "ERROR: Attenuation (dB) was greater than the allowed 0.0 to 50.0 range.\n", 1, "", ""},
    {"clock_delay_above", "1:D: 39.75",
     "ERROR: Delay (usec) was greater than the allowed 0.0 to 39.7 range.\n", 1, "", ""},
    {"doppler_below", "1:F: -425.5",
     "ERROR: Doppler frequency (Hz) was less than the allowed -425.0 to 425.0 range.\n", 2, "", ""},
    {"doppler_nan", "1:F: nan",
     "ERROR: Missing Doppler frequency (Hz) argument on line 8 of ASCII file.\n", 3, "", ""},
    {"phase_above", "2:P: 361",
     "ERROR: Phase (degrees) was greater than the allowed -360.0 to 360.0 range.\n", 1, "", ""},
    {"missing_argument", "1:D:  # none", "ERROR: Missing argument for 'D' record.\n", 3, "", ""},
    {"beyond_npaths", "4:A: 1",
     "ERROR: The path number on line 8 exceeds the ascii file NPATHS value of 3:\n", 15, "", ""},
    {"unknown_keyword", "1:Q: 1",
     "ERROR: 'Q' isn't a valid Parameter Setting in ASCII file line 8.\n", 4, "", ""},
};

const std::vector<std::string> data_head = {"REV: 1",
                                            "UPDATE RATE: 400",
                                            "1:SPECTRUM: DOPPLER",
                                            "2:SPECTRUM: PHASE",
                                            "3:SPECTRUM: OFF",
                                            "DATA:",
                                            "1:A: 3"};

// Runs once for every row of data_cases, each behind the same valid header and one accepted
// setting.
class DataLine : public ::testing::TestWithParam<line_case> {};

TEST_P(DataLine, IsReportedAndFailsTheSection)
{
    const line_case& c = GetParam();
    scratch_dir dir;
    // Works on a copy, since data_head is shared with the preview test and its line numbers must
    // hold for both.
    std::vector<std::string> lines = data_head;
    lines.push_back(c.line);
    lines.push_back("S:");
    dir.put({{"S.ASC", dos(lines)}});
    run_result r = dir.run({"S.ASC", "S.DAT"});
    EXPECT_EQ(r.status, 9);
    // Uses the line itself and not the trimmed field, so a data row must not end in blanks. A
    // trailing comment stays in the report: "1:D:  # none" is shown in full.
    EXPECT_EQ(after_banner(r.out), c.before + report(8, c.error, c.line) + c.after + terminated(9));
    // Only S.ASC may remain. By this point the header has been accepted and output may have begun,
    // so this also catches a partial or temporary file left behind.
    EXPECT_EQ(dir.files().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Scenario, DataLine, ::testing::ValuesIn(data_cases),
                         chsim::testing::case_name());

// For faults that depend on several lines or on the file's end. A row holds the full expected
// output instead of one error number, because a run may print two line reports or, for result 6,
// none.
struct file_case {
    const char* name;
    std::vector<std::string> lines;
    std::string expected;  // standard output after the banner
};

const std::vector<file_case> file_cases = {
    {"no_rev",
     {"1:SPECTRUM: DOPPLER", "DATA:"},
     "ERROR: No REV was found in the ascii file before the DATA record.\n" +
         report(2, 24, "DATA:") + terminated(5)},
    {"too_many",
     {"REV: 1", "NFRAMES: 1", "NFRAMES: 2", "1:SPECTRUM: DOPPLER", "DATA:"},
     "ERROR: Too many NFRAMES records in the ascii file.\n" + report(3, 18, "NFRAMES: 2") +
         terminated(5)},
    {"sixth_comment",
     {"COMMENT: 1", "COMMENT: 2", "COMMENT: 3", "COMMENT: 4", "COMMENT: 5", "COMMENT: 6", "DATA:"},
     "ERROR: Too many COMMENT records in the ascii file.\n" + report(6, 18, "COMMENT: 6") +
         terminated(5)},
    {"no_spectrum",
     {"REV: 1", "DATA:"},
     "ERROR: No paths were turned on with SPECTRUM type record.\n" + report(2, 14, "DATA:") +
         terminated(5)},
    {"npaths_after_spectrum",
     {"REV: 1", "3:SPECTRUM: PHASE", "NPATHS: 2", "DATA:"},
     "ERROR: The largest SPECTRUM path number exceeds the maxmum number of paths.\n" +
         report(4, 15, "DATA:") + terminated(5)},
    {"npaths_before_spectrum",
     {"REV: 1", "NPATHS: 2", "3:SPECTRUM: PHASE", "DATA:"},
     "ERROR: The path number on line 3 exceeds the ascii file NPATHS value of 2:\n" +
         report(3, 15, "3:SPECTRUM: PHASE") + terminated(5)},
    {"no_data",
     {"REV: 1", "1:SPECTRUM: DOPPLER   "},
     "ERROR: End of ASCII input file reached before finding DATA: record.\n" +
         report(2, 28, "1:SPECTRUM: DOPPLER") + terminated(5)},
    {"error_on_last_line",
     {"REV: 1", "1:SPECTRUM: DOPPLER", "NPATHS: 9"},
     "ERROR: Max Paths was greater than the allowed 1.0 to 6.0 range.\n" +
         report(3, 1, "NPATHS: 9") +
         "ERROR: End of ASCII input file reached before finding DATA: record.\n" +
         report(3, 28, "NPATHS: 9") + terminated(5)},
    {"header_check_fails",
     {"REV: 1", "UPDATE RATE: 400", "1:SPECTRUM: DOPPLER", "1:LO FREQ: 899e6", "DATA:"},
     "ERROR: The setup parameters for QV 40860 #1 (path 1 thru path 6)\n"
     "       in the header of the ascii file can not be used.\n"
     "       The .DAT file RF and LO Frequencies are too close.\n" +
         terminated(6)},
    {"header_check_default_rate",
     {"REV: 1", "1:SPECTRUM: DOPPLER", "DATA:"},
     "ERROR: The setup parameters for QV 40860 #1 (path 1 thru path 6)\n"
     "       in the header of the ascii file can not be used.\n"
     "       The .DAT file update rate value is too low.\n" +
         terminated(6)},
    // A NUL byte cuts a comment line short, but the next line is a line of
    // its own and not the rest of a long commented line: DATA: is read.
    {"nul_in_comment_line",
     {"REV: 1", "1:SPECTRUM: DOPPLER", std::string("# c\0x", 5), "DATA:"},
     "ERROR: The setup parameters for QV 40860 #1 (path 1 thru path 6)\n"
     "       in the header of the ascii file can not be used.\n"
     "       The .DAT file update rate value is too low.\n" +
         terminated(6)},
};

void PrintTo(const file_case& c, std::ostream* os) { *os << c.name; }

// Runs once for every row of file_cases, with the row's lines as the complete scenario.
class WholeFile : public ::testing::TestWithParam<file_case> {};

TEST_P(WholeFile, Fails)
{
    const file_case& c = GetParam();
    scratch_dir dir;
    dir.put({{"S.ASC", dos(c.lines)}});
    run_result r = dir.run({"S.ASC", "S.DAT"});
    EXPECT_EQ(after_banner(r.out), c.expected);
    // Nonzero is enough here, because the exact result is already compared as part of the closing
    // line in the expected text.
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(dir.files().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Scenario, WholeFile, ::testing::ValuesIn(file_cases),
                         chsim::testing::case_name());

// More than 10 erroneous lines stop a section, so the eleventh is still reported and nothing after
// it is.
TEST(Errors, SectionStopsAfterTheEleventhErroneousLine)
{
    scratch_dir dir;
    std::vector<std::string> lines = {"REV: 1", "1:SPECTRUM: DOPPLER"};
    for (int i = 0; i < 13; ++i) lines.push_back("1:A: " + std::to_string(i));
    lines.push_back("DATA:");
    dir.put({{"S.ASC", dos(lines)}});
    run_result r = dir.run({"S.ASC", "S.DAT"});
    EXPECT_EQ(r.status, 5);
    std::string expected;
    for (int i = 0; i < 11; ++i)
        expected +=
            "ERROR: An A: parameter record was found before the start of DATA: record.\n"
            "  Parameter records need to appear after the header.  The header ending is\n"
            "  indicated by the presence of the DATA: record.\n" +
            report(3 + i, 29, "1:A: " + std::to_string(i));
    EXPECT_EQ(after_banner(r.out), expected + terminated(5));
}

// Without -p a data error suppresses the frame note, as the DataLine rows show. With -p the note
// still comes, between the line report and the closing line, and the result stays 9.
TEST(Errors, PreviewStillPrintsTheFrameNote)
{
    scratch_dir dir;
    std::vector<std::string> lines = data_head;
    lines.insert(lines.begin() + 1, "NFRAMES: 3");
    lines.push_back("3:A: 1");
    lines.push_back("S:");
    // Second of two frames against an NFRAMES of 3. Both follow the faulty line, so the count of 2
    // shows that reading goes on after an error.
    lines.push_back("S:");
    dir.put({{"S.ASC", dos(lines)}});
    run_result r = dir.run({"-p", "S.ASC", "S.DAT"});
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(after_banner(r.out),
              "ERROR: A \"A:\" setting was attempted on an OFF path (path 3).\n" +
                  report(9, 19, "3:A: 1") +
                  "NOTE: Found fewer S: records (2 found) than NFRAMES value of 3.\n" +
                  terminated(9));
    EXPECT_EQ(dir.files().size(), 1u);
}

}  // namespace
}  // namespace chsim::testing
