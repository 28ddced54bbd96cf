// Conversions of physical path settings to hardware words.
#include "dynamic/simout.h"

#include <cmath>
#include <cstdint>

#include "common/config.h"

namespace chsim {

const hw_config& box_limits(int box)
{
    if (box < 0) box = 0;
    if (box >= max_boxes) box = max_boxes - 1;
    return system_config.hw_configs[box];
}

namespace {

constexpr double clock_reference = 80000000.0;  // Hz, the delay clock word's full scale
constexpr double word_scale = 16777216.0;       // 2^24
constexpr double clock_offset = 3.73;           // clock periods of a CLOCK delay line
constexpr long double hires_offset = 6.8L;      // clock periods K of a HIRES delay line
constexpr int phase_amplitude = 1968;

// Truncation toward zero into 32 (64) bits as the x86 conversion makes it:
// a value beyond the range, or not a number, gives the lowest integer (the
// "integer indefinite").  Values a configuration allows (a negative
// attenuation, a delay beyond the clock's reach, a phase that is no number
// for a clock of 0 Hz) can land there.
std::int32_t truncate32(long double v)
{
    if (!(v > -2147483649.0L && v < 2147483648.0L)) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}
std::int64_t truncate64(long double v)
{
    if (!(v > -9223372036854775809.0L && v < 9223372036854775808.0L)) return INT64_MIN;
    return static_cast<std::int64_t>(v);
}

// The HIRES quantities of a box that do not depend on the delay.
struct hires_terms {
    long double fmin, fnom, fmax;
    long double a, b;  // nominal clock's distance to the lowest and to the highest clock
    long double m;     // lead of the FIFO in clock periods, at least 1
};

hires_terms hires_of_box(int box)
{
    const hw_config& hw = box_limits(box);
    hires_terms h;
    h.fmin = hw.dclock_min;
    h.fnom = hw.dclock_nom;
    h.fmax = hw.dclock_max;
    h.a = h.fnom - h.fmin;
    h.b = h.fmax - h.fnom;
    long double r;
    if (h.a >= h.b)
        r = h.fnom / h.a;
    else
        r = h.fmax / h.b;
    h.m = std::trunc(r) - hires_offset;
    if (h.m < 1) h.m = 1;
    return h;
}

}  // namespace

std::uint16_t atten_to_code(float atten_db, std::uint8_t* code8)
{
    double lin = std::pow(10.0, -static_cast<double>(atten_db) / 20.0);
    if (code8) *code8 = static_cast<std::uint8_t>(truncate32(lin * 255.0 + 0.5));
    return static_cast<std::uint16_t>(truncate32(lin * 4095.0 + 0.5));
}

std::int32_t doppler_to_code(float doppler_hz, int box)
{
    const hw_config& hw = box_limits(box);
    double v = -static_cast<double>(doppler_hz) * static_cast<double>(hw.dopclk_div) *
               (16777215.0 / 10000000.0);
    if (v < 0) return truncate32(v - 0.5);
    return truncate32(v + 0.5);
}

std::uint32_t clock_to_code(double clock_hz)
{
    return static_cast<std::uint32_t>(truncate64(clock_hz / clock_reference * word_scale));
}

std::uint16_t depth_to_code(std::int32_t depth)
{
    return static_cast<std::uint16_t>(static_cast<std::int32_t>(static_cast<double>(depth) + 0.5));
}

phase_code phase_to_code(double phase_deg)
{
    double theta = phase_deg * 3.141592653589793 / 180.0;
    phase_code code;
    code.i = static_cast<std::int16_t>(truncate32(phase_amplitude * std::cos(theta) + 0.5));
    code.q = static_cast<std::int16_t>(truncate32(phase_amplitude * std::sin(theta) + 0.5));
    std::uint32_t i = static_cast<std::uint16_t>(code.i);
    std::uint32_t q = static_cast<std::uint16_t>(code.q);
    code.word = static_cast<std::int32_t>(((i & 0xFFu) << 16) | ((q & 0xFu) << 12) |
                                          (((i >> 8) & 0xFu) << 8) | ((q >> 4) & 0xFFu));
    return code;
}

void delay_by_depth(int path, double delay_us, double* delay_s, std::int32_t* depth,
                    double* clock_hz, std::int32_t* further)
{
    const hw_config& hw = box_limits(box_of_path(path));
    double fnom = hw.dclock_nom;
    double t = delay_us * 1e-6;
    std::int32_t n = truncate32(t * fnom + 0.5);
    if (depth) *depth = n + 1;
    if (clock_hz) *clock_hz = fnom;
    if (delay_s) *delay_s = static_cast<double>(n + 1) / fnom;
    if (further) *further = 1;
}

void delay_by_clock(int path, double delay_us, double* delay_s, std::int32_t* depth,
                    double* clock_hz, double* further)
{
    const hw_config& hw = box_limits(box_of_path(path));
    double fmax = hw.dclock_max;
    double d = hw.fifo_max;
    double t = delay_us * 1e-6;
    // The delay counts from the shortest delay of the full FIFO at the
    // highest clock: D / clock = D / fmax + t.
    double clock = fmax / (fmax * t / d + 1.0);
    if (depth) *depth = hw.fifo_max;
    if (clock_hz) *clock_hz = clock;
    if (delay_s) *delay_s = (d + clock_offset) / clock;
    if (further) *further = d * (1.0 / hw.dclock_nom - 1.0 / fmax);
}

void delay_by_hires(int path, double delay_us, double* delay_s, std::int32_t* depth,
                    double* clock_hz, std::int32_t* further)
{
    hires_terms h = hires_of_box(box_of_path(path));
    long double lead = (h.m + hires_offset) / h.fnom;
    long double t = delay_us * 1e-6L;
    long double n = std::trunc(t * h.fnom) + h.m + hires_offset;
    if (t != 0 && h.a < h.b) n = n + 1;
    long double clock = n / (t + lead);
    if (depth) *depth = truncate32(std::trunc(n - hires_offset));
    if (clock_hz) *clock_hz = static_cast<double>(clock);
    if (delay_s) {
        // The delay that the rounded clock word gives, less the lead.
        long double cw = std::trunc(clock / 80000000.0L * 16777216.0L + 0.5L);
        *delay_s = static_cast<double>(
            ((n - hires_offset) + hires_offset) / (cw / 16777216.0L * 80000000.0L) - lead);
    }
    if (further) *further = truncate32(std::trunc(h.m));
}

long double hires_lead(int box) { return hires_of_box(box).m; }

double hires_delay_max(int box)
{
    hires_terms h = hires_of_box(box);
    const hw_config& hw = box_limits(box);
    std::int32_t extra = h.a < h.b ? 1 : 0;
    // The subtraction wraps as the 32-bit arithmetic of the unit does, for a
    // lead that is beyond the integer range (the integer indefinite).
    auto periods = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(hw.fifo_max) -
        static_cast<std::uint32_t>(truncate32(std::trunc(h.m))) -
        static_cast<std::uint32_t>(extra));
    return static_cast<double>(periods) * 1000000.0 / hw.dclock_nom;
}

double delay_type_max(int box, int delay_type, std::int32_t fifo_depth)
{
    const hw_config& hw = box_limits(box);
    if (delay_type == 1)
        return static_cast<double>(fifo_depth) * (1.0 / hw.dclock_nom - 1.0 / hw.dclock_max) *
               1000000.0;
    if (delay_type == 0) return static_cast<double>(hw.fifo_max - 1) * 1000000.0 / hw.dclock_nom;
    // A HIRES delay also needs room in the FIFO for the lead of the box.
    return hires_delay_max(box);
}

double atten_of_code(std::uint16_t code)
{
    return -20.0 * std::log10(static_cast<double>(code) / 4095.0) + 0.0;  // no -0
}

double doppler_word_step(int box)
{
    const hw_config& hw = box_limits(box);
    return 1.0 / (static_cast<double>(hw.dopclk_div) * (16777215.0 / 10000000.0));
}

double doppler_of_word(std::int32_t word, int box)
{
    const hw_config& hw = box_limits(box);
    return -static_cast<double>(word) /
               (static_cast<double>(hw.dopclk_div) * (16777215.0 / 10000000.0)) +
           0.0;  // no -0
}

double clock_of_word(std::uint32_t word)
{
    return static_cast<double>(word) / word_scale * clock_reference;
}

namespace {

// The part of path_phase that comes from the delay: the fractional number
// of IF cycles f in a delay d (seconds), and the sign s of the requested
// phase, from the RF and LO of the path's channel.
void delay_phase_terms(int path, double d, const double* rf_freq, const double* lo_freq,
                       long double& f, long double& s)
{
    int ch = channel_of_path(path);
    if (ch < 0) ch = 0;
    if (ch >= max_system_chans) ch = max_system_chans - 1;
    long double rf = rf_freq[ch];
    long double lo = lo_freq[ch];
    long double x = d * std::fabs(rf - lo);
    f = x - std::trunc(x);
    s = rf >= lo ? 1.0L : -1.0L;
}

// An angle in degrees brought into (-180, 180].
double reduce_degrees(double deg)
{
    double r = std::fmod(deg, 360.0);
    if (r > 180.0) r -= 360.0;
    if (r <= -180.0) r += 360.0;
    return r + 0.0;  // no -0
}

}  // namespace

double path_phase(int path, int delay_type, double delay_us, const double* rf_freq,
                  const double* lo_freq, double phase_deg)
{
    double d = 0.0;
    if (delay_type == 0)
        delay_by_depth(path, delay_us, &d, nullptr, nullptr, nullptr);
    else if (delay_type == 2)
        delay_by_hires(path, delay_us, &d, nullptr, nullptr, nullptr);
    else
        delay_by_clock(path, delay_us, &d, nullptr, nullptr, nullptr);
    long double f, s;
    delay_phase_terms(path, d, rf_freq, lo_freq, f, s);
    return static_cast<double>(360.0L * f + s * phase_deg);
}

phase_code code_to_phase(std::int32_t word)
{
    std::uint32_t w = static_cast<std::uint32_t>(word) & 0xFFFFFFu;
    std::uint32_t i = ((w >> 16) & 0xFFu) | (((w >> 8) & 0xFu) << 8);
    std::uint32_t q = (((w >> 12) & 0xFu)) | ((w & 0xFFu) << 4);
    phase_code code;
    // 12-bit two's complement.
    code.i = static_cast<std::int16_t>((static_cast<std::int32_t>((i ^ 0x800u)) - 0x800));
    code.q = static_cast<std::int16_t>((static_cast<std::int32_t>((q ^ 0x800u)) - 0x800));
    code.word = static_cast<std::int32_t>(w);
    return code;
}

double phase_code_angle(const phase_code& code)
{
    if (code.i == 0 && code.q == 0) return 0.0;
    return reduce_degrees(std::atan2(static_cast<double>(code.q), static_cast<double>(code.i)) *
                          180.0 / 3.141592653589793);
}

delay_reading delay_of_words(int path, int delay_type, std::int32_t depth, double clock_hz)
{
    const hw_config& hw = box_limits(box_of_path(path));
    delay_reading r;
    if (delay_type == 0) {
        r.delay_us = static_cast<double>((depth - 1)) / hw.dclock_nom * 1e6;
        r.realised_s = static_cast<double>(depth) / hw.dclock_nom;
    } else if (delay_type == 2) {
        hires_terms h = hires_of_box(box_of_path(path));
        long double lead = (h.m + hires_offset) / h.fnom;
        long double n = static_cast<long double>(depth) + (h.m - std::trunc(h.m)) + hires_offset;
        long double t = clock_hz > 0 ? n / static_cast<long double>(clock_hz) - lead : 0.0L;
        r.realised_s = static_cast<double>(t);
        r.delay_us = static_cast<double>((t * 1e6L));
    } else {
        double d = depth;
        r.delay_us = clock_hz > 0 ? (d / clock_hz - d / hw.dclock_max) * 1e6 : 0.0;
        r.realised_s = clock_hz > 0 ? (d + clock_offset) / clock_hz : 0.0;
    }
    return r;
}

double phase_request(int path, double realised_s, const double* rf_freq, const double* lo_freq,
                     double total_deg)
{
    long double f, s;
    delay_phase_terms(path, realised_s, rf_freq, lo_freq, f, s);
    return reduce_degrees(
        static_cast<double>((s * (static_cast<long double>(total_deg) - 360.0L * f))));
}

}  // namespace chsim
