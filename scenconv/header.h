// The header section of an ASCII scenario file: from line 1 up to the DATA:
// record.  Its records declare the file (FILEID, REV), describe it (TITLE,
// COMMENT) and fill the run's dynamic_header: number of paths, update rate,
// number of frames, spectrum mode and delay type per path, FIFO depth and
// delay clocks per box, RF and LO frequency per channel.  Every number is
// tested against a fixed range or against the hardware limits of the box
// that carries its path.
//
// Path indexes and boxes are 0-based; frequencies and clocks in Hz.
#pragma once

#include <cstdint>

#include "dynamic/sigfile.h"
#include "platform/textfile.h"

namespace chsim {

// The one dynamic_header of the run and the COMMENT texts of its file.
extern dynamic_header scenario_header;
extern header_comments scenario_comments;

// Reads the header section up to and including the DATA: line, counting
// lines in `count`.  0 when no line had an error and the final checks
// passed, 1 otherwise.
int parse_header_section(text_in& in, std::int32_t& count);

// Record handlers.  `text` is the argument (after skip_blanks), `line` the
// line number; each reports its own errors.
void parse_fileid(const char* text, std::int32_t line);
void parse_rev(const char* text, std::int32_t line);
void parse_title(const char* text, std::int32_t line);
void parse_comment(const char* text, std::int32_t line);
void parse_npaths(const char* text, std::int32_t line);
void parse_update_rate(const char* text, std::int32_t line);
void parse_nframes(const char* text, std::int32_t line);
void parse_spectrum(const char* text, std::int32_t line, int path_index);
void parse_delay_type(const char* text, std::int32_t line, int path_index);
void parse_fifo_depth(const char* text, std::int32_t line, int box);

// A range provider yields the closed range (min, max) of a value of the
// 0-based path in the 0-based box that holds it.
using range_provider = void (*)(int box, int path_index, double& min, double& max);

void rf_freq_range(int box, int path_index, double& min, double& max);  // RFREQ_MIN .. RFREQ_MAX
void lo_freq_range(int box, int path_index, double& min, double& max);  // widened by IFREQ_MAX
void dclock_range(int box, int path_index, double& min, double& max);   // DCLOCK_MIN .. DCLOCK_MAX
// The update rate every configured box can take.
void update_rate_range(double& min, double& max);

enum class field_kind { float32, float64 };

// Reads a number whose range the provider gives for the path's box and,
// without an error, stores it in `field` (a float or a double, by kind).
void parse_limited_number(void* field, field_kind kind, const char* text, std::int32_t line,
                          const char* name, range_provider provider, int path_index);

}  // namespace chsim
