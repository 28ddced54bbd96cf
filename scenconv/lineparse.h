// The line front end of the scenario translator: every scenario line is read
// into line_buffer, counted, optionally echoed, split into an optional
// leading path number and a record keyword ended by ':', and handed with the
// rest of the line to the record handler of its section.  Also the field
// parsers the handlers share (blanks, numbers with a closed range, words
// looked up in a table) and the uniform error report.
//
// Numbering: path indexes are 0-based inside (path 1 of the file is index 0,
// -1 = no path number on the line); line numbers are 1-based.
//
// A returned nullptr means either that the line has nothing more (no error)
// or that an error was reported; callers tell the two apart by line_error.
#pragma once

#include <cstdint>

#include "platform/textfile.h"

namespace chsim {

// One read takes at most 160 characters, up to and including the LF.
constexpr int line_read_size = 160;
extern char line_buffer[line_read_size + 1];

// Number of reads done so far over the whole scenario file.
extern std::int32_t line_count;

// 0 while the current line has no error, else the ERROR number of the last
// error reported for it.
extern std::int16_t line_error;

// -v given: every line is echoed as it is read.
extern bool verbose_mode;

// Record keywords, index 0..20, ended by "*".
enum record_kind : int {
    rec_fileid = 0,
    rec_rev,
    rec_title,
    rec_comment,
    rec_npaths,
    rec_update_rate,
    rec_nframes,
    rec_spectrum,
    rec_delay_type,
    rec_fifo_depth,
    rec_delay_clock_max,
    rec_delay_clock_min,
    rec_delay_clock_nom,
    rec_rf_freq,
    rec_lo_freq,
    rec_data,
    rec_a,
    rec_d,
    rec_f,
    rec_p,
    rec_s,
    record_kind_count
};
extern const char* const record_keywords[record_kind_count + 1];
// Most records of each kind allowed in the header section; -1 = no limit.
extern const int record_limits[record_kind_count];

// Reads the next piece of the scenario (at most 160 characters) into
// line_buffer.  False at the end of the file.
bool read_scenario_line(text_in& in);

// Position of the first character that is not a blank or tab, or nullptr
// when that character ends the line (end of text, CR, LF) or is '#'.
const char* skip_blanks(const char* text);

// -1 after raising a value below min to min, +1 after lowering a value above
// max to max, else 0.  The range is closed.
int clamp_to_range(double& value, double min, double max);

// Reads a decimal number (sign, digits with an optional point, optional
// exponent) at the start of text into value.  Reports a missing number
// (ERROR 3; "nan" and "inf" are no numbers) and a value outside [min, max]
// (ERROR 1 above, 2 below; a number too large for a double is beyond any
// range).  Returns the position after the
// number, or nullptr when the line ends there ('#' included) or on error.
const char* parse_number(double& value, const char* text, std::int32_t line, double min, double max,
                         const char* name);

// Reads an optional leading path number (1 .. total_paths).  path_index
// becomes the 0-based path or -1 without one; box the box of the path.
// Returns the position after the number, the first non-blank character when
// the line has no path number, or nullptr (line ended, or error).
const char* parse_path_number(const char* text, int& path_index, int& box, std::int32_t line);

// Reads a word, upper-cased, and looks it up in `table` (ended by "*").  With
// a terminator (':'), a leading terminator is skipped, blanks belong to the
// word and the word must end at the terminator; with terminator 0 a blank
// ends the word.  index becomes the table index, -1 for an unknown or
// unterminated word, -2 when no word was found.  Returns the position after
// the word (after its terminator), or nullptr.
const char* parse_keyword(int& index, const char* text, std::int32_t line, const char* name,
                          const char* const* table, char terminator);

// The front end of one line of a section: error accounting (stop is set when
// more than 10 lines of the section had errors), counting, echo, path number,
// NPATHS check and record keyword.  Returns the position of the record's
// argument, or nullptr.
const char* begin_scenario_line(const char* text, bool& stop, std::int16_t& error_lines,
                                std::int32_t& count, int& path_index, int& box, const char* name,
                                int& keyword_index, const char* const* table);

// Prints the line report for an error and remembers its ERROR number.
void report_line_error(std::int32_t line, int error_number);

// Prints line_buffer trimmed (cut at its first CR or LF, trailing blanks and
// tabs removed): "  \"%s\"\n" when quoted, "%s\n" when plain.  The quoted
// form trims line_buffer itself; the plain echo trims a copy, so that the
// line parses the same with and without -v.
void print_line(bool quoted);

// Forgets any piece of a long line still pending (start of a file).
void reset_line_reader();

}  // namespace chsim
