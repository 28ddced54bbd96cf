// FADGEN's driver: the command line, the Doppler list and the frequency loop.
#pragma once

#include <cstdint>

namespace chsim {

constexpr const char* program_subtitle = "IQ Data Creation Program";
constexpr const char* default_base_name = "RAY";
constexpr const char* default_title = "Standard Rayleigh spectrum.";
constexpr const char* classical_base_name = "CLA";                       // -c without -b
constexpr const char* classical_title = "Classical Rayleigh spectrum.";  // -c without -t
constexpr int max_title_length = 30;
constexpr int max_doppler_values = 20;             // values on one command line
constexpr int default_k_points = 64;               // 1024-point blocks per path
constexpr double default_output_rate = 1e6 / 420;  // Hz
constexpr std::int32_t no_seed = 2147483647;       // no -s seed given
constexpr double doppler_bound = 999.9;            // Hz, either sign
constexpr double rf_bound = 2e10;                  // Hz, either sign
constexpr double default_doppler_list[] = {216.8, 208.5, 166.8, 83.4, 41.7, 26.7, 6.7, 2.5, 0.0};

// The exit statuses.  Those of the command-line checks (1 to 6 and 10):
// when several checks fail, the last one's is the run's.
constexpr int status_bad_option = 1;       // an unknown option or one without its argument
constexpr int status_value_count = 2;      // no value, or more than 20
constexpr int status_out_of_range = 3;     // -k, -p, -s or -o out of range; -r too low
constexpr int status_bad_input = 4;        // -r too high; the -f file or its header
constexpr int status_bad_doppler = 5;      // a value or the -f DOPPLER_HZ beyond the bound
constexpr int status_no_arguments = 6;     // no argument at all (the usage is shown)
constexpr int status_title_too_long = 10;  // -t longer than the title field
// Some value was left unbuilt because of an error.
constexpr int status_not_all_built = 7;

// The usage text.
void show_usage();

// Clears the screen, prints the banner and the six help pages, with the
// pager prompt between them (ESC there ends the help).
void show_help();

// The whole run; returns the exit status.
int fadgen_main(int argc, const char* const argv[]);

}  // namespace chsim
