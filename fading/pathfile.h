// The intermediate files of a build, all in the current directory:
//   path file  BASE.n   N sample pairs (16-bit I, then Q, little-endian)
//   I scratch  BASE.I   N 16-bit I samples between the I and Q halves
//   stage dumps STAGE.hX / STAGE.hY, text: "%lx" of the float bits of
//   each bin (RAND, MOLD) or "% d" of each sample (IFFT, NORM, CLIP).
// Samples on disk are always limited to -2047..+2047.
#pragma once

#include <cstdint>
#include <vector>
#include "fading/fft.h"
#include "fading/progress.h"
#include "fading/simd.h"  // limit_sample

namespace chsim {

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

// The file data of a half path on their way to the disk: kept by the
// caller from one half path to the next, so that the memory is had once.
struct path_buffers {
    std::vector<unsigned char> in;
    std::vector<unsigned char> out;
};

// Writes the n samples of half path h, each limited.  Odd h (I half): into
// the I scratch file, which must exist.  Even h (Q half): merged with the
// I scratch file into the path file (path_created, when not null, is set
// once the path file exists).  Block by block (1024 samples): a poll
// through `c` and, when c.verbose, the "SAVE:" label; a failure is
// reported in the block it hits.  Messages go to standard output.
// 0, -1 (told to stop), 2 (a file could not be opened, read or written).
// buffers: the caller's (nullptr: buffers of this call alone).
// (REL_POWER is measured elsewhere, from the same limited samples.)
std::int16_t write_path_half(const stage_context& c, std::int32_t n, const std::int16_t* samples,
                             const char* scratch_name, const char* path_name, int h,
                             bool* path_created = nullptr, path_buffers* buffers = nullptr);

// What write_path_half shows and polls for half path h when its files
// were written already (write_path_ahead): the blocks' polls through `c`
// and, when c.verbose, their "SAVE:" labels.  0, or -1 (told to stop).
std::int16_t replay_path_half(const stage_context& c, std::int32_t n);

// Writes the files of one path ahead of its build, quietly, under names
// that must be new: the n limited I samples into the I scratch file
// (written, read back, removed), merged with the n limited Q samples into
// the path file.  True when the path file holds all n pairs and the
// scratch file is gone.  False when anything failed: the scratch file and
// the path file are then removed again if this call made them.
bool write_path_ahead(std::int32_t n, const std::int16_t* i, const std::int16_t* q,
                      const char* scratch_name, const char* path_name, path_buffers& buffers);

}  // namespace chsim
