/*
 * Tests the text header and the 11-byte path-setting records of a dynamic data file, in both
 * directions, against exact text and exact bytes. A fixture resets the global system_config before
 * each test and then fills a header from it, so a test may reshape the boxes without affecting the
 * next one. Header tests write through a scratch file and compare its contents, or feed
 * handwritten text to the reader and check the returned offset. Limit tests break one value at a
 * time and check which message and which box come back. Record tests follow begin_path_setting,
 * then a setter, then encoding, because the setters rely on the path number that
 * begin_path_setting stores.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/config.h"
#include "dynamic/sigfile.h"
#include "platform/textfile.h"
#include "testing/scratch.h"

namespace chsim {
namespace {

// Holds the state a test starts from: a scratch folder for its files and a header with default
// values. Box limits are not stored here but live in the global system_config, which the tests
// change directly.
class SigfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The configuration has to be reset first, since init_dynamic_header copies FIFO depth and
        // delay clocks out of system_config. In the other order the header would carry limits left
        // by an earlier test.
        init_system_config();
        init_dynamic_header(&header, nullptr);
    }

    std::string path(const char* name) const { return dir.file(name); }

    std::string read_bytes(const std::string& file) const { return testing::read_file(file); }

    // Writes the header to a fresh text-mode file and returns its bytes.
    std::string header_text(const sim_params* params, const header_comments* comments)
    {
        // Mode "w" empties T.DAT on opening, so a test can call this repeatedly and compare each
        // result on its own. The file is closed before it is read back, so buffered text has
        // reached it by then.
        text_out out;
        EXPECT_TRUE(text_out_open(out, path("T.DAT").c_str(), "w"));
        EXPECT_EQ(write_dynamic_header(out, header, params, comments), 0);
        EXPECT_TRUE(text_out_close(out));
        return read_bytes(path("T.DAT"));
    }

    // Two boxes of 6 paths; box 2 in two channels of 3 when split.
    void two_boxes(bool split_second)
    {
        // Totals are set by hand because changing nchans or paths_per_chan here does not recompute
        // them. Box 1 keeps its single channel of 6 paths, so the split gives 1 + 2 = 3 channels:
        // channel 0 holds paths 0-5, channel 1 paths 6-8 and channel 2 paths 9-11.
        system_config.nboxes = 2;
        hw_config& hw = system_config.hw_configs[1];
        hw.nchans = split_second ? 2 : 1;
        hw.paths_per_chan = split_second ? 3 : 6;
        system_config.total_paths = 12;
        system_config.total_chans = split_second ? 3 : 2;
    }

    testing::scratch_folder dir{"sigfile"};
    dynamic_header header;
};

// ---- Header defaults and text ------------------------------------------

TEST_F(SigfileTest, DefaultsComeFromBothBoxes)
{
    // Box 2 gets limits that differ from box 1's, so a header filled from the wrong box would
    // show. A separate header is initialised afterwards because the fixture's own was filled
    // before these changes.
    system_config.hw_configs[1].fifo_max = 2048;
    system_config.hw_configs[1].dclock_nom = 21e6;
    system_config.hw_configs[1].dclock_max = 27e6;
    dynamic_header h;
    sim_params sp;
    // A stale value that initialisation has to overwrite; the test later expects 0.
    sp.speed = 3.0f;
    init_dynamic_header(&h, &sp);
    EXPECT_EQ(h.rev, 0.0f);
    EXPECT_STREQ(h.title, "");
    EXPECT_EQ(h.npaths, 0);
    EXPECT_EQ(h.update_rate, 10.0f);
    EXPECT_EQ(h.nframes, 0);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(h.rf_freq[c], 900000000.0);
        EXPECT_EQ(h.lo_freq[c], 894000000.0);
    }
    for (const dynamic_path& p : h.paths) {
        EXPECT_STREQ(p.spectrum, "OFF");
        EXPECT_EQ(p.delay_type, 1);
    }
    EXPECT_EQ(h.fifo_depth[0], 4080);
    EXPECT_EQ(h.delay_clock_nom[0], 22e6);
    EXPECT_EQ(h.delay_clock_max[0], 28e6);
    EXPECT_EQ(h.fifo_depth[1], 2048);  // box 2 although NBOXES is 1
    EXPECT_EQ(h.delay_clock_nom[1], 21e6);
    EXPECT_EQ(h.delay_clock_max[1], 27e6);
    EXPECT_EQ(sp.sim_mode, 0);
    EXPECT_EQ(sp.length, 15.0f);
    EXPECT_EQ(sp.speed, 0.0f);
    EXPECT_EQ(sp.xlist[13], 0.0f);
    init_dynamic_header(nullptr, nullptr);  // nothing to set
}

TEST_F(SigfileTest, HeaderTextOneBox)
{
    // The three paths cover the combinations of optional lines. Path 1 departs from both defaults
    // and gets two lines, path 2 keeps CLOCK and gets only SPECTRUM, and path 3 stays OFF and gets
    // only DELAY TYPE.
    header.rev = 1.0f;
    std::strcpy(header.title, "Test run");
    header.npaths = 3;
    std::strcpy(header.paths[0].spectrum, "DOPPLER");
    header.paths[0].delay_type = 0;
    std::strcpy(header.paths[1].spectrum, "PHASE");
    header.paths[2].delay_type = 2;  // OFF, but not CLOCK
    header_comments comments;
    // Slot 1 stays empty between two used slots, which shows that an empty comment is skipped and
    // does not end the list.
    std::strcpy(comments.text[0], "first comment");
    std::strcpy(comments.text[2], "third");
    EXPECT_EQ(header_text(nullptr, &comments),
              "FILEID:        DYNAMIC   # QV 40860 (C | D) Dynamic data file.\r\n"
              "REV:           1.00\r\n"
              "TITLE:         \"Test run\"\r\n"
              "COMMENT:       first comment\r\n"
              "COMMENT:       third\r\n"
              "NPATHS:        3\r\n"
              "UPDATE RATE:   10.000000\r\n"
              "NFRAMES:       0\r\n"
              "1:RF FREQ:     900000000.0\r\n"
              "1:LO FREQ:     894000000.0\r\n"
              "1:FIFO DEPTH:  4080\r\n"
              "1:DELAY CLOCK NOM:   22000000.00000000000000000000\r\n"
              "1:DELAY CLOCK MAX:   28000000.00000000000000000000\r\n"
              "1:SPECTRUM:    DOPPLER\r\n"
              "1:DELAY TYPE:   DEPTH\r\n"
              "2:SPECTRUM:    PHASE\r\n"
              "3:DELAY TYPE:   HIRES\r\n"
              "DATA:\r\n");
}

TEST_F(SigfileTest, HeaderWithoutCommentsGoesFromTitleToNpaths)
{
    header.npaths = 1;
    // The largest 32-bit signed count has to print in full. The rate 455.5 is exact in a float, so
    // its six decimals show no rounding noise.
    header.nframes = 2147483647;
    header.update_rate = 455.5f;
    std::strcpy(header.paths[0].spectrum, "DOPPLER");
    header_comments empty;
    const std::string expected =
        "FILEID:        DYNAMIC   # QV 40860 (C | D) Dynamic data file.\r\n"
        "REV:           0.00\r\n"
        "TITLE:         \"\"\r\n"
        "NPATHS:        1\r\n"
        "UPDATE RATE:   455.500000\r\n"
        "NFRAMES:       2147483647\r\n"
        "1:RF FREQ:     900000000.0\r\n"
        "1:LO FREQ:     894000000.0\r\n"
        "1:FIFO DEPTH:  4080\r\n"
        "1:DELAY CLOCK NOM:   22000000.00000000000000000000\r\n"
        "1:DELAY CLOCK MAX:   28000000.00000000000000000000\r\n"
        "1:SPECTRUM:    DOPPLER\r\n"
        "DATA:\r\n";
    // A null comments pointer and a set of empty comments must give the same text, with no blank
    // COMMENT line.
    EXPECT_EQ(header_text(nullptr, nullptr), expected);
    EXPECT_EQ(header_text(nullptr, &empty), expected);
}

TEST_F(SigfileTest, SecondBoxWithoutDeclaredPathsGetsNoLines)
{
    two_boxes(false);
    // Box 2 starts at path 7, so with 6 declared paths none of its channel or box lines may
    // appear, although NBOXES is 2. The changed FIFO depth and RF of box 2 would be visible in the
    // text if they leaked out.
    header.npaths = 6;
    header.fifo_depth[1] = 100;
    header.rf_freq[1] = 1e9;
    std::strcpy(header.paths[5].spectrum, "PHASE");
    EXPECT_EQ(header_text(nullptr, nullptr),
              "FILEID:        DYNAMIC   # QV 40860 (C | D) Dynamic data file.\r\n"
              "REV:           0.00\r\n"
              "TITLE:         \"\"\r\n"
              "NPATHS:        6\r\n"
              "UPDATE RATE:   10.000000\r\n"
              "NFRAMES:       0\r\n"
              "1:RF FREQ:     900000000.0\r\n"
              "1:LO FREQ:     894000000.0\r\n"
              "1:FIFO DEPTH:  4080\r\n"
              "1:DELAY CLOCK NOM:   22000000.00000000000000000000\r\n"
              "1:DELAY CLOCK MAX:   28000000.00000000000000000000\r\n"
              "6:SPECTRUM:    PHASE\r\n"
              "DATA:\r\n");
}

TEST_F(SigfileTest, ChannelAndBoxLinesCarryTheirFirstPath)
{
    // Line prefixes are 1-based path numbers, not channel or box numbers. Channels 1 and 2 start
    // at paths 7 and 10, and box 2 also starts at path 7, so its FIFO and clock lines carry a 7.
    two_boxes(true);
    header.npaths = 12;
    header.rf_freq[1] = 1800000000.0;
    header.lo_freq[1] = 1806000000.0;
    // Exactly halfway between two one-decimal values; the expected text ends in .2, the even
    // neighbour.
    header.rf_freq[2] = 450000000.25;
    header.lo_freq[2] = 444000000.0;
    header.fifo_depth[1] = 1024;
    header.delay_clock_nom[1] = 21000000.5;
    header.delay_clock_max[1] = 27e6;
    std::strcpy(header.paths[11].spectrum, "DOPPLER");
    header.paths[11].delay_type = 2;
    EXPECT_EQ(header_text(nullptr, nullptr),
              "FILEID:        DYNAMIC   # QV 40860 (C | D) Dynamic data file.\r\n"
              "REV:           0.00\r\n"
              "TITLE:         \"\"\r\n"
              "NPATHS:        12\r\n"
              "UPDATE RATE:   10.000000\r\n"
              "NFRAMES:       0\r\n"
              "1:RF FREQ:     900000000.0\r\n"
              "1:LO FREQ:     894000000.0\r\n"
              "7:RF FREQ:     1800000000.0\r\n"
              "7:LO FREQ:     1806000000.0\r\n"
              "10:RF FREQ:     450000000.2\r\n"
              "10:LO FREQ:     444000000.0\r\n"
              "1:FIFO DEPTH:  4080\r\n"
              "1:DELAY CLOCK NOM:   22000000.00000000000000000000\r\n"
              "1:DELAY CLOCK MAX:   28000000.00000000000000000000\r\n"
              "7:FIFO DEPTH:  1024\r\n"
              "7:DELAY CLOCK NOM:   21000000.50000000000000000000\r\n"
              "7:DELAY CLOCK MAX:   27000000.00000000000000000000\r\n"
              "12:SPECTRUM:    DOPPLER\r\n"
              "12:DELAY TYPE:   HIRES\r\n"
              "DATA:\r\n");
}

TEST_F(SigfileTest, SimulationParametersFollowThePaths)
{
    header.npaths = 1;
    std::strcpy(header.paths[0].spectrum, "DOPPLER");
    sim_params sp;
    // Passing a null header sets the simulation parameters alone and leaves the fixture's header
    // as it is.
    init_dynamic_header(nullptr, &sp);
    sp.sim_mode = 2;
    sp.speed = 30.5f;
    // The lists print NPATHS + 2 entries, here 1 + 2 = 3. Index 2 is therefore the last one
    // written, and the value at index 3 must not show up. Each entry takes six columns with one
    // decimal, so 123.4 follows the preceding number after a single space.
    sp.xlist[0] = 1.0f;
    sp.xlist[1] = 2.5f;
    sp.xlist[2] = -3.0f;
    sp.xlist[3] = 9.0f;  // beyond NPATHS + 2
    sp.zlist[2] = 123.4f;
    EXPECT_EQ(header_text(&sp, nullptr),
              "FILEID:        DYNAMIC   # QV 40860 (C | D) Dynamic data file.\r\n"
              "REV:           0.00\r\n"
              "TITLE:         \"\"\r\n"
              "NPATHS:        1\r\n"
              "UPDATE RATE:   10.000000\r\n"
              "NFRAMES:       0\r\n"
              "1:RF FREQ:     900000000.0\r\n"
              "1:LO FREQ:     894000000.0\r\n"
              "1:FIFO DEPTH:  4080\r\n"
              "1:DELAY CLOCK NOM:   22000000.00000000000000000000\r\n"
              "1:DELAY CLOCK MAX:   28000000.00000000000000000000\r\n"
              "1:SPECTRUM:    DOPPLER\r\n"
              "SIM_MODE:      2\r\n"
              "LENGTH:        15.0\r\n"
              "SPEED:         30.5\r\n"
              "LOSS_EXP:      0.0\r\n"
              "GAIN_OFFSET:   0.0\r\n"
              "SIGMA:         0.0\r\n"
              "XLIST:         1.0   2.5  -3.0\r\n"
              "YLIST:         0.0   0.0   0.0\r\n"
              "ZLIST:         0.0   0.0 123.4\r\n"
              "DATA:\r\n");
}

TEST_F(SigfileTest, FailedWriteGivesNonZero)
{
    text_out out;
    // On Linux this device opens normally but refuses written data for lack of space, so the
    // failure arises during the write and not at the opening.
    ASSERT_TRUE(text_out_open(out, "/dev/full", "w"));
    header.npaths = 1;
    // The error has to come out of write_dynamic_header itself, before the stream is closed. The
    // result of the later close is not checked, since it may report the same failure.
    EXPECT_NE(write_dynamic_header(out, header, nullptr, nullptr), 0);
    text_out_close(out);
}

TEST_F(SigfileTest, WriterLeavesTheCallersHeaderAlone)
{
    header.npaths = 2;
    std::strcpy(header.paths[1].spectrum, "DOPPLER");
    const dynamic_header before = header;
    header_text(nullptr, nullptr);
    // Member by member: the padding of a copy need not be the same bytes.
    EXPECT_EQ(header.rev, before.rev);
    EXPECT_STREQ(header.title, before.title);
    EXPECT_EQ(header.npaths, before.npaths);
    EXPECT_EQ(header.update_rate, before.update_rate);
    EXPECT_EQ(header.nframes, before.nframes);
    for (int q = 0; q < dynamic_max_chans; ++q) {
        EXPECT_EQ(header.rf_freq[q], before.rf_freq[q]);
        EXPECT_EQ(header.lo_freq[q], before.lo_freq[q]);
    }
    for (int i = 0; i < dynamic_max_paths; ++i) {
        EXPECT_STREQ(header.paths[i].spectrum, before.paths[i].spectrum);
        EXPECT_EQ(header.paths[i].delay_type, before.paths[i].delay_type);
    }
    for (int b = 0; b < dynamic_max_boxes; ++b) {
        EXPECT_EQ(header.fifo_depth[b], before.fifo_depth[b]);
        EXPECT_EQ(header.delay_clock_nom[b], before.delay_clock_nom[b]);
        EXPECT_EQ(header.delay_clock_max[b], before.delay_clock_max[b]);
    }
}

// ---- Header reader ------------------------------------------------------

TEST_F(SigfileTest, ReaderFindsTheRecordsAfterData)
{
    // The text mixes CRLF with one bare LF, includes a # remark, and leaves out NPATHS and the
    // maximum delay clock. The reader has to accept all of this and still count the bytes
    // correctly.
    const std::string text =
        "FILEID:        DYNAMIC   # QV 40860 (C | D) Dynamic data file.\r\n"
        "REV:           1.00\r\n"
        "TITLE:         \"Abc def\"\r\n"
        "# a remark\r\n"
        "COMMENT:       hello there\r\n"
        "UPDATE RATE:   400.000000\n"
        "NFRAMES:       7\r\n"
        "1:RF FREQ:     1000000000.0\r\n"
        "1:LO FREQ:     994000000.0\r\n"
        "1:FIFO DEPTH:  2000\r\n"
        "1:DELAY CLOCK NOM:   21000000.00000000000000000000\r\n"
        "2:SPECTRUM:    DOPPLER\r\n"
        "3:SPECTRUM:    PHASE\r\n"
        "3:DELAY TYPE:   HIRES\r\n"
        "DATA:\r\n";
    // The explicit length is needed because the record contains zero bytes, at which a plain C
    // string would end. These 11 bytes form a frame-end record, placed where the binary part
    // begins.
    std::string bytes = text + std::string("\x0f\0\0\0\0\0\0\0\0\0\0", 11);
    std::ofstream(path("R.DAT"), std::ios::binary) << bytes;
    // Binary mode keeps the CR bytes, so the offset returned by the reader can be compared with
    // the byte length of the text. That offset is where the first record starts.
    FILE* in = std::fopen(path("R.DAT").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    dynamic_header h;
    init_dynamic_header(&h, nullptr);
    header_comments comments;
    EXPECT_EQ(read_dynamic_header(in, h, nullptr, &comments), static_cast<long>(text.size()));
    std::fclose(in);
    EXPECT_EQ(h.rev, 1.0f);
    EXPECT_STREQ(h.title, "Abc def");
    EXPECT_STREQ(comments.text[0], "hello there");
    EXPECT_EQ(h.update_rate, 400.0f);
    EXPECT_EQ(h.nframes, 7);
    EXPECT_EQ(h.npaths, 3);  // highest SPECTRUM path without an NPATHS line
    EXPECT_EQ(h.rf_freq[0], 1e9);
    EXPECT_EQ(h.lo_freq[0], 994e6);
    EXPECT_EQ(h.fifo_depth[0], 2000);
    EXPECT_EQ(h.delay_clock_nom[0], 21e6);
    EXPECT_STREQ(h.paths[0].spectrum, "OFF");
    EXPECT_STREQ(h.paths[1].spectrum, "DOPPLER");
    EXPECT_STREQ(h.paths[2].spectrum, "PHASE");
    EXPECT_EQ(h.paths[2].delay_type, 2);
}

TEST_F(SigfileTest, ReaderRejectsBadLines)
{
    // One faulty header and the exact message it must give. An empty message means that the reader
    // fails without saying anything.
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"FILEID: ASCII\r\n", "ERROR: Incorrect file ID = ASCII.  Should be DYNAMIC\n"},
        {"TITLE: Abc\r\n", "ERROR: Incorrect file title = Abc.\n"},
        {"1:SPECTRUM: ON\r\n", "ERROR: Incorrect Spectrum type = ON.\n"},
        {"1:DELAY TYPE: FAST\r\n",
         "ERROR: Incorrect Delay Type = FAST.  Should be CLOCK, DEPTH, or HIRES\n"},
        {"NPATHS: 2\r\n", ""},  // no DATA: line
    };
    for (const Case& c : cases) {
        std::ofstream(path("B.DAT"), std::ios::binary) << c.line;
        FILE* in = std::fopen(path("B.DAT").c_str(), "rb");
        ASSERT_NE(in, nullptr);
        dynamic_header h;
        init_dynamic_header(&h, nullptr);
        ::testing::internal::CaptureStdout();
        // This shorter call has no error buffer, so the message goes to standard output, which is
        // captured for the comparison.
        EXPECT_EQ(read_dynamic_header(in, h, nullptr, nullptr), -1) << c.line;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.message);
        // The quiet form hands the same message back instead.
        std::rewind(in);
        // The old contents show whether the buffer is always written. For the header without a
        // DATA: line the reader must replace them with an empty string, or a caller would report a
        // message from an earlier failure.
        char error[200] = "stale";
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(read_dynamic_header(in, h, nullptr, nullptr, error, sizeof error), -1);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_STREQ(error, c.message);
        std::fclose(in);
    }
}

// ---- Header limits ------------------------------------------------------

struct LimitCase {
    const char* name;
    // Changes one aspect of a header that would otherwise pass. The lambdas in the table capture
    // nothing, so they convert to this plain function pointer.
    void (*change)(dynamic_header&);
    // The expected message, or null when the changed header must still be accepted.
    const char* message;
};

// Several changes break more than one rule, so the table also fixes the order of the tests. A
// maximum clock of 19999999.5 is also below the nominal 22 MHz, yet the range message must win. An
// RF of 2700000000.5 is also far from the LO of 894 MHz, but its own limit is reported first.
// Frequencies half a hertz outside a limit fail, while the last entries place values exactly on
// it: an LO 9 MHz from the RF passes on either side, and so does one 3 MHz away.
const LimitCase limit_cases[] = {
    {"fifo", [](dynamic_header& h) { h.fifo_depth[0] = 4081; },
     "The .DAT file FIFO depth value is too large"},
    {"nom high", [](dynamic_header& h) { h.delay_clock_nom[0] = 28000000.5; },
     "The .DAT file nominal delay clock value is too high"},
    {"nom low", [](dynamic_header& h) { h.delay_clock_nom[0] = 19999999.5; },
     "The .DAT file nominal delay clock value is too low"},
    {"max high", [](dynamic_header& h) { h.delay_clock_max[0] = 28000000.5; },
     "The .DAT file maximum delay clock value is too high"},
    {"max low", [](dynamic_header& h) { h.delay_clock_max[0] = 19999999.5; },
     "The .DAT file maximum delay clock value is too low"},
    {"rf high", [](dynamic_header& h) { h.rf_freq[0] = 2700000000.5; },
     "The .DAT file RF Frequency value is too high"},
    {"rf low", [](dynamic_header& h) { h.rf_freq[0] = 39999999.5; },
     "The .DAT file RF Frequency value is too low"},
    {"lo high", [](dynamic_header& h) { h.lo_freq[0] = 2709000000.5; },
     "The .DAT file LO Frequency is too high"},
    {"lo low", [](dynamic_header& h) { h.lo_freq[0] = 30999999.5; },
     "The .DAT file LO Frequency value is too low"},
    {"lo above", [](dynamic_header& h) { h.lo_freq[0] = 910e6; },
     "The .DAT file LO Frequency is too far above the RF frequency"},
    {"lo below", [](dynamic_header& h) { h.lo_freq[0] = 890e6; },
     "The .DAT file LO Frequency value is too far below the RF frequency"},
    {"too close", [](dynamic_header& h) { h.lo_freq[0] = 899e6; },
     "The .DAT file RF and LO Frequencies are too close"},
    {"nom above max", [](dynamic_header& h) { h.delay_clock_max[0] = 21e6; },
     "The .DAT file Nominal clock is higher than the .DAT maximum clock"},
    {"nom equals max", [](dynamic_header& h) { h.delay_clock_max[0] = 22e6; },
     "The .DAT file Nominal clock is equal to the .DAT maximum clock"},
    {"rate low", [](dynamic_header& h) { h.update_rate = 10.0f; },
     "The .DAT file update rate value is too low"},
    {"rate high", [](dynamic_header& h) { h.update_rate = 455.5f; },
     "The .DAT file update rate value is too high"},
    // Values on their limits pass.
    {"limits",
     [](dynamic_header& h) {
         h.fifo_depth[0] = 4080;
         h.update_rate = 455.0f;
         h.rf_freq[0] = 2.7e9;
         h.lo_freq[0] = 2.709e9;
     },
     nullptr},
    {"low limits",
     [](dynamic_header& h) {
         h.update_rate = 400.0f;
         h.rf_freq[0] = 40e6;
         h.lo_freq[0] = 31e6;
         h.delay_clock_nom[0] = 20e6;
         // The maximum clock must lie strictly above the nominal one, so it is set half a hertz
         // higher; equal values have their own failure.
         h.delay_clock_max[0] = 20000000.5;
     },
     nullptr},
    {"distance limits", [](dynamic_header& h) { h.lo_freq[0] = 903e6; }, nullptr},
};

TEST_F(SigfileTest, HeaderLimitTestsInOrder)
{
    for (const LimitCase& c : limit_cases) {
        dynamic_header h;
        init_dynamic_header(&h, nullptr);
        h.npaths = 3;
        // The default rate of 10 is below the box's minimum, so it is raised first. Otherwise the
        // entries meant to pass would all fail on the update rate.
        h.update_rate = 400.0f;
        c.change(h);
        // Starts outside the valid indices, so the later check for 0 proves that the function sets
        // the box on success as well as on failure.
        int box = -1;
        const char* why = check_header_limits(h, box);
        if (c.message) {
            ASSERT_NE(why, nullptr) << c.name;
            EXPECT_STREQ(why, c.message) << c.name;
        } else {
            // The streamed text is evaluated only when the expectation fails, and then the pointer
            // is not null, so printing it is valid.
            EXPECT_EQ(why, nullptr) << c.name << ": " << why;
        }
        EXPECT_EQ(box, 0) << c.name;
    }
}

TEST_F(SigfileTest, HeaderLimitsFirstFailureWins)
{
    header.npaths = 1;          // UPDATE RATE stays 10: test 15 ...
    header.lo_freq[0] = 899e6;  // ... but test 12 comes first
    int box = -1;
    EXPECT_STREQ(check_header_limits(header, box),
                 "The .DAT file RF and LO Frequencies are too close");
    // Removing the first fault uncovers the second. This shows that the checks stop at the first
    // failure and that fixing one value can bring up another message.
    header.lo_freq[0] = 894e6;
    EXPECT_STREQ(check_header_limits(header, box), "The .DAT file update rate value is too low");
    header.update_rate = 400.0f;
    EXPECT_EQ(check_header_limits(header, box), nullptr);
    EXPECT_EQ(box, 0);
}

TEST_F(SigfileTest, HeaderLimitsCountOfPaths)
{
    int box = -1;
    header.update_rate = 400.0f;
    // The default single box has 6 paths, so 7 is one too many. The limit is the total over the
    // boxes: after two_boxes it is 12, where 13 fails and 12 passes.
    header.npaths = 7;
    EXPECT_STREQ(check_header_limits(header, box),
                 "The .DAT file has too many paths declared or used");
    EXPECT_EQ(box, 0);
    header.npaths = 0;
    // Reset so that the next check cannot pass on the 0 left by the previous call.
    box = -1;
    EXPECT_STREQ(check_header_limits(header, box),
                 "The .DAT file has zero or less declared for number of paths");
    EXPECT_EQ(box, 0);
    header.npaths = -2;
    EXPECT_STREQ(check_header_limits(header, box),
                 "The .DAT file has zero or less declared for number of paths");
    two_boxes(false);
    header.npaths = 13;
    EXPECT_STREQ(check_header_limits(header, box),
                 "The .DAT file has too many paths declared or used");
    header.npaths = 12;
    EXPECT_EQ(check_header_limits(header, box), nullptr);
}

TEST_F(SigfileTest, HeaderLimitsNameTheFailingBox)
{
    two_boxes(false);
    header.npaths = 12;
    header.update_rate = 400.0f;
    // One above the limit of 4080, on box 2 only. The reported box is 0-based, hence 1.
    header.fifo_depth[1] = 4081;
    int box = -1;
    EXPECT_STREQ(check_header_limits(header, box), "The .DAT file FIFO depth value is too large");
    EXPECT_EQ(box, 1);
    header.fifo_depth[1] = 4080;
    header.lo_freq[1] = 899e6;  // box 2's channel
    EXPECT_STREQ(check_header_limits(header, box),
                 "The .DAT file RF and LO Frequencies are too close");
    EXPECT_EQ(box, 1);
    // Box 2's update rate limits are its own.
    header.lo_freq[1] = 894e6;
    // The rate of 400 still satisfies box 1 but is now below box 2's minimum. A single rate in the
    // header therefore has to suit each box that holds declared paths.
    system_config.hw_configs[1].hwupdate_min = 420.0f;
    EXPECT_STREQ(check_header_limits(header, box), "The .DAT file update rate value is too low");
    EXPECT_EQ(box, 1);
}

TEST_F(SigfileTest, HeaderLimitsTestEveryChannelOfABox)
{
    // Box 1 in two channels (0, 1), box 2 in two channels (2, 3).
    two_boxes(true);
    system_config.hw_configs[0].nchans = 2;
    system_config.hw_configs[0].paths_per_chan = 3;
    system_config.total_chans = 4;
    header.npaths = 12;
    header.update_rate = 400.0f;
    int box = -1;
    // Channel 1 is the second channel of box 1, so a check that looked only at the first channel
    // of a box would miss this.
    header.rf_freq[1] = 30e6;
    EXPECT_STREQ(check_header_limits(header, box), "The .DAT file RF Frequency value is too low");
    EXPECT_EQ(box, 0);
    header.rf_freq[1] = 900e6;
    header.lo_freq[3] = 910e6;
    EXPECT_STREQ(check_header_limits(header, box),
                 "The .DAT file LO Frequency is too far above the RF frequency");
    EXPECT_EQ(box, 1);
    // Each channel is held against the limits of the box that holds it.
    header.lo_freq[3] = 894e6;
    // Only box 2 gets the lower RF limit. The same 1.5 GHz is accepted on channel 0 and refused on
    // channel 2, and the LO moves along 6 MHz below so that no distance rule interferes.
    system_config.hw_configs[1].rfreq_max = 1e9;
    header.rf_freq[0] = 1.5e9;
    header.lo_freq[0] = 1.494e9;
    EXPECT_EQ(check_header_limits(header, box), nullptr);
    header.rf_freq[2] = 1.5e9;
    header.lo_freq[2] = 1.494e9;
    EXPECT_STREQ(check_header_limits(header, box), "The .DAT file RF Frequency value is too high");
    EXPECT_EQ(box, 1);
}

// ---- Path-setting records -----------------------------------------------

std::vector<int> encoded(const path_setting& s)
{
    std::uint8_t record[path_record_size];
    // The buffer is filled with a pattern first, so a byte that encode_path_setting fails to write
    // shows up as 0xAA instead of a lucky zero. Integers are returned because a failed comparison
    // then prints numbers and not characters.
    std::memset(record, 0xAA, sizeof record);
    encode_path_setting(record, s);
    return std::vector<int>(record, record + path_record_size);
}

TEST_F(SigfileTest, PathModes)
{
    header.npaths = 5;
    std::strcpy(header.paths[0].spectrum, "PHASE");
    std::strcpy(header.paths[1].spectrum, "DOPPLER");
    // Spectrum names match only in upper case and as a whole: "phase" and "DOPPLERX" both end up
    // off, like the path whose spectrum was left at OFF.
    std::strcpy(header.paths[2].spectrum, "phase");
    std::strcpy(header.paths[3].spectrum, "DOPPLERX");
    path_mode modes[12];
    // Prefilled with a mode other than off, so that entries turned off by the call can be told
    // from entries it never touched.
    for (path_mode& m : modes) m = path_mode::doppler;
    set_path_modes(modes, header);
    EXPECT_EQ(modes[0], path_mode::phase);
    EXPECT_EQ(modes[1], path_mode::doppler);
    EXPECT_EQ(modes[2], path_mode::off);
    EXPECT_EQ(modes[3], path_mode::off);
    EXPECT_EQ(modes[4], path_mode::off);
    EXPECT_EQ(modes[5], path_mode::doppler);  // beyond NPATHS: untouched
    EXPECT_EQ(static_cast<int>(path_mode::phase), 2);
    EXPECT_EQ(static_cast<int>(path_mode::doppler), 1);
    EXPECT_EQ(static_cast<int>(path_mode::off), -1);
}

TEST_F(SigfileTest, AttenuationRecord)
{
    path_setting s;
    clear_path_setting(s);
    // The first byte holds the path number in its low four bits and the valid flags above them, so
    // path 3 with the attenuation flag 0x80 gives 0x83.
    begin_path_setting(s, 3);
    // 10^(-50/20) x 4095 + 0.5 = 13.45, truncated to 13 or 0x0D. At 0 dB the code is 4095 or
    // 0x0FFF, stored low byte first as FF 0F.
    set_attenuation(s, 50.0);
    EXPECT_EQ(encoded(s), (std::vector<int>{0x83, 0, 0, 0, 0, 0, 0, 0, 0, 0x0D, 0x00}));
    set_attenuation(s, 0.0);
    EXPECT_EQ(encoded(s), (std::vector<int>{0x83, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x0F}));
}

TEST_F(SigfileTest, DefaultClockPathRecord)
{
    header.npaths = 1;
    path_setting s;
    clear_path_setting(s);
    default_path_setting(s, header, 0);
    EXPECT_EQ(s.fifo_depth, 4080);
    // A default CLOCK path has zero delay and so runs at the highest clock: 28 MHz / 80 MHz x 2^24
    // = 5872025.6, truncated. That is 0x599999, recorded low byte first as 99 99 59.
    EXPECT_EQ(s.clock_word, 5872025u);
    EXPECT_EQ(s.atten_code, 13);
    EXPECT_EQ(s.doppler_word, 0);
    // Attenuation, clock and Doppler flags: 0x80 | 0x40 | 0x10.
    EXPECT_EQ(encoded(s),
              (std::vector<int>{0xD0, 0, 0, 0, 0xF0, 0x0F, 0x99, 0x99, 0x59, 0x0D, 0x00}));
    // Beginning a new setting clears the flags but keeps the old values. The bytes for depth,
    // clock and attenuation therefore stay in the record, and only the flags tell a reader which
    // fields are newly set.
    begin_path_setting(s, 0);
    EXPECT_EQ(encoded(s),
              (std::vector<int>{0x00, 0, 0, 0, 0xF0, 0x0F, 0x99, 0x99, 0x59, 0x0D, 0x00}));
}

TEST_F(SigfileTest, DefaultPhasePathRecord)
{
    header.npaths = 1;
    std::strcpy(header.paths[0].spectrum, "PHASE");
    path_setting s;
    clear_path_setting(s);
    default_path_setting(s, header, 0);
    // 360 x frac(4083.73 / 28 MHz x 6 MHz) = 30.6 degrees: I 1694, Q 1002.
    EXPECT_EQ(s.doppler_word, 0x9EA63E);
    EXPECT_EQ(s.doppler_valid, 1);
}

TEST_F(SigfileTest, OffPathDefaultStillRaisesTheDopplerFlag)
{
    header.npaths = 2;
    path_setting s;
    clear_path_setting(s);
    // A leftover word that the default must replace with 0. The Doppler flag has to be raised as
    // well, because without it the record would not mark that zero as a new value.
    s.doppler_word = 77;
    default_path_setting(s, header, 1);
    EXPECT_EQ(s.path, 1);
    EXPECT_EQ(s.doppler_word, 0);
    EXPECT_EQ(s.doppler_valid, 1);
    EXPECT_EQ(s.atten_valid, 1);
}

TEST_F(SigfileTest, FrameEndRecordCarriesOnlyItsPathNumber)
{
    path_setting s;
    clear_path_setting(s);
    begin_path_setting(s, interval_end);
    // The path field holds 15 and no flag is set. The second half repeats this after a default
    // setting has filled the fields, where the record must still be zero beyond its first byte.
    EXPECT_EQ(encoded(s), (std::vector<int>{0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    header.npaths = 1;
    default_path_setting(s, header, 0);
    begin_path_setting(s, interval_end);
    EXPECT_EQ(encoded(s), (std::vector<int>{0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(SigfileTest, DopplerWordRecordAndReadBack)
{
    path_setting s;
    clear_path_setting(s);
    begin_path_setting(s, 0);
    set_doppler(s, header, 0, 1.0);
    // 1 Hz x 596 x 1.6777215 = 999.92, which rounds to 1000 and is negated because the RF is above
    // the LO. The low 24 bits of -1000 are 0xFFFC18, recorded as 18 FC FF, and decoding has to
    // extend the sign to get -1000 back.
    EXPECT_EQ(s.doppler_word, -1000);
    EXPECT_EQ(encoded(s), (std::vector<int>{0x10, 0x18, 0xFC, 0xFF, 0, 0, 0, 0, 0, 0, 0}));
    std::uint8_t record[path_record_size];
    encode_path_setting(record, s);
    path_setting back;
    decode_path_setting(record, back);
    EXPECT_EQ(back.doppler_word, -1000);
    EXPECT_EQ(back.doppler_valid, 1);
    EXPECT_EQ(back.path, 0);
    // LO above RF turns the sign.
    header.rf_freq[0] = 894e6;
    header.lo_freq[0] = 900e6;
    set_doppler(s, header, 0, 1.0);
    EXPECT_EQ(s.doppler_word, 1000);
}

TEST_F(SigfileTest, DopplerSignFollowsThePathsChannel)
{
    system_config.hw_configs[0].nchans = 2;
    system_config.hw_configs[0].paths_per_chan = 3;
    system_config.total_chans = 2;
    header.rf_freq[1] = 894e6;
    header.lo_freq[1] = 900e6;
    path_setting s;
    clear_path_setting(s);
    // Path 3 is the first path of channel 1, where the LO is above the RF, and path 2 is the last
    // of channel 0. The arguments to set_doppler are the same in both calls, so the sign can only
    // follow the path stored in the setting.
    begin_path_setting(s, 3);
    set_doppler(s, header, 0, 1.0);
    EXPECT_EQ(s.doppler_word, 1000);
    begin_path_setting(s, 2);
    set_doppler(s, header, 0, 1.0);
    EXPECT_EQ(s.doppler_word, -1000);
}

TEST_F(SigfileTest, DopplerWordsReadBackInTheScenariosTerms)
{
    // Channel 2 has its LO above the RF: set_doppler turns the sign there,
    // doppler_of_word turns it back.
    system_config.hw_configs[0].nchans = 2;
    system_config.hw_configs[0].paths_per_chan = 3;
    system_config.total_chans = 2;
    header.rf_freq[1] = 894e6;
    header.lo_freq[1] = 900e6;
    // One path from each channel, so the same frequencies go through both sign conventions.
    for (int path : {0, 4}) {
        for (double hz : {-425.0, -20.0, 0.0, 1.0, 296.12, 425.0}) {
            path_setting s;
            clear_path_setting(s);
            begin_path_setting(s, path);
            set_doppler(s, header, 0, hz);
            // One word step is 10 MHz / 596 / (2^24 - 1), about 0.001 Hz.
            EXPECT_NEAR(doppler_of_word(header, path, s.doppler_word), hz, 0.0006)
                << path << " " << hz;
            if (hz == 0.0) {
                EXPECT_FALSE(std::signbit(doppler_of_word(header, path, s.doppler_word)))
                    << "no -0 on path " << path;
            }
        }
    }
}

TEST_F(SigfileTest, DelayFlagsFollowTheDelayType)
{
    header.npaths = 3;
    header.paths[0].delay_type = 0;
    header.paths[2].delay_type = 2;
    path_setting s;
    clear_path_setting(s);
    begin_path_setting(s, 0);
    // Raised beforehand to show that set_delay also lowers the flag of a field the delay type does
    // not vary, and does not merely add flags.
    s.clock_valid = 1;
    set_delay(header, s, 0, 10.02);
    EXPECT_EQ(s.depth_valid, 1);
    EXPECT_EQ(s.clock_valid, 0);
    // 10.02 µs x 22 MHz = 220.44 periods, which rounds to 220, plus the one period that DEPTH
    // adds.
    EXPECT_EQ(s.fifo_depth, 221);
    EXPECT_EQ(s.clock_word, 4613734u);  // the nominal clock

    begin_path_setting(s, 1);
    s.depth_valid = 1;
    set_delay(header, s, 1, 0.0);
    EXPECT_EQ(s.depth_valid, 0);
    EXPECT_EQ(s.clock_valid, 1);
    EXPECT_EQ(s.fifo_depth, 4080);

    begin_path_setting(s, 2);
    set_delay(header, s, 2, 10.02);
    EXPECT_EQ(s.depth_valid, 1);
    EXPECT_EQ(s.clock_valid, 1);
    // With the default clocks the HIRES lead m is 1. The depth is then 220 whole periods, plus 1
    // for the lead, plus 1 because the nominal clock is nearer to the lowest clock than to the
    // highest and the delay is not zero. The clock rises slightly above nominal to make up the
    // remaining fraction.
    EXPECT_EQ(s.fifo_depth, 222);
    EXPECT_EQ(s.clock_word, 4625054u);  // 4625054.46, truncated
}

TEST_F(SigfileTest, DecodeTakesTheLayoutApart)
{
    // 0xE5 is path 5 with the flags 0x80 attenuation, 0x40 clock and 0x20 depth, while the Doppler
    // flag 0x10 is clear. The Doppler word is decoded even so, which shows that the fields are
    // unpacked whatever the flags say.
    const std::uint8_t record[path_record_size] = {0xE5, 0x01, 0x02, 0x83, 0x34, 0x12,
                                                   0xFF, 0xFF, 0xFF, 0x21, 0xF3};
    path_setting s;
    decode_path_setting(record, s);
    EXPECT_EQ(s.path, 5);
    EXPECT_EQ(s.doppler_valid, 0);
    EXPECT_EQ(s.depth_valid, 1);
    EXPECT_EQ(s.clock_valid, 1);
    EXPECT_EQ(s.atten_valid, 1);
    // Bit 23 of 0x830201 is set, so the Doppler word is extended to a negative number. The clock
    // word 0xFFFFFF is unsigned and must stay as it is.
    EXPECT_EQ(s.doppler_word, static_cast<std::int32_t>(0xFF830201));
    EXPECT_EQ(s.fifo_depth, 0x1234);
    EXPECT_EQ(s.clock_word, 0xFFFFFFu);
    // Only the low 12 bits of 0xF321 belong to the attenuation code; the upper four are dropped.
    EXPECT_EQ(s.atten_code, 0x321);
}

TEST_F(SigfileTest, WriteAppendsElevenBytes)
{
    path_setting s;
    clear_path_setting(s);
    begin_path_setting(s, 2);
    set_attenuation(s, 0.0);
    path_setting end;
    clear_path_setting(end);
    begin_path_setting(end, interval_end);
    FILE* out = std::fopen(path("W.DAT").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(write_path_setting(out, s), 0);
    EXPECT_EQ(write_path_setting(out, end), 0);
    std::fclose(out);
    // Two records follow each other without a separator. The length of 22 is given explicitly
    // because the expected bytes contain zeros.
    EXPECT_EQ(read_bytes(path("W.DAT")), std::string("\x82\0\0\0\0\0\0\0\0\xFF\x0F"
                                                     "\x0F\0\0\0\0\0\0\0\0\0\0",
                                                     22));
    // A stream that cannot take the record.
    FILE* ro = std::fopen(path("W.DAT").c_str(), "rb");
    ASSERT_NE(ro, nullptr);
    EXPECT_EQ(write_path_setting(ro, s), -1);
    std::fclose(ro);
}

}  // namespace
}  // namespace chsim
