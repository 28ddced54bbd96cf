// The data section of an ASCII scenario file: the lines after DATA:.  Each
// A:, D:, F: or P: line changes the current setting of its path; each S: line
// closes a frame, writing the records of the paths that changed since the
// previous frame, in path order, and then a frame-end record (path 15).
//
// Path indexes and boxes are 0-based; attenuation in dB, delay in
// microseconds, Doppler frequency in Hz, phase in degrees.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dynamic/sigfile.h"
#include "platform/textfile.h"

namespace chsim {

// -p given: everything is parsed and checked, nothing is written.
extern bool preview_mode;

// Last accepted D: and P: values, whichever path they were for; one pair
// for all paths, kept from frame to frame.
extern double current_delay;
extern double current_phase;

// Reads the data section, counting lines in `count` from the DATA: line on,
// and appends the records to `out` (opened for appending without
// translation; nullptr in preview mode).  0 when no line had an error.
int parse_data_section(std::int32_t& count, FILE* out, text_in& in);

// Writes one record (outside preview mode) and clears its valid flags.
// -1 after reporting a failed write (the flags stay set).
int flush_path_setting(FILE* out, path_setting& setting, std::int32_t line);

// Range providers of the setting records, for the 0-based box that holds
// the 0-based path.
void atten_range(int box, int path_index, double& min, double& max);    // ATTEN_MIN .. ATTEN_MAX
void delay_range(int box, int path_index, double& min, double& max);    // 0 .. by DELAY TYPE, µs
void doppler_range(int box, int path_index, double& min, double& max);  // +-DOPPLER_MAX
void phase_range(int box, int path_index, double& min, double& max);    // PHASE_MIN .. PHASE_MAX

}  // namespace chsim
