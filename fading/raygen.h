// Building one IQ data file: seeding, the half paths of every path (I, then
// Q) into the intermediate files (fading/halfpath.h, run by the pool of
// fading/pool.h), packing them behind the header into the .IQ file
// (fading/packing.h), and deleting the intermediate files
// (fading/cleanup.h).  ESC (or a deferred signal)
// stops a build at its next poll; a stopped build leaves no intermediate
// file and no .IQ file behind.
#pragma once

#include <cstdint>
#include <cstdio>

#include "fading/iqfile.h"

namespace chsim {

// Builds the file `directory` + `file_name` (directory empty or ending in
// "/", file name ending in .IQ) from `header`: NPATHS, DOPPLER_HZ of each
// path, DATA_SAMPLES_PER_PATH, OUTPUT_RATE and RANDOM_SEED are read, each
// path's REL_POWER is written.  save_intermediate: the stage dumps
// are left in the current directory.  ascii_input: an open -f stream (the
// import takes the place of the half paths), or nullptr.
// Returns 0 when the file was built, -1 when the build stopped (the file
// does not exist then).
std::int16_t build_iq_file(const char* directory, const char* file_name, iq_header& header,
                           bool save_intermediate, FILE* ascii_input);

// The same with `threads` worker threads for the half paths (1: everything
// on the calling thread).  Files and console output of a build that runs to
// its end do not depend on the count.  While workers run, only the calling
// thread reads the keyboard.
std::int16_t build_iq_file(const char* directory, const char* file_name, iq_header& header,
                           bool save_intermediate, FILE* ascii_input, int threads);

// The run's next file, as planning will name it (the file name, as
// file_name above, and the directory it goes to, as directory above) and
// its header; `then` the file after it, and so on (may be null).
struct next_iq_file {
    const char* file_name = nullptr;
    const char* directory = nullptr;
    const iq_header* header = nullptr;
    const next_iq_file* then = nullptr;
};

// The same, told the run's next files (`next` may be null): while this file
// is built, workers shape the paths of the next ones (as many as the
// threads allow), and a following build takes them when it builds that
// very file.  Files and console output are those of the build without
// `next`; only the work moves.
std::int16_t build_iq_file(const char* directory, const char* file_name, iq_header& header,
                           bool save_intermediate, FILE* ascii_input, int threads,
                           const next_iq_file* next);

// Drops the paths shaped ahead for a next file (at the end of a run).
void drop_iq_file_ahead();

// The number of worker threads the program uses: the cores of its CPU
// affinity, else std::thread::hardware_concurrency(), at least 1.
int build_thread_count();

// The results of packing besides 0 (packed) and -1 (stopped by ESC).
constexpr std::int16_t pack_path_open_failed = 3;   // a path file cannot be opened
constexpr std::int16_t pack_iq_create_failed = 4;   // the .IQ file cannot be created
constexpr std::int16_t pack_path_read_failed = 5;   // a path file read failed
constexpr std::int16_t pack_write_failed = 7;       // a write to the .IQ file failed
constexpr std::int16_t pack_path_close_failed = 8;  // a path file close failed
constexpr std::int16_t pack_iq_close_failed = 9;    // the .IQ close (or naming) failed

// Interleaves the path files base.1 .. base.NPATHS behind the header into
// `directory` + `base` + ".IQ".  0, -1 (ESC), or one of the pack_* results
// above.
// The data are written into a temporary file beside the .IQ file, which
// takes the .IQ name only when everything has been written and closed.
std::int16_t pack_iq_file(const char* directory, const char* base, iq_header& header, bool verbose);

// pack_iq_file with the path files read whole beforehand, as a threaded
// build does while its last powers are measured: the same results, files
// and console output.
std::int16_t pack_iq_file_read_ahead(const char* directory, const char* base, iq_header& header,
                                     bool verbose);

}  // namespace chsim
