// From a named condition and the installed hardware to a scenario that
// scenconv accepts: the choices (update rate, RF and LO, paths, delay
// types), the refusals, the frames, and what the recorded words will play.
//
// Every value written is checked as scenconv will check it (the same
// ranges, on the number as it reads the text back), and every realised
// value comes from the words scenconv's own setting operations make of that
// number, read back through dynamic/simout.  The configuration is the
// program-wide system_config, read beforehand.
//
// Paths, boxes and channels are 0-based here, 1-based in the file and in
// messages; delays in µs, Doppler in Hz, attenuation in dB, times in s.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dynamic/sigfile.h"
#include "scengen/conditions.h"

namespace chsim {

struct scengen_options {
    std::optional<double> atten_db;     // --atten: the strongest tap's (or the total) level
    bool normalise_total = false;       // --normalise total
    std::optional<double> duration_s;   // --duration
    std::optional<double> fd_hz;        // --fd
    std::optional<double> speed_kmh;    // --speed
    std::optional<double> update_rate;  // --update-rate
    std::optional<double> rf_hz;        // --rf
    std::optional<double> lo_hz;        // --lo
    int delay_type = -1;                // --delay-type: 0 DEPTH, 1 CLOCK, 2 HIRES; -1 chosen
};

// One quantity of one path over the frames: what was asked, what the words
// play (realised), and their difference.
struct quantity_report {
    bool present = false;    // the path carries this quantity
    bool moving = false;     // it changes over the frames
    double requested = 0.0;  // frame 1
    double realised = 0.0;   // frame 1
    double requested_min = 0.0;
    double requested_max = 0.0;
    double worst_error = 0.0;  // largest |realised - requested| over the frames
    double rms_error = 0.0;
    double largest_step_requested = 0.0;  // largest change from one frame to the next
    double largest_step_realised = 0.0;
    // One step of the hardware word where the values are largest: the next
    // word's value less this one's (a FIFO period, a clock or Doppler word
    // step, an attenuation code step).
    double resolution = 0.0;
    std::int64_t lines = 0;  // setting lines written for it
};

struct path_report {
    int path = 0;  // 0-based system-wide
    int box = 0;
    int channel = 0;
    int tap = 0;  // 0-based tap of the condition
    const char* spectrum = "DOPPLER";
    int delay_type = 1;
    double delay_range_us = 0.0;  // the D: range of its type
    double offset_us = 0.0;       // the tap's own delay (fixed part)
    quantity_report delay;        // µs
    quantity_report atten;        // dB
    quantity_report doppler;      // Hz (a DOPPLER path)
    quantity_report phase;        // degrees requested (a PHASE path)
    std::uint16_t atten_code = 0;
};

struct scengen_result {
    const condition* cond = nullptr;
    dynamic_header header;     // as the scenario declares it
    double update_rate = 0.0;  // as the header holds it
    double rf_hz = 0.0;
    double lo_hz = 0.0;
    double duration_s = 0.0;
    std::int32_t nframes = 0;
    double atten_db = 0.0;  // the level of the strongest tap (or the total)
    bool normalise_total = false;
    double fd_hz = 0.0;                 // train: the maximum Doppler played
    double v_kmh = 0.0;                 // train: the speed of the trajectory
    bool scaled = false;                // train: fd or speed not the standard's
    std::vector<double> fading_hz;      // fading data to make (fadgen), Hz
    std::string fadgen_command;         // "" when the paths do not fade
    std::string fadgen_classical;       // the same with -c, the classical spectrum
    std::vector<std::string> comments;  // the COMMENT texts written
    std::vector<path_report> paths;
    std::vector<std::string> warnings;
    std::vector<std::string> notes;
};

// What became of a plan.
enum class plan_result {
    planned,
    bad_option,  // an option's value, or options that do not go together
    refused,     // the configured hardware cannot play the condition
};

// Plans the condition against system_config.  Otherwise than planned, the
// message (without "ERROR: ") is in `error`; a refusal names the limit,
// the box and the value.
plan_result plan_scenario(const condition& c, const scengen_options& opt, scengen_result& result,
                          std::string& error);

// "box 1 (DEMO.HW)", or "box 1 (built-in limits)" without a hardware file.
std::string box_label(int box);

// Writes the planned scenario's text through `sink` (called with pieces of
// about a megabyte and at the end) and fills the per-frame reports.
// False when the sink failed.
using text_sink = bool (*)(void* context, const char* data, std::size_t size);
bool write_scenario(scengen_result& result, text_sink sink, void* context);

// The decimal text of a number as the scenario carries it: rounded to
// `decimals` places, trailing zeros dropped; and the value scenconv reads
// back from that text.
std::string fixed_text(double value, int decimals);
double fixed_value(double value, int decimals);

}  // namespace chsim
