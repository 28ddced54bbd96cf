// chaninfo on .DAT files that the real scenconv made from known scenarios,
// and on damaged copies of them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "chaninfo/tests/run_tool.h"
#include "common/config.h"
#include "dynamic/sigfile.h"
#include "dynamic/simout.h"

namespace {

using chaninfo_test::read_file;
using chaninfo_test::run;
using chaninfo_test::write_file;
using nlohmann::json;

// The build passes in the paths of both programs, so the tests run the real executables and see
// their arguments, streams and exit status as a user would.
const std::string chaninfo = CHSIM_CHANINFO_BIN;
const std::string scenconv = CHSIM_SCENCONV_BIN;

// Three paths, one of each delay type; path 1 DOPPLER, path 2 PHASE, path 3
// DOPPLER; RF below LO, so the Doppler words are turned.  Frame 2 loads
// only path 1's attenuation: everything else carries over.  Frame 3 waits.
const char* const scenario =
    "FILEID:        ASCII\r\n"
    "REV:           1.00\r\n"
    "TITLE:         \"chaninfo test\"\r\n"
    "NPATHS:        3\r\n"
    "UPDATE RATE:   400.0\r\n"
    "NFRAMES:       3\r\n"
    "1:RF FREQ:     894000000.0\r\n"
    "1:LO FREQ:     900000000.0\r\n"
    "1:SPECTRUM:    DOPPLER\r\n"
    "1:DELAY TYPE:  DEPTH\r\n"
    "2:SPECTRUM:    PHASE\r\n"
    "2:DELAY TYPE:  HIRES\r\n"
    "3:SPECTRUM:    DOPPLER\r\n"
    "DATA:\r\n"
    "1:A: 12.5\r\n"
    "1:D: 10.02\r\n"
    "1:F: -123.4\r\n"
    "2:A: 3\r\n"
    "2:D: 17.3\r\n"
    "2:P: -45\r\n"
    "3:A: 33\r\n"
    "3:D: 20\r\n"
    "3:F: 425\r\n"
    "S:\r\n"
    "1:A: 40\r\n"
    "S:\r\n"
    "S:\r\n";

// Gives each test a scratch directory of its own with T.ASC and the T.DAT that scenconv makes from
// it. The bytes of T.DAT stay in dat, from which tests build edited or damaged copies and against
// which they check that chaninfo left the file alone.
class DatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = chaninfo_test::make_scratch_dir();
        // An empty name would turn the next path into /T.ASC, at the root of the file system. A
        // fatal failure in SetUp also keeps the test body from running.
        ASSERT_FALSE(dir.empty());
        write_file(dir + "/T.ASC", scenario);
        auto r = run(dir, scenconv, {"-o", "T.ASC", "T.DAT"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        dat = read_file(dir + "/T.DAT");
        ASSERT_GT(dat.size(), 0u);
        // The tests call the converter's own conversions in this process, so the configuration is
        // set up here too; what scenconv set up ended with its process.
        chsim::init_system_config();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Runs chaninfo on a file of the scratch directory and parses its standard output. A wrong
    // status is recorded but doesn't stop the call; output that isn't JSON makes parse throw,
    // which fails the test.
    json info(const std::string& name, int want_status = 0)
    {
        auto r = run(dir, chaninfo, {"--json", name});
        EXPECT_EQ(r.status, want_status) << r.err;
        return json::parse(r.out);
    }

    std::string dir;
    std::string dat;
};

// Follows the scenario through scenconv and back through chaninfo. Physical values are compared
// with the scenario within a tolerance, raw words exactly with what the converter's functions
// return for the same settings.
TEST_F(DatTest, DecodesTheScenarioBack)
{
    json j = info("T.DAT");
    EXPECT_EQ(j["kind"], "dat");
    EXPECT_EQ(j["file"], "T.DAT");
    EXPECT_EQ(j["problems"], json::array());
    EXPECT_EQ(j["header"]["rev"], 1.0);
    const json& h = j["header"];
    EXPECT_EQ(h["title"], "chaninfo test");
    EXPECT_EQ(h["npaths"], 3);
    EXPECT_EQ(h["update_rate_hz"], 400.0);
    EXPECT_EQ(h["nframes"], 3);
    EXPECT_EQ(h["channels"][0]["rf_freq_hz"], 894e6);
    EXPECT_EQ(h["channels"][0]["lo_freq_hz"], 900e6);
    EXPECT_EQ(h["paths"][0]["spectrum"], "DOPPLER");
    EXPECT_EQ(h["paths"][0]["delay_type"], "DEPTH");
    EXPECT_EQ(h["paths"][1]["spectrum"], "PHASE");
    EXPECT_EQ(h["paths"][1]["delay_type"], "HIRES");
    // The scenario has no DELAY TYPE line for path 3, so CLOCK is what a path gets by default.
    EXPECT_EQ(h["paths"][2]["delay_type"], "CLOCK");
    ASSERT_EQ(j["frames"].size(), 3u);

    // Frame 1: every setting, each within its conversion's resolution, and
    // the raw words those the converter's own conversions give.
    const json& rec = j["frames"][0]["records"];
    // Must be fatal: indexing a const json array past its end is undefined behaviour, not an
    // exception.
    ASSERT_EQ(rec.size(), 3u);
    const json& p1 = rec[0];
    EXPECT_EQ(p1["path"], 1);
    EXPECT_EQ(p1["atten_code"], chsim::atten_to_code(12.5f));
    EXPECT_NEAR(p1["atten_db"].get<double>(), 12.5, 0.005);
    std::int32_t depth;
    double d_s;
    // The first argument is the 0-based path, so path 1 is 0 here and paths 2 and 3 are 1 and 2
    // below. The delay comes back in seconds, hence the factor 1e6 in the comparisons.
    chsim::delay_by_depth(0, 10.02, &d_s, &depth, nullptr, nullptr);
    EXPECT_EQ(p1["depth"], depth);
    EXPECT_FALSE(p1.contains("clock_word"));                       // DEPTH loads no clock
    EXPECT_NEAR(p1["delay_us"].get<double>(), 10.02, 0.5 / 22.0);  // half a FIFO step
    // Stricter than the line above: the realised delay has to be the converter's own result, not
    // just lie within 0.023 us of the 10.02 asked for.
    EXPECT_DOUBLE_EQ(p1["realised_delay_us"].get<double>(), d_s * 1e6);
    // RF below LO: the word is that of +123.4 Hz.
    EXPECT_EQ(p1["doppler_word"], chsim::doppler_to_code(123.4f, 0));
    // The report turns the sign back, so the user reads the frequency the scenario gave although
    // the word holds the opposite one.
    EXPECT_NEAR(p1["doppler_hz"].get<double>(), -123.4, 0.001);

    const json& p2 = rec[1];
    EXPECT_EQ(p2["path"], 2);
    EXPECT_NEAR(p2["atten_db"].get<double>(), 3.0, 0.005);
    double clock;
    // HIRES sets both a depth and a clock, so this record must carry both words, where path 1 has
    // only the depth and path 3 only the clock.
    chsim::delay_by_hires(1, 17.3, &d_s, &depth, &clock, nullptr);
    EXPECT_EQ(p2["depth"], depth);
    EXPECT_EQ(p2["clock_word"], chsim::clock_to_code(clock));
    EXPECT_NEAR(p2["delay_us"].get<double>(), 17.3, 1e-3);
    EXPECT_NEAR(p2["realised_delay_us"].get<double>(), d_s * 1e6, 1e-4);
    // The scenario states RF and LO for channel 1 only. The other entries are the values this test
    // takes for channels left unstated, with RF above LO.
    const double rf[4] = {894e6, 900e6, 900e6, 900e6};
    const double lo[4] = {900e6, 894e6, 894e6, 894e6};
    double total = chsim::path_phase(1, 2, 17.3, rf, lo, -45.0);
    // The record's 24 bits, sign-extended from bit 23 as a reader takes them.
    const std::int32_t word = chsim::phase_to_code(total).word;
    // For a 24-bit word, flipping bit 23 and subtracting its weight extends the sign: 0x000005
    // stays 5, and 0xFFFFFF becomes 0x7FFFFF - 0x800000 = -1. A PHASE path reports its phase word
    // under the same key as a Doppler word.
    EXPECT_EQ(p2["doppler_word"], (word ^ 0x800000) - 0x800000);
    // One step of 1/1968 rad is about 0.029 degrees, so the tolerance leaves some room for the
    // delay's share.
    EXPECT_NEAR(p2["phase_deg"].get<double>(), -45.0, 0.05);  // 1/1968 rad, and the delay's

    const json& p3 = rec[2];
    EXPECT_EQ(p3["path"], 3);
    EXPECT_NEAR(p3["atten_db"].get<double>(), 33.0, 0.05);
    chsim::delay_by_clock(2, 20.0, &d_s, nullptr, &clock, nullptr);
    EXPECT_EQ(p3["clock_word"], chsim::clock_to_code(clock));
    EXPECT_FALSE(p3.contains("depth"));  // CLOCK loads no depth
    EXPECT_NEAR(p3["delay_us"].get<double>(), 20.0, 1e-3);
    EXPECT_NEAR(p3["realised_delay_us"].get<double>(), d_s * 1e6, 1e-3);
    EXPECT_NEAR(p3["doppler_hz"].get<double>(), 425.0, 0.001);

    // Frame 2 loads path 1's attenuation only; the state keeps the rest.
    const json& f2 = j["frames"][1];
    // A record lists just what the frame loaded, while state gives the full setting of each path
    // after the frame. The checks below rely on that difference.
    ASSERT_EQ(f2["records"].size(), 1u);
    EXPECT_EQ(f2["records"][0]["path"], 1);
    EXPECT_FALSE(f2["records"][0].contains("delay_us"));
    const json& s1 = f2["state"][0];
    EXPECT_NEAR(s1["atten_db"].get<double>(), 40.0, 0.05);
    EXPECT_TRUE(s1["loaded"]["atten"].get<bool>());
    EXPECT_FALSE(s1["loaded"]["depth"].get<bool>());
    // Carried over from frame 1, so it is compared with the same tolerance as there.
    EXPECT_NEAR(s1["delay_us"].get<double>(), 10.02, 0.5 / 22.0);
    EXPECT_NEAR(s1["doppler_hz"].get<double>(), -123.4, 0.001);
    EXPECT_NEAR(f2["state"][2]["doppler_hz"].get<double>(), 425.0, 0.001);
    // Frame 3 waits: no record, the same state.
    EXPECT_EQ(j["frames"][2]["records"].size(), 0u);
    for (std::size_t p = 0; p < 3; ++p) {
        // Copies, because the loaded flags are erased before comparing: they tell what this frame
        // loaded, so they differ between frames 2 and 3 even when the settings are equal.
        json now = j["frames"][2]["state"][p], before = f2["state"][p];
        EXPECT_FALSE(now["loaded"]["atten"].get<bool>());
        now.erase("loaded");
        before.erase("loaded");
        EXPECT_EQ(now, before) << p;
    }
    // The file was not changed.
    EXPECT_EQ(read_file(dir + "/T.DAT"), dat);
}

// Narrowing changes what is shown, not what is decoded: frame 2 still has a state for path 3,
// whose settings were all loaded in frame 1.
TEST_F(DatTest, NarrowsToFramesAndPaths)
{
    auto r = run(dir, chaninfo, {"--json", "--frames", "2-3", "--paths", "3", "T.DAT"});
    ASSERT_EQ(r.status, 0) << r.err;
    json j = json::parse(r.out);
    ASSERT_EQ(j["frames"].size(), 2u);
    // The array holds only the chosen frames, so index 0 is frame 2 here.
    EXPECT_EQ(j["frames"][0]["frame"], 2);
    EXPECT_EQ(j["frames"][0]["records"].size(), 0u);  // path 1's record left out
    ASSERT_EQ(j["frames"][0]["state"].size(), 1u);
    EXPECT_EQ(j["frames"][0]["state"][0]["path"], 3);

    // A range that runs past the last frame shows the frames there are.
    r = run(dir, chaninfo, {"--json", "--frames", "3-9", "T.DAT"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(json::parse(r.out)["frames"].size(), 1u);

    // The CSV has a row per frame and chosen path. With path 1 alone that makes 1 + 3 lines; all
    // three paths would give 1 + 3 x 3 = 10.
    r = run(dir, chaninfo, {"--csv", "--paths", "1", "T.DAT"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A header line and one line per frame.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4);
    EXPECT_EQ(r.out.substr(0, 12), "frame,time_s");

    r = run(dir, chaninfo, {"T.DAT"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Path 2 (PHASE, HIRES)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Problems: none"), std::string::npos);
}

// Damaged files: each named, said what is wrong, status 1; nothing written.
TEST_F(DatTest, DamagedFilesAreReported)
{
    // The 7 bytes of "DATA:\r\n" are skipped, so data is the offset of the first record, the one
    // for path 1 in frame 1.
    const std::size_t data = dat.find("DATA:\r\n") + 7;
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // Each string starts as a full copy of the good file, so a case has one fault and its message
    // can't come from another.
    std::string bad_path = dat, reserved = dat, flagged_end = dat;
    // The low four bits hold the 0-based path, so 8 reads as path 9; the mask keeps the upper four
    // bits as they were.
    bad_path[data] = static_cast<char>(((bad_path[data] & 0xF0) | 8));  // path 9 of 3
    reserved[data + 10] = static_cast<char>((reserved[data + 10] | 0x40));
    // Records are 11 bytes long, so this is the first byte of the last one, the end of frame 3.
    flagged_end[dat.size() - 11] = static_cast<char>(0x1F);
    // Cutting 5 bytes stops inside the last record. Cutting 22 removes two whole records, the ends
    // of frames 2 and 3, and leaves path 1's attenuation record without a frame end. TITLE.DAT
    // loses only the opening quote of its title.
    const Case cases[] = {
        {"CUT.DAT", dat.substr(0, dat.size() - 5), "truncated"},
        {"OPEN.DAT", dat.substr(0, dat.size() - 22), "not closed by a frame end"},
        {"PATH.DAT", bad_path, "path 9 is not declared (NPATHS 3)"},
        {"RES.DAT", reserved, "reserved bits"},
        {"END.DAT", flagged_end, "frame end at byte"},
        {"TITLE.DAT", std::string(dat).replace(dat.find("\"chaninfo test\""), 1, ""),
         "Incorrect file title"},
    };
    for (const Case& c : cases) {
        write_file(dir + "/" + c.name, c.bytes);
        // Listed after the damaged file is written, so a difference later can only be something
        // chaninfo created or removed.
        auto before = chaninfo_test::names_in(dir);
        auto r = run(dir, chaninfo, {"--json", c.name});
        EXPECT_EQ(r.status, 1) << c.name << r.err;
        EXPECT_NE(r.err.find(std::string("chaninfo: ") + c.name + ": "), std::string::npos)
            << c.name << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << r.err;
        // Status 1 still comes with a complete JSON document: the problem is told both on standard
        // error and in its problems list.
        json j = json::parse(r.out);
        ASSERT_FALSE(j["problems"].empty()) << c.name;
        EXPECT_EQ(chaninfo_test::names_in(dir), before) << c.name;
        EXPECT_EQ(read_file(dir + "/" + c.name), c.bytes) << c.name;
    }
}

// Status 2 means there is no report at all: the message goes to standard error, standard output
// stays empty and no file appears, even where a picture was asked for.
TEST_F(DatTest, BadArgumentsAndFilesGiveStatusTwo)
{
    write_file(dir + "/WRONG.DAT", "FILEID: ASCII\r\nREV: 1.00\r\nDATA:\r\n");
    write_file(dir + "/EMPTY.DAT", "");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // A frame range is refused only if its first frame doesn't exist: 4-9 fails on this file of 3
    // frames, while 3-9 is accepted in the test above. A single unknown path is enough to refuse a
    // list, as in 2,4.
    const Case cases[] = {
        {{"WRONG.DAT"}, "WRONG.DAT: FILEID is ASCII"},
        {{"EMPTY.DAT"}, "EMPTY.DAT: has no FILEID: line"},
        {{"MISSING.DAT"}, "MISSING.DAT: cannot be opened"},
        {{"."}, ".: is a directory"},
        {{"--frames", "3-2", "T.DAT"}, "--frames 3-2"},
        {{"--paths", "0", "T.DAT"}, "--paths 0"},
        {{"--paths", "2,4", "T.DAT"}, "--paths: T.DAT has 3 paths; there is no path 4"},
        {{"--frames", "4-9", "T.DAT"}, "--frames 4-9: T.DAT has 3 frames; there is no frame 4"},
        {{"--frames", "100-", "--svg", "f.svg", "T.DAT"},
         "--frames 100-: T.DAT has 3 frames; there is no frame 100"},
        {{"--json", "--csv", "T.DAT"}, "excludes"},
        {{"--sigmf", "X", "T.DAT"}, "--sigmf: T.DAT is a .DAT file"},
        {{"--svg", "T.DAT", "T.DAT"}, "T.DAT: is the file being read"},
        {{"--svg", "no/where.svg", "T.DAT"}, "no/where.svg: cannot be created: no/ does not exist"},
        {{"--svg", "T.DAT/where.svg", "T.DAT"},
         "T.DAT/where.svg: cannot be created: T.DAT/ is not a directory"},
        {{"--config", "nowhere", "T.DAT"}, "--config nowhere"},
        {{"--bogus", "T.DAT"}, "--bogus"},
        {{}, "FILE is required"},
    };
    for (const Case& c : cases) {
        auto before = chaninfo_test::names_in(dir);
        auto r = run(dir, chaninfo, c.args);
        EXPECT_EQ(r.status, 2) << c.message << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_EQ(chaninfo_test::names_in(dir), before) << c.message;
    }
    // Matters most for the case that names T.DAT as its own picture: the input must not have been
    // overwritten.
    EXPECT_EQ(read_file(dir + "/T.DAT"), dat);
    auto r = run(dir, chaninfo, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Exit status"), std::string::npos);
    r = run(dir, chaninfo, {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("chaninfo"), std::string::npos);
}

// A report that cannot reach standard output (a full disk) says why, with
// status 2, and stops before the picture is written.
TEST_F(DatTest, ReportOnAFullDiskStopsTheRun)
{
    // The text, JSON and CSV reports, each of which has to notice the failed write.
    const std::vector<std::string> forms[] = {{}, {"--json"}, {"--csv"}};
    for (const auto& form : forms) {
        // A shell is needed for the redirection; exec then puts chaninfo in its place, so the
        // status is chaninfo's own.
        std::string command = "exec '" + chaninfo + "'";
        for (const std::string& a : form) command += " " + a;
        // Writes to /dev/full fail with "No space left on device", which stands in for a full disk
        // without filling one.
        command += " --svg ok.svg T.DAT >/dev/full";
        auto r = run(dir, "/bin/sh", {"-c", command});
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_EQ(r.err, "chaninfo: standard output: cannot be written: No space left on device\n")
            << command;
        EXPECT_FALSE(std::filesystem::exists(dir + "/ok.svg")) << command;
    }
}

// A header in another form than scenconv's is read, and noted.
TEST_F(DatTest, HeaderInAnotherFormIsNoted)
{
    // The unedited file must have no notes, so the one found below comes from the edit.
    json j = info("T.DAT");
    EXPECT_EQ(j["notes"], json::array());
    std::string edited = dat;
    // The 16 characters replaced are the key, 8 spaces and the digit. The new text is 7 shorter,
    // so the records move too and the reader has to find them after DATA: again.
    edited.replace(edited.find("NPATHS:        3"), 16, "NPATHS: 3");
    write_file(dir + "/EDIT.DAT", edited);
    j = info("EDIT.DAT");
    ASSERT_EQ(j["notes"].size(), 1u);
    EXPECT_NE(j["notes"][0].get<std::string>().find("not in the form scenconv writes it, from "
                                                    "line 4"),
              std::string::npos)
        << j["notes"];
    // The different form is only a note: the status is still 0 and all three frames are read.
    EXPECT_EQ(j["frames"].size(), 3u);
}

// REV is the number the header's text states ("1.10" is 1.1), not the
// float it is read into (1.1000000238...).
TEST_F(DatTest, RevIsTheHeadersNumber)
{
    std::string edited = dat;
    // Both texts are 19 characters long, so nothing after this line moves.
    edited.replace(edited.find("REV:           1.00"), 19, "REV:           1.10");
    write_file(dir + "/REV.DAT", edited);
    json j = info("REV.DAT");
    // An exact comparison of doubles, which a float widened to double would fail.
    EXPECT_EQ(j["header"]["rev"], 1.1);
    EXPECT_EQ(j["problems"], json::array());
}

// The hardware limits come from SYSTEM.CFG, here or in --config DIR.
TEST_F(DatTest, ReadsTheConfigurationLikeScenconv)
{
    std::filesystem::create_directory(dir + "/cfg");
    for (const char* f : {"SYSTEM.CFG", "DEMO.HW"})
        std::filesystem::copy_file(std::string(CHSIM_SOURCE_DIR) + "/examples/scenconv/" + f,
                                   dir + "/cfg/" + f);
    // The directory cfg already exists here, but without --config it isn't searched, so the
    // built-in limits apply.
    json j = info("T.DAT");
    EXPECT_EQ(j["config"], "built-in limits (no SYSTEM.CFG)");
    auto r = run(dir, chaninfo, {"--json", "--config", "cfg", "T.DAT"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["config"], "cfg/SYSTEM.CFG");
    // A SYSTEM.CFG that fails with --config is an error.
    write_file(dir + "/cfg/SYSTEM.CFG", "FILEID: SYSCONFIG\r\nREV: 2\r\n");
    r = run(dir, chaninfo, {"--json", "--config", "cfg", "T.DAT"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("SYSTEM.CFG has a syntax error"), std::string::npos) << r.err;
}

}  // namespace
