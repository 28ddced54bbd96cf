/*
 * Turns the header lines of a scenario into scenario_header and scenario_comments.
 * parse_header_section runs the loop: begin_scenario_line splits off the path number and the
 * keyword, the loop checks path number, record limit and argument, and a switch passes the
 * argument to a handler. Handlers return nothing; they signal failure through the shared
 * line_error, which begin_scenario_line adds to error_lines when the next line begins.
 * system_config must be filled beforehand, because the limits for paths, clocks and frequencies
 * come from it. Rules that span several records are tested after the loop.
 */
#include "scenconv/header.h"

#include <cstdio>
#include <cstring>

#include "common/config.h"
#include "scenconv/lineparse.h"

namespace chsim {

dynamic_header scenario_header;
header_comments scenario_comments;

namespace {

constexpr const char* header_name = "Header Initialization Entry";
// Characters without the closing NUL. The caret column in parse_title is worked out from this
// value and has to change with it.
constexpr int title_length = 30;

// parse_keyword compares an upper-cased word with these entries, so they must be upper case, and
// it stops searching only at the closing "*".
const char* const fileid_words[] = {"ASCII", "*"};
const char* const spectrum_words[] = {"OFF", "DOPPLER", "PHASE", "*"};
// The position in this table is the number stored as delay_type: DEPTH 0, CLOCK 1, HIRES 2.
// Reordering the words changes the output.
const char* const delay_type_words[] = {"DEPTH", "CLOCK", "HIRES", "*"};

// State of the header section of the run.
int next_comment = 0;           // next header_comments entry to fill
int largest_spectrum_path = 0;  // 1-based; 0 before the first SPECTRUM record
int spectrum_records = 0;       // SPECTRUM records read, valid or not

bool ends_line(char c) { return c == '\0' || c == '\r' || c == '\n'; }

// Records that are written with a leading path number.
bool takes_path_number(int kind)
{
    // Relies on the record kinds being consecutive, in the order of record_keywords. S lies
    // outside both ranges and takes no path number.
    return (kind >= rec_spectrum && kind <= rec_lo_freq) || (kind >= rec_a && kind <= rec_p);
}

}  // namespace

// The path parameter is unnamed because the limits depend on the box alone; it is there to match
// range_provider. The box must be a valid index into hw_configs.
void rf_freq_range(int box, int, double& min, double& max)
{
    const hw_config& hw = system_config.hw_configs[box];
    min = hw.rfreq_min;
    max = hw.rfreq_max;
}

void lo_freq_range(int box, int, double& min, double& max)
{
    const hw_config& hw = system_config.hw_configs[box];
    // The LO may lie below or above the RF by up to ifreq_max. With RF limits of 1000 and 2000 MHz
    // and an ifreq_max of 100 MHz, the range is 900 to 2100 MHz.
    min = hw.rfreq_min - hw.ifreq_max;
    max = hw.rfreq_max + hw.ifreq_max;
}

void dclock_range(int box, int, double& min, double& max)
{
    const hw_config& hw = system_config.hw_configs[box];
    min = hw.dclock_min;
    max = hw.dclock_max;
}

void update_rate_range(double& min, double& max) { update_rate_limits(system_config, min, max); }

// The field must really have the type that kind names, since the store goes through a cast of an
// untyped pointer. On an error the field keeps its former value.
void parse_limited_number(void* field, field_kind kind, const char* text, std::int32_t line,
                          const char* name, range_provider provider, int path_index)
{
    int box = box_of_path(path_index);
    double min = 0.0;
    double max = 0.0;
    provider(box, path_index, min, max);
    double value = 0.0;
    parse_number(value, text, line, min, max, name);
    if (line_error != 0) {
        // The provider's address tells whether the limits are frequencies in Hz, which are
        // repeated here in MHz. A new provider gets no such line unless it is added to the test.
        if (provider == rf_freq_range || provider == lo_freq_range || provider == dclock_range)
            std::printf("  (Frequency range is %.1f MHz to %.1f Mhz.)\n", min / 1000000.0,
                        max / 1000000.0);
        return;
    }
    if (kind == field_kind::float32)
        *static_cast<float*>(field) = static_cast<float>(value);
    else
        *static_cast<double*>(field) = value;
}

void parse_fileid(const char* text, std::int32_t line)
{
    if (line != 1) {
        std::printf("ERROR: The FILEID: line must be the first line in the file.\n");
        report_line_error(line, 6);
        return;
    }
    // The index is needed only for the call: ASCII is the single word in the table, so success
    // already says which one was found.
    int index = 0;
    parse_keyword(index, text, line, "File ID", fileid_words, 0);
    if (line_error != 0)
        std::printf("  The FILEID: argument in the input ascii file must be ASCII.\n");
}

void parse_rev(const char* text, std::int32_t line)
{
    double value = 0.0;
    // Equal limits make 1 the only revision accepted. The final check of parse_header_section then
    // takes a rev above 0 as proof that the record was read.
    parse_number(value, text, line, 1.0, 1.0, "Revision");
    if (line_error == 0) scenario_header.rev = static_cast<float>(value);
}

void parse_title(const char* text, std::int32_t line)
{
    if (*text != '"') {
        std::printf("ERROR: The TITLE string is missing a leading double-quote \" mark.\n");
        report_line_error(line, 7);
        return;
    }
    // The text is collected locally first, so a title that is too long leaves the one in
    // scenario_header untouched.
    char title[title_length + 1];
    int n = 0;
    const char* p = text + 1;
    while (!ends_line(*p) && *p != '"') {
        if (n == title_length) {
            std::printf(
                "ERROR: Too many characters in TITLE, only %d allowed within double-quotes.\n",
                title_length);
            std::printf(
                "  The first character that wouldn't fit is marked with a ^ character below:\n  %s",
                text);
            // Two blanks of indent, the opening quote and 30 accepted characters make 33 columns,
            // so the caret stands under the first character that did not fit. Both prints must
            // come before report_line_error, which trims line_buffer, and with it the line feed
            // that text ends in.
            std::printf("%33s^\n", "");
            report_line_error(line, 8);
            return;
        }
        // A # inside the quotes does not start a comment; it is stored as ~.
        title[n++] = *p == '#' ? '~' : *p;
        ++p;
    }
    title[n] = '\0';
    // Copies up to 31 bytes, NUL included, which the title field must be able to hold. This
    // happens before the closing quote is checked, so an unterminated title is stored as well as
    // reported.
    std::memcpy(scenario_header.title, title, static_cast<std::size_t>(n) + 1);
    if (*p != '"') {
        std::printf("ERROR: The TITLE string is missing a trailing double-quote \" mark.\n");
        report_line_error(line, 9);
    }
}

void parse_comment(const char* text, std::int32_t line)
{
    // Keeps the index inside scenario_comments even if the limit in record_limits is raised above
    // the number of entries.
    if (next_comment >= header_comment_count) return;
    // The entry is taken before the length is checked, so an overlong comment also uses one up and
    // is stored cut to header_comment_length.
    char* entry = scenario_comments.text[next_comment++];
    std::size_t n = 0;
    while (!ends_line(text[n])) ++n;
    if (n > static_cast<std::size_t>(header_comment_length)) {
        std::memcpy(entry, text, header_comment_length);
        entry[header_comment_length] = '\0';
        std::printf("ERROR: Too many characters in COMMENT, only %d allowed.\n",
                    header_comment_length);
        report_line_error(line, 12);
        return;
    }
    std::memcpy(entry, text, n);
    entry[n] = '\0';
}

void parse_npaths(const char* text, std::int32_t line)
{
    double value = 0.0;
    parse_number(value, text, line, 1.0, static_cast<double>(system_config.total_paths),
                 "Max Paths");
    // Rounds to the nearest whole number, so 2.6 gives 3. From the next line on,
    // begin_scenario_line rejects path numbers above this value.
    if (line_error == 0) scenario_header.npaths = static_cast<std::int16_t>(value + 0.5);
}

void parse_update_rate(const char* text, std::int32_t line)
{
    double min = 0.0;
    double max = 0.0;
    update_rate_range(min, max);
    double value = 0.0;
    parse_number(value, text, line, min, max, "Update Rate");
    if (line_error == 0) scenario_header.update_rate = static_cast<float>(value);
}

void parse_nframes(const char* text, std::int32_t line)
{
    double value = 0.0;
    // The upper limit is the largest int32. Adding 0.5 for rounding gives 2147483647.5, which is
    // cut to 2147483647 in long long and still fits the field.
    parse_number(value, text, line, 0.0, 2147483647.0, "Number of Frames");
    if (line_error == 0)
        scenario_header.nframes = static_cast<std::int32_t>(static_cast<long long>(value + 0.5));
}

void parse_spectrum(const char* text, std::int32_t line, int path_index)
{
    // Counts before the mode is checked, so invalid records and repeated ones for the same path
    // use up the allowance too.
    ++spectrum_records;
    if (spectrum_records > system_config.total_paths) {
        std::printf("ERROR: More modes were defined than the configured number of paths (%d).\n",
                    system_config.total_paths);
        report_line_error(line, 18);
        return;
    }
    int index = 0;
    parse_keyword(index, text, line, "SPECTRUM mode", spectrum_words, 0);
    if (line_error != 0) {
        std::printf("  The SPECTRUM type must be one of:  OFF, DOPPLER, or PHASE.\n");
        return;
    }
    // Paths beyond the array are accepted but not stored. The copy needs room for the longest
    // word, DOPPLER, and its NUL: 8 bytes.
    if (path_index < dynamic_max_paths)
        std::strcpy(scenario_header.paths[path_index].spectrum, spectrum_words[index]);
}

void parse_delay_type(const char* text, std::int32_t line, int path_index)
{
    int index = 0;
    parse_keyword(index, text, line, "Delay Type", delay_type_words, 0);
    if (line_error != 0) {
        std::printf("  DELAY TYPE must be one of:  DEPTH, CLOCK, or HIRES.\n");
        return;
    }
    if (path_index < dynamic_max_paths)
        scenario_header.paths[path_index].delay_type = static_cast<std::int16_t>(index);
}

// The depth belongs to the box, not the path: records for two paths in the same box write the same
// entry, and the later one stays.
void parse_fifo_depth(const char* text, std::int32_t line, int box)
{
    double value = 0.0;
    parse_number(value, text, line, 1.0,
                 static_cast<double>(system_config.hw_configs[box].fifo_max), "FIFO Depth");
    if (line_error == 0)
        scenario_header.fifo_depth[box] = static_cast<std::int16_t>(static_cast<long>(value + 0.5));
}

int parse_header_section(text_in& in, std::int32_t& count)
{
    init_dynamic_header(&scenario_header, nullptr);
    scenario_comments = header_comments{};
    next_comment = 0;
    largest_spectrum_path = 0;
    spectrum_records = 0;
    int remaining[record_kind_count];
    for (int k = 0; k < record_kind_count; ++k) remaining[k] = record_limits[k];
    // Otherwise an error left from earlier would be counted against the first line by
    // begin_scenario_line.
    line_error = 0;
    std::int16_t error_lines = 0;
    bool stop = false;
    bool data_found = false;

    while (!stop && read_scenario_line(in)) {
        int path = -1;
        // begin_scenario_line sets the box only when it reads a valid path number, so it needs a
        // value here for lines without one.
        int box = 0;
        int kind = -2;
        const char* rest = begin_scenario_line(line_buffer, stop, error_lines, count, path, box,
                                               header_name, kind, record_keywords);
        // No text to handle: a blank or comment line, a line already reported, or the stop after
        // more than ten lines with errors. With stop set, the loop condition ends the loop. Past
        // this point kind is a valid index.
        if (rest == nullptr || stop) continue;
        const char* keyword = record_keywords[kind];

        if (takes_path_number(kind)) {
            if (path < 0) {
                std::printf("ERROR: Missing the path number argument at start of %s line\n",
                            keyword);
                report_line_error(count, 13);
                continue;
            }
        } else if (path >= 0) {
            std::printf("ERROR: Unexpected Path number found for '%s' entry:\n", keyword);
            report_line_error(count, 25);
            continue;
        }

        // A negative limit means any number of records. COMMENT starts at 5, so the sixth one gets
        // error 18.
        if (record_limits[kind] >= 0) {
            if (remaining[kind] == 0) {
                std::printf("ERROR: Too many %s records in the ascii file.\n", keyword);
                report_line_error(count, 18);
                continue;
            }
            // Counted before the argument is looked at, so a record with an empty argument uses up
            // its allowance too.
            --remaining[kind];
        }

        const char* arg = skip_blanks(rest);
        // DATA needs no argument. S is let through so that it gets the message about its position
        // instead of this one.
        if (arg == nullptr && kind != rec_data && kind != rec_s) {
            std::printf("ERROR: Missing argument for '%s' record.\n", keyword);
            report_line_error(count, 3);
            continue;
        }

        int channel = path >= 0 ? channel_of_path(path) : 0;
        // Keeps the index inside the per-channel arrays; only RF FREQ and LO FREQ use it.
        if (channel < 0 || channel >= dynamic_max_chans) channel = 0;
        switch (kind) {
        case rec_fileid: parse_fileid(arg, count); break;
        case rec_rev: parse_rev(arg, count); break;
        case rec_title: parse_title(arg, count); break;
        case rec_comment: parse_comment(arg, count); break;
        case rec_npaths: parse_npaths(arg, count); break;
        case rec_update_rate: parse_update_rate(arg, count); break;
        case rec_nframes: parse_nframes(arg, count); break;
        case rec_spectrum:
            // Done before the mode is parsed, so OFF raises the largest path number as well.
            if (path + 1 > largest_spectrum_path) largest_spectrum_path = path + 1;
            parse_spectrum(arg, count, path);
            break;
        case rec_delay_type: parse_delay_type(arg, count, path); break;
        case rec_fifo_depth: parse_fifo_depth(arg, count, box); break;
        case rec_delay_clock_max:
            parse_limited_number(&scenario_header.delay_clock_max[box], field_kind::float64, arg,
                                 count, "Max Delay Clock", dclock_range, path);
            break;
        case rec_delay_clock_nom:
            parse_limited_number(&scenario_header.delay_clock_nom[box], field_kind::float64, arg,
                                 count, "Nominal Delay Clock", dclock_range, path);
            break;
        case rec_rf_freq:
            parse_limited_number(&scenario_header.rf_freq[channel], field_kind::float64, arg, count,
                                 "RF Frequency", rf_freq_range, path);
            break;
        case rec_lo_freq:
            parse_limited_number(&scenario_header.lo_freq[channel], field_kind::float64, arg, count,
                                 "LO Frequency", lo_freq_range, path);
            break;
        // The keyword is in the table, so it is recognised, but it is refused here as an unknown
        // record.
        case rec_delay_clock_min:
            std::printf("ERROR: Unknown record type in ascii file.\n");
            report_line_error(count, 23);
            break;
        case rec_data:
            // The loop ends without reading on, so the next read from the stream gives the first
            // line after DATA:.
            data_found = true;
            stop = true;
            break;
        default:  // A, D, F, P, S
            if (kind == rec_a)
                std::printf(
                    "ERROR: An %s: parameter record was found before the start of DATA: record.\n",
                    keyword);
            else
                std::printf(
                    "ERROR: A %s: parameter record was found before the start of DATA: record.\n",
                    keyword);
            std::printf(
                "  Parameter records need to appear after the header.  The header ending is\n"
                "  indicated by the presence of the DATA: record.\n");
            report_line_error(count, 29);
            break;
        }
    }

    // An error on the very last line of the file is not yet in error_lines, as no further line
    // began. The run still fails, because DATA: was then not found and one of these checks reports
    // it.
    if (error_lines == 0) {
        int failed = 0;
        if (!(scenario_header.rev > 0.0f)) {
            std::printf("ERROR: No REV was found in the ascii file before the DATA record.\n");
            failed = 24;
        } else if (largest_spectrum_path == 0) {
            std::printf("ERROR: No paths were turned on with SPECTRUM type record.\n");
            failed = 14;
        } else {
            // Zero stands for no NPATHS record; the count is then taken from the SPECTRUM records.
            if (scenario_header.npaths == 0)
                scenario_header.npaths = static_cast<std::int16_t>(largest_spectrum_path);
            // Happens when NPATHS follows the SPECTRUM lines: path 4 is accepted while npaths is
            // 0, then NPATHS: 2 makes 2 < 4.
            if (scenario_header.npaths < largest_spectrum_path) {
                std::printf(
                    "ERROR: The largest SPECTRUM path number exceeds the maxmum number of paths.\n");
                failed = 15;
            } else {
                // Lowers a larger NPATHS to the paths in use: 8 with a largest SPECTRUM path of 3
                // becomes 3.
                scenario_header.npaths = static_cast<std::int16_t>(largest_spectrum_path);
                if (!data_found) {
                    std::printf(
                        "ERROR: End of ASCII input file reached before finding DATA: record.\n");
                    failed = 28;
                }
            }
        }
        if (failed != 0) {
            report_line_error(count, failed);
            // Added by hand, because no further begin_scenario_line call in this function will
            // count the error.
            ++error_lines;
        }
    }
    return error_lines == 0 ? 0 : 1;
}

}  // namespace chsim
