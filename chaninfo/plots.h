// SVG pictures of a file, plain SVG 1.1 that any browser shows: panels with
// axes, ticks, units, a legend and a title.  Every series is one <path>
// element with the class "series" and a data-path attribute holding its
// 1-based path number.
#pragma once

#include <string>

#include "chaninfo/datinfo.h"
#include "chaninfo/iqinfo.h"
#include "chaninfo/report.h"

namespace chsim {

// A .DAT file: attenuation, delay, and Doppler or phase of the chosen paths
// (default every path that is not OFF) over time, one panel each.
std::string dat_svg(const dat_file& dat, const std::string& file, const view_choice& view);

// An .IQ file: the envelope in dB over time of the chosen paths (default
// path 1); the Doppler power spectrum (Welch) with the shape the generator
// imposes drawn over it; the envelope's CDF against Rayleigh.
std::string iq_svg(const iq_file& iq, const std::string& file, const view_choice& view);

}  // namespace chsim
