// The Dynamic data file (.DAT): its header record and text form, the check of
// the header against the installed hardware, and the 11-byte path-setting
// records that follow the "DATA:" line.
//
// Numbering: paths, channels and boxes are 0-based in every argument and
// field here (path 0 is the first path of box 1); the numbers written in the
// file before a keyword ("7:FIFO DEPTH:") are 1-based.  Channels are
// system-wide, box 1's first.  Frequencies and clocks are in Hz, delays in
// microseconds, attenuations in dB, phases in degrees.
//
// Typical use (one translation):
//   dynamic_header header;  header_comments comments;
//   init_dynamic_header(&header, nullptr);
//   ... fill header and comments from the scenario ...
//   int box;  if (const char* why = check_header_limits(header, box)) { ... }
//   write_dynamic_header(text, header, nullptr, &comments);   // text-mode stream
//   ... reopen for binary appending ...
//   path_setting s;  clear_path_setting(s);  default_path_setting(s, header, 0);
//   set_attenuation(s, 10.0);  write_path_setting(fp, s);
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/textfile.h"

namespace chsim {

constexpr int dynamic_max_paths = 12;
constexpr int dynamic_max_chans = 4;
constexpr int dynamic_max_boxes = 2;

// DELAY TYPE of a path.
constexpr std::int16_t delay_type_depth = 0;
constexpr std::int16_t delay_type_clock = 1;
constexpr std::int16_t delay_type_hires = 2;

// One path's entry of the header.
struct dynamic_path {
    char spectrum[9] = "";        // SPECTRUM: "OFF", "DOPPLER" or "PHASE"
    std::int16_t delay_type = 0;  // DELAY TYPE: 0 DEPTH, 1 CLOCK, 2 HIRES
};

// The .DAT header.  Fields are named after their .DAT keywords.  The member
// initialisers only zero the record; init_dynamic_header gives the defaults.
struct dynamic_header {
    float rev = 0.0f;                                 // REV
    char title[31] = "";                              // TITLE, at most 30 characters
    std::int16_t npaths = 0;                          // NPATHS, highest path number used, <= 12
    float update_rate = 0.0f;                         // UPDATE RATE, frames per second
    std::int32_t nframes = 0;                         // NFRAMES
    double rf_freq[dynamic_max_chans] = {};           // RF FREQ per system-wide channel, Hz
    double lo_freq[dynamic_max_chans] = {};           // LO FREQ per system-wide channel, Hz
    dynamic_path paths[dynamic_max_paths] = {};       // per path 0..11
    std::int32_t fifo_depth[dynamic_max_boxes] = {};  // FIFO DEPTH per box
    double delay_clock_nom[dynamic_max_boxes] = {};   // DELAY CLOCK NOM per box, Hz
    double delay_clock_max[dynamic_max_boxes] = {};   // DELAY CLOCK MAX per box, Hz
};

// Optional companion of the header (never supplied by the converter);
// init_dynamic_header gives its defaults.
constexpr int sim_list_size = 14;  // NPATHS + 2 entries of each list are used
struct sim_params {
    std::int16_t sim_mode = 0;        // SIM_MODE
    float length = 0.0f;              // LENGTH
    float speed = 0.0f;               // SPEED
    float loss_exp = 0.0f;            // LOSS_EXP
    float gain_offset = 0.0f;         // GAIN_OFFSET
    float sigma = 0.0f;               // SIGMA
    float xlist[sim_list_size] = {};  // XLIST
    float ylist[sim_list_size] = {};  // YLIST
    float zlist[sim_list_size] = {};  // ZLIST
};

// Up to 6 COMMENT texts of 80 characters; an empty text is no comment.
constexpr int header_comment_count = 6;
constexpr int header_comment_length = 80;
struct header_comments {
    char text[header_comment_count][header_comment_length + 1] = {};
};

// Sets the given records (either may be null) to their defaults: RF FREQ
// 900 MHz and LO FREQ 894 MHz on every channel, SPECTRUM "OFF" and DELAY TYPE
// CLOCK on every path, and per box FIFO DEPTH = FIFO_MAX, DELAY CLOCK NOM =
// DCLOCK_NOM and DELAY CLOCK MAX = DCLOCK_MAX of that box's hardware
// configuration (both boxes, whatever NBOXES is).
void init_dynamic_header(dynamic_header* header, sim_params* params);

// Writes the text header, up to and including the "DATA:" line, to a stream
// opened in text mode (every LF goes out as CR LF).  params and comments may
// be null.  Stops at the first failed write.  0 when every write succeeded,
// non-zero otherwise.  The caller's header is not changed.
int write_dynamic_header(text_out& out, const dynamic_header& header, const sim_params* params,
                         const header_comments* comments);

// Reads a header written as above from a stream opened without translation
// (lines may end in CR LF or LF), leaving the stream just after the "DATA:"
// line.  Fields without a line keep their values, so call
// init_dynamic_header first.  comments and params may be null.  Prints the
// file's error messages on standard output.  The offset of the first record
// byte, or -1 when the header is not acceptable or has no "DATA:" line.
long read_dynamic_header(FILE* in, dynamic_header& header, sim_params* params,
                         header_comments* comments);

// The same, printing nothing: the message of a header that is not
// acceptable goes into error (cut to error_size - 1 characters; empty when
// there is none, as for a missing "DATA:" line).
long read_dynamic_header(FILE* in, dynamic_header& header, sim_params* params,
                         header_comments* comments, char* error, std::size_t error_size);

// Checks the header against the hardware limits of every box: NPATHS first,
// then each box in order (its FIFO depth, delay clocks, the RF and LO FREQ of
// every channel it holds, and the update rate).  Returns the fixed message of
// the first failing test and sets box to the 0-based box that failed (0 for
// an NPATHS failure); returns nullptr (box 0) when everything passes.
const char* check_header_limits(const dynamic_header& header, int& box);

// ---- Path-setting records ----------------------------------------------

constexpr std::uint16_t interval_end = 15;  // path number of the frame-end record
constexpr int path_record_size = 11;        // bytes of one record

// The in-memory form of one record.
struct path_setting {
    std::uint16_t atten_code = 0;     // 12-bit attenuation code (atten_to_code)
    std::uint32_t clock_word = 0;     // delay clock word, 24 bits recorded (clock_to_code)
    std::uint16_t fifo_depth = 0;     // FIFO depth (depth_to_code)
    std::int32_t doppler_word = 0;    // Doppler word or packed phase word, 24 bits recorded
    std::uint16_t atten_valid = 0;    // the simulator is to load the attenuation code
    std::uint16_t clock_valid = 0;    // ... the delay clock word
    std::uint16_t depth_valid = 0;    // ... the FIFO depth
    std::uint16_t doppler_valid = 0;  // ... the Doppler or phase word
    std::uint16_t path = 0;           // 0-based path 0..11, or interval_end
};

// Spectrum mode of a declared path.
enum class path_mode : std::int16_t { off = -1, doppler = 1, phase = 2 };

// modes[0 .. NPATHS-1] (table of at least NPATHS entries): phase when the
// path's SPECTRUM is exactly "PHASE", doppler when exactly "DOPPLER", else off.
void set_path_modes(path_mode* modes, const dynamic_header& header);

// Sets the path number (0-based, or interval_end) and clears the four flags;
// the values stay.
void begin_path_setting(path_setting& setting, int path);

// Sets every field to zero.
void clear_path_setting(path_setting& setting);

// Raises the attenuation flag; code = atten_to_code(dB as a 32-bit float).
void set_attenuation(path_setting& setting, double atten_db);

// Realises a delay (µs) by the DELAY TYPE of the 0-based path: DEPTH raises
// the depth flag and clears the clock flag, CLOCK the reverse, HIRES raises
// both.  Both the FIFO depth and the clock word are always filled.
void set_delay(const dynamic_header& header, path_setting& setting, int path, double delay_us);

// Raises the Doppler flag and sets the Doppler word of a frequency in Hz for
// the 0-based box that holds the path.  The sign is turned when the RF FREQ
// of the channel of setting.path (the path the setting was begun for) is
// below its LO FREQ.
void set_doppler(path_setting& setting, const dynamic_header& header, int box, double doppler_hz);

// The reverse of set_doppler: the frequency (Hz) a Doppler word stands for on
// a 0-based path, turned back when the RF FREQ of the path's channel is
// below its LO FREQ.
double doppler_of_word(const dynamic_header& header, int path, std::int32_t word);

// Raises the Doppler flag and sets the packed phase word of the 0-based path
// for its delay (µs) and the requested phase (degrees), see path_phase.
void set_phase(const dynamic_header& header, path_setting& setting, int path, double delay_us,
               double phase_deg);

// The starting setting of a 0-based path: begun for the path, ATTEN_MAX of
// its box, delay 0, and phase 0 for a "PHASE" path or Doppler 0 otherwise.
// The flags these steps raise stay raised.
void default_path_setting(path_setting& setting, const dynamic_header& header, int path);

// Fills an 11-byte record (low byte first):
//   byte 0     bits 0-3 path, bit 4 Doppler valid, 5 depth valid,
//              6 clock valid, 7 attenuation valid
//   bytes 1-3  Doppler or phase word bits 0-23
//   bytes 4-5  FIFO depth
//   bytes 6-8  delay clock word bits 0-23
//   byte 9     attenuation code bits 0-7
//   byte 10    attenuation code bits 8-11 (bits 4-7 zero)
// A frame-end record (path interval_end) is 0x0F followed by ten zero bytes,
// whatever else the setting holds.
void encode_path_setting(std::uint8_t record[path_record_size], const path_setting& setting);

// The reverse of encode_path_setting: the Doppler or phase word is
// sign-extended from bit 23, the clock word is unsigned.
void decode_path_setting(const std::uint8_t record[path_record_size], path_setting& setting);

// Encodes and appends one record with one 11-byte write to a stream opened
// without translation.  0 when the record was written, -1 otherwise.
int write_path_setting(FILE* out, const path_setting& setting);

}  // namespace chsim
