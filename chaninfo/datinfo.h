// What a Dynamic data file (.DAT) holds: its header, and its records decoded
// back into physical values, frame by frame, with the state every declared
// path is in after each frame.
//
// A record loads only the values whose flag is set; a value that a frame
// does not load keeps its earlier one.  Before the first frame every path is
// taken to be in the starting setting the converter gives it (the box's
// ATTEN_MAX, delay 0, Doppler 0 or phase 0).
//
// Paths are 0-based here (path 0 is the file's path 1).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dynamic/sigfile.h"
#include "dynamic/simout.h"

namespace chsim {

// The values of one path's words, in physical units.
struct dat_values {
    double atten_db = 0.0;         // from the attenuation code (infinity for code 0)
    double delay_us = 0.0;         // in the scenario's terms (delay_of_words)
    double realised_s = 0.0;       // as the delay line realises it (seconds)
    double doppler_hz = 0.0;       // DOPPLER and OFF paths: from the Doppler word
    double phase_deg = 0.0;        // PHASE paths: the requested phase
    double phase_total_deg = 0.0;  // PHASE paths: the angle of the word's I and Q
    phase_code phase;              // PHASE paths: I and Q of the word
};

// One path-setting record as the file holds it.
struct dat_record {
    long offset = 0;       // of its first byte in the file
    path_setting setting;  // the record decoded (path 0-based, or interval_end)
    dat_values values;     // every word of the record in physical units
};

// A path after a frame: its loaded words and their values.
struct dat_state {
    path_setting setting;  // flags: what this frame loaded
    dat_values values;
};

struct dat_frame {
    std::vector<dat_record> records;  // in file order, the frame end left out
    std::vector<dat_state> state;     // of paths 0 .. NPATHS-1, after the frame
};

struct dat_file {
    dynamic_header header;
    header_comments comments;
    long header_bytes = 0;  // the text header, "DATA:" line included
    long file_bytes = 0;
    std::vector<dat_frame> frames;      // closed frames, then an unclosed one if any
    bool last_frame_open = false;       // the records end inside a frame
    std::vector<std::string> problems;  // what is wrong with the file
    std::vector<std::string> notes;     // what is unusual but sound
};

// The spectrum mode static_cast<path_mode>(of) a 0-based path of the header.
path_mode mode_of_path(const dynamic_header& header, int path);

// The text of a DELAY TYPE: "DEPTH", "CLOCK" or "HIRES".
const char* delay_type_name(std::int16_t delay_type);

// The largest delay (µs) the box of a 0-based path takes for its DELAY TYPE,
// as the converter limits it.
double delay_limit_us(const dynamic_header& header, int path);

// Reads a whole .DAT file from an open binary stream positioned at its
// start, with the hardware configuration in system_config.  False when the
// header cannot be read at all (the reason is then problems[0]); otherwise
// true, with every fault found listed in problems.
bool read_dat_file(FILE* in, dat_file& dat);

}  // namespace chsim
