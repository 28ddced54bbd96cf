// The standard propagation conditions that scengen writes as scenarios:
// static delay profiles (3GPP, ITU-R, COST 207), moving propagation (the
// delay drifts frame by frame) and high-speed train (the Doppler shift
// changes frame by frame), with their numbers as the standards give them.
//
// Units: tap delays in ns, powers in dB relative to the profile's own
// reference, times in s, speeds in km/h, Doppler frequencies in Hz,
// moving-propagation amplitudes in µs.
//
// Typical use:
//   const condition* c = find_condition("eva");
//   for (const condition_tap& t : c->taps) ... t.delay_ns, t.power_db ...
#pragma once

#include <string_view>
#include <vector>

namespace chsim {

enum class condition_kind {
    fading_profile,  // one frame; each tap a path that fades with .IQ data
    moving,          // the delay of the moving taps follows a sine
    train,           // one path whose Doppler shift follows the train's pass
};

struct condition_tap {
    double delay_ns;
    double power_db;
};

struct condition {
    const char* name;    // on the command line: "eva"
    const char* title;   // "3GPP EVA", at most 30 characters with the source's short form
    const char* source;  // "3GPP TS 36.104 Annex B.2"
    condition_kind kind;
    std::vector<condition_tap> taps;
    bool fading;  // the paths fade (SPECTRUM DOPPLER with fading data)

    // The usual maximum Doppler of the fading data, as the standard names it:
    // frequencies in Hz, or speeds in km/h (then at the RF frequency), with
    // the standard's short names ("EVA5, EVA70").
    std::vector<double> usual_doppler_hz;
    std::vector<double> usual_speed_kmh;
    const char* usual_names;
    const char* note;  // what the instrument does not model, or nullptr

    // Moving propagation: tau(t) = B + (A/2)(1 + sin(dw t)) added to every
    // tap from first_moving_tap on; the earlier taps stay fixed.
    double a_us = 0.0;
    double b_us = 0.0;
    double dw_per_s = 0.0;
    int first_moving_tap = 0;

    // High-speed train: fs(t) = fd cos(theta(t)).
    double ds_m = 0.0;
    double dmin_m = 0.0;
    double v_kmh = 0.0;
    double fd_hz = 0.0;
};

// Every condition, in the order `scengen list` prints them.
const std::vector<condition>& all_conditions();

// The condition of a name (exact, lower case), or nullptr.
const condition* find_condition(std::string_view name);

// The length of one period of a moving or train condition in s (2 pi / dw,
// or 2 Ds / v with v in m/s); 0 for a static profile.  v_kmh replaces the
// train's own speed when it is above 0.
double condition_period(const condition& c, double v_kmh = 0.0);

// Delay (µs) added at time t to a moving tap: B + (A/2)(1 + sin(dw t)).
double moving_delay_us(const condition& c, double t);

// cos(theta(t)) of a train passing base stations Ds apart, Dmin from the
// track, at v m/s: the closed form of the standards, periodic in 2 Ds / v.
double train_cos_theta(double ds_m, double dmin_m, double v_ms, double t);

// The speed of light, m/s, and fd = v f_RF / c for v in km/h.
constexpr double speed_of_light = 299792458.0;
double doppler_of_speed(double v_kmh, double rf_hz);

}  // namespace chsim
