// The intermediate files of a build, all in the current directory:
//   path file  BASE.n   N sample pairs (16-bit I, then Q, little-endian)
//   I scratch  BASE.I   N 16-bit I samples between the I and Q halves
//   stage dumps STAGE.hX / STAGE.hY, text: "%lx" of the float bits of
//   each bin (RAND, MOLD) or "% d" of each sample (IFFT, NORM, CLIP).
// Samples on disk are always limited to -2047..+2047.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fading/fft.h"
#include "fading/simd.h"  // limit_sample

namespace chsim {

// Console text of a half path that is built away from the main thread: the
// pieces are kept in order and shown later with console_show().  A null
// sink means "print now, on standard output".
struct console_piece {
    bool clear = false;  // clear to the end of the line (no text)
    std::string text;
};

struct console_sink {
    std::vector<console_piece> pieces;
};

void sink_printf(console_sink* sink, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void sink_clear(console_sink* sink);
// Prints what a sink holds and empties it.
void console_show(console_sink& sink);

// limit_sample of samples[0..n-1] in place.
void limit_samples(std::int32_t n, std::int16_t* samples);

// Dumps p2 bins as "<stage>.<h>X" (real parts) and "<stage>.<h>Y"
// (imaginary parts).  Failures are reported; the build goes on.
void save_complex_stage(std::int32_t p2, const complex_sample* bins, const char* stage, int h);
void save_complex_stage(std::int32_t p2, const complex_sample* bins, const char* stage, int h,
                        console_sink* sink);

// Dumps n samples as "<stage>.<h>X".
void save_sample_stage(std::int32_t n, const std::int16_t* samples, const char* stage, int h);
void save_sample_stage(std::int32_t n, const std::int16_t* samples, const char* stage, int h,
                       console_sink* sink);

// Writes the n samples of half path h.  Odd h (I half): into the I scratch
// file, which must exist.  Even h (Q half): merged with the I scratch file
// into the path file, measuring the path's relative power (dB) through the
// output filter model at output_rate into rel_power.  verbose: the
// "SAVE:" progress.  0, -1 (ESC), 2 (a file could not be opened, read or
// written).
std::int16_t write_path_half(std::int32_t n, const std::int16_t* samples, double output_rate,
                             const char* scratch_name, const char* path_name, int h,
                             double& rel_power, int verbose);

// write_path_half with three additions for the build: known_power (may be
// null) is the relative power already measured elsewhere on the same
// limited pairs, stored instead of measuring again; stop (may be null) is
// asked beside every ESC poll and stops the half path as ESC does;
// path_created (may be null) is set when the Q half has created the path
// file.
std::int16_t write_path_half_ex(std::int32_t n, const std::int16_t* samples, double output_rate,
                                const char* scratch_name, const char* path_name, int h,
                                double& rel_power, int verbose, const double* known_power,
                                bool (*stop)(), bool* path_created);

}  // namespace chsim
