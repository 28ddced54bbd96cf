// What an IQ data file (.IQ) holds: its header, its samples, and for every
// path the figures an engineer checks before playing it (levels, REL_POWER
// measured again through the instrument's output filter model, the Doppler
// frequency seen in the data, fade depths, closeness to Rayleigh).
//
// Paths are 0-based here (path 0 is the file's path 1).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fading/iqfile.h"

namespace chsim {

struct iq_path_figures {
    double rms_i = 0.0;  // sqrt(mean(I^2))
    double rms_q = 0.0;
    int peak = 0;                  // largest |I| or |Q|
    double rel_power_db = 0.0;     // through the output filter model
    bool rel_power_agrees = true;  // equal to the header's at its printed precision
    double doppler_hz_estimated = 0.0;
    bool doppler_agrees = true;
    double fade_fraction[3] = {};   // of the samples 10, 20, 30 dB below the mean power
    double rayleigh_ks = 0.0;       // Kolmogorov-Smirnov distance of the envelope
    long samples_out_of_range = 0;  // I or Q beyond +-2047
};

struct iq_file {
    iq_header header;
    iq_path path_table[iq_max_paths];
    std::string rel_power_text[iq_max_paths];  // each REL_POWER as the header writes it
    long header_bytes = 0;
    long file_bytes = 0;
    long sample_times = 0;                 // whole sample times analysed
    std::vector<std::int16_t> i, q;        // path p, time t at [p * sample_times + t]
    std::vector<iq_path_figures> figures;  // per path
    std::vector<std::string> problems;
    std::vector<std::string> notes;  // what is unusual but sound
    bool values_disagree = false;    // REL_POWER or Doppler unlike the header's
};

// The sample-and-hold frequency step of an N-point path, Hz.
inline double bin_hz(const iq_file& iq)
{
    return iq.sample_times > 0 ? iq.header.output_rate / static_cast<double>(iq.sample_times) : 0.0;
}

// Reads a whole .IQ file from an open binary stream and measures every
// path.  False when the header cannot be read at all (the reason is then
// problems[0]); otherwise true, with every fault listed in problems.
bool read_iq_file(FILE* in, iq_file& iq);

// The samples of path p (0-based).
inline const std::int16_t* path_i(const iq_file& iq, int p)
{
    return iq.i.data() + static_cast<std::size_t>(p) * static_cast<std::size_t>(iq.sample_times);
}
inline const std::int16_t* path_q(const iq_file& iq, int p)
{
    return iq.q.data() + static_cast<std::size_t>(p) * static_cast<std::size_t>(iq.sample_times);
}

}  // namespace chsim
