/*
 * Turns the setting lines after DATA: into binary path records. parse_data_section keeps one
 * path_setting per path; a setting line changes one of them, and the S: line that ends a frame
 * sends the changed ones through flush_path_setting, which clears their valid flags for the next
 * frame. The range functions are handed to the number parser as callbacks and take their limits
 * from system_config and scenario_header, so both must be filled in before parsing starts. A
 * rejected line is reported and skipped, and the errors decide the result at the end.
 */
#include "scenconv/datasect.h"

#include <cstdio>
#include <new>
#include <vector>

#include "common/config.h"
#include "dynamic/simout.h"
#include "scenconv/header.h"
#include "scenconv/lineparse.h"

namespace chsim {

bool preview_mode = false;
double current_delay = 0.0;
double current_phase = 0.0;

namespace {

constexpr const char* data_name = "Parameter Setting";

// Decides whether a path is written at S:; a path with all four flags at 0 adds no record to the
// frame.
bool any_valid(const path_setting& s)
{
    return s.atten_valid != 0 || s.clock_valid != 0 || s.depth_valid != 0 || s.doppler_valid != 0;
}

void clear_valid(path_setting& s)
{
    s.atten_valid = 0;
    s.clock_valid = 0;
    s.depth_valid = 0;
    s.doppler_valid = 0;
}

void print_frame_note(std::int32_t frame_count)
{
    const long frames = frame_count;
    const long declared = scenario_header.nframes;
    // A count of 0 or less is taken as a header without NFRAMES, so there is nothing to compare.
    if (declared <= 0)
        std::printf("NOTE:  %ld \"wait\" S: frame records in ascii file; no NFRAMES record found.\n",
                    frames);
    else if (frames < declared)
        std::printf("NOTE: Found fewer S: records (%ld found) than NFRAMES value of %ld.\n", frames,
                    declared);
    else if (frames > declared)
        std::printf("NOTE: Found more S: records (%ld found) than NFRAMES value of %ld.\n", frames,
                    declared);
    else
        std::printf("NOTE: Found %ld S: records, which agrees with NFRAMES count.\n", frames);
}

}  // namespace

void atten_range(int box, int, double& min, double& max)
{
    const hw_config& hw = system_config.hw_configs[box];
    min = hw.atten_min;
    max = hw.atten_max;
}

void delay_range(int box, int path_index, double& min, double& max)
{
    // Indexes from dynamic_max_paths up take the clock delay type instead of being looked up in
    // paths[].
    const std::int16_t type = path_index < dynamic_max_paths
                                  ? scenario_header.paths[path_index].delay_type
                                  : delay_type_clock;
    min = 0.0;
    max = delay_type_max(box, type, scenario_header.fifo_depth[box]);
}

void doppler_range(int box, int, double& min, double& max)
{
    const hw_config& hw = system_config.hw_configs[box];
    min = -hw.doppler_max;
    max = hw.doppler_max;
}

void phase_range(int box, int, double& min, double& max)
{
    const hw_config& hw = system_config.hw_configs[box];
    min = hw.phase_min;
    max = hw.phase_max;
}

int flush_path_setting(FILE* out, path_setting& setting, std::int32_t line)
{
    // Preview skips the write but still clears the flags, so each frame starts with the same state
    // as in a real run.
    if (!preview_mode && write_path_setting(out, setting) != 0) {
        std::printf("ERROR: End of file reached while translating ascii file, line %ld.\n",
                    static_cast<long>(line));
        report_line_error(line, 22);
        return -1;
    }
    clear_valid(setting);
    return 0;
}

int parse_data_section(std::int32_t& count, FILE* out, text_in& in)
{
    // One frame-end record is built here and written again at each S: line.
    path_setting frame_end;
    clear_path_setting(frame_end);
    begin_path_setting(frame_end, interval_end);
    const int npaths = scenario_header.npaths > 0 ? scenario_header.npaths : 0;
    // Sized for the larger of npaths and dynamic_max_paths, since set_path_modes gets a bare
    // pointer and no length. A header with fewer paths still gets dynamic_max_paths entries, off
    // until set.
    std::vector<path_mode> modes(static_cast<std::size_t>(
                                     npaths > dynamic_max_paths ? npaths : dynamic_max_paths),
                                 path_mode::off);
    set_path_modes(modes.data(), scenario_header);
    line_error = 0;
    std::int16_t error_lines = 0;
    bool stop = false;
    std::int32_t frame_count = 0;
    current_delay = 0.0;
    current_phase = 0.0;

    const int table_size = system_config.total_paths > npaths ? system_config.total_paths : npaths;
    // The nothrow form gives a null pointer when memory runs out, so the failure can be reported
    // as a line error with result 1.
    path_setting* settings = new (std::nothrow) path_setting[static_cast<std::size_t>(table_size)];
    if (settings == nullptr) {
        std::printf("ERROR: There was not enough computer memory to run the translation.\n");
        std::printf(
            "  Make sure there is 640K of ram in the computer, and make sure there are no\n"
            "  other resident programs using up the computer memory.\n");
        report_line_error(count, 27);
        return 1;
    }
    for (int p = 0; p < table_size; ++p) clear_path_setting(settings[p]);
    for (int p = 0; p < npaths; ++p) {
        default_path_setting(settings[p], scenario_header, p);
        // The defaults must not count as changes: with the flags cleared, a path is written at the
        // first S: only if a line of that frame set it.
        clear_valid(settings[p]);
    }

    while (!stop && read_scenario_line(in)) {
        int path = -1;
        int box = 0;
        int kind = -2;
        const char* rest = begin_scenario_line(line_buffer, stop, error_lines, count, path, box,
                                               data_name, kind, record_keywords);
        // kind starts at -2 and may be used as an index into record_keywords only past this check.
        // A line that leaves nothing to handle, or one that stops the loop, ends here.
        if (rest == nullptr || stop) continue;
        const char* keyword = record_keywords[kind];

        // This range test relies on rec_d and rec_f lying between rec_a and rec_p. These four
        // records act on a path, and a path of -1 must not reach modes[] or settings[] as an
        // index.
        if (kind >= rec_a && kind <= rec_p) {
            if (path < 0) {
                std::printf("ERROR: Missing the path number argument at start of line.\n");
                report_line_error(count, 13);
                continue;
            }
            if (modes[static_cast<std::size_t>(path)] == path_mode::off) {
                std::printf("ERROR: A \"%s:\" setting was attempted on an OFF path (path %d).\n",
                            keyword, path + 1);
                report_line_error(count, 19);
                continue;
            }
        } else if (kind != rec_s) {
            std::printf("ERROR: A \"%s:\" header declaration was attempted in the DATA region.\n",
                        keyword);
            std::printf(
                "  No header declarations may appear after the DATA: record in the ascii file.\n");
            report_line_error(count, 32);
            continue;
        }

        const char* arg = skip_blanks(rest);
        if (arg == nullptr && kind != rec_s) {
            std::printf("ERROR: Missing argument for '%s' record.\n", keyword);
            report_line_error(count, 3);
            continue;
        }

        switch (kind) {
        case rec_a: {
            double atten = 0.0;
            parse_limited_number(&atten, field_kind::float64, arg, count, "Attenuation (dB)",
                                 atten_range, path);
            if (line_error == 0) set_attenuation(settings[path], atten);
            break;
        }
        case rec_d:
            parse_limited_number(&current_delay, field_kind::float64, arg, count, "Delay (usec)",
                                 delay_range, path);
            if (line_error == 0) {
                // A phase path has its phase worked out again, because set_phase takes the delay
                // as well. current_phase is the last P: value of whichever path: with paths 1 and
                // 3 in phase mode, "1:P: 32" followed by "3:D: 15" calls set_phase for path 3 with
                // delay 15 and phase 32.
                set_delay(scenario_header, settings[path], path, current_delay);
                if (modes[static_cast<std::size_t>(path)] == path_mode::phase)
                    set_phase(scenario_header, settings[path], path, current_delay, current_phase);
            }
            break;
        case rec_f: {
            if (modes[static_cast<std::size_t>(path)] != path_mode::doppler) {
                std::printf(
                    "ERROR: A \"%s:\" Doppler setting was attempted on a non-Doppler path (path %d).\n",
                    keyword, path + 1);
                report_line_error(count, 20);
                break;
            }
            double doppler = 0.0;
            parse_limited_number(&doppler, field_kind::float64, arg, count,
                                 "Doppler frequency (Hz)", doppler_range, path);
            if (line_error == 0)
                set_doppler(settings[path], scenario_header, box_of_path(path), doppler);
            break;
        }
        case rec_p:
            if (modes[static_cast<std::size_t>(path)] != path_mode::phase) {
                std::printf(
                    "ERROR: A \"%s:\" phase setting was attempted on a non-phase path (path %d).\n",
                    keyword, path + 1);
                report_line_error(count, 21);
                break;
            }
            parse_limited_number(&current_phase, field_kind::float64, arg, count, "Phase (degrees)",
                                 phase_range, path);
            if (line_error == 0)
                set_phase(scenario_header, settings[path], path, current_delay, current_phase);
            break;
        default:  // S: the end of a frame
            // Ascending p gives the path order within the frame. The frame-end record follows the
            // paths, even in a frame where no path changed.
            for (int p = 0; p < npaths; ++p) {
                if (!any_valid(settings[p])) continue;
                if (flush_path_setting(out, settings[p], count) != 0) break;
            }
            flush_path_setting(out, frame_end, count);
            ++frame_count;
            break;
        }
    }

    // An error on the last line read can still be pending in line_error, so it is added here
    // before the result is decided.
    if (line_error != 0) {
        ++error_lines;
        line_error = 0;
    }
    delete[] settings;
    // Preview prints the frame count even when lines had errors; a real run prints it only without
    // errors.
    if (preview_mode || error_lines == 0) print_frame_note(frame_count);
    return error_lines == 0 ? 0 : 1;
}

}  // namespace chsim
