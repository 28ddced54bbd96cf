#include "scenconv/lineparse.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/blanks.h"
#include "common/config.h"
#include "common/decimal.h"
#include "dynamic/sigfile.h"
#include "scenconv/header.h"

namespace chsim {

char line_buffer[line_read_size + 1];
std::int32_t line_count = 0;
std::int16_t line_error = 0;
bool verbose_mode = false;

const char* const record_keywords[record_kind_count + 1] = {"FILEID",
                                                            "REV",
                                                            "TITLE",
                                                            "COMMENT",
                                                            "NPATHS",
                                                            "UPDATE RATE",
                                                            "NFRAMES",
                                                            "SPECTRUM",
                                                            "DELAY TYPE",
                                                            "FIFO DEPTH",
                                                            "DELAY CLOCK MAX",
                                                            "DELAY CLOCK MIN",
                                                            "DELAY CLOCK NOM",
                                                            "RF FREQ",
                                                            "LO FREQ",
                                                            "DATA",
                                                            "A",
                                                            "D",
                                                            "F",
                                                            "P",
                                                            "S",
                                                            "*"};

const int record_limits[record_kind_count] = {
    1,  1,  1,  5,  1,  1,  1,  // FILEID .. NFRAMES
    -1, -1, -1, -1, -1, -1,     // SPECTRUM .. DELAY CLOCK NOM
    -1, -1,                     // RF FREQ, LO FREQ
    1,                          // DATA
    -1, -1, -1, -1, -1};        // A, D, F, P, S

namespace {

// State of a physical line longer than one read.  A piece that does not end
// with a LF is continued by the next one; when the first piece of such a line
// holds a comment, the rest of the line belongs to the comment.
bool piece_continues = false;        // the last piece read did not end with LF
bool piece_is_continuation = false;  // the current piece continues a line
bool first_piece_commented = false;  // the first piece of the current line has '#'

bool ends_line(char c) { return c == '\0' || c == '\r' || c == '\n'; }

}  // namespace

void reset_line_reader()
{
    piece_continues = false;
    piece_is_continuation = false;
    first_piece_commented = false;
}

bool read_scenario_line(text_in& in)
{
    // At the end of the file line_buffer keeps the last line, for the
    // reports of the section's final checks.
    // The length of the read counts a NUL byte inside the line too: such a
    // line is cut at the NUL for the parser, but its read still ended with
    // the line feed, and the next read begins a new line.
    char piece[sizeof line_buffer];
    int length = text_in_read(in, piece, line_read_size + 1);
    if (length == 0) return false;
    std::memcpy(line_buffer, piece, std::strlen(piece) + 1);
    piece_is_continuation = piece_continues;
    if (!piece_is_continuation) first_piece_commented = std::strchr(line_buffer, '#') != nullptr;
    piece_continues = piece[length - 1] != '\n';
    return true;
}

const char* skip_blanks(const char* text)
{
    if (text == nullptr) return nullptr;
    text = after_blanks(text);
    if (ends_line(*text) || *text == '#') return nullptr;
    return text;
}

int clamp_to_range(double& value, double min, double max)
{
    if (value < min) {
        value = min;
        return -1;
    }
    if (value > max) {
        value = max;
        return 1;
    }
    return 0;
}

const char* parse_number(double& value, const char* text, std::int32_t line, double min, double max,
                         const char* name)
{
    const char* start = text;
    while (*start == ' ' || *start == '\t') ++start;
    std::size_t len = decimal_number_length(start);
    bool found = false;
    if (len > 0) {
        // The scanned text alone goes to strtod, so that hexadecimal numbers,
        // infinities and NaNs are never taken.
        char small[64];
        char* copy = small;
        char* big = nullptr;
        if (len >= sizeof small) copy = big = static_cast<char*>(std::malloc(len + 1));
        if (copy != nullptr) {
            std::memcpy(copy, start, len);
            copy[len] = '\0';
            // A number too large for a double reads as an infinity, which
            // the range check then reports like any value beyond its range.
            double v = std::strtod(copy, nullptr);
            if (!std::isnan(v)) {
                value = v;
                found = true;
            }
        }
        std::free(big);
    }
    if (!found) {
        std::printf("ERROR: Missing %s argument on line %ld of ASCII file.\n", name,
                    static_cast<long>(line));
        report_line_error(line, 3);
        return nullptr;
    }
    int side = clamp_to_range(value, min, max);
    if (side > 0) {
        std::printf("ERROR: %s was greater than the allowed %.1f to %.1f range.\n", name, min, max);
        report_line_error(line, 1);
        return nullptr;
    }
    if (side < 0) {
        std::printf("ERROR: %s was less than the allowed %.1f to %.1f range.\n", name, min, max);
        report_line_error(line, 2);
        return nullptr;
    }
    const char* after = start + len;
    if (ends_line(*after) || *after == '#') return nullptr;
    return after;
}

const char* parse_path_number(const char* text, int& path_index, int& box, std::int32_t line)
{
    path_index = -1;
    const char* p = skip_blanks(text);
    if (p == nullptr) return nullptr;
    if (!(*p >= '0' && *p <= '9') && *p != '-') return p;
    double number = 0.0;
    const char* after = parse_number(number, p, line, 1.0,
                                     static_cast<double>(system_config.total_paths), "Path Number");
    if (line_error == 0) {
        path_index = static_cast<int>(number + 0.5) - 1;
        box = box_of_path(path_index);
    }
    return after;
}

const char* parse_keyword(int& index, const char* text, std::int32_t line, const char* name,
                          const char* const* table, char terminator)
{
    index = -2;
    const char* p = text;
    if (terminator != 0 && *p == terminator) ++p;
    while (*p == ' ' || *p == '\t') ++p;
    if (ends_line(*p)) {
        std::printf("ERROR: Missing %s on line %ld of ASCII file.\n", name,
                    static_cast<long>(line));
        report_line_error(line, 4);
        return nullptr;
    }
    char word[line_read_size + 1];
    std::size_t n = 0;
    for (;;) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32 || c > 126 || c == '#') break;
        if (terminator != 0 ? c == static_cast<unsigned char>(terminator) : c == ' ') break;
        if (n < sizeof word - 1) word[n++] = static_cast<char>(std::toupper(c));
        ++p;
    }
    word[n] = '\0';
    const bool at_terminator = terminator != 0 && *p == terminator;
    if (terminator != 0 && !at_terminator) {
        index = -1;
        std::printf(
            "ERROR: The '%s' entry in line %ld of the ASCII file\n"
            "  is not terminated with a '%c'.\n",
            name, static_cast<long>(line), terminator);
        report_line_error(line, 33);
        return nullptr;
    }
    const char* result;
    if (ends_line(*p) || *p == '#')
        result = nullptr;
    else if (at_terminator)
        result = p + 1;
    else
        result = p;
    for (int i = 0;; ++i) {
        if (std::strcmp(table[i], "*") == 0) {
            index = -1;
            std::printf("ERROR: '%s' isn't a valid %s in ASCII file line %ld.\n", word, name,
                        static_cast<long>(line));
            report_line_error(line, 4);
            return nullptr;
        }
        if (std::strcmp(table[i], word) == 0) {
            index = i;
            break;
        }
    }
    return result;
}

const char* begin_scenario_line(const char* text, bool& stop, std::int16_t& error_lines,
                                std::int32_t& count, int& path_index, int& box, const char* name,
                                int& keyword_index, const char* const* table)
{
    stop = false;
    path_index = -1;
    keyword_index = -2;
    if (line_error != 0) {
        ++error_lines;
        if (error_lines > 10) {
            stop = true;
            return nullptr;
        }
        line_error = 0;
    }
    ++count;
    if (verbose_mode) print_line(false);
    // The rest of a long commented line is part of its comment.
    if (piece_is_continuation && first_piece_commented) return nullptr;
    const char* p = parse_path_number(text, path_index, box, count);
    if (p == nullptr) return nullptr;
    if (scenario_header.npaths > 0 && path_index + 1 > scenario_header.npaths) {
        std::printf(
            "ERROR: The path number on line %ld exceeds the ascii file NPATHS value of %d:\n",
            static_cast<long>(count), scenario_header.npaths);
        report_line_error(count, 15);
        return nullptr;
    }
    return parse_keyword(keyword_index, p, count, name, table, ':');
}

void report_line_error(std::int32_t line, int error_number)
{
    std::printf("  Error was noticed at line #%li of the input file (ERROR %d).  Line:\n",
                static_cast<long>(line), error_number);
    print_line(true);
    line_error = static_cast<std::int16_t>(error_number);
}

namespace {

// Cuts text at its first CR or LF and removes trailing blanks and tabs.
void trim_line(char* text)
{
    std::size_t n = std::strcspn(text, "\r\n");
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
    text[n] = '\0';
}

}  // namespace

void print_line(bool quoted)
{
    if (quoted) {
        trim_line(line_buffer);
        std::printf("  \"%s\"\n", line_buffer);
        return;
    }
    char copy[sizeof line_buffer];
    std::memcpy(copy, line_buffer, sizeof copy);
    trim_line(copy);
    std::printf("%s\n", copy);
}

}  // namespace chsim
