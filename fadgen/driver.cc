// FADGEN's driver: options, the Doppler list, and one build per frequency.
#include "fadgen/driver.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/blanks.h"
#include "common/config.h"
#include "common/decimal.h"
#include "common/getopt.h"
#include "common/keyio.h"
#include "common/title.h"
#include "fading/iqfile.h"
#include "fading/planning.h"
#include "fading/raygen.h"
#include "fading/units.h"
#include "platform/filesys.h"
#include "platform/interrupts.h"
#include "platform/lockfile.h"

namespace chsim {

namespace {

constexpr const char* option_letters = "O:o:S:s:B:b:F:f:IiNnDdHhR:r:K:k:P:p:T:t:UuCc";

// The settings of one run, as the command line leaves them.
struct run_settings {
    std::string base_name = default_base_name;  // -b, used whole
    bool base_given = false;                    // -b given
    bool title_given = false;                   // -t given
    bool classical = false;                     // -c
    std::string ascii_path;                     // -f, empty: no import
    bool kmh_mode = false;                      // -r given
    double rf = 0.0;                            // -r RF frequency, Hz
    bool keep_intermediate = false;             // -i
    bool no_execution = false;                  // -n
    bool default_list = false;                  // -d
    bool unconditional = false;                 // -u
    std::int32_t seed = no_seed;                // -s
    FILE* ascii_input = nullptr;                // the open -f stream
    bool header_flag = false;                   // the -f file begins with a header
    bool header_rejected = false;               // ... which the reader refused
    std::int16_t error_status = 0;              // the last error's exit status
};

// A 32-bit decimal integer from the start of `text`; 0 when none.
std::int32_t integer_argument(const char* text)
{
    return static_cast<std::int32_t>(std::strtol(text, nullptr, 10));
}

// A double from the start of `text`; 0 when none.  Only a decimal number
// counts (sign, digits with an optional point, an optional exponent), so
// that "nan", "inf" or "0x10" read as 0 or as the digits they begin with.
double number_argument(const char* text)
{
    const char* start = after_space(text);
    std::size_t length = decimal_number_length(start);
    if (length == 0) return 0.0;
    std::string number(start, length);
    return std::strtod(number.c_str(), nullptr);
}

// A bound as shown in the value messages: cut toward zero to one decimal.
double shown_bound(double bound)
{
    double tenfold = bound * 10.0;
    std::int32_t cut = std::numeric_limits<std::int32_t>::min();
    if (std::fabs(tenfold) < 2147483648.0) cut = static_cast<std::int32_t>(tenfold);
    return cut / 10.0;
}

// The bound in the unit of the values: Hz, or km/h at the RF frequency.
double value_bound(const run_settings& run, double hz)
{
    if (!run.kmh_mode) return hz;
    return hz_to_kmh(static_cast<float>(hz), run.rf);
}

bool is_power_of_two_up_to_64(std::int32_t k)
{
    return k == 1 || k == 2 || k == 4 || k == 8 || k == 16 || k == 32 || k == 64;
}

void apply_option(run_settings& run, iq_header& header, int letter, const char* arg,
                  const hw_config& limits)
{
    switch (letter) {
    case 'b':
        run.base_name = arg;
        run.base_given = true;
        break;
    case 'c': run.classical = true; break;
    case 'd': run.default_list = true; break;
    case 'f': run.ascii_path = arg; break;
    case 'i': run.keep_intermediate = true; break;
    case 'k': {
        std::int32_t k = integer_argument(arg);
        if (!is_power_of_two_up_to_64(k)) {
            std::printf("\nERROR: -k must be one of 1, 2, 4, 8, 16, 32, or 64.\n");
            run.error_status = status_out_of_range;
        } else {
            header.data_samples_per_path = k * 1024;
        }
        break;
    }
    case 'n': run.no_execution = true; break;
    case 'o': {
        // Every build divides by the rate.
        double rate = number_argument(arg);
        if (!(std::isfinite(rate) && rate > 0.0)) {
            std::printf("\nERROR: The -o output rate %s must be a finite number greater than 0.\n",
                        arg);
            run.error_status = status_out_of_range;
        } else {
            header.output_rate = rate;
        }
        break;
    }
    case 'p': {
        std::int32_t p = integer_argument(arg);
        if (p < 1 || p > iq_max_paths) {
            std::printf("\nERROR: The -p %d is less than 1 or greater than %d.\n",
                        static_cast<int>(p), iq_max_paths);
            run.error_status = status_out_of_range;
        } else {
            header.npaths = static_cast<std::int16_t>(p);
        }
        break;
    }
    case 'r': {
        double f = number_argument(arg);
        run.rf = f;
        run.kmh_mode = true;
        if (f < -rf_bound) {
            std::printf("\nERROR: The -r RF frequency is less than %.1f MHz.\n", -rf_bound / 1e6);
            run.error_status = status_out_of_range;
        } else if (f > rf_bound) {
            std::printf("\nERROR: The -r RF frequency is greater than %.1f MHz.\n", rf_bound / 1e6);
            run.error_status = status_bad_input;
        } else if (f < limits.rfreq_min) {
            std::printf("WARNING: The -r RF frequency is less than %.1f MHz.\n",
                        limits.rfreq_min / 1e6);
        } else if (f > limits.rfreq_max) {
            std::printf("WARNING: The -r RF frequency is greater than %.1f MHz.\n",
                        limits.rfreq_max / 1e6);
        }
        break;
    }
    case 's': {
        std::int32_t s = integer_argument(arg);
        if (s < 0) {
            std::printf("\nERROR: The -s seed is less than 0.\n");
            run.error_status = status_out_of_range;
        } else if (s >= 30000) {
            std::printf("\nERROR: The -s seed is greater than or equal to 30000.\n");
            run.error_status = status_out_of_range;
        } else {
            run.seed = s;
        }
        break;
    }
    case 't':
        if (std::strlen(arg) > static_cast<std::size_t>(max_title_length)) {
            std::printf("\nERROR: Title \"%s\" must be %d characters or less.\n", arg,
                        max_title_length);
            run.error_status = status_title_too_long;
        } else {
            std::strcpy(header.title, arg);
            run.title_given = true;
        }
        break;
    case 'u': run.unconditional = true; break;
    default: break;
    }
}

// -c: the classical spectrum, with its own default base name and title.
// An import takes the data as they are, so with -f it changes nothing.
void apply_classical(run_settings& run, iq_header& header)
{
    if (!run.classical) return;
    if (!run.ascii_path.empty()) {
        std::printf("WARNING: The -c classical spectrum has no effect with -f.\n");
        run.classical = false;
        return;
    }
    header.shape = doppler_shape::classical;
    if (!run.base_given) run.base_name = classical_base_name;
    if (!run.title_given) std::strcpy(header.title, classical_title);
}

// Opens the -f file for reading in binary mode.  A directory opens on this
// system but cannot be read: it is refused like a file that cannot be
// opened, with the system's text for reading a directory.
FILE* open_ascii_file(const char* path) { return open_stream(path, "rb"); }

// Opens the -f file and reads its header into the working header.
void open_ascii_input(run_settings& run, iq_header& header)
{
    const char* path = run.ascii_path.c_str();
    if (!file_exists(path)) {
        std::printf("\nERROR: The -f input file %s does not exist.\n", path);
        run.error_status = status_bad_input;
        return;
    }
    if (run.error_status != 0) return;
    run.ascii_input = open_ascii_file(path);
    if (run.ascii_input == nullptr) {
        std::printf("  ERROR: Couldn't open %s for read,\r\n  Error= %s", path, error_text());
        run.error_status = status_bad_input;
        return;
    }
    std::int32_t result = read_iq_header(run.ascii_input, header, 0, 0, 0);
    if (result != 0) run.header_flag = true;
    if (result == -1) {
        // The reader has said what is wrong with the header.
        run.header_rejected = true;
        run.error_status = status_bad_input;
    }
}

// The -f file's header must leave a path count the table can hold.
void check_ascii_paths(run_settings& run, const iq_header& header)
{
    if (run.ascii_input == nullptr || run.header_rejected) return;
    if (header.npaths < 1 || header.npaths > iq_max_paths) {
        std::printf("\nERROR: The -f input file %s gives NPATHS %d.  It must be 1 to %d.\n",
                    run.ascii_path.c_str(), static_cast<int>(header.npaths), iq_max_paths);
        run.error_status = status_bad_input;
    }
}

// Fills the Doppler list (Hz); a value outside the fixed bounds ends it with
// status 5.
void fill_doppler_list(run_settings& run, const iq_header& header, int argc,
                       const char* const argv[], int first_value, const hw_config& limits,
                       std::vector<double>& doppler_list)
{
    if (run.header_flag) {
        double hz = header.paths[0].doppler_hz;
        if (!std::isfinite(hz) || hz < -doppler_bound || hz > doppler_bound) {
            std::printf(
                "\nERROR: The -f input file %s gives DOPPLER_HZ %f.  It must be %.1f to "
                "%.1f.\n",
                run.ascii_path.c_str(), hz, -doppler_bound, doppler_bound);
            run.error_status = status_bad_doppler;
            return;
        }
        doppler_list.push_back(hz);
        return;
    }
    if (run.default_list) {
        for (double hz : default_doppler_list) doppler_list.push_back(hz);
        return;
    }
    for (int i = first_value; i < argc && run.error_status == 0; ++i) {
        const char* text = argv[i];
        double hz = number_argument(text);
        if (run.kmh_mode) hz = kmh_to_hz(static_cast<float>(hz), run.rf);
        if (hz < -doppler_bound) {
            std::printf("\nERROR: %s is less than %.1f.\n\n", text,
                        shown_bound(value_bound(run, -doppler_bound)));
            run.error_status = status_bad_doppler;
            break;
        }
        if (hz > doppler_bound) {
            std::printf("\nERROR: %s is greater than %.1f.\n\n", text,
                        shown_bound(value_bound(run, doppler_bound)));
            run.error_status = status_bad_doppler;
            break;
        }
        if (hz < -limits.doppler_max)
            std::printf("\nWARNING: %s is less than %.1f.\n\n", text,
                        shown_bound(value_bound(run, -limits.doppler_max)));
        else if (hz > limits.doppler_max)
            std::printf("\nWARNING: %s is greater than %.1f.\n\n", text,
                        shown_bound(value_bound(run, limits.doppler_max)));
        doppler_list.push_back(hz);
    }
}

// The locks of one value's build: its intermediate names in the current
// directory and its .IQ name in the output directory (one lock where the
// two are the same directory).  Let go, and their files removed, when the
// value is done.
struct build_locks {
    file_lock work;
    file_lock output;
    build_locks() = default;
    build_locks(const build_locks&) = delete;
    build_locks& operator=(const build_locks&) = delete;
    ~build_locks()
    {
        release_lock(output);
        release_lock(work);
    }
};

// Drops the files shaped and written ahead at the end of a value that was
// not built, while its names are still locked: files written ahead for
// that value never outlive the lock of their names.  (Declared after the
// value's locks, so that it goes first.)
struct drop_unless_built {
    bool built = false;
    drop_unless_built() = default;
    drop_unless_built(const drop_unless_built&) = delete;
    drop_unless_built& operator=(const drop_unless_built&) = delete;
    ~drop_unless_built()
    {
        if (!built) drop_iq_file_ahead();
    }
};

// Takes the locks of the plan's names, without waiting.  False, after the
// message, when another run holds one.  A lock file that cannot be made is
// no lock: the build then meets the same trouble and reports it as ever.
bool lock_build(const build_plan& plan, build_locks& locks)
{
    const std::string base = plan.file_name.substr(0, plan.file_name.find('.'));
    const bool one_directory = same_file(plan.current_directory.c_str(),
                                         plan.output_directory.c_str());
    const std::string work_lock = plan.current_directory + base + ".lock";
    if (take_lock(locks.work, work_lock.c_str()) == lock_state::busy) {
        if (one_directory)
            std::printf("\nERROR: %s%s is being built by another run.\n",
                        plan.output_directory.c_str(), plan.file_name.c_str());
        else
            std::printf("\nERROR: %s%s.* is being built by another run.\n",
                        plan.current_directory.c_str(), base.c_str());
        return false;
    }
    if (one_directory) return true;
    const std::string output_lock = plan.output_directory + base + ".lock";
    if (take_lock(locks.output, output_lock.c_str()) == lock_state::busy) {
        std::printf("\nERROR: %s%s is being built by another run.\n", plan.output_directory.c_str(),
                    plan.file_name.c_str());
        return false;
    }
    return true;
}

// One frequency: plan, and report or build.  False when the value was left
// unbuilt because of an error; `stop` is set when the build stopped.
// The path entries and the seed of the file for `hz` (unless the -f file's
// header gives them).
void set_value(const run_settings& run, iq_header& header, double hz)
{
    if (run.header_flag) return;
    for (int p = 0; p < header.npaths && p < iq_max_paths; ++p) {
        std::strcpy(header.paths[p].spectrum, "Rayleigh");
        header.paths[p].doppler_hz = hz;
    }
    header.random_seed = run.seed != no_seed ? run.seed : doppler_tenths(hz);
}

// The workers of a build on `cpus` cores: one core is left to the main
// thread's writing where there are many (the shaping then still keeps
// ahead of it).
int build_workers(int cpus) { return cpus >= 8 ? cpus - 1 : cpus; }

// The values after the one being built whose paths a threaded build may
// shape ahead.
constexpr std::size_t values_ahead = 3;

// A value after the one being built: its header (with a path table of its
// own) and frequency.
struct later_value {
    iq_path paths[iq_max_paths];
    iq_header header;
    double hz = 0.0;
};

// `later`: the next values (may be empty), whose paths a threaded build
// shapes ahead.
bool take_frequency(const run_settings& run, iq_header& header, double hz, bool& stop,
                    const std::vector<later_value>& later)
{
    set_value(run, header, hz);
    std::printf("\n---------------------------------------------------- %.6f Hz\n", hz);
    std::printf("PRESS ESCAPE KEY TO ABORT BUILD ( ABORT MAY TAKE A FEW SECONDS ).\n");
    std::fflush(stdout);

    std::string current = current_directory();
    build_plan plan;
    int flags = plan_build(run.base_name, current, header, plan);
    // One build of these names at a time: a run that finds them taken
    // leaves the value to the other.
    build_locks locks;
    drop_unless_built ahead_goes;
    if (!run.no_execution && !(flags & bad_base_name)) {
        if (!lock_build(plan, locks)) return false;
        // The other run may have built the file meanwhile.
        flags = plan_build(run.base_name, current, header, plan);
    }
    if (flags == 0 && run.unconditional && !run.no_execution) {
        std::string full_name = plan.output_directory + plan.file_name;
        // A file without any write bit is kept; it is then found again.
        // Any other is planned over, and stays until the new one, complete,
        // takes its name.
        if (!is_read_only(full_name.c_str()) && !directory_exists(full_name.c_str()))
            flags = plan_rebuild(run.base_name, current, header, plan);
    }
    std::fflush(stdout);

    if (flags & no_disk_space) {
        std::printf("\nERROR: Not enough disk space to build %s%s.\n",
                    plan.output_directory.c_str(), plan.file_name.c_str());
        if (plan.output_directory == plan.current_directory)
            std::printf("       %ld bytes needed in directory %s to build %s.\n",
                        static_cast<long>(iq_file_bytes(header) + work_file_bytes(header)),
                        plan.output_directory.c_str(), plan.file_name.c_str());
        else
            std::printf(
                "       %ld bytes needed in directory %s and\n"
                "       %ld bytes needed in directory %s to build %s.\n",
                static_cast<long>(iq_file_bytes(header)), plan.output_directory.c_str(),
                static_cast<long>(work_file_bytes(header)), plan.current_directory.c_str(),
                plan.file_name.c_str());
        return false;
    }
    if (flags & bad_base_name) {
        std::printf("\nERROR: -b %s has an invalid directory or file base name.\n",
                    run.base_name.c_str());
        return false;
    }
    if (flags & build_possible) {
        if (run.no_execution) {
            std::printf(" Would build %s%s.\n", plan.output_directory.c_str(),
                        plan.file_name.c_str());
            if (run.keep_intermediate)
                std::printf(" Would save ALL intermediate files to current directory.\n");
            return true;
        }
        // Keys that wait when a build starts (typed ahead, or fed through
        // standard input) must meet the build's ESC polls exactly where a
        // build on one thread meets them; the workers of a threaded build
        // run ahead of those polls, so such a build runs on one thread.
        // So does a build that saves its stages: a worker would write the
        // dumps of half paths that a stop then never reaches.
        int threads = key_waiting() || run.keep_intermediate ? 1
                                                             : build_workers(build_thread_count());
        // The next files' names as planning will give them: the same base,
        // the next values' tenths of Hz.
        std::string names[values_ahead];
        next_iq_file ahead[values_ahead];
        const std::string tenths = std::to_string(doppler_tenths(hz)) + ".IQ";
        std::size_t told = 0;
        if (plan.file_name.ends_with(tenths))
            for (; told < later.size() && told < values_ahead; ++told) {
                names[told] = plan.file_name.substr(0, plan.file_name.size() - tenths.size()) +
                              std::to_string(doppler_tenths(later[told].hz)) + ".IQ";
                ahead[told].file_name = names[told].c_str();
                ahead[told].directory = plan.output_directory.c_str();
                ahead[told].header = &later[told].header;
                if (told > 0) ahead[told - 1].then = &ahead[told];
            }
        ahead_goes.built = true;
        if (build_iq_file(plan.output_directory.c_str(), plan.file_name.c_str(), header,
                          run.keep_intermediate, run.ascii_input, threads,
                          told > 0 ? &ahead[0] : nullptr) != 0) {
            stop = true;
            return false;
        }
        return true;
    }
    std::printf("WARNING: %s%s is already built.  It was not built again.\n",
                plan.output_directory.c_str(), plan.file_name.c_str());
    return true;
}

}  // namespace

int fadgen_main(int argc, const char* const argv[])
{
    print_banner(stdout, program_subtitle);
    if (argc < 2) {
        show_usage();
        return status_no_arguments;
    }
    init_system_config();
    const hw_config& limits = system_config.hw_configs[0];

    run_settings run;
    iq_path paths[iq_max_paths];
    iq_header header;
    header.rev = 3.1f;
    std::strcpy(header.title, default_title);
    header.npaths = iq_max_paths;
    header.data_samples_per_path = default_k_points * 1024;
    header.output_rate = default_output_rate;
    header.random_seed = no_seed;
    header.paths = paths;

    int letter;
    while ((letter = chsim::getopt(argc, argv, option_letters)) != -1) {
        if (letter == '?') {
            run.error_status = status_bad_option;
            continue;
        }
        if (letter >= 'A' && letter <= 'Z') letter = letter - 'A' + 'a';
        if (letter == 'h') {
            show_help();
            return 0;
        }
        apply_option(run, header, letter, opt_arg, limits);
    }
    int first_value = opt_index;
    int value_count = argc - first_value;
    apply_classical(run, header);

    if (!run.ascii_path.empty()) open_ascii_input(run, header);

    if (!run.default_list && !run.header_flag) {
        if (value_count > max_doppler_values) {
            std::printf("\nERROR: Only %d frequencies may be specified at one time.\n",
                        max_doppler_values);
            run.error_status = status_value_count;
        } else if (value_count == 0) {
            if (run.kmh_mode)
                std::printf("\nERROR: No kmh values were specified.\n");
            else
                std::printf("\nERROR: No frequency values were specified.\n");
            run.error_status = status_value_count;
        }
    }
    check_ascii_paths(run, header);

    std::vector<double> doppler_list;
    if (run.error_status == 0)
        fill_doppler_list(run, header, argc, argv, first_value, limits, doppler_list);

    if (run.error_status != 0) {
        show_usage();
        if (run.ascii_input != nullptr) std::fclose(run.ascii_input);
        return run.error_status;
    }

    // From here on ESC (or a signal, seen by the next ESC poll) stops a build.
    defer_interrupts();
    if (run.no_execution) std::printf("Status of each Hz value:\n");
    bool all_built = true;
    const std::size_t values = doppler_list.size() < max_doppler_values ? doppler_list.size()
                                                                        : max_doppler_values;
    // The next values' headers, for a build that shapes their paths ahead:
    // not with -f (every file comes from the same import) or -i (the stage
    // dumps are written as the stages run).
    const bool ahead = !run.header_flag && run.ascii_input == nullptr && !run.keep_intermediate &&
                       !run.no_execution;
    std::vector<later_value> later;
    later.reserve(values_ahead);  // each header points into its own element
    for (std::size_t i = 0; i < values; ++i) {
        bool stop = false;
        later.clear();
        for (std::size_t j = i + 1; ahead && j < values && j <= i + values_ahead; ++j) {
            later_value& v = later.emplace_back();
            for (int p = 0; p < iq_max_paths; ++p) v.paths[p] = paths[p];
            v.header = header;
            v.header.paths = v.paths;
            v.hz = doppler_list[j];
            set_value(run, v.header, v.hz);
        }
        if (!take_frequency(run, header, doppler_list[i], stop, later)) all_built = false;
        if (stop) break;
    }
    drop_iq_file_ahead();
    if (run.ascii_input != nullptr) std::fclose(run.ascii_input);
    std::fflush(stdout);
    return all_built ? 0 : status_not_all_built;
}

}  // namespace chsim
