#include <gtest/gtest.h>

#include <cmath>

#include "common/config.h"
#include "dynamic/simout.h"

namespace chsim {
namespace {

class SimoutTest : public ::testing::Test {
protected:
    void SetUp() override { init_system_config(); }
};

TEST_F(SimoutTest, AttenuationCodes)
{
    struct Case {
        float db;
        unsigned code12;
        unsigned code8;
    };
    const Case cases[] = {
        {0.0f, 4095, 255},
        {50.0f, 13, 1},  // 10^-2.5 = 0.0031623: 12.95 -> 13, 0.81 -> 1
        {120.0f, 0, 0},
        {6.0f, 2052, 128},  // 10^-0.3 = 0.501187: 2052.86 -> 2052 (+0.5 then cut), 128.30 -> 128
        // A hardware file may allow gains: the codes keep their low bits,
        // and beyond 32 bits the conversion gives the x86 integer
        // indefinite (0x80000000), whose low bits are 0.
        {-6.0f, 8171, 253},  // 10^0.3 = 1.995262: 8170.6 -> 8171, 508.8 -> 509 = 0x1fd
        {-360.0f, 0, 0},     // 10^18 x 4095
    };
    for (const Case& c : cases) {
        std::uint8_t code8 = 99;
        EXPECT_EQ(atten_to_code(c.db, &code8), c.code12) << c.db;
        EXPECT_EQ(code8, c.code8) << c.db;
        EXPECT_EQ(atten_to_code(c.db), c.code12) << c.db;
    }
}

TEST_F(SimoutTest, DopplerWordsRoundHalfAwayFromZero)
{
    struct Case {
        float hz;
        std::int32_t word;
    };
    const Case cases[] = {
        {0.0f, 0},         {1.0f, -1000},  // -999.92
        {-425.0f, 424967},                 // 424966.56
        {425.0f, -424967}, {0.0005f, 0},   // -0.49996
    };
    for (const Case& c : cases) EXPECT_EQ(doppler_to_code(c.hz, 0), c.word) << c.hz;
}

TEST_F(SimoutTest, WordsBeyondThirtyTwoBitsAreTheIntegerIndefinite)
{
    // Limits of a hardware file are taken as written, so a Doppler or a
    // clock may be far beyond what the words hold.
    EXPECT_EQ(doppler_to_code(3e38f, 0), INT32_MIN);
    EXPECT_EQ(doppler_to_code(-3e38f, 0), INT32_MIN);
    EXPECT_EQ(clock_to_code(1e300), 0u);
    phase_code nan = phase_to_code(std::nan(""));
    EXPECT_EQ(nan.i, 0);
    EXPECT_EQ(nan.q, 0);
}

TEST_F(SimoutTest, DopplerWordUsesTheBoxDivider)
{
    system_config.nboxes = 2;
    system_config.hw_configs[1].dopclk_div = 298;
    EXPECT_EQ(doppler_to_code(1.0f, 1), -500);  // -499.96
    EXPECT_EQ(doppler_to_code(1.0f, 0), -1000);
}

TEST_F(SimoutTest, ClockAndDepthWords)
{
    EXPECT_EQ(clock_to_code(22000000.0), 4613734u);  // 4613734.4
    EXPECT_EQ(clock_to_code(28000000.0), 5872025u);  // 5872025.6, not rounded
    EXPECT_EQ(clock_to_code(80000000.0), 16777216u);
    EXPECT_EQ(depth_to_code(4080), 4080);
    EXPECT_EQ(depth_to_code(0), 0);
}

TEST_F(SimoutTest, PhaseWords)
{
    struct Case {
        double deg;
        int i;
        int q;
        std::int32_t word;
    };
    const Case cases[] = {
        {0.0, 1968, 0, 0xB00700},      // I 0x7B0, Q 0
        {90.0, 0, 1968, 0x00007B},     // I 0, Q 0x7B0
        {-90.0, 0, -1967, 0x001085},   // Q 0x851
        {180.0, -1967, 0, 0x510800},   // I 0x851
        {45.0, 1392, 1392, 0x700557},  // 1391.6 -> 1392 = 0x570
    };
    for (const Case& c : cases) {
        phase_code code = phase_to_code(c.deg);
        EXPECT_EQ(code.i, c.i) << c.deg;
        EXPECT_EQ(code.q, c.q) << c.deg;
        EXPECT_EQ(code.word, c.word) << c.deg;
    }
}

TEST_F(SimoutTest, DelayByDepth)
{
    double delay = 0, clock = 0;
    std::int32_t depth = 0, further = 0;
    delay_by_depth(0, 10.02, &delay, &depth, &clock, &further);
    EXPECT_EQ(depth, 221);  // n = truncate(220.44 + 0.5) = 220
    EXPECT_EQ(clock, 22000000.0);
    EXPECT_EQ(delay, 221.0 / 22000000.0);
    EXPECT_EQ(further, 1);
    // Outputs not asked for stay untouched.
    depth = -5;
    delay_by_depth(0, 10.02, nullptr, nullptr, nullptr, nullptr);
    delay_by_depth(0, 0.0, &delay, nullptr, nullptr, nullptr);
    EXPECT_EQ(depth, -5);
    EXPECT_EQ(delay, 1.0 / 22000000.0);
}

TEST_F(SimoutTest, DelayByClock)
{
    double delay = 0, clock = 0, further = 0;
    std::int32_t depth = 0;
    delay_by_clock(0, 0.0, &delay, &depth, &clock, &further);
    EXPECT_EQ(clock, 28000000.0);
    EXPECT_EQ(depth, 4080);
    EXPECT_EQ(delay, 4083.73 / 28000000.0);
    EXPECT_EQ(further, 4080.0 * (1.0 / 22000000.0 - 1.0 / 28000000.0));
    delay_by_clock(0, 20.0, &delay, &depth, &clock, nullptr);
    EXPECT_NEAR(clock, 28000000.0 / (1.0 + 560.0 / 4080.0), 1e-6);  // about 24.62 MHz
    EXPECT_NEAR(clock, 24620689.655, 0.001);
    EXPECT_NEAR(delay, 4083.73 / clock, 1e-18);
}

TEST_F(SimoutTest, DelayByHires)
{
    double delay = 0, clock = 0;
    std::int32_t depth = 0, further = 0;
    delay_by_hires(0, 10.02, &delay, &depth, &clock, &further);
    // a = 2 MHz < b = 6 MHz: r = 4.67, m = 1, lead = 7.8 / 22 MHz, N = 220 + 7.8 + 1.
    EXPECT_EQ(depth, 222);
    EXPECT_EQ(further, 1);
    EXPECT_NEAR(clock, 228.8 / (10.02e-6 + 7.8 / 22e6), 1e-6);
    EXPECT_NEAR(clock, 22053978.268, 0.001);
    // The rounded clock word 4625054 realises the delay.
    EXPECT_NEAR(delay, 228.8 / (4625054.0 / 16777216.0 * 80e6) - 7.8 / 22e6, 1e-17);

    // Without a delay the extra period is not added: N = 7.8, clock = fN.
    delay_by_hires(0, 0.0, nullptr, &depth, &clock, nullptr);
    EXPECT_EQ(depth, 1);
    EXPECT_NEAR(clock, 22000000.0, 1e-6);
}

TEST_F(SimoutTest, HiresLeadFollowsTheWiderSide)
{
    EXPECT_EQ(hires_lead(0), 1.0L);
    // a = 4 MHz >= b = 2 MHz: r = 24 / 4 = 6, m = 6 - 6.8 < 1 -> 1.
    system_config.hw_configs[0].dclock_min = 20e6;
    system_config.hw_configs[0].dclock_nom = 24e6;
    system_config.hw_configs[0].dclock_max = 26e6;
    EXPECT_EQ(hires_lead(0), 1.0L);
    // a = 1 MHz < b = 2 MHz: r = 24 / 2 = 12, m = 12 - 6.8 = 5.2.
    system_config.hw_configs[0].dclock_min = 21e6;
    system_config.hw_configs[0].dclock_nom = 22e6;
    system_config.hw_configs[0].dclock_max = 24e6;
    EXPECT_NEAR(static_cast<double>(hires_lead(0)), 5.2, 1e-15);
    std::int32_t depth = 0, further = 0;
    delay_by_hires(0, 10.02, nullptr, &depth, nullptr, &further);
    EXPECT_EQ(further, 5);
    EXPECT_EQ(depth, 226);  // truncate(220 + 5.2 + 6.8 + 1 - 6.8)
}

TEST_F(SimoutTest, HiresDelayRangeEndsAtTheFullFifo)
{
    double top = hires_delay_max(0);
    EXPECT_EQ(top, 4078.0 * 1000000.0 / 22000000.0);
    std::int32_t depth = 0;
    delay_by_hires(0, top, nullptr, &depth, nullptr, nullptr);
    EXPECT_GE(depth, 4079);
    EXPECT_LE(depth, 4080);
    // One more clock period would need a depth the box does not have.
    delay_by_hires(0, 4079.5 * 1000000.0 / 22000000.0, nullptr, &depth, nullptr, nullptr);
    EXPECT_EQ(depth, 4081);
    // Without the extra period (a >= b) the range is one period longer.
    system_config.hw_configs[0].dclock_nom = 25e6;
    EXPECT_EQ(hires_delay_max(0), 4079.0 * 1000000.0 / 25000000.0);
}

// The delay (µs) of the words a record carries for a clock.
double record_delay(int path, int type, std::int32_t depth, double clock)
{
    return delay_of_words(path, type, depth, clock_of_word(clock_to_code(clock))).delay_us;
}

// The words of each DELAY TYPE read back as the delay asked for, within
// one step of the word that carries it: a FIFO period for DEPTH, a step of
// the clock word for CLOCK and HIRES.
TEST_F(SimoutTest, RecordDelayReadsTheWordsBack)
{
    for (double us : {0.0, 0.03, 5.0, 10.02, 20.0, 39.0}) {
        std::int32_t depth = 0;
        double clock = 0;
        delay_by_depth(0, us, nullptr, &depth, &clock, nullptr);
        EXPECT_NEAR(record_delay(0, 0, depth, clock), us, 0.5e6 / 22e6) << us;
        delay_by_clock(0, us, nullptr, &depth, &clock, nullptr);
        const double clock_step = 80e6 / 16777216.0;
        EXPECT_NEAR(record_delay(0, 1, depth, clock), us,
                    4080.0 * clock_step / (clock * clock) * 1e6 * 1.01)
            << us;
        delay_by_hires(0, us, nullptr, &depth, &clock, nullptr);
        EXPECT_NEAR(record_delay(0, 2, depth, clock), us,
                    (depth + 6.8) * clock_step / (clock * clock) * 1e6 * 1.01)
            << us;
    }
    // 0.41 us by HIRES: N = 9 + 1 + 6.8 + 1 = 17.8, but N - 6.8 truncates to a
    // depth of 10 in binary floating point, so the record plays one FIFO
    // period (45 ns) less than asked.
    std::int32_t depth = 0;
    double clock = 0;
    delay_by_hires(0, 0.41, nullptr, &depth, &clock, nullptr);
    EXPECT_EQ(depth, 10);
    EXPECT_NEAR(record_delay(0, 2, depth, clock), 0.41 - 1e6 / clock, 1e-5);
    // 10.02 us by DEPTH: n = 220, depth 221 -> exactly 220 periods.
    EXPECT_DOUBLE_EQ(delay_of_words(0, 0, 221, 0.0).delay_us, 220.0 / 22.0);
    EXPECT_EQ(clock_of_word(4613734), 4613734.0 / 16777216.0 * 80e6);
}

TEST_F(SimoutTest, WordsReadBack)
{
    EXPECT_EQ(atten_of_code(4095), 0.0);
    // Zeros are +0, which reports print as 0, never as -0.
    EXPECT_FALSE(std::signbit(atten_of_code(4095)));
    EXPECT_FALSE(std::signbit(doppler_of_word(0, 0)));
    EXPECT_NEAR(atten_of_code(13), 50.0, 0.07);  // 20 log10(4095 / 13) = 49.97
    EXPECT_NEAR(doppler_of_word(-1000, 0), 1.0, 1e-4);
    EXPECT_NEAR(doppler_of_word(doppler_to_code(-425.0f, 0), 0), -425.0, doppler_word_step(0) / 2);
    EXPECT_NEAR(doppler_word_step(0), 1.0 / (596 * 1.6777215), 1e-15);
    // The D: ranges by type: CLOCK with the header's FIFO DEPTH.
    EXPECT_EQ(delay_type_max(0, 1, 4080), 4080.0 * (1.0 / 22e6 - 1.0 / 28e6) * 1e6);
    EXPECT_EQ(delay_type_max(0, 0, 1), 4079.0 * 1e6 / 22e6);
    EXPECT_EQ(delay_type_max(0, 2, 1), hires_delay_max(0));
}

TEST_F(SimoutTest, PathPhase)
{
    const double same[4] = {900e6, 900e6, 900e6, 900e6};
    EXPECT_EQ(path_phase(0, 1, 0.0, same, same, 45.0), 45.0);
    EXPECT_EQ(path_phase(0, 0, 3.3, same, same, -12.5), -12.5);

    const double rf[4] = {900e6, 0, 0, 0};
    const double lo[4] = {894e6, 0, 0, 0};
    // CLOCK at 0 µs: d = 4083.73 / 28 MHz, x = d x 6 MHz = 875.085, f = 0.085.
    EXPECT_NEAR(path_phase(0, 1, 0.0, rf, lo, 10.0), 360.0 * 0.085 + 10.0, 1e-7);
    // LO above RF: the requested phase enters negated.
    EXPECT_NEAR(path_phase(0, 1, 0.0, lo, rf, 10.0), 360.0 * 0.085 - 10.0, 1e-7);
    // DEPTH at 10.02 µs: d = 221 / 22 MHz, x = 60.2727..., f = 0.2727...
    EXPECT_NEAR(path_phase(0, 0, 10.02, rf, lo, 0.0), 360.0 * (3.0 / 11.0), 1e-7);
}

TEST_F(SimoutTest, PathPhaseUsesThePathsChannel)
{
    system_config.hw_configs[0].nchans = 2;
    system_config.hw_configs[0].paths_per_chan = 3;
    system_config.total_chans = 2;
    const double rf[4] = {900e6, 900e6, 0, 0};
    const double lo[4] = {900e6, 894e6, 0, 0};
    EXPECT_EQ(path_phase(2, 1, 0.0, rf, lo, 30.0), 30.0);
    EXPECT_NEAR(path_phase(3, 1, 0.0, rf, lo, 30.0), 360.0 * 0.085 + 30.0, 1e-7);
}

TEST_F(SimoutTest, PhaseWordsUnpackToIAndQ)
{
    struct Case {
        double deg;
        std::int16_t i, q;
    };
    const Case cases[] = {{0, 1968, 0},    {90, 0, 1968},       {-90, 0, -1967},
                          {180, -1967, 0}, {-171, -1943, -307}, {32, 1669, 1043}};
    for (const Case& c : cases) {
        phase_code code = code_to_phase(phase_to_code(c.deg).word);
        EXPECT_EQ(code.i, c.i) << c.deg;
        EXPECT_EQ(code.q, c.q) << c.deg;
        EXPECT_NEAR(phase_code_angle(code), c.deg, 0.04) << c.deg;  // 1 / 1968 rad
    }
    // Only the low 24 bits count.
    EXPECT_EQ(code_to_phase(phase_to_code(90).word | ~0xFFFFFF).q, 1968);
}

TEST_F(SimoutTest, DelayWordsReadBackInTheScenariosTerms)
{
    const double step_depth = 1e6 / 22e6;  // one FIFO step at DCLOCK_NOM, µs
    for (double us : {0.0, 0.3, 1.0, 10.02, 43.0, 100.0, 185.0}) {
        double d_s, clock;
        std::int32_t depth;
        delay_by_depth(0, us, &d_s, &depth, &clock, nullptr);
        delay_reading r = delay_of_words(0, 0, depth, clock_of_word(clock_to_code(clock)));
        EXPECT_NEAR(r.delay_us, us, step_depth / 2 + 1e-9) << us;
        EXPECT_DOUBLE_EQ(r.realised_s, d_s) << us;

        if (us <= 39.0) {  // within FIFO_MAX x (1/DCLOCK_NOM - 1/DCLOCK_MAX)
            delay_by_clock(0, us, &d_s, &depth, &clock, nullptr);
            r = delay_of_words(0, 1, depth, clock_of_word(clock_to_code(clock)));
            EXPECT_NEAR(r.delay_us, us, 1e-3) << us;  // a 4.8 Hz clock step
            // The record's clock word is truncated: up to one step, 2.2e-7
            // of the clock, slower.
            EXPECT_NEAR(r.realised_s, d_s, 2.5e-7 * d_s) << us;
        }

        delay_by_hires(0, us, &d_s, &depth, &clock, nullptr);
        r = delay_of_words(0, 2, depth, clock_of_word(clock_to_code(clock)));
        EXPECT_NEAR(r.delay_us, us, 1e-3) << us;
        // delay_by_hires takes the rounded clock word, the record holds the
        // truncated one: one word step (2.2e-7 of the clock) apart, on the
        // delay with its lead of 0.35 µs.
        EXPECT_NEAR(r.realised_s, d_s, 2.5e-7 * (d_s + 1e-6)) << us;
    }
}

TEST_F(SimoutTest, PhaseRequestUndoesPathPhase)
{
    double rf[4] = {900e6, 900e6, 900e6, 900e6};
    double lo[4] = {894.654321e6, 900e6, 900e6, 900e6};
    for (int type : {0, 1, 2}) {
        for (double us : {0.0, 15.0, 12.02}) {
            for (double deg : {-171.0, 0.0, 32.0, 179.0}) {
                double d = 0.0;
                if (type == 0) delay_by_depth(0, us, &d, nullptr, nullptr, nullptr);
                if (type == 1) delay_by_clock(0, us, &d, nullptr, nullptr, nullptr);
                if (type == 2) delay_by_hires(0, us, &d, nullptr, nullptr, nullptr);
                double total = path_phase(0, type, us, rf, lo, deg);
                EXPECT_NEAR(phase_request(0, d, rf, lo, total), deg, 1e-9);
                // With LO above RF the request entered negated.
                total = path_phase(0, type, us, lo, rf, deg);
                EXPECT_NEAR(phase_request(0, d, lo, rf, total), deg, 1e-9);
            }
        }
    }
}

}  // namespace
}  // namespace chsim
