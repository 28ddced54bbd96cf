// End-to-end: whole translations by the real program, compared byte for byte
// with .DAT files worked out by hand from the record layout and the
// hardware conversions.
#include "scenconv/tests/harness.h"

namespace chsim::testing {
namespace {

const std::string completed = "Translation completed.\n";

std::string terminated(int result)
{
    return "Translation terminated in an incomplete state (" + std::to_string(result) + ").\n";
}

// The fixed lines of a header for the default box (one channel).
const std::string fileid_line = "FILEID:        DYNAMIC   # QV 40860 (C | D) Dynamic data file.";
const std::string rev_line = "REV:           1.00";
const std::string nom_22 = "DELAY CLOCK NOM:   22000000.00000000000000000000";
const std::string max_28 = "DELAY CLOCK MAX:   28000000.00000000000000000000";

std::string example_dir_file(const std::string& name)
{
    return source_file("examples/scenconv/" + name);
}

// The description example against a box that allows 10 Hz: path 1 DOPPLER,
// path 3 PHASE, both CLOCK, RF 900 MHz and LO 894.654321 MHz.
std::string example_dat()
{
    return dos({fileid_line, rev_line, "TITLE:         \"PosIF, DOPpaths, CLOCK dlytype\"",
                "COMMENT:       Misc documentation text; this is only a",
                "COMMENT:       collection of up to 5 lines of comment text which gets copied",
                "COMMENT:       from the ASCII file into the header of the .DAT file.  It is",
                "COMMENT:       not read or used by the QV 40860 Dynamic test simulation.",
                "NPATHS:        3", "UPDATE RATE:   10.000000", "NFRAMES:       0",
                "1:RF FREQ:     900000000.0", "1:LO FREQ:     894654321.0", "1:FIFO DEPTH:  4080",
                "1:" + nom_22, "1:" + max_28, "1:SPECTRUM:    DOPPLER", "3:SPECTRUM:    PHASE",
                "DATA:"}) +
           // path 1: 10 dB -> 1295; 20 us by clock -> 24.62 MHz, word 5163332;
           // -20 Hz -> 19998.  Flags attenuation, clock, Doppler.
           hex("d0 1e 4e 00 f0 0f 44 c9 4e 0f 05") +
           // path 3: 12 dB -> 1029; 15 us -> word 5323969; phase 32 deg plus
           // 360 x frac(160.86 us x 5.345679 MHz) = 360.47 deg -> I 1968, Q 16.
           hex("d2 01 07 b0 f0 0f c1 3c 51 05 04") + hex("0f 00 00 00 00 00 00 00 00 00 00");
}

file_map demo_config()
{
    return {{"SYSTEM.CFG", example_dir_file("SYSTEM.CFG")},
            {"DEMO.HW", example_dir_file("DEMO.HW")}};
}

TEST(Convert, DescriptionExampleWithDemoConfiguration)
{
    scratch_dir dir;
    dir.put(demo_config());
    dir.put({{"EXAMPLE.ASC", example_dir_file("EXAMPLE.ASC")}});
    run_result r = dir.run({"EXAMPLE.ASC", "EXAMPLE.DAT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out),
              "NOTE:  1 \"wait\" S: frame records in ascii file; no NFRAMES record found.\n" +
                  completed);
    file_map files = dir.files();
    EXPECT_EQ(files.size(), 4u);
    EXPECT_EQ(files["EXAMPLE.DAT"], example_dat());
}

TEST(Convert, VerboseEchoesEveryLineAndWritesTheSameFile)
{
    scratch_dir dir;
    dir.put(demo_config());
    // Trailing blanks of a COMMENT belong to its text, with or without -v.
    std::string scenario = example_dir_file("EXAMPLE.ASC");
    const std::string from = "COMMENT:       Misc documentation text; this is only a";
    scenario.replace(scenario.find(from), from.size(), from + "  \t");
    dir.put({{"EXAMPLE.ASC", scenario}});
    run_result quiet = dir.run({"EXAMPLE.ASC", "QUIET.DAT"});
    run_result loud = dir.run({"-v", "EXAMPLE.ASC", "LOUD.DAT"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(loud.status, 0);
    file_map files = dir.files();
    std::string expected = example_dat();
    expected.replace(expected.find("this is only a"), 14, "this is only a  \t");
    EXPECT_EQ(files["QUIET.DAT"], expected);
    EXPECT_EQ(files["LOUD.DAT"], expected);

    // The echo: each line cut at its line end, trailing blanks and tabs gone.
    std::string echo = "Reading ASCII numbers from the file 'EXAMPLE.ASC'.\n";
    std::size_t pos = 0;
    while (pos < scenario.size()) {
        std::size_t eol = scenario.find("\r\n", pos);
        std::string line = scenario.substr(pos, eol - pos);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        echo += line + "\n";
        pos = eol + 2;
    }
    echo += "NOTE:  1 \"wait\" S: frame records in ascii file; no NFRAMES record found.\n";
    echo += "22 lines read from input.\n" + completed;
    EXPECT_EQ(after_banner(loud.out), echo);
}

// Default configuration (no SYSTEM.CFG): DEPTH, HIRES and CLOCK delays,
// Doppler and phase paths, a repeated setting, a wait frame, path order; an
// OFF path keeps its DELAY TYPE line.
TEST(Convert, DelayTypesAndFramesWithDefaultLimits)
{
    scratch_dir dir;
    dir.put({{"TYPES.ASC", dos({"FILEID: ascii",
                                "REV: 1",
                                "TITLE: \"Types # one\"",
                                "NFRAMES: 3",
                                "UPDATE RATE: 400",
                                "1:SPECTRUM: DOPPLER",
                                "1:DELAY TYPE: DEPTH",
                                "2:SPECTRUM: doppler",
                                "2:DELAY TYPE: HIRES",
                                "3:DELAY TYPE: hires",
                                "4:SPECTRUM: PHASE",
                                "4:DELAY TYPE: CLOCK",
                                "DATA:",
                                "2:A: 0",
                                "1:D: 10.02",
                                "1:A: 10",
                                "1:A: 50",
                                "1:F: 1",
                                "S:",
                                "",
                                "   # nothing changes",
                                "S:",
                                "4:P: 90",
                                "2:D: 10.02",
                                "S:",
                                "1:A: 20 # after the last frame"})}});
    run_result r = dir.run({"TYPES.ASC", "TYPES.DAT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out),
              "NOTE: Found 3 S: records, which agrees with NFRAMES count.\n" + completed);
    std::string expected =
        dos({fileid_line, rev_line, "TITLE:         \"Types ~ one\"", "NPATHS:        4",
             "UPDATE RATE:   400.000000", "NFRAMES:       3", "1:RF FREQ:     900000000.0",
             "1:LO FREQ:     894000000.0", "1:FIFO DEPTH:  4080", "1:" + nom_22, "1:" + max_28,
             "1:SPECTRUM:    DOPPLER", "1:DELAY TYPE:   DEPTH", "2:SPECTRUM:    DOPPLER",
             "2:DELAY TYPE:   HIRES", "3:DELAY TYPE:   HIRES", "4:SPECTRUM:    PHASE", "DATA:"}) +
        // frame 1, path 1: 50 dB (code 13), depth 221 at 22 MHz, 1 Hz -> -1000
        hex("b0 18 fc ff dd 00 66 66 46 0d 00") +
        // path 2: 0 dB (4095); its HIRES zero delay: depth 1, 22 MHz
        hex("81 00 00 00 01 00 66 66 46 ff 0f") + hex("0f 00 00 00 00 00 00 00 00 00 00") +
        // frame 2: nothing changed
        hex("0f 00 00 00 00 00 00 00 00 00 00") +
        // frame 3, path 2: HIRES 10.02 us -> depth 222, 22.054 MHz (word 4625054)
        hex("61 00 00 00 de 00 9e 92 46 ff 0f") +
        // path 4: phase 90 with the last delay given (10.02 us, by clock):
        // 360 x frac(143.87 us x 6 MHz) + 90 = 183.59 deg -> I -1963, Q -122
        hex("13 f8 68 55 f0 0f 99 99 59 0d 00") + hex("0f 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(dir.files()["TYPES.DAT"], expected);
}

// Two boxes: box 1 with 6 paths in one channel, box 2 with 6 paths in two
// channels, its own FIFO size and Doppler clock divider.
TEST(Convert, TwoBoxesWithTwoChannels)
{
    const std::string hw_tail =
        "RFREQ_MAX: 2700000000\r\nRFREQ_MIN: 40000000\r\nIFREQ_MAX: 9000000\r\n"
        "IFREQ_MIN: 3000000\r\nATTEN_MAX: 50\r\nATTEN_MIN: 0\r\nPHASE_MAX: 360\r\n"
        "PHASE_MIN: -360\r\nDCLOCK_MIN: 20000000\r\nDCLOCK_NOM: 22000000\r\nDCLOCK_MAX: 28000000\r\n"
        "DOPPLER_MAX: 425\r\n";
    scratch_dir dir;
    dir.put(
        {{"SYSTEM.CFG", dos({"FILEID: SYSCONFIG", "REV: 1.00", "NBOXES: 2",
                             "HWCONFIG:1: \"BOX1.HW\"", "HWCONFIG:2: \"BOX2.HW\""})},
         {"BOX1.HW", dos({"FILEID: HWCONFIG", "REV: 1", "NPATHS: 6", "NCHANS: 1", "FIFO_MAX: 4080",
                          "HWUPDATE_MIN: 400", "HWUPDATE_MAX: 455", "DOPCLK_DIV: 596"}) +
                         hw_tail},
         {"BOX2.HW", dos({"FILEID: HWCONFIG", "REV: 1", "NPATHS: 6", "NCHANS: 2", "FIFO_MAX: 2000",
                          "HWUPDATE_MIN: 300", "HWUPDATE_MAX: 420", "DOPCLK_DIV: 298"}) +
                         hw_tail},
         {"TWO.ASC", dos({"FILEID: ASCII", "REV: 1.0", "UPDATE RATE: 410", "1:SPECTRUM: DOPPLER",
                          "7:SPECTRUM: DOPPLER", "10:SPECTRUM: DOPPLER", "10:DELAY TYPE: DEPTH",
                          "7:RF FREQ: 1000000000", "7:LO FREQ: 995000000", "10:RF FREQ: 2000000000",
                          "10:LO FREQ: 1996000000", "8:FIFO DEPTH: 1500", "DATA:", "10:F: 100",
                          "7:D: 10", "1:A: 3", "S:"})}});
    run_result r = dir.run({"TWO.ASC", "TWO.DAT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out),
              "NOTE:  1 \"wait\" S: frame records in ascii file; no NFRAMES record found.\n" +
                  completed);
    std::string expected =
        dos({fileid_line,
             rev_line,
             "TITLE:         \"\"",
             "NPATHS:        10",
             "UPDATE RATE:   410.000000",
             "NFRAMES:       0",
             "1:RF FREQ:     900000000.0",
             "1:LO FREQ:     894000000.0",
             "7:RF FREQ:     1000000000.0",
             "7:LO FREQ:     995000000.0",
             "10:RF FREQ:     2000000000.0",
             "10:LO FREQ:     1996000000.0",
             "1:FIFO DEPTH:  4080",
             "1:" + nom_22,
             "1:" + max_28,
             "7:FIFO DEPTH:  1500",
             "7:" + nom_22,
             "7:" + max_28,
             "1:SPECTRUM:    DOPPLER",
             "7:SPECTRUM:    DOPPLER",
             "10:SPECTRUM:    DOPPLER",
             "10:DELAY TYPE:   DEPTH",
             "DATA:"}) +
        // path 1: 3 dB -> 2899; box 1 defaults (4080, 28 MHz)
        hex("80 00 00 00 f0 0f 99 99 59 53 0b") +
        // path 7: 10 us by clock on box 2 (FIFO_MAX 2000): 24.56 MHz, word 5150899
        hex("46 00 00 00 d0 07 b3 98 4e 0d 00") +
        // path 10: 100 Hz with DOPCLK_DIV 298 -> -49996; DEPTH zero delay: depth 1
        hex("19 b4 3c ff 01 00 66 66 46 0d 00") + hex("0f 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(dir.files()["TWO.DAT"], expected);

    // A CLOCK delay of box 2 is limited by the FIFO DEPTH of its header:
    // 1500 x (1 / 22 MHz - 1 / 28 MHz) = 14.61 us.
    std::string scenario = dir.files()["TWO.ASC"];
    scenario.replace(scenario.find("7:D: 10"), 7, "7:D: 14.62");
    dir.put({{"TWO.ASC", scenario}});
    r = dir.run({"-p", "TWO.ASC", "TWO.DAT"});
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(after_banner(r.out),
              "ERROR: Delay (usec) was greater than the allowed 0.0 to 14.6 range.\n"
              "  Error was noticed at line #15 of the input file (ERROR 1).  Line:\n"
              "  \"7:D: 14.62\"\n"
              "NOTE:  1 \"wait\" S: frame records in ascii file; no NFRAMES record found.\n"
              "Translation terminated in an incomplete state (9).\n");
}

TEST(Convert, LargerExampleHasAllItsFrames)
{
    scratch_dir dir;
    dir.put(demo_config());
    dir.put({{"DRIVE.ASC", example_dir_file("DRIVE.ASC")}});
    run_result r = dir.run({"DRIVE.ASC", "DRIVE.DAT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out),
              "NOTE: Found 40 S: records, which agrees with NFRAMES count.\n" + completed);
    std::string dat = dir.files()["DRIVE.DAT"];
    std::size_t start = dat.find("DATA:\r\n");
    ASSERT_NE(start, std::string::npos);
    start += 7;
    ASSERT_EQ((dat.size() - start) % 11, 0u);
    int frames = 0;
    for (std::size_t i = start; i < dat.size(); i += 11)
        if ((static_cast<unsigned char>(dat[i]) & 0x0F) == 15) ++frames;
    EXPECT_EQ(frames, 40);
    EXPECT_EQ(static_cast<unsigned char>(dat[dat.size() - 11]), 0x0F);
}

// A physical line longer than one read: its pieces are lines of their own,
// except the rest of a line whose first piece holds a comment.
TEST(Convert, LongLines)
{
    scratch_dir dir;
    const std::string head = dos(
        {"REV: 1", "UPDATE RATE: 400", "1:SPECTRUM: DOPPLER", "2:SPECTRUM: DOPPLER", "DATA:"});
    // 160 characters, then "2:A: 0": two settings in one physical line.
    std::string two = "1:A: 0" + std::string(154, ' ') + "2:A: 0";
    // A comment whose text runs past the first read.
    std::string commented = "1:F: 1 # " + std::string(400, 'x');
    dir.put({{"LONG.ASC", head + dos({two, commented, "S:"})}});
    run_result r = dir.run({"-v", "-p", "LONG.ASC", "LONG.DAT"});
    EXPECT_EQ(r.status, 0);
    std::string expected =
        "Reading ASCII numbers from the file 'LONG.ASC'.\n"
        "Previewing parse of LONG.ASC, no writing will be done.\n"
        "REV: 1\nUPDATE RATE: 400\n1:SPECTRUM: DOPPLER\n2:SPECTRUM: DOPPLER\n"
        "DATA:\n1:A: 0\n2:A: 0\n" +
        commented.substr(0, 160) + "\n" + commented.substr(160, 160) + "\n" +
        commented.substr(320) + "\nS:\n" +
        "NOTE:  1 \"wait\" S: frame records in ascii file; no NFRAMES record found.\n"
        "11 lines read from input.\n" +
        completed;
    EXPECT_EQ(after_banner(r.out), expected);
    EXPECT_EQ(dir.files().count("LONG.DAT"), 0u);

    dir.put({{"LONG.ASC", head + dos({two, "S:"})}});
    r = dir.run({"LONG.ASC", "LONG.DAT"});
    EXPECT_EQ(r.status, 0);
    std::string dat = dir.files()["LONG.DAT"];
    ASSERT_GE(dat.size(), 33u);
    EXPECT_EQ(dat.substr(dat.size() - 33),
              hex("80 00 00 00 f0 0f 99 99 59 ff 0f 81 00 00 00 f0 0f 99 99 59 ff 0f") +
                  hex("0f 00 00 00 00 00 00 00 00 00 00"));
}

TEST(Convert, DelayLimitsByDelayType)
{
    scratch_dir dir;
    const std::string head = dos({"REV: 1", "UPDATE RATE: 400", "1:SPECTRUM: DOPPLER",
                                  "1:DELAY TYPE: HIRES", "2:SPECTRUM: DOPPLER",
                                  "2:DELAY TYPE: DEPTH", "DATA:"});
    // DEPTH reaches (4080 - 1) / 22 MHz = 185.409 us; HIRES leaves room for
    // its lead: (4080 - 1 - 1) / 22 MHz = 185.364 us.
    dir.put({{"D.ASC", head + dos({"2:D: 185.38", "1:D: 185.36", "S:"})}});
    run_result r = dir.run({"D.ASC", "D.DAT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out),
              "NOTE:  1 \"wait\" S: frame records in ascii file; no NFRAMES record found.\n" +
                  completed);
    const std::string before = dir.files()["D.DAT"];
    dir.put({{"D.ASC", head + dos({"1:D: 185.38", "S:"})}});
    r = dir.run({"-o", "D.ASC", "D.DAT"});
    EXPECT_EQ(dir.files()["D.DAT"], before);
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(after_banner(r.out),
              "ERROR: Delay (usec) was greater than the allowed 0.0 to 185.4 range.\n"
              "  Error was noticed at line #8 of the input file (ERROR 1).  Line:\n"
              "  \"1:D: 185.38\"\n" +
                  terminated(9));
}

}  // namespace
}  // namespace chsim::testing
