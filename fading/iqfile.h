// The IQ data file (.IQ): a text header with CR LF line ends, then for each
// sample time the sample pairs of all paths (signed 16-bit I, then Q,
// little-endian, each in -2047..+2047), with no padding and no trailer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "fading/doppler.h"

namespace chsim {

constexpr int iq_max_paths = 12;

// The comment line (without its line end) that marks a file whose paths
// have the classical Doppler spectrum.  The instrument, like every reader
// of the format, skips comment lines; the file stays an ordinary .IQ file.
constexpr const char* classical_comment =
    "# Classical Doppler spectrum: power density 1/sqrt(1-(f/fd)^2) on every path.";

struct iq_path {
    char spectrum[9] = "";    // n:SPECTRUM, at most 8 characters
    double doppler_hz = 0.0;  // n:DOPPLER_HZ, Hz
    double rel_power = 0.0;   // n:REL_POWER, dB relative to full scale
};

struct iq_header {
    float rev = 0.0f;                               // REV
    char title[31] = "";                            // TITLE, at most 30 characters
    std::int16_t npaths = 0;                        // NPATHS, 1..12
    std::int32_t data_samples_per_path = 0;         // DATA_SAMPLES_PER_PATH
    double output_rate = 0.0;                       // OUTPUT_RATE, Hz
    std::int32_t random_seed = 0;                   // RANDOM_SEED
    iq_path* paths = nullptr;                       // table of 12 entries, owned by the caller
    doppler_shape shape = doppler_shape::standard;  // classical: the comment line above
};

// Writes the header lines at the current position of a file opened for
// writing without translation; a classical header has the comment line
// classical_comment after RANDOM_SEED:.  Write errors show in ferror(fp).
void write_iq_header(FILE* fp, const iq_header& header);

// The header's bytes as write_iq_header writes them.  False when there is
// no memory for them.
bool iq_header_text(const iq_header& header, std::string& text);

// Reads a header from an open (binary) stream into `header`; fields whose
// keywords are absent keep their values.  rewind 1: seek back to the start
// before returning; quiet nonzero: no messages; echo 1: print every line as
// read.  Returns -1 (file not acceptable), 0 (no END_IQ_FILE_HEADER: line),
// else the offset of the first byte after that line.  Comment lines change
// nothing, except that the line classical_comment (trailing white space
// aside) makes the shape classical.
std::int32_t read_iq_header(FILE* in, iq_header& header, int rewind, int quiet, int echo);

}  // namespace chsim
