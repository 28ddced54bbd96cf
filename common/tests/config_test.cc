/*
 * Checks the configuration readers from outside: a test writes SYSTEM.CFG and hardware files into
 * a scratch folder, lets a child process read them, and compares the result code, the printed text
 * and the state left behind. The child fills its own copy of the state, so summary() turns it into
 * one line of text that travels back on an output stream. The single-file syntax cases sit in one
 * table and run through SystemFileTest. Files must be written before the child that reads them is
 * started.
 */
#include "common/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "testing/process.h"
#include "testing/scratch_test.h"
#include "testing/text.h"
#include "testing/params.h"

namespace {

using chsim::testing::run_child;

// The state of a sys_config that the tests compare, in one line.
std::string summary(const chsim::sys_config& c)
{
    // The state crosses from the child to the test as text, with short labels that make a mismatch
    // readable. snprintf cuts an overlong line at 511 characters instead of writing past the
    // buffer.
    char text[512];
    std::snprintf(text, sizeof text,
                  "nboxes=%d paths=%d chans=%d groups=%d hw=%s,%s lpt=%d,%d hd=%s fd=%s det=%d "
                  "qvib=%d,%d grp=%d,%d,%d,%d box1=%d/%d/%d box2=%d/%d/%d",
                  c.nboxes, c.total_paths, c.total_chans, c.ngroups, c.hwconfig[0], c.hwconfig[1],
                  c.lptport[0], c.lptport[1], c.harddrive, c.fastdrive, c.hw_detect, c.qvib_addr,
                  c.qvib_sel_code, c.chan_grouping[0], c.chan_grouping[1], c.chan_grouping[2],
                  c.chan_grouping[3], c.hw_configs[0].npaths, c.hw_configs[0].nchans,
                  c.hw_configs[0].paths_per_chan, c.hw_configs[1].npaths, c.hw_configs[1].nchans,
                  c.hw_configs[1].paths_per_chan);
    // The return type copies the local buffer into a std::string before the buffer goes away.
    return text;
}

// The state expected when SYSTEM.CFG is missing or rejected: results -1, 1, 2 and 3 leave these
// values, even if good lines came before the bad one. A box reads as paths/channels/paths per
// channel, so 6/1/6 is six paths on one channel.
const std::string defaults =
    "nboxes=1 paths=6 chans=1 groups=1 hw=, lpt=1,2 hd=C:\\RFBENCH fd=D:\\ det=1 qvib=14,7 "
    "grp=0,0,0,0 box1=6/1/6 box2=6/1/6";

// Every "\n" of a file's text becomes CR LF, as the files are written on DOS.
using chsim::testing::crlf;

// Six paths on one channel, six per channel: the same numbers as the default box, so a test sees
// that this file was named through hw= and not through box1=.
const std::string hw1 = crlf("FILEID: HWCONFIG\nREV: 1.00\nNPATHS: 6\nNCHANS: 1\n");
// Two channels share the six paths, so a box read from this text shows as 6/2/3 and differs from
// the default 6/1/6.
const std::string hw2 = crlf("FILEID: HWCONFIG\nREV: 1.00\nNPATHS: 6\nNCHANS: 2\n");

// Fixture for reads inside the scratch folder. Its read_system turns one read into three values a
// test can compare, while tests that need more than the plain state start their own child.
class ConfigTest : public chsim::testing::ScratchFolderTest {
protected:
    // read_system_config in the directory: its result, its standard output
    // and the state afterwards.
    struct outcome {
        // The reader's own return value, with its sign restored: -1 for ESC, otherwise 0 or a
        // positive error code.
        int result;
        std::string out;
        std::string state;
    };
    outcome read_system(std::uint16_t flags, const std::string& keys = "")
    {
        // The lambda runs in the child and fills the child's system_config. Changes made there do
        // not reach this process, so a second read in the same test does not see values left by
        // the first.
        auto child = run_in_folder(keys, [flags]() {
            int r = chsim::read_system_config(flags);
            // Standard error keeps the state apart from the reader's messages on standard output.
            // Retry questions land on standard error too, ahead of the state, so a test that
            // expects the bare state also proves that no question was asked.
            std::fprintf(stderr, "%s", summary(chsim::system_config).c_str());
            return r;
        });
        // An exit status holds only eight bits, so -1 arrives as 255 and 255 - 256 restores it.
        // Codes up to 127 pass unchanged.
        int result = child.status > 127 ? child.status - 256 : child.status;
        return {result, child.out, child.err};
    }
};

TEST_F(ConfigTest, TwoBoxesReadAndMapped)
{
    // The values given here differ from the defaults, so a keyword that was ignored would show in
    // the state. 0x10 must be read as 16, and the backslash before the closing quote of "E:\" is
    // an ordinary character. Channels 0 and 2 go to group 0 and channel 1 to group 1, which gives
    // grp=0,1,0,0; channel 3 is not listed and keeps 0.
    write("SYSTEM.CFG", crlf("FILEID: SYSCONFIG   # QV 40860 system configuration file.\n"
                             "REV:           1.00\n"
                             "NBOXES: 2\n"
                             "HWCONFIG:1: \"HW1.CFG\"\n"
                             "HWCONFIG:2: \"HW2.CFG\"\n"
                             "LPTPORT:1: 3\n"
                             "LPTPORT:2: 0x10\n"
                             "HARDDRIVE: \"C:\\WORK\"\n"
                             "FASTDRIVE: \"E:\\\"\n"
                             "\n"
                             "HW_DETECT: FALSE\n"
                             "QVIB_ADDR: 30\n"
                             "QVIB_SEL_CODE: 31\n"
                             "CHAN_GROUPING:0,2\n"
                             "CHAN_GROUPING:1\n"));
    write("HW1.CFG", hw1);
    write("HW2.CFG", hw2);
    auto child = run_in_folder("", []() {
        int r = chsim::read_system_config(0);
        std::printf("%s|", summary(chsim::system_config).c_str());
        // Box 0 holds paths 0 to 5 on channel 0. Box 1 holds paths 6 to 11, three per channel: 6
        // to 8 on channel 1 and 9 to 11 on channel 2. The arguments sit on both sides of these
        // borders, so a count that is off by one changes the output.
        std::printf("%d %d %d %d %d %d|", chsim::box_of_path(5), chsim::box_of_path(6),
                    chsim::channel_of_path(5), chsim::channel_of_path(6), chsim::channel_of_path(8),
                    chsim::channel_of_path(9));
        std::printf("%d %d %d %d|", chsim::first_path_of_box(0), chsim::first_path_of_box(1),
                    chsim::first_path_of_channel(1), chsim::first_path_of_channel(2));
        // Beyond the installation: the last box and channel, and total_paths - 1.
        std::printf("%d %d %d %d", chsim::box_of_path(40), chsim::channel_of_path(40),
                    chsim::first_path_of_box(2), chsim::first_path_of_channel(3));
        return r;
    });
    EXPECT_EQ(child.status, 0);
    // The three parts between the bars are the state, the two groups of lookups inside the
    // installation, and the lookups beyond it. With 12 paths the last part ends in 11 11.
    EXPECT_EQ(child.out,
              "nboxes=2 paths=12 chans=3 groups=2 hw=HW1.CFG,HW2.CFG lpt=3,16 hd=C:\\WORK fd=E:\\ "
              "det=0 qvib=30,31 grp=0,1,0,0 box1=6/1/6 box2=6/2/3|"
              "0 1 0 1 1 2|0 6 6 9|1 2 11 11");
}

// Another directory's configuration, read without leaving the current one:
// its hardware files are found beside its SYSTEM.CFG, and the messages name
// them as SYSTEM.CFG does.
TEST_F(ConfigTest, ReadFromAnotherDirectory)
{
    // HW9.CFG is named but not written yet, so the first read fails at the second box.
    write("SYSTEM.CFG", crlf("FILEID: SYSCONFIG\nREV: 1.00\nNBOXES: 2\n"
                             "HWCONFIG:1: \"HW1.CFG\"\nHWCONFIG:2: \"HW9.CFG\"\n"));
    write("HW1.CFG", hw1);
    std::string dir = dir_.path();
    auto child = run_child("", [dir]() {
        // From the root, a reader that looked for plain file names in the current directory would
        // miss the scratch folder's files. 99 is outside the reader's codes and marks a failed
        // chdir.
        if (::chdir("/") != 0) return 99;
        chsim::sys_config cfg;
        int r = chsim::read_system_config_in(cfg, dir.c_str(), chsim::config_no_retry);
        // The bars fence off the test's own numbers from the reader's message, which goes to the
        // same stream.
        std::printf("|%d %d|", cfg.total_paths, cfg.nboxes);
        return r;
    });
    // 4 stands for a hardware file that cannot be read, where a missing SYSTEM.CFG gives 1. The
    // values read so far are kept: two boxes are announced, but only the six paths of the first
    // are counted, hence 6 2.
    EXPECT_EQ(child.status, 4);
    EXPECT_EQ(child.out,
              "  ---> Could not read the QV 40860 configuration file:\r\n"
              "             'HW9.CFG'.\r\n"
              "       DOS reports \"No such file or directory\".\r\n|6 2|");
    // With the missing file in place the same SYSTEM.CFG reads through, and the totals become 6 +
    // 6 paths and 1 + 2 channels.
    write("HW9.CFG", hw2);
    child = run_child("", [dir]() {
        chsim::sys_config cfg;
        // Here the directory is passed with a separator at its end; the read above passed it
        // without one, and both forms must find the files.
        int r = chsim::read_system_config_in(cfg, (dir + "/").c_str(), chsim::config_quiet);
        // Both start at 0, so a limit that was not filled in would print as 0 instead of 400 or
        // 455.
        double lo = 0, hi = 0;
        chsim::update_rate_limits(cfg, lo, hi);
        std::printf("%d %d %g %g", cfg.total_paths, cfg.total_chans, lo, hi);
        return r;
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.out, "12 3 400 455");
}

TEST_F(ConfigTest, MissingFileQuietly)
{
    // Quiet mode drops the message and the question but not the result, so the caller still learns
    // of the missing file from the 1.
    auto r = read_system(chsim::config_quiet);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.state, defaults);
}

// Printed once for each failed attempt, so a test can count the attempts by how often this text
// appears.
const std::string cannot_open =
    "  ---> Could not read the QV 40860 system configuration file:\r\n"
    "             'SYSTEM.CFG'.\r\n"
    "       DOS reports \"No such file or directory\".\r\n";
// Two blanks stand before "(Y/N)": ask_yes_no adds one, and the other ends the question's own
// text.
const std::string retry = "Try reading it again?  (Y/N)";

TEST_F(ConfigTest, MissingFileWithoutRetryQuestion)
{
    // Without the question the message still appears, once, and no key is needed: the child gets
    // empty input and ends with 1.
    auto r = read_system(chsim::config_no_retry);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, cannot_open);
    EXPECT_EQ(r.state, defaults);
}

TEST_F(ConfigTest, MissingFileRetryQuestion)
{
    // Yes tries again, No gives up with 1.
    auto no = read_system(0, "yn");
    // 'y' starts a second read, which fails like the first and asks again; 'n' then ends it. The
    // message and the question therefore appear twice each. Lower-case keys also show that the
    // answer's case does not matter.
    EXPECT_EQ(no.result, 1);
    EXPECT_EQ(no.out, cannot_open + cannot_open);
    // The captured stream keeps the backspaces and the text they would cover on a screen, so both
    // the question and the written-over answer are expected here.
    EXPECT_EQ(no.state, retry + "\b\b\b\b\b Yes \r\n" + retry + "\b\b\b\b\b No  \r\n" + defaults);

    // ESC gives -1 instead of 1, which lets a caller tell quitting from giving up on the file. No
    // answer is written over the question, so the state follows it directly.
    auto esc = read_system(0, "\033");
    EXPECT_EQ(esc.result, -1);
    EXPECT_EQ(esc.out, cannot_open);
    EXPECT_EQ(esc.state, retry + defaults);
}

// One row of the table: the content of SYSTEM.CFG and what reading it must give. The texts are
// std::string because some contents hold a zero byte, at which a plain C text would end.
struct system_case {
    const char* name;
    std::string text;  // SYSTEM.CFG, lines joined by "\n"
    int result;
    std::string out;
    std::string state;  // empty: the defaults
};

// A failing case prints as its name.
void PrintTo(const system_case& c, std::ostream* os) { *os << c.name; }

// Adds the table row to ConfigTest as a parameter. It is a class of its own so that the TEST_F
// tests can go on using ConfigTest without one.
class SystemFileTest : public ConfigTest, public ::testing::WithParamInterface<system_case> {};

TEST_P(SystemFileTest, Reads)
{
    const system_case& c = GetParam();
    // Rows are written with plain "\n"; crlf gives the file its CR LF line ends, so the table
    // stays readable.
    write("SYSTEM.CFG", crlf(c.text));
    write("HW1.CFG", hw1);
    write("HW2.CFG", hw2);
    // Its 14-letter name is what remains of "ABCDEFGHIJKLMNOPQRST.CFG" after the cut to the
    // field's length. The row on cut names can succeed only if this file exists, and its two
    // channels show as 6/2/3.
    write("ABCDEFGHIJKLMN", hw2);
    auto r = read_system(0);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.out, c.out);
    // The comparison covers the whole of standard error, so a retry question after a syntax error
    // would fail the row as well.
    EXPECT_EQ(r.state, c.state.empty() ? defaults : c.state);

    // Quiet mode prints nothing and ends the same way.
    auto quiet = read_system(chsim::config_quiet);
    EXPECT_EQ(quiet.result, c.result);
    EXPECT_EQ(quiet.out, "");
}

const std::string head = "FILEID: SYSCONFIG\nREV: 1\n";
// The defaults with just HW1.CFG named: the state after the smallest successful read.
const std::string one_box =
    "nboxes=1 paths=6 chans=1 groups=1 hw=HW1.CFG, lpt=1,2 hd=C:\\RFBENCH "
    "fd=D:\\ det=1 qvib=14,7 grp=0,0,0,0 box1=6/1/6 box2=6/1/6";
const std::string long_padding(80, ' ');
// Exactly one piece long, so whatever follows it in the same line begins a new piece. That lets a
// row place "NBOXES: 3" where a reader that had forgotten the open comment would take it for a
// keyword.
const std::string long_comment = "# " + std::string(87, '=');  // 89 characters

INSTANTIATE_TEST_SUITE_P(
    Config, SystemFileTest,
    ::testing::Values(
        system_case{"comment_before_file_id", "# first\nFILEID: SYSCONFIG\nREV: 1\n", 2,
                    " ERROR: SYSTEM.CFG, line 1, Missing file ID.", ""},
        system_case{"blank_before_file_id", "\nFILEID: SYSCONFIG\nREV: 1\n", 2,
                    " ERROR: SYSTEM.CFG, line 1, Missing file ID.", ""},
        system_case{"empty_file", "", 2, " ERROR: SYSTEM.CFG, line 1, Missing file ID.", ""},
        system_case{
            "file_id_lower_case", "fileid: SYSCONFIG\nREV: 1\n", 2,
            " ERROR: SYSTEM.CFG, line 1, Bad file ID syntax.\n File ID must appear on line 1.", ""},
        system_case{"file_id_wrong_word", "FILEID: HWCONFIG\nREV: 1\n", 2,
                    " ERROR: SYSTEM.CFG, line 1, Incorrect file ID.", ""},
        system_case{"file_id_without_colon", "FILEID SYSCONFIG\n", 2,
                    "ERROR: SYSTEM.CFG, line 1, Keyword is missing a colon.\r\n", ""},
        system_case{"only_file_id", "FILEID: SYSCONFIG\n", 2,
                    " ERROR: SYSTEM.CFG, line 2, Missing file revision.", ""},
        system_case{"blank_line_two", "FILEID: SYSCONFIG\n\nREV: 1\n", 2,
                    " ERROR: SYSTEM.CFG, line 2, Missing file revision.", ""},
        system_case{"revision_keyword_wrong", "FILEID: SYSCONFIG\nVER: 1\n", 2,
                    " ERROR: SYSTEM.CFG, line 2, Bad file ID syntax.\r\n"
                    " File revision must appear on line 2.",
                    ""},
        system_case{"revision_wrong", "FILEID: SYSCONFIG\nREV: 1.01\n", 2,
                    " ERROR: SYSTEM.CFG, line 2, Incorrect revision code.\r\n", ""},
        system_case{"revision_not_a_number", "FILEID: SYSCONFIG\nREV: one\n", 2,
                    " ERROR: SYSTEM.CFG, line 2, Incorrect revision code.\r\n", ""},
        system_case{"accepted_id_forms",
                    "FILEID:SYSCONFIG # comment\nREV: 1.0\nHWCONFIG:1: \"HW1.CFG\"\n", 0, "",
                    one_box},
        system_case{"blank_only_line", head + "   \n", 2,
                    "ERROR: SYSTEM.CFG, line 3, Keyword is missing a colon.\r\n", ""},
        system_case{"short_keyword", head + "AB: 1\n", 2,
                    "ERROR: SYSTEM.CFG, line 3, Unrecognized keyword.\r\n", ""},
        system_case{"unknown_keyword", head + "\n\nNBOX: 1\n", 2,
                    "ERROR: SYSTEM.CFG, line 5, keyword not recognized.\r\n", ""},
        system_case{"keyword_after_blanks", head + " NBOXES: 1\n", 2,
                    "ERROR: SYSTEM.CFG, line 3, keyword not recognized.\r\n", ""},
        system_case{"boxes_out_of_range", head + "NBOXES: 3\n", 3,
                    "ERROR: SYSTEM.CFG, line 3, Number of boxes out of range.\r\n", ""},
        system_case{"boxes_not_a_number", head + "NBOXES: two\nHWCONFIG:1: \"HW1.CFG\"\n", 0, "",
                    one_box},
        system_case{"second_box_not_named", head + "NBOXES: 2\nHWCONFIG:1: \"HW1.CFG\"\n", 6,
                    "Error: no HW config file was specified in \"SYSTEM.CFG\" for box #2.\r\n",
                    "nboxes=2 paths=6 chans=1 groups=1 hw=HW1.CFG, lpt=1,2 hd=C:\\RFBENCH fd=D:\\ "
                    "det=1 qvib=14,7 grp=0,0,0,0 box1=6/1/6 box2=6/1/6"},
        system_case{"port_box_zero", head + "LPTPORT:0: 1\n", 3,
                    "ERROR: SYSTEM.CFG, line 3, box specifier is out of range.\r\n", ""},
        system_case{"config_box_three", head + "HWCONFIG:3: \"HW1.CFG\"\n", 3,
                    "ERROR: SYSTEM.CFG, line 3, box specifier is out of range.\r\n", ""},
        system_case{"box_number_truncated", head + "HWCONFIG: 1.9: \"HW1.CFG\"\n", 0, "", one_box},
        system_case{"name_not_quoted", head + "HWCONFIG:1: HW1.CFG\n", 2,
                    " ERROR: SYSTEM.CFG, line 3, Quoted string expected.\r\n", ""},
        system_case{"hash_inside_quotes", head + "HARDDRIVE: \"C:\\#1\"\n", 2,
                    " ERROR: SYSTEM.CFG, line 3, no matching quote.\r\n", ""},
        system_case{"fast_drive_not_quoted", head + "FASTDRIVE: D:\\\n", 2,
                    " ERROR: SYSTEM.CFG, line 3, Quoted string expected.\r\n", ""},
        system_case{"detect_status", head + "HW_DETECT: true\n", 2,
                    "ERROR: SYSTEM.CFG, line 3, invalid HW detect status.\r\n", ""},
        system_case{"bus_address", head + "QVIB_ADDR: 31\n", 3,
                    "ERROR: SYSTEM.CFG, line 3, QV-IB address is out of range.\r\n", ""},
        system_case{"bus_address_negative", head + "QVIB_ADDR: -1\n", 3,
                    "ERROR: SYSTEM.CFG, line 3, QV-IB address is out of range.\r\n", ""},
        system_case{"select_code", head + "QVIB_SEL_CODE: 32\n", 3,
                    "ERROR: SYSTEM.CFG, line 3, QV-IB interface select code is out of range.\r\n",
                    ""},
        system_case{"groupings",
                    head + "HWCONFIG:1: \"HW1.CFG\"\nCHAN_GROUPING: 0 1\nCHAN_GROUPING: 2,3,\n", 0,
                    "",
                    "nboxes=1 paths=6 chans=1 groups=2 hw=HW1.CFG, lpt=1,2 hd=C:\\RFBENCH fd=D:\\ "
                    "det=1 qvib=14,7 grp=0,0,1,1 box1=6/1/6 box2=6/1/6"},
        system_case{
            "grouping_numbers_truncated",
            head +
                "HWCONFIG:1: \"HW1.CFG\"\nCHAN_GROUPING:\nCHAN_GROUPING:\nCHAN_GROUPING: 2.7, -1\n",
            0, "",
            "nboxes=1 paths=6 chans=1 groups=3 hw=HW1.CFG, lpt=1,2 hd=C:\\RFBENCH fd=D:\\ "
            "det=1 qvib=14,7 grp=0,2,2,0 box1=6/1/6 box2=6/1/6"},
        system_case{
            "too_many_groupings",
            head + "CHAN_GROUPING: 0\nCHAN_GROUPING: 1\nCHAN_GROUPING: 2\nCHAN_GROUPING: 3\n"
                   "CHAN_GROUPING:\n",
            3, "ERROR: SYSTEM.CFG, line 7, 5 is too many CHAN_GROUPINGs, only 4 allowed.\r\n", ""},
        system_case{
            "grouping_channel_beyond", head + "CHAN_GROUPING: 1, 4\n", 3,
            "ERROR: SYSTEM.CFG line 3, CHAN_GROUPING rec #0, chan 4 is beyond 0 to 3 range.\r\n",
            ""},
        system_case{"values_before_an_error_are_lost",
                    head + "HWCONFIG:1: \"HW1.CFG\"\nLPTPORT:1: 7\nQVIB_ADDR: 3\nHW_DETECT: MAYBE\n",
                    2, "ERROR: SYSTEM.CFG, line 6, invalid HW detect status.\r\n", ""},
        system_case{"names_cut_to_their_fields",
                    head + "HWCONFIG:1: \"ABCDEFGHIJKLMNOPQRST.CFG\"\nHARDDRIVE: \"" +
                        std::string(70, 'h') + "\"\n",
                    0, "",
                    "nboxes=1 paths=6 chans=2 groups=1 hw=ABCDEFGHIJKLMN, lpt=1,2 hd=" +
                        std::string(59, 'h') +
                        " fd=D:\\ det=1 qvib=14,7 grp=0,0,0,0 box1=6/2/3 box2=6/1/6"},
        // A long line is read in pieces of 89 characters, each a line of its own.
        system_case{"long_line_in_pieces",
                    head + "LPTPORT:1: 5" + std::string(77, ' ') +
                        "HWCONFIG:1: \"HW1.CFG\"\nNB: 1\n",
                    2, "ERROR: SYSTEM.CFG, line 5, Unrecognized keyword.\r\n", ""},
        system_case{"long_line_pieces_parsed",
                    head + "LPTPORT:1: 5" + std::string(77, ' ') + "HWCONFIG:1: \"HW1.CFG\"\n", 0,
                    "",
                    "nboxes=1 paths=6 chans=1 groups=1 hw=HW1.CFG, lpt=5,2 hd=C:\\RFBENCH "
                    "fd=D:\\ det=1 qvib=14,7 grp=0,0,0,0 box1=6/1/6 box2=6/1/6"},
        // The tail of a long comment never becomes a keyword line, but counts.
        system_case{"long_comment_tail_not_parsed",
                    head + "HWCONFIG:1: \"HW1.CFG\"\n" + long_comment + "NBOXES: 3" + long_comment +
                        "QVIB_ADDR: 99\nFOO: 1\n",
                    2, "ERROR: SYSTEM.CFG, line 7, keyword not recognized.\r\n", ""},
        system_case{"comment_mid_first_piece",
                    head + "HWCONFIG:1: \"HW1.CFG\" # " + std::string(70, '-') + "NBOXES: 3\n", 0,
                    "", one_box},
        system_case{"binary_line", head + std::string("\x01\xff\x7f\x1b", 4) + "\n", 2,
                    "ERROR: SYSTEM.CFG, line 3, Keyword is missing a colon.\r\n", ""},
        system_case{"nul_inside_line", head + std::string("NB\0OXES: 1", 10) + "\n", 2,
                    "ERROR: SYSTEM.CFG, line 3, Keyword is missing a colon.\r\n", ""},
        system_case{"ctrl_z_ends_file", head + "HWCONFIG:1: \"HW1.CFG\"\n\x1a" + "FOO: 1\n", 0, "",
                    one_box}),
    chsim::testing::case_name());

// No content, however long or binary, can crash the readers.
TEST_F(ConfigTest, BinaryContentNeverCrashes)
{
    // An array, not a pointer, so that sizeof gives its length in spite of the zero byte inside.
    // The literal is split after \xff because the F of FILEID would otherwise be read as a further
    // hex digit.
    const char alphabet[] =
        "#:\"\r\n\t 0123456789xX.eE-+\x1a\x00\xff"
        "FILEID:SYSCONFIGREV:1HWCONFIG";
    // A fixed start value makes each run produce the same bytes, so a failing round can be
    // repeated.
    unsigned state = 12345;
    // Even rounds are random from the first byte and test the file ID check; odd rounds begin with
    // two valid lines, so the random part reaches the keyword lines.
    for (int round = 0; round < 6; ++round) {
        std::string head_lines = round % 2 ? "FILEID: SYSCONFIG\nREV: 1\n" : "";
        std::string text = crlf(head_lines);
        for (int i = 0; i < 6000; ++i) {
            // Unsigned arithmetic wraps by definition, so the overflow here is intended and
            // repeatable.
            state = state * 1103515245u + 12345u;
            // About one character in three is a raw byte of any value; the others come from the
            // alphabet, which makes quotes, colons, digits and line ends frequent enough to form
            // near-valid lines.
            unsigned pick = (state >> 16) % 3;
            // The - 1 leaves out the zero that ends the literal; the one written inside it can
            // still be picked.
            text += pick == 0 ? static_cast<char>(state >> 8)
                              : alphabet[(state >> 8) % (sizeof alphabet - 1)];
        }
        // Written without a further crlf, so lone CR and lone LF characters reach the reader as
        // they are.
        write("SYSTEM.CFG", text);
        write("HW1.CFG", text);
        auto r = read_system(0);
        // Which code comes back depends on the bytes, so the test asks only for one from 0 to 6;
        // the round number tells which content failed.
        EXPECT_TRUE(r.result >= 0 && r.result <= 6) << "round " << round << " gives " << r.result;
    }
}

}  // namespace
