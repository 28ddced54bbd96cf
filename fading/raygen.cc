/*
 * Runs the build of one packed file from start to end; the shorter overloads fill in arguments for
 * the last one. That one seeds the generator, makes the intermediate path files by import or by
 * generation, packs them and runs the deletion phase. The status e links these steps: packing
 * needs 0, a negative value is reported as an interruption, and deletion follows whatever e is.
 * Path buffers are borrowed from one set that successive builds share, so two builds must not
 * overlap.
 */
#include "fading/raygen.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fading/cleanup.h"
#include "fading/halfpath.h"
#include "fading/import.h"
#include "fading/packing.h"
#include "fading/pool.h"
#include "platform/console.h"
#include "platform/filesys.h"
#include "platform/process.h"

namespace chsim {

namespace {

void print_cleared(const char* text)
{
    std::fputs(text, stdout);
    clear_to_eol();
}

// The buffers of the path files' data, kept from one build of the run to
// the next (the main thread's alone), so that their memory is had once.
path_buffers kept_buffers;

// Lends the kept buffers to a build for its lifetime.
struct buffers_lent {
    build_context& b;
    explicit buffers_lent(build_context& context) : b(context)
    {
        // The destructor's second swap undoes this one, so whatever the buffers have become during
        // the build goes back to kept_buffers on every return.
        std::swap(b.file_buffers, kept_buffers);
    }
    ~buffers_lent() { std::swap(b.file_buffers, kept_buffers); }
    buffers_lent(const buffers_lent&) = delete;
    buffers_lent& operator=(const buffers_lent&) = delete;
};

// The -f stream must not be one of the files the build writes.
bool input_is_output(FILE* input, const std::string& base, const char* directory,
                     const char* file_name, int npaths, std::string& clash)
{
    std::vector<std::string> names;
    for (int n = 1; n <= npaths; ++n) names.push_back(path_file_name(base, n));
    names.push_back(base + ".I");
    names.push_back(std::string(directory) + file_name);
    names.push_back(std::string(directory) + base + ".IQ");
    for (const std::string& name : names) {
        // The open stream itself is compared, not the name it was opened by. With npaths 2, five
        // names are tested: two path files, the .I file, the packed file and the .IQ file.
        if (same_file(input, name.c_str())) {
            clash = name;
            return true;
        }
    }
    return false;
}

}  // namespace

int build_thread_count() { return usable_cpu_count(); }

std::int16_t pack_iq_file(const char* directory, const char* base, iq_header& header, bool verbose)
{
    return pack_records(directory, base, header, verbose, nullptr);
}

std::int16_t pack_iq_file_read_ahead(const char* directory, const char* base, iq_header& header,
                                     bool verbose)
{
    packed_records ahead;
    read_ahead(base, header, ahead);
    return pack_records(directory, base, header, verbose, &ahead);
}

std::int16_t build_iq_file(const char* directory, const char* file_name, iq_header& header,
                           bool save_intermediate, FILE* ascii_input)
{
    return build_iq_file(directory, file_name, header, save_intermediate, ascii_input,
                         build_thread_count());
}

std::int16_t build_iq_file(const char* directory, const char* file_name, iq_header& header,
                           bool save_intermediate, FILE* ascii_input, int threads)
{
    return build_iq_file(directory, file_name, header, save_intermediate, ascii_input, threads,
                         nullptr);
}

void drop_iq_file_ahead() { drop_paths_ahead(); }

std::int16_t build_iq_file(const char* directory, const char* file_name, iq_header& header,
                           bool save_intermediate, FILE* ascii_input, int threads,
                           const next_iq_file* next)
{
    build_context b(header);
    build_begin(b, file_name, save_intermediate);
    b.directory = directory;
    // Declared after b, so it is destroyed first and swaps the buffers back while b still exists.
    const buffers_lent lent(b);

    std::string clash;
    if (ascii_input != nullptr &&
        input_is_output(ascii_input, b.base, directory, file_name, b.npaths, clash)) {
        std::printf("\nERROR: The -f input file is %s, which this build would write over.\n",
                    clash.c_str());
        std::printf("\r\nBuild stopped before completion.\n");
        // This return comes before any path file is made, and it skips delete_phase, which works
        // from the same base name.
        return -1;
    }

    ran_seed_file(b.generator, header.random_seed);

    std::printf("RAYLEIGH OUTPUT FILE NAME ---> %s%s", directory, file_name);
    clear_to_eol();
    std::printf("\r\nBUILDING A NEW %d PATH RAYLEIGH FADING DATA FILE...", header.npaths);
    clear_to_eol();
    print_cleared(save_intermediate ? "\r\nBuilding AND Saving Intermediate Files--"
                                    : "\r\nBuilding Intermediate Files--");
    print_cleared("\r\n");

    held_samples held;
    std::int16_t e = 0;
    if (ascii_input != nullptr) {
        bool created[iq_max_paths];
        e = import_ascii_iq(header, ascii_input, b.base.c_str(), true, created);
        // The import counts paths from 0 and the record from 1: created[0] goes to
        // path_created[1]. delete_phase receives this record below.
        for (int n = 1; n <= iq_max_paths; ++n) b.record.path_created[n] = created[n - 1];
    } else if (!build_plan(b, threads > 1 && b.npaths > 0)) {
        std::fputs("  MEMORY ERROR: Not enough RAM to build data for one path.", stdout);
        e = 2;
    } else {
        e = build_half_paths(b, threads > 1 && b.npaths > 0 ? threads : 0, held, next);
    }
    if (e <= 0) {
        print_cleared("\r");
        print_cleared(e == 0 ? "  Done." : "  <Escape interrupted>");
    }
    if (e == 0) {
        print_cleared("\r\nIntermediate File Packing-- ");
        print_cleared("\r\n");
        // After an import, held is still as constructed, since only build_half_paths is given it
        // to fill.
        e = pack_records(directory, b.base.c_str(), header, 1, nullptr, &held);
        if (e <= 0) {
            print_cleared("\r");
            print_cleared(e == 0 ? "  Done." : "  <Escape interrupted>");
        }
    }
    delete_phase(b.base, b.npaths, b.record);
    std::fflush(stdout);
    if (e != 0) {
        // The packed data never took the .IQ name: nothing more to remove.
        std::printf("\r\nBuild stopped before completion.\n");
        std::fflush(stdout);
        // Any nonzero e, such as 2 from build_half_paths, reaches the caller as -1.
        return -1;
    }
    return 0;
}

}  // namespace chsim
