// chaninfo's command line and run.
#include "chaninfo/driver.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "chaninfo/datinfo.h"
#include "chaninfo/iqinfo.h"
#include "chaninfo/plots.h"
#include "chaninfo/report.h"
#include "chaninfo/sigmf.h"
#include "chaninfo/text.h"
#include "common/config.h"
#include "platform/filesys.h"
#include "platform/newfile.h"

namespace chsim {

namespace {

// Takes one run from its arguments to an exit status. The options are checked first, then the
// input is opened, its kind found from the FILEID: line and the output names tested, all before
// any report is printed. Both kinds then go the same way: read, print one report, flush it through
// report_written, list the problems on standard error, write the plots or copies asked for. errno
// links the printing to report_written and is cleared before each report. read_configuration moves
// the process to another directory and has to come back, because output names are resolved later.
constexpr int status_sound = 0;
constexpr int status_problems = 1;
// An error outranks problems: where a damaged file is reported but its plot cannot be written, the
// run ends with 2, not 1.
constexpr int status_error = 2;

const char* const program = "chaninfo";

// Prints one line to standard error, as "chaninfo: text". The format attribute lets the compiler
// check the arguments against fmt, so fmt should stay a literal at each call. File names and other
// outside text go in as %s arguments, which is why a percent sign in a name prints as it is.
__attribute__((format(printf, 1, 2))) void error_message(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::fprintf(stderr, "%s: ", program);
    std::vfprintf(stderr, fmt, args);
    std::fprintf(stderr, "\n");
    va_end(args);
}

// A whole number from all of `text`.
bool whole_number(const std::string& text, long& value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    // strtol alone would accept leading blanks and a sign, so the digits-only search turns away "
    // 5", "+5" and "-5"; errno catches a number too large for a long. value may have been written
    // even where the result is false, so it counts only after true.
    return errno == 0 && *end == '\0' && text.find_first_not_of("0123456789") == std::string::npos;
}

// "A-B", "A", "A-" or "-B", 1-based.
bool parse_frames(const std::string& text, view_choice& view)
{
    std::size_t dash = text.find('-');
    // The defaults stand for an open end: "5-" keeps b at its large value and "-5" keeps a at 1.
    // The first dash splits the text, so "1-2-3" leaves "2-3" on the right, which whole_number
    // refuses.
    long a = 1, b = 0x7FFFFFFFL;
    if (dash == std::string::npos) {
        if (!whole_number(text, a)) return false;
        b = a;
    } else {
        std::string left = text.substr(0, dash), right = text.substr(dash + 1);
        // With both sides empty the defaults would stand, and a lone "-" would pass as all frames.
        if (left.empty() && right.empty()) return false;
        if (!left.empty() && !whole_number(left, a)) return false;
        if (!right.empty() && !whole_number(right, b)) return false;
    }
    // view is changed only after both ends have passed, so a refused text leaves it as it was.
    // Whether the file has these frames is not known yet; run compares the first one with the
    // file's count after reading it.
    if (a < 1 || b < a) return false;
    view.first_frame = a;
    view.last_frame = b;
    return true;
}

// "1,3,5-7", 1-based, into 0-based paths.
bool parse_paths(const std::string& text, view_choice& view)
{
    view.paths.clear();
    std::size_t start = 0;
    // start equals text.size() after a trailing comma, and the loop still runs once more: "1,"
    // then yields an empty item, which whole_number refuses. Stray commas are thus errors and are
    // not skipped.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos
                                                                         : comma - start);
        // Ranges need both ends here, unlike those of --frames: "3-" leaves nothing after the
        // dash, and the empty text fails.
        std::size_t dash = item.find('-');
        long a, b;
        if (dash == std::string::npos) {
            if (!whole_number(item, a)) return false;
            b = a;
        } else if (!whole_number(item.substr(0, dash), a) ||
                   !whole_number(item.substr(dash + 1), b)) {
            return false;
        }
        // The upper limit also bounds the loop below, so a huge range cannot fill the vector.
        // Order and repeats are kept: "3,1-2,3" gives 2, 0, 1, 2.
        if (a < 1 || b < a || b > 12) return false;
        for (long p = a; p <= b; ++p) view.paths.push_back(static_cast<int>(p) - 1);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    view.paths_given = true;
    return !view.paths.empty();
}

// The kind a file's FILEID: line names, from its first lines.
enum class file_kind { dat, iq, none, other };

// Gives up after 20 reads of at most 255 characters, so a long line uses up several of them and a
// big file of another kind is not searched to its end. The first FILEID: line decides, even with
// an unknown word, which is handed back in word for the caller's message.
file_kind kind_of(FILE* in, std::string& word)
{
    char line[256];
    file_kind kind = file_kind::none;
    for (int n = 0; n < 20 && std::fgets(line, sizeof line, in); ++n) {
        if (std::strncmp(line, "FILEID:", 7) != 0) continue;
        const char* v = line + 7;
        while (*v == ' ' || *v == '\t') ++v;
        // The word ends at a blank, at either character of a CR LF line end or at a comment sign,
        // so "IQDATA# x" still gives IQDATA. The comparison below is case-sensitive.
        std::size_t len = std::strcspn(v, " \t\r\n#");
        word.assign(v, len);
        if (word == "DYNAMIC")
            kind = file_kind::dat;
        else if (word == "IQDATA")
            kind = file_kind::iq;
        else
            kind = file_kind::other;
        break;
    }
    // The reader of either kind gets this same stream and has to find the header at its start.
    // rewind also clears the end-of-file mark that a short file leaves behind.
    std::rewind(in);
    return kind;
}

// Words for the nonzero results of read_system_config. Both callers deal with 0 first, since it
// would fall through to the default text.
const char* config_failure(int result)
{
    switch (result) {
    case 1: return "SYSTEM.CFG cannot be opened";
    case 2: return "SYSTEM.CFG has a syntax error";
    case 3: return "SYSTEM.CFG has a value out of range";
    case 4: return "a hardware configuration file that SYSTEM.CFG names cannot be opened";
    case 5: return "a hardware configuration file that SYSTEM.CFG names has an error";
    case 6: return "SYSTEM.CFG names no hardware configuration file for a box";
    default: return "the configuration cannot be read";
    }
}

// Reads the hardware configuration as the converter does: SYSTEM.CFG of the
// current directory, quietly, the built-in limits where it fails; or
// SYSTEM.CFG of `dir`, which must then read.  `config` describes what was
// used.  False (message given) on a failure with --config.
bool read_configuration(const std::string& dir, std::string& config)
{
    // Without --config no outcome stops the run. A missing SYSTEM.CFG is normal and is only named
    // in the report; any other failure also gives a warning on standard error, and the result is
    // still true.
    if (dir.empty()) {
        int r = read_system_config(config_quiet);
        if (r == 0) {
            config = "SYSTEM.CFG";
        } else if (r == 1) {
            config = "built-in limits (no SYSTEM.CFG)";
        } else {
            config = std::string("SYSTEM.CFG, with built-in limits where it fails: ") +
                     config_failure(r);
            std::fprintf(stderr, "%s: warning: %s; going on as scenconv does\n", program,
                         config_failure(r));
        }
        return true;
    }
    // Kept because relative output names are opened later and must still mean the directory the
    // program was started in. The input is already open at this point, so the move does not affect
    // it.
    std::string here = current_directory();
    if (!directory_exists(dir.c_str())) {
        error_message("--config %s: not a directory that can be entered", dir.c_str());
        return false;
    }
    if (change_directory(dir.c_str()) != 0) {
        error_message("--config %s: %s", dir.c_str(), error_text());
        return false;
    }
    int r = read_system_config(config_quiet);
    // The way back is taken before r is looked at, so that a configuration that fails to read does
    // not leave the process in dir. Failing to return is an error of its own, even where the
    // configuration read well.
    bool back = change_directory(here.c_str()) == 0;
    if (!back) {
        error_message("cannot return to %s: %s", here.c_str(), error_text());
        return false;
    }
    if (r != 0) {
        error_message("--config %s: %s", dir.c_str(), config_failure(r));
        return false;
    }
    config = dir + "/SYSTEM.CFG";
    return true;
}

// Writes `bytes` to `target` so that the file appears only when complete.
bool write_output(const std::string& target, const std::string& bytes)
{
    new_file f;
    if (!new_file_create(f, target.c_str())) {
        error_message("%s: cannot be created: %s", target.c_str(), error_text());
        return false;
    }
    FILE* fp = new_file_stream(f, "wb");
    bool ok = fp != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    // Closing is part of the writing: buffered bytes may go out only now, so a full disk can show
    // up here after every fwrite seemed to succeed. The stream is closed after a failed fwrite
    // too.
    if (fp != nullptr && std::fclose(fp) != 0) ok = false;
    if (!ok) {
        // The message comes before the discard, whose own calls could replace the error that
        // error_text describes.
        error_message("%s: cannot be written: %s", target.c_str(), error_text());
        new_file_discard(f);
        return false;
    }
    if (!new_file_commit(f, target.c_str())) {
        error_message("%s: cannot be put in place: %s", target.c_str(), error_text());
        return false;
    }
    return true;
}

// An output must not land on the file being read, and its directory must
// be there before anything is printed.
bool output_allowed(const std::string& target, const std::string& input)
{
    if (same_file(target.c_str(), input.c_str())) {
        error_message("%s: is the file being read; it is never changed", target.c_str());
        return false;
    }
    std::size_t slash = target.rfind('/');
    // The slash stays on, so "/a.svg" gives the root "/" and not an empty name, while "out/a.svg"
    // gives "out/". A bare name belongs to the current directory.
    std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    if (!directory_exists(dir.c_str())) {
        // Without its slash, "T.DAT/" is there as a file.
        const std::string name = dir.size() > 1 ? dir.substr(0, dir.size() - 1) : dir;
        error_message("%s: cannot be created: %s %s", target.c_str(), dir.c_str(),
                      file_exists(name.c_str()) ? "is not a directory" : "does not exist");
        return false;
    }
    if (directory_exists(target.c_str())) {
        error_message("%s: is a directory", target.c_str());
        return false;
    }
    return true;
}

// Every path of --paths must be in the file.
bool paths_in_file(const view_choice& view, int npaths, const std::string& file)
{
    // An empty list passes. The numbers are 0-based here, so in a file of 3 paths index 3 is
    // refused and reported as path 4; only the first missing path is named.
    for (int p : view.paths)
        if (p >= npaths) {
            error_message("--paths: %s has %d paths; there is no path %d", file.c_str(), npaths,
                          p + 1);
            return false;
        }
    return true;
}

// A JSON document as printed: every string in UTF-8, whatever the header's
// bytes.
std::string json_text(const nlohmann::ordered_json& doc) { return utf8_json(doc).dump(2); }

// Whether the report printed so far reached standard output; where it did
// not, says why, and nothing more is to be written.  The caller clears
// errno before printing: the error is the failing write's, of the printing
// (a report longer than the buffer) or of the flush.
bool report_written()
{
    // Saved before the flush, which can set errno itself. An error of the flush is preferred
    // below; where it sets none, the one left by the printing is used.
    int earlier = errno;
    errno = 0;
    bool flushed = std::fflush(stdout) == 0;
    int error = errno != 0 ? errno : earlier;
    // The flush can succeed although an earlier write failed, because the lost bytes are no longer
    // in the buffer. ferror still remembers that failure, so both are tested.
    if (flushed && !std::ferror(stdout)) return true;
    if (error != 0) {
        errno = error;
        error_message("standard output: cannot be written: %s", error_text());
    } else {
        error_message("standard output: cannot be written: an earlier write failed");
    }
    return false;
}

void report_problems(const std::string& file, const std::vector<std::string>& problems)
{
    for (const std::string& p : problems) error_message("%s: %s", file.c_str(), p.c_str());
}

const char* const help_footer =
    "\n"
    "The kind of FILE is found from its FILEID: line (DYNAMIC or IQDATA), not\n"
    "its name.\n"
    "\n"
    ".DAT files: the hardware limits come from SYSTEM.CFG in the current\n"
    "directory (or in --config DIR) and the hardware files it names, as\n"
    "scenconv reads them; without SYSTEM.CFG the built-in limits apply.  The\n"
    "report shows the header, and per path its state after every frame in\n"
    "physical units: attenuation (dB), delay in the scenario's terms and as\n"
    "realised by the delay line (us), Doppler (Hz) or phase (degrees).  A\n"
    "setting that a frame does not load keeps its earlier value.\n"
    "\n"
    ".IQ files: per path the RMS of I and Q, the peak |I| or |Q|, REL_POWER\n"
    "measured again through the output filter model beside the header's, the\n"
    "Doppler frequency estimated from the data (the edge of its spectrum), the\n"
    "fraction of time 10, 20 and 30 dB below the mean power, and the\n"
    "Kolmogorov-Smirnov distance of the envelope from Rayleigh.\n"
    "\n"
    "Plots (--svg): a .DAT file gives attenuation, delay and Doppler or phase\n"
    "of the chosen paths over time; an .IQ file the envelope of the chosen\n"
    "paths (default path 1), the Doppler spectrum (Welch) with the shape the\n"
    "generator imposes, and the envelope's CDF against Rayleigh.\n"
    "\n"
    "Problems are listed in the report and on standard error.  FILE is never\n"
    "changed; nothing is written but the outputs asked for.\n"
    "\n"
    "Exit status: 0 the file is sound; 1 it has problems (damaged, or values\n"
    "that disagree with its header); 2 a bad argument, a file that cannot be\n"
    "read or is neither kind, or an output that could not be written.\n";

int run(int argc, char** argv)
{
    CLI::App app{
        "chaninfo: shows what is inside a Dynamic data file (.DAT) or an IQ data "
        "file (.IQ).",
        program};
    std::string file, config_dir, frames_text, paths_text, svg_out, sigmf_base;
    bool json = false, csv = false;
    app.add_option("FILE", file, "the .DAT or .IQ file to show")->required();
    auto* json_opt = app.add_flag("--json", json, "print one JSON document instead of the report");
    app.add_flag("--csv", csv,
                 "print the table as CSV: per frame and path (.DAT) or per path (.IQ)")
        ->excludes(json_opt);
    app.add_option("--config", config_dir, "read SYSTEM.CFG and its hardware files from DIR (.DAT)")
        ->option_text("DIR");
    app.add_option("--frames", frames_text, "show frames A to B only: A-B, A, A- or -B (.DAT)")
        ->option_text("A-B");
    app.add_option("--paths", paths_text, "show these paths only, e.g. 1,3-5")->option_text("LIST");
    app.add_option("--svg", svg_out, "draw the plots into OUT.svg")->option_text("OUT.svg");
    app.add_option("--sigmf", sigmf_base, "write BASE.sigmf-data and BASE.sigmf-meta (.IQ)")
        ->option_text("BASE");
    app.set_version_flag("--version", "chaninfo " CHSIM_VERSION);
    app.footer(help_footer);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 signals --help and --version with the same exception type, at exit code 0, and
        // app.exit prints their text. Real parse errors carry CLI11's own codes, which are
        // replaced by status_error to keep to the documented three.
        if (e.get_exit_code() == 0) return app.exit(e);
        error_message("%s", e.what());
        std::fprintf(stderr, "Try '%s --help' for more information.\n", program);
        return status_error;
    }

    view_choice view;
    if (!frames_text.empty() && !parse_frames(frames_text, view)) {
        error_message("--frames %s: expected A-B, A, A- or -B with 1 <= A <= B",
                      frames_text.c_str());
        return status_error;
    }
    if (!paths_text.empty() && !parse_paths(paths_text, view)) {
        error_message("--paths %s: expected path numbers 1 to 12 such as 1,3-5",
                      paths_text.c_str());
        return status_error;
    }

    // On Linux fopen can open a directory for reading and only the reads fail, which would end in
    // the misleading message that there is no FILEID: line.
    if (directory_exists(file.c_str())) {
        error_message("%s: is a directory", file.c_str());
        return status_error;
    }
    FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr) {
        error_message("%s: cannot be opened: %s", file.c_str(), error_text());
        return status_error;
    }
    std::string word;
    file_kind kind = kind_of(in, word);
    if (kind == file_kind::none || kind == file_kind::other) {
        std::fclose(in);
        if (kind == file_kind::none)
            error_message("%s: has no FILEID: line; it is neither a .DAT nor an .IQ file",
                          file.c_str());
        else
            error_message("%s: FILEID is %s; a .DAT file has DYNAMIC and an .IQ file IQDATA",
                          file.c_str(), word.c_str());
        return status_error;
    }
    if (kind == file_kind::dat && !sigmf_base.empty()) {
        std::fclose(in);
        error_message("--sigmf: %s is a .DAT file; SigMF copies are made of .IQ files",
                      file.c_str());
        return status_error;
    }
    // Output names are tested before the file is read, so a bad one is refused without a report.
    // Until the input is closed after reading, each early return has to close it itself.
    if (!svg_out.empty() && !output_allowed(svg_out, file)) return std::fclose(in), status_error;
    std::string sigmf_data = sigmf_base + ".sigmf-data", sigmf_meta = sigmf_base + ".sigmf-meta";
    if (!sigmf_base.empty() &&
        (!output_allowed(sigmf_data, file) || !output_allowed(sigmf_meta, file)))
        return std::fclose(in), status_error;

    int status = status_sound;
    if (kind == file_kind::dat) {
        std::string config;
        // Only a .DAT file needs the hardware limits, so the configuration is read in this branch,
        // ahead of the data they apply to.
        if (!read_configuration(config_dir, config)) return std::fclose(in), status_error;
        dat_file dat;
        bool read = read_dat_file(in, dat);
        std::fclose(in);
        // Nothing but the problems can be shown here. The text form prints problems[0], so
        // read_dat_file has to leave at least one problem whenever it returns false. With --csv
        // standard output stays empty and the problems appear on standard error alone.
        if (!read) {
            errno = 0;
            if (json)
                std::printf("%s\n",
                            json_text({{"kind", "dat"}, {"file", file}, {"problems", dat.problems}})
                                .c_str());
            else if (!csv)
                std::printf("%s: Dynamic data file (.DAT)\nProblems: %zu\n  %s\n", file.c_str(),
                            dat.problems.size(), dat.problems[0].c_str());
            if (!report_written()) return status_error;
            report_problems(file, dat.problems);
            return status_problems;
        }
        if (!paths_in_file(view, dat.header.npaths, file)) return status_error;
        // As with --paths: frames the file does not have are a bad argument.
        if (static_cast<std::size_t>(view.first_frame) > dat.frames.size()) {
            error_message("--frames %s: %s has %zu frames; there is no frame %ld",
                          frames_text.c_str(), file.c_str(), dat.frames.size(), view.first_frame);
            return status_error;
        }
        errno = 0;
        if (json)
            std::printf("%s\n", json_text(dat_json(dat, file, config, view)).c_str());
        else if (csv)
            print_dat_csv(stdout, dat, view);
        else
            print_dat_text(stdout, dat, file, config, view);
        // The report is flushed before the problems are listed, which keeps the two in order where
        // both streams go to one terminal. If it did not get out, no plot is written either.
        if (!report_written()) return status_error;
        report_problems(file, dat.problems);
        if (!dat.problems.empty()) status = status_problems;
        // A file with problems still gets its plot; only a failed write changes the status.
        if (!svg_out.empty() && !write_output(svg_out, dat_svg(dat, file, view)))
            return status_error;
        return status;
    }

    iq_file iq;
    bool read = read_iq_file(in, iq);
    std::fclose(in);
    if (!read) {
        errno = 0;
        if (json)
            std::printf(
                "%s\n",
                json_text({{"kind", "iq"}, {"file", file}, {"problems", iq.problems}}).c_str());
        else if (!csv)
            std::printf("%s: IQ data file (.IQ)\nProblems: %zu\n  %s\n", file.c_str(),
                        iq.problems.size(), iq.problems[0].c_str());
        if (!report_written()) return status_error;
        report_problems(file, iq.problems);
        return status_problems;
    }
    // figures stays empty where the header gave no usable counts or the samples could not be read.
    // There is then no number of paths to test --paths against, and the report goes ahead with the
    // problems.
    if (!iq.figures.empty() && !paths_in_file(view, static_cast<int>(iq.figures.size()), file))
        return status_error;
    errno = 0;
    if (json)
        std::printf("%s\n", json_text(iq_json(iq, file, view)).c_str());
    else if (csv)
        print_iq_csv(stdout, iq, view);
    else
        print_iq_text(stdout, iq, file, view);
    if (!report_written()) return status_error;
    report_problems(file, iq.problems);
    if (!iq.problems.empty()) status = status_problems;
    if (!svg_out.empty() && !write_output(svg_out, iq_svg(iq, file, view))) return status_error;
    if (!sigmf_base.empty()) {
        // The metadata is made before the data file is written: a data file
        // without its metadata is no recording.  Where the metadata cannot
        // be written, the data file goes again.
        const std::string meta = sigmf_meta_text(iq);
        if (!write_output(sigmf_data, sigmf_data_bytes(iq))) return status_error;
        if (!write_output(sigmf_meta, meta)) {
            delete_file(sigmf_data.c_str());
            return status_error;
        }
    }
    return status;
}

}  // namespace

// Adds a last look at standard output to what run returns. This covers the text of --help and
// --version, which run prints without calling report_written.
int chaninfo_main(int argc, char** argv)
{
    int status = run(argc, argv);
    // A report that did not reach its reader is a failure too (said where
    // it was found, and only once).
    if (status != status_error && !report_written()) return status_error;
    return status;
}

}  // namespace chsim
