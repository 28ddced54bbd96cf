// chaninfo on .IQ files that the real fadgen built, on damaged copies of
// them, and its SigMF copy.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chaninfo/tests/run_tool.h"

namespace {

using chaninfo_test::names_in;
using chaninfo_test::read_file;
using chaninfo_test::run;
using chaninfo_test::write_file;
using nlohmann::json;

// Runs the built fadgen and chaninfo as separate programs and judges chaninfo by its exit status,
// its two output streams and the files on disk. The suite set-up fills one scratch directory with
// eight full files and a short S454.IQ, and each test reads from there. Damaged or edited variants
// are made in memory from S454.IQ, written under new names and removed again, so the built files
// must stay as fadgen left them for the tests that follow. The checks move from agreement between
// header and data, through the output forms, to error reports and the SigMF export.
const std::string chaninfo = CHSIM_CHANINFO_BIN;
const std::string fadgen = CHSIM_FADGEN_BIN;

// The Doppler frequencies built once for the whole suite, 65536 points and
// 12 paths each (the files are named RAY + tenths of Hz + .IQ).
const std::vector<std::pair<double, std::string>> builds = {
    {5.0, "RAY50.IQ"},     {7.3, "RAY73.IQ"},     {12.0, "RAY120.IQ"},   {45.4, "RAY454.IQ"},
    {100.0, "RAY1000.IQ"}, {213.7, "RAY2137.IQ"}, {333.0, "RAY3330.IQ"}, {425.0, "RAY4250.IQ"},
};

// The directory is static because the set-up runs once, before the first test, while a new fixture
// object is made for each test.
class IqTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = chaninfo_test::make_scratch_dir();
        ASSERT_FALSE(dir.empty());
        // The fixed seed comes back as random_seed 7 in the header check.
        std::vector<std::string> args = {"-s", "7"};
        for (const auto& b : builds) {
            char text[32];
            // %g drops trailing zeros, so 5.0 is passed as "5" and 213.7 as "213.7".
            std::snprintf(text, sizeof text, "%g", b.first);
            args.push_back(text);
        }
        // One run builds all eight files, since each frequency is an argument of its own.
        auto r = run(dir, fadgen, args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // A short file for the damaged copies and the pictures.
        r = run(dir, fadgen, {"-k", "1", "-b", "S", "45.4"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir); }

    static std::string dir;
};
std::string IqTest::dir;

// REL_POWER measured again agrees with the header's to all its printed
// digits; the Doppler frequency seen in the data is within 5 % of the
// header's from 5 to 425 Hz.
TEST_F(IqTest, FilesOfFadgenAgreeWithTheirHeaders)
{
    for (const auto& b : builds) {
        std::string before = read_file(dir + "/" + b.second);
        auto r = run(dir, chaninfo, {"--json", b.second});
        ASSERT_EQ(r.status, 0) << b.second << r.err;
        EXPECT_EQ(r.err, "");
        json j = json::parse(r.out);
        EXPECT_EQ(j["kind"], "iq");
        EXPECT_EQ(j["file"], b.second);
        EXPECT_EQ(j["problems"], json::array());
        const json& h = j["header"];
        EXPECT_EQ(h["npaths"], 12);
        EXPECT_EQ(h["data_samples_per_path"], 65536);
        EXPECT_EQ(h["random_seed"], 7);
        EXPECT_EQ(h["rev"], 3.1);  // the header's "3.10", not the float's 3.0999999046...
        ASSERT_EQ(h["rel_power_db"].size(), 12u);
        ASSERT_EQ(j["paths"].size(), 12u);
        for (const json& p : j["paths"]) {
            int n = p["path"].get<int>() - 1;
            EXPECT_EQ(p["rel_power_db"], p["rel_power_db_header"]) << b.second << " " << n;
            EXPECT_EQ(p["rel_power_db_header"], h["rel_power_db"][n]);
            double est = p["doppler_hz_estimated"].get<double>();
            EXPECT_NEAR(est, b.first, 0.05 * b.first) << b.second << " path " << n + 1;
            // Normalised to 2047 / 4.5 per component; Rayleigh-like.
            EXPECT_NEAR(p["rms_i"].get<double>(), 454.9, 5.0);
            EXPECT_LE(p["peak"].get<int>(), 2047);
            EXPECT_GT(p["fade_fraction_10db"].get<double>(), 0.02);
            EXPECT_LT(p["fade_fraction_10db"].get<double>(), 0.25);
            EXPECT_LE(p["fade_fraction_30db"].get<double>(), p["fade_fraction_20db"]);
            EXPECT_LT(p["rayleigh_ks"].get<double>(), 0.2);
        }
        EXPECT_EQ(read_file(dir + "/" + b.second), before);
    }
}

TEST_F(IqTest, TextAndCsvForms)
{
    auto r = run(dir, chaninfo, {"--paths", "2,5", "S454.IQ"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Problems: none"), std::string::npos) << r.out;
    r = run(dir, chaninfo, {"--csv", "--paths", "2,5", "S454.IQ"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1, 11), "2,Rayleigh,");

    // A SPECTRUM word with a comma or quotes is one quoted CSV field, its
    // quotes doubled (RFC 4180); a plain one stays bare.
    const std::string iq = read_file(dir + "/S454.IQ");
    for (const auto& [word, field] :
         std::vector<std::pair<std::string, std::string>>{{"Ray,\"x\"", "\"Ray,\"\"x\"\"\""},
                                                          {"Ray\"x", "\"Ray\"\"x\""}}) {
        std::string copy = iq;
        std::size_t at = copy.find("1:SPECTRUM:    Rayleigh");
        ASSERT_NE(at, std::string::npos);
        copy.replace(at + 15, 8, word);
        write_file(dir + "/WORD.IQ", copy);
        r = run(dir, chaninfo, {"--csv", "--paths", "1", "WORD.IQ"});
        ASSERT_LE(r.status, 1) << r.err;
        EXPECT_EQ(r.out.substr(r.out.find('\n') + 1, field.size() + 3), "1," + field + ",") << word;
    }
    std::filesystem::remove(dir + "/WORD.IQ");
}

// Damaged copies: named, said what is wrong, status 1, nothing written.
TEST_F(IqTest, DamagedFilesAreReported)
{
    const std::string good = read_file(dir + "/S454.IQ");
    const std::string end_line = "END_IQ_FILE_HEADER:\r\n";
    // Offset of the first sample byte. Header edits must fall before it and sample edits after it.
    const std::size_t data = good.find(end_line) + end_line.size();
    // Returns a copy of the good file with the first match replaced. If the text is missing, the
    // check fails and replace() then throws on npos, so a case can't run on undamaged bytes
    // unnoticed.
    auto changed = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        std::size_t at = s.find(from);
        EXPECT_LT(at, data) << from;
        return s.replace(at, from.size(), to);
    };
    std::string loud = good;
    loud[data + std::size_t{4} * 3 + 1] = 0x0B;  // path 4's I at time 0: 2816 and more
    std::string rel = good;
    // "12:REL_POWER:" contains the same text, so this relies on path 2's line coming before path
    // 12's.
    std::size_t line = rel.find("2:REL_POWER:");
    std::size_t digit = rel.find("\r\n", line) - 1;
    // A zero becomes 1 and any other digit becomes 0, so the digit differs whatever it was.
    rel[digit] = rel[digit] == '0' ? '1' : '0';  // the 20th decimal
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // CUT loses 6 bytes of a 48-byte time step (12 paths of 4 bytes), so the last step is
    // incomplete. DOP matches "45.3" because 45.4 as a double is just under it, 45.39999...; only
    // the header is changed, so the data still measures in the forties.
    const Case cases[] = {
        {"CUT.IQ", good.substr(0, good.size() - 6), "a truncated file"},
        {"LONG.IQ", good + "xy", "2 more than"},
        {"LOUD.IQ", loud, "path 4: 1 samples beyond +-2047"},
        {"REL.IQ", rel, "path 2: REL_POWER measured"},
        {"DOP.IQ", changed("1:DOPPLER_HZ:  45.3", "1:DOPPLER_HZ:  90.3"),
         "path 1: the data's Doppler frequency is about 4"},
        {"TITLE.IQ", changed("TITLE:         \"", "TITLE:         "), "TITLE"},
        {"NOEND.IQ", good.substr(0, data - end_line.size()), "no END_IQ_FILE_HEADER"},
        {"NPATHS.IQ", changed("NPATHS:        12", "NPATHS:        13"), "NPATHS 13"},
    };
    for (const Case& c : cases) {
        write_file(dir + "/" + c.name, c.bytes);
        // Listed after the damaged copy is written, so a later difference can only come from the
        // run.
        auto before = names_in(dir);
        auto r = run(dir, chaninfo, {"--json", c.name});
        EXPECT_EQ(r.status, 1) << c.name << r.err;
        EXPECT_NE(r.err.find(std::string("chaninfo: ") + c.name + ": "), std::string::npos)
            << c.name << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        // Status 1 still comes with a full JSON report on standard output; the problems are listed
        // there as well as on standard error.
        json j = json::parse(r.out);
        EXPECT_EQ(j["kind"], "iq");
        EXPECT_FALSE(j["problems"].empty()) << c.name;
        EXPECT_EQ(names_in(dir), before) << c.name;
        EXPECT_EQ(read_file(dir + "/" + c.name), c.bytes) << c.name;
        std::filesystem::remove(dir + "/" + c.name);
    }
    // A FILEID of neither kind is no .IQ file at all.
    write_file(dir + "/KIND.IQ", changed("IQDATA", "IQDATX"));
    // Status 2 is the other kind of failure: the file isn't accepted at all, so standard output
    // stays empty.
    auto r = run(dir, chaninfo, {"--json", "KIND.IQ"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("KIND.IQ: FILEID is IQDATX"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    std::filesystem::remove(dir + "/KIND.IQ");
}

// A header in another form than fadgen's is read, and noted.
TEST_F(IqTest, HeaderInAnotherFormIsNoted)
{
    std::string edited = read_file(dir + "/S454.IQ");
    std::size_t at = edited.find("NPATHS:        12");
    // 17 is the length of the original text. The new one is 7 bytes shorter with the same value,
    // so the samples start 7 bytes earlier and must still be found.
    edited.replace(at, 17, "NPATHS: 12");
    write_file(dir + "/EDIT.IQ", edited);
    auto r = run(dir, chaninfo, {"--json", "EDIT.IQ"});
    EXPECT_EQ(r.status, 0) << r.err;
    json j = json::parse(r.out);
    EXPECT_EQ(j["problems"], json::array());
    // Asserted, not just expected, because the next check reads element 0.
    ASSERT_EQ(j["notes"].size(), 1u);
    EXPECT_NE(j["notes"][0].get<std::string>().find("from line 4"), std::string::npos)
        << j["notes"];
    std::filesystem::remove(dir + "/EDIT.IQ");
}

// fadgen builds Doppler frequencies of either sign up to 999.9 Hz and only
// warns beyond the box's 425 Hz: such files are sound, the latter noted;
// only a DOPPLER_HZ beyond 999.9 Hz is a fault of the file.
TEST_F(IqTest, DopplerWithinFadgenBoundsIsSound)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* file;
        int notes;  // of "is beyond the box's DOPPLER_MAX of 425 Hz"
    };
    const Case cases[] = {
        {"negative", {"-k", "1", "-p", "2", "--", "-83.4"}, "RAY-834.IQ", 0},
        {"above the box", {"-k", "1", "-p", "2", "600"}, "RAY6000.IQ", 2},
        {"the bound", {"-k", "1", "-p", "2", "999.9"}, "RAY9999.IQ", 2},
        {"the negative bound", {"-k", "1", "-p", "2", "--", "-999.9"}, "RAY-9999.IQ", 2},
    };
    for (const Case& c : cases) {
        auto r = run(dir, fadgen, c.args);
        ASSERT_EQ(r.status, 0) << c.name << r.out << r.err;
        r = run(dir, chaninfo, {"--json", c.file});
        EXPECT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_EQ(r.err, "") << c.name;
        json j = json::parse(r.out);
        EXPECT_EQ(j["problems"], json::array()) << c.name;
        ASSERT_EQ(j["notes"].size(), static_cast<std::size_t>(c.notes)) << c.name << j["notes"];
        for (const json& n : j["notes"])
            EXPECT_NE(n.get<std::string>().find("is beyond the box's DOPPLER_MAX of 425 Hz"),
                      std::string::npos)
                << c.name << n;
        // The estimate is of the magnitude, and agrees with it.
        for (const json& p : j["paths"])
            EXPECT_NEAR(p["doppler_hz_estimated"].get<double>(),
                        std::fabs(j["header"]["doppler_hz"][0].get<double>()), 0.05 * 999.9)
                << c.name;
    }
    // Beyond 999.9 Hz no fadgen file can be: a fault of the header.
    std::string edited = read_file(dir + "/RAY-834.IQ");
    std::size_t at = edited.find("2:DOPPLER_HZ:  -83.4");
    ASSERT_NE(at, std::string::npos);
    edited.replace(at, edited.find("\r\n", at) - at, "2:DOPPLER_HZ:  -1000.0");
    write_file(dir + "/FAST.IQ", edited);
    auto r = run(dir, chaninfo, {"--json", "FAST.IQ"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("FAST.IQ: path 2 DOPPLER_HZ -1000 is outside -999.9 to 999.9 Hz"),
              std::string::npos)
        << r.err;
    std::filesystem::remove(dir + "/FAST.IQ");
}

TEST_F(IqTest, SigmfCopyHoldsTheSamples)
{
    const std::string iq = read_file(dir + "/S454.IQ");
    const std::string end_line = "END_IQ_FILE_HEADER:\r\n";
    std::filesystem::create_directory(dir + "/sig");
    auto r = run(dir, chaninfo, {"--sigmf", "sig/fade", "S454.IQ"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir + "/sig/fade.sigmf-data"), iq.substr(iq.find(end_line) + 21));
    json meta = json::parse(read_file(dir + "/sig/fade.sigmf-meta"));
    const json& g = meta["global"];
    EXPECT_EQ(g["core:datatype"], "ci16_le");
    EXPECT_EQ(g["core:version"], "1.0.0");
    EXPECT_EQ(g["core:num_channels"], 12);
    EXPECT_EQ(g["core:description"], "Standard Rayleigh spectrum.");
    EXPECT_NEAR(g["core:sample_rate"].get<double>(), 2380.9523809523807, 1e-9);
    EXPECT_EQ(g["chsim:doppler_hz"].size(), 12u);
    EXPECT_EQ(g["chsim:random_seed"].is_number(), true);
    EXPECT_EQ(g["chsim:rev"], 3.1);
    EXPECT_EQ(g["core:extensions"][0]["name"], "chsim");
    EXPECT_EQ(meta["captures"][0]["core:sample_start"], 0);
    EXPECT_TRUE(meta["annotations"].is_array());
    auto names = names_in(dir + "/sig");
    EXPECT_EQ(names, (std::vector<std::string>{"fade.sigmf-data", "fade.sigmf-meta"}));
    // A directory that is not there is said to be missing.
    r = run(dir, chaninfo, {"--sigmf", "nodir/S", "S454.IQ"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "chaninfo: nodir/S.sigmf-data: cannot be created: nodir/ does not exist\n");
}

}  // namespace
