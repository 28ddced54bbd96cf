// The Doppler spectra a build can give its paths.
//
// standard: the spectrum the instrument's files have always had, amplitude
// 1 / sqrt(1 - (f/fd)^2) limited to 3, so a power spectrum that grows as
// 1 / (1 - (f/fd)^2) and stays at 9 near fd.
// classical: power spectrum proportional to 1 / sqrt(1 - (f/fd)^2), the
// spectrum of a mobile receiver in uniform scattering (autocorrelation
// J0(2 pi fd tau)), which the standards' fading conditions assume.
#pragma once

namespace chsim {

enum class doppler_shape { standard, classical };

}  // namespace chsim
