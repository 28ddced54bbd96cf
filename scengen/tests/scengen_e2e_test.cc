// End-to-end: scengen writes every condition against the two-box example
// configuration (examples/scengen: 2 x 6 paths, 10 to 455 Hz), the real
// scenconv must accept the scenario, and the .DAT records, decoded by the
// tests' own reader, must play the standards' numbers (typed in again here
// from the standards' tables) within what scengen's summary claims.
#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "scengen/tests/run.h"
#include "testing/params.h"

namespace scengen_test {
namespace {

using nlohmann::json;

constexpr double pi = 3.141592653589793;

// Runs scengen with --json in a directory holding the example
// configuration, then scenconv on its scenario.
struct written {  // NOLINT(bugprone-exception-escape): a test record; a throw fails the test
    run_result gen;
    run_result conv;
    json summary;
    dat_file dat;
};

written generate(const scratch& s, std::vector<std::string> args)
{
    written w;
    args.insert(args.begin() + 1, "--json");
    args.push_back("OUT.TXT");
    w.gen = s.scengen(args);
    if (w.gen.status != 0) return w;
    w.summary = json::parse(w.gen.out, nullptr, false);
    w.conv = s.scenconv({"-o", "OUT.TXT", "OUT.DAT"});
    if (w.summary.is_object())
        w.dat = read_dat(s.get("OUT.DAT"), static_cast<int>(w.summary["paths"].size()));
    return w;
}

#define EXPECT_WRITTEN(w)                                                                   \
    do {                                                                                    \
        ASSERT_EQ((w).gen.status, 0) << (w).gen.err;                                        \
        ASSERT_TRUE((w).summary.is_object()) << (w).gen.out;                                \
        ASSERT_EQ((w).conv.status, 0) << (w).conv.out;                                      \
        ASSERT_NE((w).conv.out.find("Translation completed."), std::string::npos);          \
        ASSERT_NE((w).conv.out.find("which agrees with NFRAMES count"), std::string::npos); \
        ASSERT_EQ((w).dat.problem, "");                                                     \
        ASSERT_EQ((w).dat.frames.size(), (w).summary["frames"].get<std::size_t>());         \
    } while (0)

// The 12-bit code of an attenuation, as the hardware takes it.
std::uint32_t atten_code(double db)
{
    return static_cast<std::uint32_t>(std::pow(10.0, -db / 20.0) * 4095.0 + 0.5);
}

// ---- Static profiles ---------------------------------------------------

struct profile {
    const char* name;
    std::vector<double> delays_ns;
    std::vector<double> powers_db;
};

const profile profiles[] = {
    {"epa", {0, 30, 70, 90, 110, 190, 410}, {0, -1, -2, -3, -8, -17.2, -20.8}},
    {"eva",
     {0, 30, 150, 310, 370, 710, 1090, 1730, 2510},
     {0, -1.5, -1.4, -3.6, -0.6, -9.1, -7.0, -12.0, -16.9}},
    {"etu", {0, 50, 120, 200, 230, 500, 1600, 2300, 5000}, {-1, -1, -1, 0, 0, 0, -3, -5, -7}},
    {"tdla30",
     {0, 10, 15, 20, 25, 50, 65, 75, 105, 135, 150, 290},
     {-15.5, 0, -5.1, -5.1, -9.6, -8.2, -13.1, -11.5, -11.0, -16.2, -16.6, -26.2}},
    {"tdlb100",
     {0, 10, 20, 30, 35, 45, 55, 120, 170, 245, 330, 480},
     {0, -2.2, -0.6, -0.6, -0.3, -1.2, -5.9, -2.2, -0.8, -6.3, -7.5, -7.1}},
    {"tdlc300",
     {0, 65, 70, 190, 195, 200, 240, 325, 520, 1045, 1510, 2595},
     {-6.9, 0, -7.7, -2.5, -2.4, -9.9, -8.0, -6.6, -7.1, -13.0, -14.2, -16.0}},
    {"ped-a", {0, 110, 190, 410}, {0, -9.7, -19.2, -22.8}},
    {"ped-b", {0, 200, 800, 1200, 2300, 3700}, {0, -0.9, -4.9, -8, -7.8, -23.9}},
    {"veh-a", {0, 310, 710, 1090, 1730, 2510}, {0, -1, -9, -10, -15, -20}},
    {"veh-b", {0, 300, 8900, 12900, 17100, 20000}, {-2.5, 0, -12.8, -10, -25.2, -16}},
    {"tu6", {0, 200, 600, 1600, 2400, 5000}, {-3, 0, -2, -6, -8, -10}},
    {"ra", {0, 200, 400, 600}, {0, -2, -10, -20}},
    {"bu6", {0, 400, 1000, 1600, 5000, 6600}, {-3, 0, -3, -5, -2, -4}},
    {"ht6", {0, 200, 400, 600, 15000, 17200}, {0, -2, -4, -7, -6, -12}},
};

class StaticProfile : public ::testing::TestWithParam<profile> {};

// Every tap is a fading path with the tap's delay and its power below the
// strongest tap (the level --atten sets), on the boxes in order.
TEST_P(StaticProfile, PlaysEveryTapsDelayAndPower)
{
    const profile& pr = GetParam();
    scratch s;
    s.copy_from("examples/scengen");
    written w = generate(s, {pr.name, "--atten", "3"});
    EXPECT_WRITTEN(w);
    const json& paths = w.summary["paths"];
    ASSERT_EQ(paths.size(), pr.delays_ns.size());
    double strongest = -1e9;
    for (double p : pr.powers_db) strongest = std::fmax(strongest, p);
    const std::vector<path_state>& frame = w.dat.frames[0];
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const json& p = paths[i];
        SCOPED_TRACE(std::string(pr.name) + " path " + std::to_string(i + 1));
        EXPECT_EQ(p["box"], i < 6 ? 1 : 2);
        EXPECT_EQ(p["spectrum"], "DOPPLER");
        const std::string type = p["delay_type"];
        const double played = played_delay_us(type, frame[i]);
        // Within one FIFO period by DEPTH, within 0.1 ns otherwise; and as
        // the summary says, to the last bit of the word.
        const double tolerance = type == "DEPTH" ? 0.5e6 / fnom : 1e-4;
        EXPECT_NEAR(played, pr.delays_ns[i] / 1000.0, tolerance);
        EXPECT_NEAR(played, p["delay_us"]["realised"].get<double>(), 1e-9);
        EXPECT_NEAR(p["delay_us"]["requested"].get<double>(), pr.delays_ns[i] / 1000.0, 1e-12);
        const double atten = 3.0 - (pr.powers_db[i] - strongest);
        EXPECT_EQ(frame[i].atten_code, atten_code(atten));
        EXPECT_NEAR(played_atten_db(frame[i]), p["atten_db"]["realised"].get<double>(), 1e-9);
        EXPECT_EQ(played_doppler_hz(frame[i]), 0.0);
    }
    EXPECT_EQ(w.summary["kind"], "static");
    EXPECT_EQ(w.summary["frames"], 1);
}

void PrintTo(const profile& c, std::ostream* os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(Conditions, StaticProfile, ::testing::ValuesIn(profiles),
                         chsim::testing::case_name());

// The strongest tap sets the level by default; with --normalise total the
// powers of all taps add up to it.
TEST(StaticLevel, TotalPowerNormalisation)
{
    scratch s;
    s.copy_from("examples/scengen");
    written w = generate(s, {"ra", "--atten", "10", "--normalise", "total"});
    EXPECT_WRITTEN(w);
    double total = 0.0;
    for (double p : {0.0, -2.0, -10.0, -20.0}) total += std::pow(10.0, p / 10.0);
    const double ref = 10.0 * std::log10(total);
    const double powers[] = {0.0, -2.0, -10.0, -20.0};
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(w.summary["paths"][i]["atten_db"]["requested"].get<double>(),
                    10.0 - (powers[i] - ref), 1e-9);
        sum += std::pow(10.0,
                        -(w.summary["paths"][i]["atten_db"]["requested"].get<double>()) / 10.0);
    }
    EXPECT_NEAR(10.0 * std::log10(sum), -10.0, 1e-9);
}

// The fading data's command: the usual Dopplers, or speeds at the RF.
TEST(StaticFading, FadgenCommandAndSpectrumNote)
{
    scratch s;
    s.copy_from("examples/scengen");
    written w = generate(s, {"eva"});
    EXPECT_WRITTEN(w);
    EXPECT_EQ(w.summary["fading"]["fadgen"], "fadgen 5 70");
    EXPECT_EQ(w.summary["fading"]["fadgen_classical"], "fadgen -c 5 70");
    w = generate(s, {"ped-a", "--force"});
    EXPECT_WRITTEN(w);
    // 3 km/h at 900 MHz: 2.50 Hz.
    EXPECT_EQ(w.summary["fading"]["fadgen"], "fadgen 2.5");
    // TDLC300-1200 is beyond fadgen's 999.9 Hz.
    w = generate(s, {"tdlc300", "--force"});
    EXPECT_WRITTEN(w);
    EXPECT_EQ(w.summary["fading"]["fadgen"], "fadgen 100 600");
    EXPECT_EQ(w.summary["warnings"],
              json::array(
                  {"fading data of 1200 Hz is beyond fadgen's 999.9 Hz: it cannot be made"}));
    w = generate(s, {"tu6", "--fd", "91.5", "--force"});
    EXPECT_WRITTEN(w);
    EXPECT_EQ(w.summary["fading"]["fadgen"], "fadgen 91.5");
    const std::string text = s.get("OUT.TXT");
    EXPECT_NE(text.find("not Clarke's"), std::string::npos);
    EXPECT_NE(text.find("Gaussian"), std::string::npos);
    // Lines of the scenario end in CR LF, and the COMMENT records come right
    // after the title.
    EXPECT_EQ(text.compare(0, 16, "FILEID:        A"), 0);
    EXPECT_NE(text.find("\"COST 207 TU6\"\r\nCOMMENT:       tu6: COST 207 TU6"), std::string::npos);
    // The text summary says the same.
    run_result r = s.scengen({"eva", "--force", "OUT.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("fading data: fadgen 5 70  (EVA5, EVA70)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not the Clarke spectrum"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("NOTE: fadgen -c 5 70 builds the classical (Clarke) spectrum instead\n"),
              std::string::npos)
        << r.out;
}

// ---- Moving propagation ------------------------------------------------

struct moving_case {
    const char* name;
    std::vector<double> taps_ns;
    double a_us, b_us, dw;
    int first_moving;
    const char* rate;
    double period;
};

const moving_case movings[] = {
    {"lte-moving-1",
     {0, 50, 120, 200, 230, 500, 1600, 2300, 5000},
     10,
     0,
     0.04,
     0,
     "10",
     2 * pi / 0.04},
    {"lte-moving-2", {0}, 10, 0, 0.13, 0, "100", 2 * pi / 0.13},
    {"utra-moving", {0, 0}, 5, 1, 0.04, 1, "455", 2 * pi / 0.04},
};

class Moving : public ::testing::TestWithParam<moving_case> {};

// Every frame k plays tau(t) = B + (A/2)(1 + sin(dw t)) plus the tap's
// delay at t = (k - 1) / rate, within the realised resolution (the worst
// error) the summary reports, and that is a fraction of a nanosecond.
TEST_P(Moving, DelayFollowsTheTrajectoryAtEveryFrame)
{
    const moving_case& m = GetParam();
    scratch s;
    s.copy_from("examples/scengen");
    written w = generate(s, {m.name, "--update-rate", m.rate});
    EXPECT_WRITTEN(w);
    const double rate = std::stod(m.rate);
    EXPECT_EQ(w.summary["frames"], static_cast<long>(std::ceil(m.period * rate)));
    const json& paths = w.summary["paths"];
    ASSERT_EQ(paths.size(), m.taps_ns.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(std::string(m.name) + " path " + std::to_string(i + 1));
        const std::string type = paths[i]["delay_type"];
        const double claimed = paths[i]["delay_us"]["worst_error"];
        EXPECT_LT(claimed, 1e-4);
        EXPECT_EQ(paths[i]["spectrum"],
                  m.name == std::string("lte-moving-1") ? "DOPPLER" : "PHASE");
        const bool moving = static_cast<int>(i) >= m.first_moving;
        double worst = 0.0, last = 0.0, largest_step = 0.0;
        for (std::size_t k = 0; k < w.dat.frames.size(); ++k) {
            const double t = static_cast<double>(k) / rate;
            double want = m.taps_ns[i] / 1000.0;
            if (moving) want += m.b_us + m.a_us / 2.0 * (1.0 + std::sin(m.dw * t));
            const double played = played_delay_us(type, w.dat.frames[k][i]);
            worst = std::fmax(worst, std::fabs(played - want));
            if (k > 0) largest_step = std::fmax(largest_step, std::fabs(want - last));
            last = want;
        }
        EXPECT_LE(worst, claimed + 1e-12);
        EXPECT_GE(worst, claimed - 1e-12);
        EXPECT_NEAR(largest_step, paths[i]["delay_us"]["largest_step_requested"].get<double>(),
                    1e-12);
        if (moving) {
            EXPECT_NEAR(largest_step, m.a_us * m.dw / 2.0 / rate, 1e-6);
        }
    }
    EXPECT_TRUE(w.summary["warnings"].empty()) << w.summary["warnings"];
}

void PrintTo(const moving_case& c, std::ostream* os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(Conditions, Moving, ::testing::ValuesIn(movings),
                         chsim::testing::case_name());

// A setting line is written only when it changes the words: a frame whose
// delay moves less than a step of the word is a frame-end record alone.
TEST(MovingFrames, OnlyTheChangedSettingsAreWritten)
{
    scratch s;
    s.copy_from("examples/scengen");
    // 0.2 s at 455 Hz by DEPTH: the delay rises from 5 us by at most
    // 0.65 us/s, about three FIFO periods (45 ns) in all.
    written w = generate(s, {"lte-moving-2", "--update-rate", "455", "--duration", "0.2",
                             "--delay-type", "depth"});
    EXPECT_WRITTEN(w);
    EXPECT_EQ(w.summary["frames"], 91);
    long changes = 1;
    for (std::size_t k = 1; k < w.dat.frames.size(); ++k)
        if (w.dat.frames[k][0].depth != w.dat.frames[k - 1][0].depth) ++changes;
    EXPECT_EQ(w.summary["paths"][0]["delay_us"]["lines"], changes);
    EXPECT_GE(changes, 3);
    EXPECT_LE(changes, 5);
    const std::string text = s.get("OUT.TXT");
    const std::string data = text.substr(text.find("DATA:\r\n") + 7);
    long d_lines = 0;
    for (std::size_t at = data.find("1:D: "); at != std::string::npos;
         at = data.find("1:D: ", at + 1))
        ++d_lines;
    EXPECT_EQ(d_lines, changes);
    const std::string first = "1:A: 0\r\n1:D: 5\r\n1:P: 0\r\n";
    EXPECT_EQ(data.compare(0, first.size(), first), 0) << data.substr(0, 40);
    EXPECT_LT(w.summary["paths"][0]["delay_us"]["worst_error"].get<double>(), 0.5 / 22.0 + 1e-9);
}

// ---- High-speed train ----------------------------------------------------

double train_doppler(double fd, double ds, double dmin, double v_kmh, double t)
{
    const double v = v_kmh / 3.6;
    t = std::fmod(t, 2 * ds / v);
    const double x = t <= ds / v ? ds / 2 - v * t : -1.5 * ds + v * t;
    return fd * x / std::sqrt(dmin * dmin + x * x);
}

struct train_case {
    const char* name;
    std::vector<std::string> args;
    double ds, dmin, v_kmh, fd;
    bool warned;  // the update rate cannot follow the trajectory
};

const train_case trains[] = {
    // 350 km/h at 900 MHz: fd = 97.22 m/s x 900 MHz / c = 291.87 Hz.
    {"hst-1",
     {"--speed", "350", "--update-rate", "455"},
     1000,
     50,
     350,
     350 / 3.6 * 900e6 / 299792458.0,
     false},
    {"hst-1", {"--fd", "425", "--update-rate", "20", "--duration", "30"}, 1000, 50, 350, 425, false},
    // The tunnel: the sign flips within 0.1 s, one frame at 10 Hz.
    {"hst-3", {"--fd", "400"}, 300, 2, 300, 400, true},
    {"hst-3", {"--fd", "400", "--update-rate", "455"}, 300, 2, 300, 400, false},
    // 150 km/h at 2698.132122 MHz: fd 375 Hz; at 10 Hz the flip is too fast.
    {"hst-ue",
     {"--speed", "150", "--rf", "2698132122"},
     300,
     2,
     150,
     150 / 3.6 * 2698132122.0 / 299792458.0,
     true},
};

class Train : public ::testing::TestWithParam<train_case> {};

// Every frame's Doppler word plays fs(t) = fd cos(theta(t)) within half a
// step of the word (plus the float the word is made from).
TEST_P(Train, DopplerFollowsTheTrajectoryAtEveryFrame)
{
    const train_case& tc = GetParam();
    scratch s;
    s.copy_from("examples/scengen");
    std::vector<std::string> args = tc.args;
    args.insert(args.begin(), tc.name);
    written w = generate(s, args);
    EXPECT_WRITTEN(w);
    const double rate = w.summary["update_rate_hz"];
    EXPECT_NEAR(w.summary["fd_hz"].get<double>(), tc.fd, 1e-6);
    EXPECT_EQ(w.summary["scaled"], true);
    ASSERT_EQ(w.summary["paths"].size(), 1u);
    const json& p = w.summary["paths"][0];
    double worst = 0.0;
    for (std::size_t k = 0; k < w.dat.frames.size(); ++k) {
        const double t = static_cast<double>(k) / rate;
        const double want = train_doppler(tc.fd, tc.ds, tc.dmin, tc.v_kmh, t);
        const double played = played_doppler_hz(w.dat.frames[k][0]);
        worst = std::fmax(worst, std::fabs(played - want));
    }
    EXPECT_LE(worst, doppler_step_hz() / 2 + 1e-4);
    EXPECT_NEAR(worst, p["doppler_hz"]["worst_error"].get<double>(), 1e-9);
    EXPECT_EQ(w.summary["warnings"].size(), tc.warned ? 1u : 0u) << w.summary["warnings"];
    if (tc.warned) {
        // The flip from +90 % to -90 % of fd takes 2 x 0.9 Dmin / sqrt(0.19) / v.
        const double flip = 2 * 0.9 * tc.dmin / std::sqrt(0.19) / (tc.v_kmh / 3.6);
        char text[64];
        std::snprintf(text, sizeof text, "sign flips within %.3g s, %.3g frames", flip,
                      flip * rate);
        EXPECT_NE(w.summary["warnings"][0].get<std::string>().find(text), std::string::npos)
            << w.summary["warnings"][0] << " " << text;
    }
    const std::string text = s.get("OUT.TXT");
    EXPECT_NE(text.find("COMMENT:       scaled with --"), std::string::npos);
}

// "hst-3 --fd 400": the condition and its options, for the test's name.
std::string label(const train_case& c)
{
    std::string text = c.name;
    for (const std::string& a : c.args) text += " " + a;
    return text;
}
void PrintTo(const train_case& c, std::ostream* os) { *os << label(c); }
INSTANTIATE_TEST_SUITE_P(Conditions, Train, ::testing::ValuesIn(trains),
                         [](const auto& p) { return chsim::testing::test_name(label(p.param)); });

// With the LO above the RF the converter turns the sign of every Doppler
// word; the frequency played at RF is still the trajectory's.
TEST(TrainHardware, LoAboveRfTurnsTheWords)
{
    scratch s;
    s.copy_from("examples/scengen");
    written w = generate(s, {"hst-3", "--fd", "400", "--update-rate", "455", "--lo", "906e6"});
    EXPECT_WRITTEN(w);
    EXPECT_EQ(w.summary["lo_freq_hz"], 906e6);
    double worst = 0.0;
    for (std::size_t k = 0; k < w.dat.frames.size(); ++k) {
        const double want = train_doppler(400, 300, 2, 300, static_cast<double>(k) / 455.0);
        worst = std::fmax(worst, std::fabs(-played_doppler_hz(w.dat.frames[k][0]) - want));
    }
    EXPECT_LE(worst, doppler_step_hz() / 2 + 1e-4);
    EXPECT_NEAR(worst, w.summary["paths"][0]["doppler_hz"]["worst_error"].get<double>(), 1e-9);
    EXPECT_NE(s.get("OUT.TXT").find("1:LO FREQ:     906000000\r\n"), std::string::npos);
}

// A second box of two channels: every channel gets its RF and LO, named by
// its first path, and the 12 taps of TDLA30 fill both boxes.
TEST(StaticHardware, EveryChannelOfEveryBoxHasItsFrequencies)
{
    scratch s;
    s.copy_from("examples/scengen");
    std::string box2 = s.get("BOX2.HW");
    box2.replace(box2.find("NCHANS: 1"), 9, "NCHANS: 2");
    s.put("BOX2.HW", box2);
    written w = generate(s, {"tdla30", "--rf", "2.14e9"});
    EXPECT_WRITTEN(w);
    EXPECT_EQ(w.summary["paths"][9]["channel"], 3);
    EXPECT_EQ(w.summary["paths"][6]["channel"], 2);
    const std::string text = s.get("OUT.TXT");
    for (const char* rec : {"1:RF FREQ:     2140000000\r\n1:LO FREQ:     2134000000\r\n",
                            "7:RF FREQ:     2140000000\r\n", "10:RF FREQ:    2140000000\r\n"})
        EXPECT_NE(text.find(rec), std::string::npos) << rec;
    EXPECT_NE(w.dat.header.find("10:RF FREQ:     2140000000.0"), std::string::npos) << w.dat.header;
}

// The first number of a JSON document that is -0 (a 0 dB code, a 0 Hz
// word read back), by its place; "" when there is none.
std::string negative_zero(const json& j, const std::string& at = "")
{
    if (j.is_number_float() && j.get<double>() == 0.0 && std::signbit(j.get<double>())) return at;
    if (j.is_object() || j.is_array())
        for (auto it = j.begin(); it != j.end(); ++it) {
            std::string found = negative_zero(
                it.value(), at + "/" + (j.is_object() ? it.key() : std::to_string(&*it - &j[0])));
            if (!found.empty()) return found;
        }
    return "";
}

// What scengen claims the words play is what chaninfo reads in the .DAT,
// frame by frame, and what the tests' own reader reads.  A zero (0 dB, 0 Hz)
// reads as 0, never as -0, in both.
TEST(Chaninfo, ReadsWhatTheSummaryClaims)
{
    const std::vector<std::vector<std::string>> runs = {{"eva"},
                                                        {"lte-moving-1", "--duration", "20"},
                                                        {"utra-moving", "--update-rate", "100"},
                                                        {"hst-3", "--fd", "400", "--update-rate",
                                                         "455"}};
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        scratch s;
        s.copy_from("examples/scengen");
        written w = generate(s, args);
        EXPECT_WRITTEN(w);
        run_result info = s.run(CHSIM_CHANINFO_BIN, {"--json", "OUT.DAT"});
        ASSERT_EQ(info.status, 0) << info.err;
        const json dat = json::parse(info.out);
        EXPECT_EQ(negative_zero(w.summary), "");
        EXPECT_EQ(negative_zero(dat), "");
        run_result table = s.run(CHSIM_CHANINFO_BIN, {"OUT.DAT"});
        EXPECT_EQ(table.out.find("-0.000 "), std::string::npos) << table.out;
        ASSERT_EQ(dat["frames"].size(), w.dat.frames.size());
        EXPECT_TRUE(dat["problems"].empty()) << dat["problems"];
        const json& paths = w.summary["paths"];
        for (std::size_t k = 0; k < w.dat.frames.size(); ++k) {
            const json& state = dat["frames"][k]["state"];
            for (std::size_t p = 0; p < paths.size(); ++p) {
                const std::string type = paths[p]["delay_type"];
                const path_state& mine = w.dat.frames[k][p];
                ASSERT_NEAR(state[p]["delay_us"].get<double>(), played_delay_us(type, mine), 1e-9);
                ASSERT_NEAR(state[p]["atten_db"].get<double>(), played_atten_db(mine), 1e-9);
                if (paths[p]["spectrum"] == "DOPPLER") {
                    ASSERT_NEAR(state[p]["doppler_hz"].get<double>(), played_doppler_hz(mine),
                                1e-9);
                }
                if (k == 0) {
                    EXPECT_NEAR(state[p]["delay_us"].get<double>(),
                                paths[p]["delay_us"]["realised"].get<double>(), 1e-12);
                    EXPECT_NEAR(state[p]["atten_db"].get<double>(),
                                paths[p]["atten_db"]["realised"].get<double>(), 1e-12);
                }
            }
        }
    }
}

// Boxes whose RF range leaves out 900 MHz: the middle of the range they
// share, and the LO below it by the middle of the IF range; the level is
// the highest ATTEN_MIN rounded up to a whole dB.
TEST(StaticHardware, DefaultsFollowTheBoxesRanges)
{
    scratch s;
    s.copy_from("examples/scengen");
    std::string box2 = s.get("BOX2.HW");
    box2.replace(box2.find("RFREQ_MIN: 40000000"), 19, "RFREQ_MIN: 1000000000");
    box2.replace(box2.find("IFREQ_MIN: 3000000"), 18, "IFREQ_MIN: 5000000");
    box2.replace(box2.find("ATTEN_MIN: 0"), 12, "ATTEN_MIN: 2.2");
    s.put("BOX2.HW", box2);
    written w = generate(s, {"eva"});
    EXPECT_WRITTEN(w);
    // (1000 + 2700) / 2 = 1850 MHz; IF (5 + 9) / 2 = 7 MHz.
    EXPECT_EQ(w.summary["rf_freq_hz"], 1850e6);
    EXPECT_EQ(w.summary["lo_freq_hz"], 1843e6);
    EXPECT_EQ(w.summary["level_db"], 3);
    EXPECT_EQ(w.dat.frames[0][0].atten_code, atten_code(3.0));
}

// ---- Comments ----------------------------------------------------------

struct comment_case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> texts;  // each spread over records of 80 characters
};

const comment_case comment_cases[] = {
    {"moving_1",
     {"lte-moving-1"},
     {"lte-moving-1: LTE moving propagation 1, written by scengen",
      "source: 3GPP TS 36.141 Annex B.4 (= TS 36.104 B.4), scenario 1",
      // One period 2 pi / 0.04 s, at 10 Hz.
      "A 10 us, B 0 us, dw 0.04 1/s; 157.08 s at 10 Hz, 1571 frames; 0 dB at the strongest tap",
      "fading spectrum: the generator's own (MOLD's), not Clarke's"}},
    {"moving_2",
     {"lte-moving-2"},
     {"lte-moving-2: LTE moving propagation 2, written by scengen",
      "source: 3GPP TS 36.141 Annex B.4 (= TS 36.104 B.4), scenario 2",
      "A 10 us, B 0 us, dw 0.13 1/s; 48.3322 s at 10 Hz, 484 frames; 0 dB at the strongest tap",
      "non-fading PHASE paths: play them without fading data"}},
    {"utra_total",
     {"utra-moving", "--normalise", "total", "--atten", "4.25"},
     {"utra-moving: UTRA moving propagation, written by scengen",
      "source: 3GPP TS 25.141 Annex D.3 (= TS 25.104 B.3)",
      "A 5 us, B 1 us, dw 0.04 1/s; 157.08 s at 10 Hz, 1571 frames; 4.25 dB at the total power",
      "non-fading PHASE paths: play them without fading data"}},
    {"static_total",
     {"eva", "--normalise", "total"},
     {"eva: 3GPP EVA, written by scengen", "source: 3GPP TS 36.104 Annex B.2",
      "9 taps, 0 dB at the total power; fading: fadgen 5 70",
      "fading spectrum: the generator's own (MOLD's), not Clarke's"}},
    {"train_speed",
     {"hst-ue", "--speed", "123.456", "--rf", "2140123456", "--lo", "2134123456"},
     {"hst-ue: HST (UE tests), written by scengen", "source: 3GPP TS 36.101 Annex B.3",
      // fd = 123.456 / 3.6 x 2140123456 / 299792458 Hz; 2 Ds / v s.
      "Ds 300 m, Dmin 2 m, v 123.456 km/h, fd 244.809 Hz; 17.4961 s at 10 Hz",
      "scaled with --speed (fd = v f_RF / c); the standard's v 300 km/h, fd 750 Hz"}},
    {"train_fd",
     {"hst-3", "--fd", "123.4"},
     {"hst-3: HST 3 (tunnel), written by scengen", "source: 3GPP TS 36.141 Annex B.3, scenario 3",
      "Ds 300 m, Dmin 2 m, v 300 km/h, fd 123.4 Hz; 7.2 s at 10 Hz",
      "scaled with --fd; the standard's fd is 1150 Hz"}},
    // Numbers of 11 characters each: the parameters take two records, all
    // five that scenconv takes (fd = 1.23456e-5 / 3.6 x 900e6 / 299792458 Hz).
    {"train_longest",
     {"hst-1", "--speed", "1.23456e-5", "--duration", "0.0000123456", "--update-rate", "123.4567"},
     {"hst-1: HST 1 (open space), written by scengen",
      "source: 3GPP TS 36.141 Annex B.3, scenario 1",
      "Ds 1000 m, Dmin 50 m, v 1.23456e-05 km/h, fd 1.02951e-05 Hz; 1.23456e-05 s at 123.457 Hz",
      "scaled with --speed (fd = v f_RF / c); the standard's v 350 km/h, fd 1340 Hz"}},
};

// The texts of the COMMENT lines of a header, in order.
std::vector<std::string> comment_lines(const std::string& header)
{
    std::vector<std::string> lines;
    const std::string key = "COMMENT:       ";
    for (std::size_t at = header.find(key); at != std::string::npos;
         at = header.find(key, at + 1)) {
        if (at > 0 && header[at - 1] != '\n') continue;
        std::size_t end = header.find_first_of("\r\n", at);
        lines.push_back(header.substr(at + key.size(), end - at - key.size()));
    }
    return lines;
}

// The lengths of the lines of a text, each with its CR LF; npos for a line
// that does not end in CR LF.
std::vector<std::size_t> line_lengths(const std::string& text)
{
    std::vector<std::size_t> lengths;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos || end == at || text[end - 1] != '\r') {
            lengths.push_back(std::string::npos);
            break;
        }
        lengths.push_back(end + 1 - at);
        at = end + 1;
    }
    return lengths;
}

class Comments : public ::testing::TestWithParam<comment_case> {};

// Every word of every comment reaches the .DAT: each text over whole
// records of at most 80 characters, broken between words, and no more
// records than scenconv takes.
TEST_P(Comments, EveryTextFitsTheRecords)
{
    const comment_case& cc = GetParam();
    scratch s;
    s.copy_from("examples/scengen");
    written w = generate(s, cc.args);
    EXPECT_WRITTEN(w);
    const std::vector<std::string> lines = comment_lines(s.get("OUT.TXT"));
    EXPECT_LE(lines.size(), 5u);
    std::string joined, expected;
    for (const std::string& l : lines) {
        EXPECT_LE(l.size(), 80u) << l;
        EXPECT_FALSE(l.empty());
        EXPECT_NE(l.front(), ' ') << l;
        EXPECT_NE(l.back(), ' ') << l;
        joined += (joined.empty() ? "" : " ") + l;
    }
    for (const std::string& t : cc.texts) expected += (expected.empty() ? "" : " ") + t;
    EXPECT_EQ(joined, expected);
    // Each text starts a record of its own.
    std::size_t k = 0;
    for (const std::string& t : cc.texts) {
        ASSERT_LT(k, lines.size()) << t;
        EXPECT_EQ(t.compare(0, lines[k].size(), lines[k]), 0) << t;
        std::size_t covered = lines[k++].size();
        while (covered < t.size() && k < lines.size()) covered += 1 + lines[k++].size();
        EXPECT_EQ(covered, t.size()) << t;
    }
    EXPECT_EQ(w.summary["comments"], json(lines));
    EXPECT_EQ(comment_lines(w.dat.header), lines);
    for (std::size_t n : line_lengths(s.get("OUT.TXT"))) ASSERT_LT(n, 160u);
}

// scenconv reads a line in pieces of 160 characters: every line scengen
// writes is shorter, a long note goes on in "#" lines of its own.
TEST(Lines, EveryLineIsOnePieceOfScenconv)
{
    scratch s;
    const std::string dir(200, 'd');  // no SYSTEM.CFG there: the built-in box
    std::filesystem::create_directory(s.path(dir));
    run_result r = s.scengen({"ped-a", "--config", dir, "OUT.TXT"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = s.get("OUT.TXT");
    for (std::size_t n : line_lengths(text)) EXPECT_LT(n, 160u);
    // The note whole, over "# " lines (the directory's name broken inside:
    // compared without the blanks).
    std::string note;
    for (std::size_t at = text.find("\r\n# no SYSTEM.CFG") + 2; text.compare(at, 2, "# ") == 0;
         at = text.find("\r\n", at) + 2)
        note += text.substr(at + 2, text.find("\r\n", at) - at - 2);
    std::string want = "no SYSTEM.CFG in " + dir +
                       ": the built-in limits of one box are assumed, as scenconv assumes them";
    std::erase(note, ' ');
    std::erase(want, ' ');
    EXPECT_EQ(note.substr(0, want.size()), want);
    r = s.scenconv({"-o", "OUT.TXT", "OUT.DAT"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Translation completed."), std::string::npos) << r.out;
}

void PrintTo(const comment_case& c, std::ostream* os) { *os << c.what; }
INSTANTIATE_TEST_SUITE_P(Conditions, Comments, ::testing::ValuesIn(comment_cases),
                         [](const auto& p) { return std::string(p.param.what); });

// ---- Refusals ----------------------------------------------------------

struct refusal {
    const char* what;
    const char* config;  // example folder, or "" for a custom one below
    std::vector<std::string> args;
    int status;
    const char* message;
};

const refusal refusals[] = {
    {"too_many_paths",
     "examples/scenconv",
     {"epa", "OUT.TXT"},
     2,
     "scengen: ERROR: epa needs 7 paths, but the configuration has 6 in all (box 1 (DEMO.HW): "
     "NPATHS 6)\n"},
    {"doppler_max",
     "examples/scengen",
     {"hst-1", "OUT.TXT"},
     2,
     "scengen: ERROR: hst-1 needs Doppler shifts up to 1333.350 Hz on path 1 (fd 1340 Hz), beyond "
     "DOPPLER_MAX 425 Hz of box 1 (BOX1.HW); scale the condition with --fd HZ or --speed KMH\n"},
    {"atten_max",
     "examples/scengen",
     {"epa", "--atten", "30", "OUT.TXT"},
     2,
     "scengen: ERROR: path 7 (tap 7, -20.8 dB) needs an attenuation of 50.8 dB, above ATTEN_MAX "
     "50 dB of box 2 (BOX2.HW) (set the level with --atten)\n"},
    {"atten_min",
     "examples/scengen",
     {"ra", "--atten", "-0.5", "OUT.TXT"},
     2,
     "scengen: ERROR: path 1 (tap 1, 0 dB) needs an attenuation of -0.5 dB, below ATTEN_MIN 0 dB "
     "of box 1 (BOX1.HW) (set the level with --atten)\n"},
    {"delay_every_type",
     "",
     {"veh-b", "OUT.TXT"},
     2,
     "scengen: ERROR: path 6 needs a delay of up to 20 us, beyond every delay range of box 1 "
     "(SMALL.HW) (DEPTH 0 to 18.1364 us, CLOCK 0 to 3.8961 us, HIRES 0 to 18.0909 us)\n"},
    {"delay_clock",
     "",
     {"ht6", "--delay-type", "CLOCK", "OUT.TXT"},
     2,
     "scengen: ERROR: path 5 needs a delay of up to 15 us, beyond the CLOCK range 0 to 3.8961 us "
     "of box 1 (SMALL.HW)\n"},
    {"update_rate_low",
     "examples/scengen",
     {"eva", "--update-rate", "5", "OUT.TXT"},
     2,
     "scengen: ERROR: the update rate 5 Hz is below HWUPDATE_MIN 10 Hz of box 1 (BOX1.HW)\n"},
    {"update_rate_high",
     "examples/scengen",
     {"eva", "--update-rate", "455.5", "OUT.TXT"},
     2,
     "scengen: ERROR: the update rate 455.5 Hz is above HWUPDATE_MAX 455 Hz of box 1 (BOX1.HW)\n"},
    {"rf_high",
     "examples/scengen",
     {"eva", "--rf", "2.8e9", "OUT.TXT"},
     2,
     "scengen: ERROR: the RF frequency 2800.000000 MHz is above RFREQ_MAX 2700.000000 MHz of box 1 "
     "(BOX1.HW)\n"},
    {"lo_close",
     "examples/scengen",
     {"eva", "--lo", "899e6", "OUT.TXT"},
     2,
     "scengen: ERROR: the LO frequency 899.000000 MHz is 1.000000 MHz from the RF frequency "
     "900.000000 MHz, less than IFREQ_MIN 3.000000 MHz of box 1 (BOX1.HW)\n"},
    {"fd_and_speed",
     "examples/scengen",
     {"hst-ue", "--fd", "375", "--speed", "150", "OUT.TXT"},
     1,
     "scengen: ERROR: give either --fd or --speed, not both\n"},
    {"no_doppler",
     "examples/scengen",
     {"lte-moving-2", "--fd", "10", "OUT.TXT"},
     1,
     "scengen: ERROR: lte-moving-2 has no Doppler and no fading: --fd and --speed do not apply\n"},
    {"static_duration",
     "examples/scengen",
     {"epa", "--duration", "3", "OUT.TXT"},
     1,
     "scengen: ERROR: epa is a static profile of one frame: --duration does not apply\n"},
    {"duration_zero",
     "examples/scengen",
     {"lte-moving-2", "--duration", "0", "OUT.TXT"},
     1,
     "scengen: ERROR: --duration 0: the duration must be above 0 s\n"},
    // 1e9 s at 10 Hz: 10^10 frames.
    {"duration_too_long",
     "examples/scengen",
     {"lte-moving-1", "--duration", "1e9", "OUT.TXT"},
     1,
     "scengen: ERROR: 1e+09 s at 10 Hz is 10000000000 frames, more than a scenario holds "
     "(2147483647)\n"},
    {"fd_negative",
     "examples/scengen",
     {"hst-1", "--fd", "-3", "OUT.TXT"},
     1,
     "scengen: ERROR: --fd -3: the maximum Doppler must be above 0 Hz\n"},
    {"speed_zero",
     "examples/scengen",
     {"eva", "--speed", "0", "OUT.TXT"},
     1,
     "scengen: ERROR: --speed 0: the speed must be above 0 km/h\n"},
    {"no_doppler_utra",
     "examples/scengen",
     {"utra-moving", "--fd", "3", "OUT.TXT"},
     1,
     "scengen: ERROR: utra-moving has no Doppler and no fading: --fd and --speed do not apply\n"},
    {"config_not_there",
     "examples/scengen",
     {"eva", "--config", "NODIR", "OUT.TXT"},
     1,
     "scengen: ERROR: --config NODIR: no such directory\n"},
    {"unknown",
     "examples/scengen",
     {"eva70", "OUT.TXT"},
     1,
     "scengen: ERROR: unknown condition 'eva70' (scengen list shows them)\n"},
    {"list_with_file",
     "examples/scengen",
     {"list", "OUT.TXT"},
     1,
     "scengen: ERROR: list takes no file: scengen list\n"},
    {"no_output",
     "examples/scengen",
     {"eva"},
     1,
     "scengen: ERROR: no output file named: scengen eva [OPTIONS] OUT.TXT\n"},
    {"bad_hw_file",
     "",
     {"eva", "--config", "BROKEN", "OUT.TXT"},
     2,
     "scengen: ERROR: a hardware configuration file named in SYSTEM.CFG has an error (in "
     "BROKEN); scenconv would fall back to built-in limits, so no scenario is written against "
     "it\n"},
};

class Refusal : public ::testing::TestWithParam<refusal> {};

TEST_P(Refusal, NamesTheLimitTheBoxAndTheValue)
{
    const refusal& rf = GetParam();
    scratch s;
    if (rf.config[0] != '\0') {
        s.copy_from(rf.config);
    } else {
        // One box whose FIFO holds 400 samples: CLOCK reaches 3.9 us, DEPTH 18.1 us.
        std::string small = read_file(std::string(CHSIM_SOURCE_DIR) + "/examples/scengen/BOX1.HW");
        small.replace(small.find("FIFO_MAX: 4080"), 14, "FIFO_MAX: 400");
        s.put("SYSTEM.CFG",
              "FILEID: SYSCONFIG\r\nREV: 1.00\r\nNBOXES: 1\r\nHWCONFIG:1: \"SMALL.HW\"\r\n");
        s.put("SMALL.HW", small);
    }
    std::filesystem::create_directory(s.path("BROKEN"));
    write_file(s.path("BROKEN/SYSTEM.CFG"),
               "FILEID: SYSCONFIG\r\nREV: 1.00\r\nHWCONFIG:1: \"B.HW\"\r\n");
    write_file(s.path("BROKEN/B.HW"), "FILEID: HWCONFIG\r\nREV: 1.00\r\nNCHANS: 3\r\n");
    const std::vector<std::string> before = s.names();
    run_result r = s.scengen(rf.args);
    EXPECT_EQ(r.status, rf.status);
    EXPECT_EQ(r.err, rf.message);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(s.names(), before);
}

void PrintTo(const refusal& c, std::ostream* os) { *os << c.what; }
INSTANTIATE_TEST_SUITE_P(Cases, Refusal, ::testing::ValuesIn(refusals),
                         [](const auto& p) { return std::string(p.param.what); });

// ---- The file and the command line ----------------------------------------

TEST(OutputFile, ReplacedOnlyWithForceAndNeverHalfWritten)
{
    scratch s;
    s.copy_from("examples/scengen");
    s.put("OUT.TXT", "mine\r\n");
    run_result r = s.scengen({"epa", "OUT.TXT"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "scengen: ERROR: OUT.TXT exists; --force replaces it\n");
    EXPECT_EQ(s.get("OUT.TXT"), "mine\r\n");
    r = s.scengen({"epa", "--force", "OUT.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(s.get("OUT.TXT").compare(0, 7, "FILEID:"), 0);
    // A directory that cannot take the file: nothing left behind.
    std::filesystem::create_directory(s.path("RO"));
    std::filesystem::permissions(s.path("RO"), std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_exec);
    r = s.scengen({"epa", "RO/OUT.TXT"});
    if (::geteuid() != 0) {
        EXPECT_EQ(r.status, 3);
        EXPECT_NE(r.err.find("cannot create RO/OUT.TXT"), std::string::npos);
    }
    std::filesystem::permissions(s.path("RO"), std::filesystem::perms::owner_all);
    for (const std::string& n : s.names()) EXPECT_EQ(n.find("OUT.TXT."), std::string::npos) << n;
    // The longest name a directory takes works; no temporary stays beside it.
    const std::vector<std::string> before = s.names();
    const std::string longest = std::string(251, 'L') + ".TXT";
    r = s.scengen({"epa", longest});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> after = before;
    after.push_back(longest);
    std::sort(after.begin(), after.end());
    std::vector<std::string> now = s.names();
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, after);
}

TEST(CommandLine, ListHelpVersionAndConfigDirectory)
{
    scratch s;
    run_result r = s.scengen({"list"});
    EXPECT_EQ(r.status, 0);
    for (const char* name :
         {"epa",          "eva",          "etu",         "tdla30", "tdlb100", "tdlc300", "ped-a",
          "ped-b",        "veh-a",        "veh-b",       "tu6",    "ra",      "bu6",     "ht6",
          "lte-moving-1", "lte-moving-2", "utra-moving", "hst-1",  "hst-3",   "hst-ue"})
        EXPECT_NE(("\n" + r.out).find(std::string("\n") + name + " "), std::string::npos) << name;
    EXPECT_NE(r.out.find("3GPP TS 36.141 Annex B.3"), std::string::npos);
    // Scenario 2 names its speed as the other conditions do.
    EXPECT_NE(r.out.find("period 48.33 s; no fading, 350 km/h, no Doppler\n"), std::string::npos)
        << r.out;
    r = s.scengen({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--delay-type"), std::string::npos);
    EXPECT_NE(r.out.find("\nUsage: scengen [OPTIONS] CONDITION OUT.TXT\n       scengen list\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("(0x)"), std::string::npos) << r.out;
    r = s.scengen({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.compare(0, 8, "scengen "), 0);
    r = s.scengen({"eva", "--atten", "x", "OUT.TXT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--atten"), std::string::npos);
    // The configuration of another directory; without any, the built-in box.
    r = s.scengen({"ped-b", "--config", std::string(CHSIM_SOURCE_DIR) + "/examples/scengen",
                   "--json", "A.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    json j = json::parse(r.out);
    EXPECT_EQ(j["update_rate_hz"], 10);
    r = s.scengen({"ped-b", "--json", "B.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    j = json::parse(r.out);
    EXPECT_EQ(j["update_rate_hz"], 400);
    EXPECT_NE(j["notes"][0].get<std::string>().find("no SYSTEM.CFG"), std::string::npos);
}

}  // namespace
}  // namespace scengen_test
