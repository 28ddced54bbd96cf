/*
 * Writes hardware configuration files into a temporary folder, reads them in a child process and
 * compares the result code, the messages and the whole record. The child prints the record through
 * fields() on stderr, which keeps it apart from the messages on stdout. HardwareFileTest holds
 * that path, and HardwareErrorTest reuses it for a table of faulty files. The last tests call the
 * library directly: quoted text, built-in defaults, and the mapping between paths, channels and
 * boxes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "common/config.h"
#include "testing/process.h"
#include "testing/scratch_test.h"
#include "testing/text.h"
#include "testing/params.h"

namespace {

// Turns a record into one line, so that a single comparison covers all the listed fields and a
// failure shows them side by side. Nine digits are enough to tell any two floats apart and
// seventeen any two doubles, so a value stored in the wrong width shows up.
std::string fields(const chsim::hw_config& h)
{
    char text[768];
    std::snprintf(text, sizeof text,
                  "rev=%.9g id=%d model=%s nchans=%d npaths=%d ppc=%d fifo=%d dop=%.17g pers=%d "
                  "dclk=%.17g,%.17g,%.17g rf=%.17g,%.17g if=%.17g,%.17g atten=%.9g,%.9g "
                  "upd=%.9g,%.9g phase=%.9g,%.9g div=%d",
                  h.rev, h.hwconfig_id, h.model, h.nchans, h.npaths, h.paths_per_chan, h.fifo_max,
                  h.doppler_max, h.personality, h.dclock_min, h.dclock_nom, h.dclock_max,
                  h.rfreq_min, h.rfreq_max, h.ifreq_min, h.ifreq_max, h.atten_min, h.atten_max,
                  h.hwupdate_min, h.hwupdate_max, h.phase_min, h.phase_max, h.dopclk_div);
    return text;
}

// What fields() gives for a record straight from init_hw_config. Tests that expect a small
// difference copy this text and replace a part of it, so its wording must follow the format in
// fields().
const std::string default_fields =
    "rev=0 id=1 model= nchans=1 npaths=6 ppc=6 fifo=4080 dop=425 pers=1 "
    "dclk=20000000,22000000,28000000 rf=40000000,2700000000 if=3000000,9000000 atten=0,50 "
    "upd=400,455 phase=-360,360 div=596";

using chsim::testing::crlf;

class HardwareFileTest : public chsim::testing::ScratchFolderTest {
protected:
    // result is the return value of read_hw_config, out its messages, and record the text of
    // fields() afterwards.
    struct outcome {
        int result;
        std::string out;
        std::string record;
    };
    // read_hw_config of `name` into a record whose NPATHS is first set to 99,
    // to show whether the record is left alone or put back to its defaults.
    outcome read_hw(const char* name, std::uint16_t flags)
    {
        // The lambda captures this string by value, so it holds its own copy of the name.
        std::string file = name;
        auto child = run_in_folder("", [file, flags]() {
            chsim::hw_config hw;
            chsim::init_hw_config(hw);
            // 99 is neither the default 6 nor a value used in the files. Seeing 99 afterwards
            // means the record was left alone; seeing 6 means it was reset.
            hw.npaths = 99;
            int r = chsim::read_hw_config(file.c_str(), hw, flags);
            std::fprintf(stderr, "%s", fields(hw).c_str());
            return r;
        });
        // An exit status keeps only the low eight bits, so a return value of -1 arrives as 255 and
        // is turned back into -1 here, while 4 and 5 pass unchanged.
        int result = child.status > 127 ? child.status - 256 : child.status;
        return {result, child.out, child.err};
    }
};

// Each value differs from its default, so a keyword that was ignored or stored in the wrong field
// changes the record text. The second NPATHS follows NCHANS, and the paths per channel come from
// the final values: 8 / 2 = 4.
TEST_F(HardwareFileTest, EveryKeyword)
{
    write("HW.CFG", crlf("FILEID: HWCONFIG   # box 1\n"
                         "REV: 1.00\n"
                         "HWCONFIG_ID: 0x2A\n"
                         "MODEL: \"QV 40860D mobile\"\n"
                         "NPATHS: 010\n"
                         "NCHANS: 2\n"
                         "FIFO_MAX: 100000\n"
                         "DOPPLER_MAX: 0.1\n"
                         "PERSONALITY: MOBILE\n"
                         "DCLOCK_MIN: 1.5e7\n"
                         "DCLOCK_NOM: 2.1E7\n"
                         "DCLOCK_MAX: 29000000.5\n"
                         "RFREQ_MAX: 3e9\n"
                         "RFREQ_MIN: 30000000\n"
                         "IFREQ_MAX: 0x10\n"
                         "IFREQ_MIN: -2.5\n"
                         "ATTEN_MAX: 0.1\n"
                         "ATTEN_MIN: 1\n"
                         "HWUPDATE_MAX: 500.25\n"
                         "HWUPDATE_MIN: 350\n"
                         "PHASE_MAX: 180\n"
                         "PHASE_MIN: -180\n"
                         "DOPCLK_DIV: 0x254\n"
                         "NPATHS: 8\n"));
    // Flags 0 leaves messages switched on, which gives the check for empty output its meaning.
    auto r = read_hw("HW.CFG", 0);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "");
    // Octal and hexadecimal integers; decimal floats only (0x10 reads the 0);
    // DOPCLK_DIV is decimal; ATTEN_MAX is a 32-bit float; the last NPATHS wins.
    EXPECT_EQ(r.record,
              "rev=1 id=42 model=QV 40860D mobile nchans=2 npaths=8 ppc=4 fifo=100000 "
              "dop=0.10000000000000001 pers=0 dclk=15000000,21000000,29000000.5 "
              "rf=30000000,3000000000 if=-2.5,0 atten=1,0.100000001 upd=350,500.25 "
              "phase=-180,180 div=0");
}

// A value that is not a number is no error: the field keeps what it had before the call. NPATHS
// therefore stays 99 and NCHANS stays 1, which also shows that a successful read does not start by
// resetting the record.
TEST_F(HardwareFileTest, NotANumberLeavesTheValue)
{
    write("HW.CFG", crlf("FILEID: HWCONFIG\nREV: 1\nNPATHS: six\nATTEN_MAX: high\nNCHANS: x\n"));
    auto r = read_hw("HW.CFG", 0);
    EXPECT_EQ(r.result, 0);
    std::string expected = default_fields;
    // The paths per channel are worked out again after the read, 99 / 1 = 99, so both numbers
    // change. The 14 is the length of the text being replaced.
    expected.replace(expected.find("npaths=6 ppc=6"), 14, "npaths=99 ppc=99");
    expected.replace(0, 5, "rev=1");
    EXPECT_EQ(r.record, expected);
}

// A file that cannot be opened gives 4 and leaves the record as it was, unlike an error inside the
// file, which gives 5 and resets it.
TEST_F(HardwareFileTest, CannotBeOpened)
{
    auto quiet = read_hw("NOPE.CFG", chsim::config_quiet);
    EXPECT_EQ(quiet.result, 4);
    EXPECT_EQ(quiet.out, "");
    std::string untouched = default_fields;
    // Only npaths differs from the defaults. ppc stays 6, because nothing is derived from the 99
    // when the file was not read.
    untouched.replace(untouched.find("npaths=6"), 8, "npaths=99");
    EXPECT_EQ(quiet.record, untouched);

    // Without config_quiet the same failure prints its message, including the system's own text
    // for the error.
    auto loud = read_hw("NOPE.CFG", chsim::config_no_retry);
    EXPECT_EQ(loud.result, 4);
    EXPECT_EQ(loud.out,
              "  ---> Could not read the QV 40860 configuration file:\r\n"
              "             'NOPE.CFG'.\r\n"
              "       DOS reports \"No such file or directory\".\r\n");
    EXPECT_EQ(loud.record, untouched);
}

struct hw_case {
    const char* name;
    std::string text;
    std::string out;
};

// A failing case prints as its name.
void PrintTo(const hw_case& c, std::ostream* os) { *os << c.name; }

// The parameter comes in through WithParamInterface because HardwareFileTest already brings the
// test base class; TestWithParam would add a second one.
class HardwareErrorTest : public HardwareFileTest, public ::testing::WithParamInterface<hw_case> {};

// Every error gives 5, its message, and the record back at its defaults.
TEST_P(HardwareErrorTest, Fails)
{
    const hw_case& c = GetParam();
    write("HW.CFG", crlf(c.text));
    auto r = read_hw("HW.CFG", 0);
    EXPECT_EQ(r.result, 5);
    EXPECT_EQ(r.out, c.out);
    // The reset also covers values accepted before the error: REV is back at 0, and the 99 set by
    // read_hw has become 6.
    EXPECT_EQ(r.record, default_fields);
    // The same file read again with config_quiet must return the same 5, with only the message
    // gone.
    auto quiet = read_hw("HW.CFG", chsim::config_quiet);
    EXPECT_EQ(quiet.result, 5);
    EXPECT_EQ(quiet.out, "");
}

const std::string hw_head = "FILEID: HWCONFIG\nREV: 1\n";

INSTANTIATE_TEST_SUITE_P(
    Config, HardwareErrorTest,
    ::testing::Values(
        hw_case{"empty", "", " ERROR: HW.CFG, line 1, Missing file ID."},
        hw_case{"only_line_one", "FILEID: HWCONFIG\n",
                " ERROR: HW.CFG, line 2, Missing file revision."},
        hw_case{"file_id_keyword", "FILE_ID: HWCONFIG\nREV: 1\n",
                " ERROR: HW.CFG, line 1, Bad file ID syntax.\r\n File ID must appear on line 1."},
        hw_case{"file_id_word", "FILEID: SYSCONFIG\nREV: 1\n",
                " ERROR: HW.CFG, line 1, Incorrect file ID."},
        hw_case{
            "revision_keyword", "FILEID: HWCONFIG\nNPATHS: 6\n",
            " ERROR: HW.CFG, line 2, Bad file ID syntax.\r\n File revision must appear on line 2."},
        hw_case{"revision", "FILEID: HWCONFIG\nREV: 2\n",
                " ERROR: HW.CFG, line 2, Incorrect revision code.\r\n"},
        hw_case{"three_channels", hw_head + "NCHANS: 3\n",
                "ERROR: HW.CFG, line 3, Number of channels out of range.\r\n"},
        hw_case{"no_channels", hw_head + "NPATHS: 6\nNCHANS: 0\n",
                "ERROR: HW.CFG, line 4, Number of channels out of range.\r\n"},
        hw_case{"negative_channels", hw_head + "NCHANS: -1\n",
                "ERROR: HW.CFG, line 3, Number of channels out of range.\r\n"},
        hw_case{"personality_lower_case", hw_head + "PERSONALITY: mobile\n",
                "ERROR: HW.CFG, line 3, invalid HW personality string.\r\n"},
        hw_case{"model_not_quoted", hw_head + "MODEL: QV\n",
                " ERROR: HW.CFG, line 3, Quoted string expected.\r\n"},
        hw_case{"model_unclosed", hw_head + "MODEL: \"QV\n",
                " ERROR: HW.CFG, line 3, no matching quote.\r\n"},
        hw_case{"unknown_keyword", hw_head + "NPATHS: 8\nNBOXES: 1\nNPATHS: 4\n",
                "ERROR: HW.CFG, line 4, keyword not recognized.\r\n"},
        hw_case{"missing_colon", hw_head + "\n\nNPATHS 4\n",
                "ERROR: HW.CFG, line 5, Keyword is missing a colon.\r\n"},
        hw_case{"short_keyword", hw_head + "NP:4\n",
                "ERROR: HW.CFG, line 3, Unrecognized keyword.\r\n"},
        hw_case{"long_comment_tail",
                hw_head + "# " + std::string(87, '.') + "NCHANS: 2\nNCHANS: 9\n",
                "ERROR: HW.CFG, line 5, Number of channels out of range.\r\n"}),
    chsim::testing::case_name());

// A model longer than its field is shortened without an error: 50 characters go in and 40 come
// out. The " nchans" in the searched text proves that no 41st follows.
TEST_F(HardwareFileTest, ModelCutToItsField)
{
    write("HW.CFG", crlf("FILEID: HWCONFIG\nREV: 1\nMODEL: \"" + std::string(50, 'm') + "\"\n"));
    auto r = read_hw("HW.CFG", 0);
    EXPECT_EQ(r.result, 0);
    EXPECT_NE(r.record.find("model=" + std::string(40, 'm') + " nchans"), std::string::npos);
}

// A failing box: its name is emptied, its record at defaults, and the
// totals count only the boxes read before it.
TEST_F(HardwareFileTest, SecondBoxFails)
{
    // The first box gives 4 paths in 2 channels, 2 per channel. The second sets NPATHS to 3 before
    // its unknown keyword, so a record showing 6/1/6 proves that the 3 was undone.
    write("A.CFG", crlf("FILEID: HWCONFIG\nREV: 1\nNPATHS: 4\nNCHANS: 2\n"));
    write("B.CFG", crlf("FILEID: HWCONFIG\nREV: 1\nNPATHS: 3\nBAD: 1\n"));
    auto child = run_in_folder("", []() {
        chsim::sys_config cfg;
        chsim::init_system_config(cfg);
        cfg.nboxes = 2;
        std::strcpy(cfg.hwconfig[0], "A.CFG");
        std::strcpy(cfg.hwconfig[1], "B.CFG");
        int r = chsim::read_all_hw_configs(cfg, chsim::config_quiet);
        std::printf("%s|%s|%d %d|%d/%d/%d %d/%d/%d", cfg.hwconfig[0], cfg.hwconfig[1],
                    cfg.total_paths, cfg.total_chans, cfg.hw_configs[0].npaths,
                    cfg.hw_configs[0].nchans, cfg.hw_configs[0].paths_per_chan,
                    cfg.hw_configs[1].npaths, cfg.hw_configs[1].nchans,
                    cfg.hw_configs[1].paths_per_chan);
        int missing = 0;
        // The same cfg is used again with a first file that does not exist. The call returns 4,
        // and the totals fall from 4 and 2 to 0 and 0, so they are not carried over from the
        // previous call.
        std::strcpy(cfg.hwconfig[0], "NONE.CFG");
        missing = chsim::read_all_hw_configs(cfg, chsim::config_quiet);
        std::printf("|%d %d %d", missing, cfg.total_paths, cfg.total_chans);
        // The exit status carries the result of the first call, 5; that of the second is in the
        // printed text.
        return r;
    });
    EXPECT_EQ(child.status, 5);
    EXPECT_EQ(child.out, "A.CFG||4 2|4/2/2 6/1/6|4 0 0");
}

// The result is 0 for a closed quotation, 1 when there is no quote at all and 2 when the closing
// quote is missing. With 1 the destination is not written; with 2 it receives the text up to the
// end.
TEST(Config, ExtractQuoted)
{
    struct quoted_case {
        const char* text;
        // Includes the terminating NUL: size 4 turns "abcdef" into "abc". Cutting the text does
        // not change the result, which is still 0 when the closing quote exists.
        std::size_t size;
        int result;
        const char* dest;
    };
    const quoted_case cases[] = {
        {" \"HW1.CFG\" tail", 15, 0, "HW1.CFG"},
        {"no quote", 15, 1, "untouched"},
        {"\"open", 15, 2, "open"},
        {"\"\"", 15, 0, ""},
        {"x\"abcdef\"", 4, 0, "abc"},
        {"\"abcdef", 4, 2, "abc"},
    };
    for (const quoted_case& c : cases) {
        char dest[16];
        // Filled in advance so that a destination left alone can be told from one set to an empty
        // string, as the case with two adjacent quotes does.
        std::strcpy(dest, "untouched");
        EXPECT_EQ(chsim::extract_quoted(dest, c.text, c.size), c.result) << c.text;
        EXPECT_STREQ(dest, c.dest) << c.text;
    }
}

TEST(Config, DefaultsOfTheBuiltInConfiguration)
{
    chsim::sys_config cfg;
    // Fills the record with a pattern first, so a field that init_system_config fails to set shows
    // up as a wrong value instead of a chance zero.
    std::memset(&cfg, 0x55, sizeof cfg);
    chsim::init_system_config(cfg);
    EXPECT_EQ(fields(cfg.hw_configs[0]), default_fields);
    EXPECT_EQ(fields(cfg.hw_configs[1]), default_fields);
    EXPECT_EQ(cfg.rev, 0.0f);
    EXPECT_EQ(fields(chsim::system_config.hw_configs[0]), default_fields);
    EXPECT_EQ(chsim::system_config.total_paths, 6);
    // One box of six paths in one channel.
    EXPECT_EQ(chsim::box_of_path(cfg, 5), 0);
    // Path 7 lies beyond the six and still gives box 0. In the same way, asking for the first path
    // of box 1 or channel 1, which do not exist, gives the last path, 5.
    EXPECT_EQ(chsim::box_of_path(cfg, 7), 0);
    EXPECT_EQ(chsim::channel_of_path(cfg, 5), 0);
    EXPECT_EQ(chsim::first_path_of_box(cfg, 1), 5);
    EXPECT_EQ(chsim::first_path_of_channel(cfg, 1), 5);
}

// NPATHS 7 in 2 channels leaves path 6 outside box 1's channels: it counts
// into box 2's first channel.
TEST(Config, RemainderPathsCountIntoTheFollowingChannels)
{
    chsim::sys_config cfg;
    chsim::init_system_config(cfg);
    // The counts are filled in by hand since no file is read. Box 2 keeps its default 6 paths in 1
    // channel, hence 7 + 6 = 13 paths and 2 + 1 = 3 channels.
    cfg.nboxes = 2;
    cfg.hw_configs[0].npaths = 7;
    cfg.hw_configs[0].nchans = 2;
    cfg.hw_configs[0].paths_per_chan = 3;
    cfg.total_paths = 13;
    cfg.total_chans = 3;
    EXPECT_EQ(chsim::box_of_path(cfg, 6), 0);
    EXPECT_EQ(chsim::box_of_path(cfg, 7), 1);
    EXPECT_EQ(chsim::channel_of_path(cfg, 5), 1);
    // The channels of the first box cover 2 * 3 = 6 paths, 0 to 5, so path 6 is already in channel
    // 2 although box_of_path still puts it in the first box.
    EXPECT_EQ(chsim::channel_of_path(cfg, 6), 2);
    EXPECT_EQ(chsim::channel_of_path(cfg, 12), 2);
    // Path 13 is one past the end and gives the last channel; channel 5 below likewise gives the
    // last path, 12.
    EXPECT_EQ(chsim::channel_of_path(cfg, 13), 2);
    EXPECT_EQ(chsim::first_path_of_box(cfg, 1), 7);
    EXPECT_EQ(chsim::first_path_of_channel(cfg, 2), 6);
    EXPECT_EQ(chsim::first_path_of_channel(cfg, 5), 12);
}

}  // namespace
