/*
 * Turns a scengen command line into a scenario file and a summary of it. run_scengen parses the
 * words and options, looks up the condition, reads the hardware configuration, plans the scenario
 * and only then writes it, stopping at the first step that fails. Each failure puts a message on
 * standard error and becomes one of the exit statuses listed in the help footer. The output is
 * built as a new file and given its final name last, so a failed write does not leave a partial
 * scenario under that name.
 */
#include "scengen/driver.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <CLI/CLI.hpp>

#include "common/config.h"
#include "platform/filesys.h"
#include "platform/newfile.h"
#include "scengen/generate.h"
#include "scengen/report.h"

namespace chsim {

namespace {

constexpr const char* version_text = "scengen " CHSIM_VERSION " (channel simulator tools)";

void error_line(const std::string& text)
{
    // The text goes in as an argument, not as the format, because it may hold file names or user
    // words with a percent sign.
    std::fprintf(stderr, "scengen: ERROR: %s\n", text.c_str());
}

// Output callback handed to write_scenario, with the open FILE as its context. A short write, as
// on a full disk, gives false.
bool write_piece(void* context, const char* data, std::size_t size)
{
    return std::fwrite(data, 1, size, static_cast<FILE*>(context)) == size;
}

// Words for the result codes of read_system_config_in. The caller deals with 0 and 1 itself, so
// neither reaches this switch.
const char* config_problem(int result)
{
    switch (result) {
    case 2: return "SYSTEM.CFG has a syntax error";
    case 3: return "SYSTEM.CFG has a value out of range";
    case 4: return "a hardware configuration file named in SYSTEM.CFG cannot be opened";
    case 5: return "a hardware configuration file named in SYSTEM.CFG has an error";
    case 6: return "SYSTEM.CFG names no hardware configuration file for one of its boxes";
    default: return "the configuration cannot be read";
    }
}

// Reads the configuration of `dir` into system_config: 0, or after the
// message the status of a --config that names no directory (a bad value)
// or of a configuration that cannot be used.
int read_configuration(const std::string& dir, std::string& note)
{
    // An empty dir stands for the current directory and needs no check.
    if (!dir.empty() && !directory_exists(dir.c_str())) {
        error_line("--config " + dir + ": no such directory");
        return scengen_status_usage;
    }
    const int result = read_system_config_in(system_config, dir.c_str(), config_quiet);
    const std::string where = dir.empty() ? "the current directory" : dir;
    // A missing SYSTEM.CFG is no failure: the run goes on, and the note, set only here, later
    // joins the scenario's notes.
    if (result == 1) {
        note = "no SYSTEM.CFG in " + where +
               ": the built-in limits of one box are assumed, as scenconv assumes them";
        return 0;
    }
    if (result != 0) {
        error_line(std::string(config_problem(result)) + " (in " + where +
                   "); scenconv would fall back to built-in limits, so no scenario is written "
                   "against it");
        return scengen_status_refused;
    }
    return 0;
}

// Writes the scenario as a file that appears under `out` only when it is
// complete (only when nothing has that name, unless `force`); nothing of it
// outlives a run that dies on the way.
int write_output(scengen_result& r, const std::string& out, bool force)
{
    new_file nf;
    // The stream is opened only if the new file could be created; either failure leaves f null and
    // shares the branch below.
    FILE* f = new_file_create(nf, out.c_str()) ? new_file_stream(nf, "wb") : nullptr;
    if (f == nullptr) {
        // The reason is fetched before the discard, whose own file operations could change errno.
        const std::string why = error_text();
        new_file_discard(nf);
        error_line("cannot create " + out + ": " + why);
        return scengen_status_file;
    }
    const bool written = write_scenario(r, write_piece, f);
    // Kept because fclose may overwrite errno. The stream is closed even after a failed write, and
    // the close is checked too, since buffered data may fail only then.
    const int write_errno = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        // The first failure is the one to report: the write's errno if the write failed, otherwise
        // the one fclose left.
        errno = written ? errno : write_errno;
        const std::string why = error_text();
        new_file_discard(nf);
        error_line("cannot write " + out + ": " + why);
        return scengen_status_file;
    }
    // Without force the commit itself refuses an existing name, which also catches a file that
    // appeared after the early check in run_scengen.
    const bool placed = force ? new_file_commit(nf, out.c_str())
                              : new_file_commit_new(nf, out.c_str());
    if (!placed) {
        if (errno == EEXIST)
            error_line(out + " exists; --force replaces it");
        else
            error_line("cannot write " + out + ": " + error_text());
        return scengen_status_file;
    }
    return 0;
}

// The usage lines of the two forms; of the one positional that takes both
// words CLI11 would make "[CONDITION-OUT(0x)]".
struct usage_formatter : CLI::Formatter {
    // Ignores the app and prints fixed text, so a change to the command's forms has to be made
    // here as well.
    std::string make_usage(const CLI::App* /*app*/, std::string /*name*/) const override
    {
        return "Usage: scengen [OPTIONS] CONDITION OUT.TXT\n"
               "       scengen list\n";
    }
};

}  // namespace

// Returns the process exit status. The order of the checks decides which message a command line
// with several mistakes gets.
int run_scengen(int argc, char** argv)
{
    CLI::App app{
        "Writes a standard propagation condition (3GPP, ITU-R, COST 207) as an ASCII "
        "scenario for scenconv,\nchecked against the installed hardware, and tells "
        "what the hardware will play.",
        "scengen"};
    app.footer(
        "CONDITION is one of: epa eva etu tdla30 tdlb100 tdlc300 ped-a ped-b veh-a veh-b "
        "tu6 ra bu6 ht6 lte-moving-1 lte-moving-2 utra-moving hst-1 hst-3 hst-ue\n"
        "(`scengen list` shows each with its source and parameters).\n"
        "Exit status: 0 written, 1 command line, 2 refused by the hardware or the "
        "configuration, 3 output file.");
    app.formatter(std::make_shared<usage_formatter>());
    app.set_version_flag("--version", version_text);
    std::vector<std::string> words;
    // These zeros don't tell an absent option from a given 0; the option pointers below are kept
    // so that their count can.
    double atten = 0, duration = 0, fd = 0, speed = 0, rate = 0, rf = 0, lo = 0;
    std::string normalise = "strongest", delay_type, config_dir;
    bool force = false, json = false;
    // Zero words are allowed so that an empty command line reaches the help text below; a third
    // word is a parse error.
    app.add_option("CONDITION-OUT", words, "the condition and the scenario file to write, or list")
        ->expected(0, 2);
    auto* o_atten = app.add_option("--atten", atten,
                                   "attenuation (dB) of the strongest tap (default: the box's "
                                   "ATTEN_MIN rounded up to a whole dB)");
    app.add_option("--normalise,--normalize", normalise,
                   "the level --atten sets: of the strongest tap, or of the total power")
        ->check(CLI::IsMember({"strongest", "total"}));
    auto* o_duration = app.add_option("--duration", duration,
                                      "seconds of a moving or train condition (default: one "
                                      "period)");
    auto* o_fd = app.add_option("--fd", fd,
                                "maximum Doppler (Hz): scales a train's trajectory, "
                                "or names the fading data");
    auto* o_speed = app.add_option("--speed", speed, "speed (km/h): fd = v f_RF / c");
    auto* o_rate = app.add_option("--update-rate", rate,
                                  "frames per second (default: the lowest every box allows)");
    auto* o_rf = app.add_option("--rf", rf, "RF frequency (Hz) of every channel");
    auto* o_lo = app.add_option("--lo", lo, "LO frequency (Hz) of every channel");
    app.add_option("--delay-type", delay_type,
                   "DEPTH, CLOCK or HIRES for every path (default: per path, the one that plays "
                   "its delays closest)")
        ->check(CLI::IsMember({"depth", "clock", "hires"}, CLI::ignore_case));
    app.add_option("--config", config_dir,
                   "directory of SYSTEM.CFG and the hardware files (default: the current one)");
    app.add_flag("--json", json, "the summary as one JSON document on standard output");
    app.add_flag("--force", force, "replace an existing OUT.TXT");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for --help and --version, where exit prints the text and returns 0.
        // Its other codes are folded into the one usage status.
        const int code = app.exit(e);
        return code == 0 ? 0 : scengen_status_usage;
    }

    // Comes before the lookup, so list is taken as a command and not as a condition name.
    if (!words.empty() && words[0] == "list") {
        if (words.size() > 1) {
            error_line("list takes no file: scengen list");
            return scengen_status_usage;
        }
        print_condition_list(stdout);
        return 0;
    }
    if (words.empty()) {
        std::fprintf(stderr, "%s\n", app.help().c_str());
        return scengen_status_usage;
    }
    // Looked up before the file name is required, so a mistyped condition given alone is reported
    // as unknown, not as lacking an output file.
    const condition* c = find_condition(words[0]);
    if (c == nullptr) {
        error_line("unknown condition '" + words[0] + "' (scengen list shows them)");
        return scengen_status_usage;
    }
    if (words.size() < 2) {
        error_line("no output file named: scengen " + words[0] + " [OPTIONS] OUT.TXT");
        return scengen_status_usage;
    }
    const std::string out = words[1];

    scengen_options opt;
    struct numeric {
        CLI::Option* o;
        double v;
        std::optional<double>* field;
        const char* name;
    };
    // Ties each option to its parsed value, the optional field it fills and the name used in
    // messages; a new numeric option needs a row here to reach opt.
    const numeric numbers[] = {{o_atten, atten, &opt.atten_db, "--atten"},
                               {o_duration, duration, &opt.duration_s, "--duration"},
                               {o_fd, fd, &opt.fd_hz, "--fd"},
                               {o_speed, speed, &opt.speed_kmh, "--speed"},
                               {o_rate, rate, &opt.update_rate, "--update-rate"},
                               {o_rf, rf, &opt.rf_hz, "--rf"},
                               {o_lo, lo, &opt.lo_hz, "--lo"}};
    for (const numeric& n : numbers) {
        // An option not given leaves its field empty, while "--atten 0" counts as given and stores
        // 0.
        if (n.o->count() == 0) continue;
        // Text such as nan or inf can convert to a double, so it is stopped here before planning.
        if (!std::isfinite(n.v)) {
            error_line(std::string(n.name) + ": not a finite number");
            return scengen_status_usage;
        }
        *n.field = n.v;
    }
    opt.normalise_total = normalise == "total";
    if (!delay_type.empty()) {
        const std::string t = CLI::detail::to_lower(delay_type);
        // The check on the option lets only three words through, so whatever is neither depth nor
        // clock is hires, 2.
        opt.delay_type = t == "depth" ? 0 : t == "clock" ? 1 : 2;
    }

    // An early refusal that saves reading the configuration and planning; the commit in
    // write_output still has the final say.
    if (!force && file_exists(out.c_str())) {
        error_line(out + " exists; --force replaces it");
        return scengen_status_file;
    }
    std::string config_note;
    if (int status = read_configuration(config_dir, config_note); status != 0) return status;

    scengen_result r;
    std::string why;
    // A bad option value exits with the usage status; every other result but planned counts as a
    // refusal. The text in why comes from the planner.
    if (const plan_result planned = plan_scenario(*c, opt, r, why);
        planned != plan_result::planned) {
        error_line(why);
        return planned == plan_result::bad_option ? scengen_status_usage : scengen_status_refused;
    }
    // Placed first, so the assumed limits come ahead of the planner's own notes.
    if (!config_note.empty()) r.notes.insert(r.notes.begin(), config_note);
    // The summary follows only a successful write, so standard output does not describe a scenario
    // that was not saved.
    if (int status = write_output(r, out, force); status != 0) return status;
    if (json)
        std::printf("%s\n", summary_json(r, out).dump(2).c_str());
    else
        print_summary(stdout, r, out);
    return 0;
}

}  // namespace chsim
