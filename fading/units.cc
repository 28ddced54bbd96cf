/*
 * Converts vehicle speed to Doppler frequency and back, calculating in double and rounding to
 * float.
 */
#include "fading/units.h"

namespace chsim {

float kmh_to_hz(float speed, double rf)
{
    // 299792000 m/s x 3600 s/h
    return static_cast<float>(static_cast<double>(speed) * (1000.0 * rf) / 1079251200000.0);
}

float hz_to_kmh(float hz, double rf)
{
    // 100 Hz gives about 119.9 km/h here; at 1.8 GHz the next line halves it.
    float reference = static_cast<float>(static_cast<double>(hz) * 299792000.0 * 3600.0 / 9e11);
    return static_cast<float>(static_cast<double>(reference) * (9e8 / rf));
}

}  // namespace chsim
