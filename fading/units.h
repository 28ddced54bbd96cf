// Vehicle speed and Doppler frequency.  The speed of light is taken as
// 299 792 000 m/s.
#pragma once

namespace chsim {

// Doppler frequency in Hz of a vehicle at `speed` km/h, RF frequency `rf` Hz,
// rounded to a 32-bit float.
float kmh_to_hz(float speed, double rf);

// Speed in km/h that gives `hz` Hz at RF frequency `rf` Hz: first the speed
// at the 900 MHz reference, rounded to a 32-bit float, then scaled to `rf`
// and rounded again.
float hz_to_kmh(float hz, double rf);

}  // namespace chsim
