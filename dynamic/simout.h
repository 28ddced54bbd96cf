// Conversions of physical path settings to the hardware words of a box.
//
// Units: attenuation in dB, delays in microseconds (realised delays are
// returned in seconds), frequencies and clocks in Hz, phases in degrees.
// Paths and boxes are 0-based; every limit comes from the hardware
// configuration of the box that holds the path (box_of_path), never from the
// FIFO DEPTH or DELAY CLOCK values of a .DAT header.
//
// Typical use:
//   double clock;  std::int32_t depth;
//   delay_by_clock(path, 20.0, nullptr, &depth, &clock, nullptr);
//   std::uint32_t word = clock_to_code(clock);
#pragma once

#include <cstdint>

#include "common/config.h"

namespace chsim {

// The hardware limits of a 0-based box; an index outside the table takes
// the nearest box.
const hw_config& box_limits(int box);

// 12-bit attenuation code: truncate(10^(-dB/20) x 4095 + 0.5); 0 dB gives
// 4095, 50 dB gives 13.  When code8 is given it receives the 8-bit code
// truncate(10^(-dB/20) x 255 + 0.5).
std::uint16_t atten_to_code(float atten_db, std::uint8_t* code8 = nullptr);

// Signed Doppler word of a frequency in Hz for a 0-based box: the frequency
// as a fraction of 10 MHz / DOPCLK_DIV, scaled to 2^24 - 1, negated and
// rounded half away from zero (1 Hz gives -1000 with DOPCLK_DIV 596).  24 bits
// are recorded.
std::int32_t doppler_to_code(float doppler_hz, int box);

// Delay clock word: truncate(Hz / 80 MHz x 2^24), without rounding
// (22 MHz gives 4613734).  24 bits are recorded.
std::uint32_t clock_to_code(double clock_hz);

// FIFO depth field: truncate(depth + 0.5).
std::uint16_t depth_to_code(std::int32_t depth);

// A static phase as I and Q amplitudes (1968 full scale) and the packed
// 24-bit word: bits 23-16 I bits 7-0, 15-12 Q bits 3-0, 11-8 I bits 11-8,
// 7-0 Q bits 11-4.
struct phase_code {
    std::int16_t i = 0;
    std::int16_t q = 0;
    std::int32_t word = 0;  // 0 .. 0xFFFFFF
};
phase_code phase_to_code(double phase_deg);

// Delay realisation of a 0-based path for a delay in microseconds.  Each
// output is filled only when its pointer is not null:
//   delay_s   the delay realised, in seconds
//   depth     the FIFO depth
//   clock_hz  the delay clock, Hz
//   further   DEPTH: the constant 1; CLOCK: FIFO_MAX x (1/DCLOCK_NOM -
//             1/DCLOCK_MAX), seconds; HIRES: the whole part of the HIRES lead
//             m of the box (hires_lead).
// DEPTH: clock fixed at DCLOCK_NOM, depth truncate(t x DCLOCK_NOM + 0.5) + 1.
void delay_by_depth(int path, double delay_us, double* delay_s, std::int32_t* depth,
                    double* clock_hz, std::int32_t* further);
// CLOCK: depth fixed at FIFO_MAX, the clock slows from DCLOCK_MAX.
void delay_by_clock(int path, double delay_us, double* delay_s, std::int32_t* depth,
                    double* clock_hz, double* further);
// HIRES: depth and clock together, in extended precision.
void delay_by_hires(int path, double delay_us, double* delay_s, std::int32_t* depth,
                    double* clock_hz, std::int32_t* further);

// The HIRES lead m of a 0-based box (in clock periods, at least 1), as
// delay_by_hires computes it from DCLOCK_MIN, DCLOCK_NOM and DCLOCK_MAX.
long double hires_lead(int box);

// The largest HIRES delay (µs) a 0-based box can realise without a FIFO depth
// beyond its FIFO_MAX: (FIFO_MAX - trunc(m) - e) x 10^6 / DCLOCK_NOM, where m
// is hires_lead(box) and e is 1 when DCLOCK_NOM - DCLOCK_MIN is below
// DCLOCK_MAX - DCLOCK_NOM, else 0.  4078 / 22 MHz with the default limits.
double hires_delay_max(int box);

// The largest delay (µs) a path of a 0-based box takes by its DELAY TYPE (0
// DEPTH, 1 CLOCK, any other HIRES), the range of the scenario's D: records:
// CLOCK fifo_depth x (1/DCLOCK_NOM - 1/DCLOCK_MAX) x 10^6, with the FIFO DEPTH
// of the box's header entry; DEPTH (FIFO_MAX - 1) x 10^6 / DCLOCK_NOM; HIRES
// hires_delay_max.
double delay_type_max(int box, int delay_type, std::int32_t fifo_depth);

// ---- Reading the words back --------------------------------------------
// The physical values that recorded hardware words stand for.

// Attenuation (dB) of a 12-bit code: -20 log10(code / 4095); a code of 0 is
// +infinity, and 4095 is +0 (never -0).
double atten_of_code(std::uint16_t code);

// Doppler frequency (Hz) of a Doppler word for a 0-based box, the reverse
// of doppler_to_code before its rounding: -word / (DOPCLK_DIV x (2^24 - 1)
// / 10^7); a word of 0 is +0 Hz (never -0).  One step of the word is
// 1 / (DOPCLK_DIV x 1.6777215) Hz.
double doppler_of_word(std::int32_t word, int box);
double doppler_word_step(int box);

// Delay clock (Hz) of a clock word: word / 2^24 x 80 MHz.
double clock_of_word(std::uint32_t word);

// Total phase (degrees) of a 0-based path: 360 x the fractional part of
// (realised delay x |RF - LO|) plus the requested phase, negated when LO is
// above RF.  RF and LO are the entries of the path's channel in the header's
// RF FREQ and LO FREQ tables (4 entries each); the delay is realised by the
// given DELAY TYPE (0 DEPTH, 2 HIRES, any other CLOCK).  Not reduced to a range.
double path_phase(int path, int delay_type, double delay_us, const double* rf_freq,
                  const double* lo_freq, double phase_deg);

// ---- The reverse: hardware words back to physical values ---------------
// These serve readers of a .DAT file; each undoes the conversion above it
// to within that conversion's resolution.

// I and Q of a packed 24-bit phase word (each a 12-bit two's-complement
// value), with the word itself.
phase_code code_to_phase(std::int32_t word);

// The angle of a phase code's I and Q, in degrees, in (-180, 180].
double phase_code_angle(const phase_code& code);

// The delay that the FIFO depth and delay clock of a 0-based path realise,
// by its DELAY TYPE (0 DEPTH, 2 HIRES, any other CLOCK):
//   delay_us    the delay in the scenario's own terms, the request that the
//               words realise: DEPTH (depth - 1) / DCLOCK_NOM; CLOCK
//               depth / clock - depth / DCLOCK_MAX; HIRES N / clock - lead,
//               with N = depth + (m - trunc(m)) + 6.8 and lead = (m + 6.8) /
//               DCLOCK_NOM, m = hires_lead.  Microseconds.
//   realised_s  the delay as delay_by_depth, delay_by_clock and
//               delay_by_hires give it: depth / DCLOCK_NOM, (depth + 3.73) /
//               clock, and for HIRES the same as delay_us.  Seconds.
struct delay_reading {
    double delay_us = 0.0;
    double realised_s = 0.0;
};
delay_reading delay_of_words(int path, int delay_type, std::int32_t depth, double clock_hz);

// The reverse of path_phase: the requested phase (degrees, in (-180, 180])
// that gives the total phase `total_deg` on a 0-based path whose delay
// realised `realised_s` seconds; RF and LO as for path_phase.
double phase_request(int path, double realised_s, const double* rf_freq, const double* lo_freq,
                     double total_deg);

}  // namespace chsim
