// The half-path pipeline: the steps that turn one half path (the I or the
// Q component of one path) into its samples and write them, and the state
// of the build they share.
//
// The steps, in the order a build on one thread runs them for each half
// path h = 1 .. 2 x NPATHS:
//   half_setup  the size check and the arrays                 (main thread)
//   half_open   the I scratch file, for an I half             (main thread)
//   half_draws  the half's label, then RAND's draws            (main thread, in order)
//   half_shape  RAND's variates, MOLD, IFFT, NORM, CLIP and    (any thread)
//               the stage dumps; the samples limited
//   half_write  the samples into the intermediate files       (main thread)
// A threaded build runs the same steps, only the shaping on workers and
// the console text of the steps before the writing kept in the half's
// sink until its turn (fading/pool.h says who does what and why the bytes
// cannot depend on it).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fading/cleanup.h"
#include "fading/fft.h"
#include "fading/iqfile.h"
#include "fading/pathfile.h"
#include "fading/progress.h"
#include "fading/ran.h"

namespace chsim {

// The state of one build, passed down to every step.
struct build_context {
    iq_header& header;
    std::string base;         // BASE, the names of the intermediate files
    std::string directory;    // where the packed file goes (empty: not known)
    int npaths = 0;           // NPATHS, within 0..12
    std::int32_t points = 0;  // N, DATA_SAMPLES_PER_PATH
    bool save = false;        // the stage dumps are kept
    ran_state generator;      // seeded at the start of the file, re-seeded by every RAND
    build_record record;      // what the build has made
    fft_plan plan;            // the inverse transform of N points (plan.n 0: none)
    std::shared_ptr<std::vector<double>> plan_memory;  // the plan's factors (may be shared)
    bool plan_unfilled = false;                        // build_plan_fill is still to come
    path_buffers file_buffers;                         // the path files' data, on the main thread
    std::atomic<bool> stop{false};  // ESC or a failure seen: every part stops at its next look

    explicit build_context(iq_header& h) : header(h) {}
};

// One half path and what it holds between its steps.
struct half_path {
    int h = 0;        // 1 .. 2 x NPATHS: odd the I half, even the Q half
    int path = 0;     // (h + 1) / 2
    double fd = 0.0;  // DOPPLER_HZ
    double x = 0.0;   // the Doppler frequency in bins
    std::int32_t p2 = 0;
    complex_sample* spectrum = nullptr;  // p2 bins (fd != 0)
    std::int16_t* samples = nullptr;     // N samples, limited once shaped
    console_sink out;                    // the text of a half path built away
    std::int16_t result = 0;             // 0, -1 (stopped), 2 (set-up failed)

    half_path() = default;
    half_path(const half_path&) = delete;
    half_path& operator=(const half_path&) = delete;
    ~half_path() { release(); }
    void release();  // frees the arrays
};

// Fills in what the build takes from its file name and header.
void build_begin(build_context& b, const char* file_name, bool save);

// Makes the plan of the transform of N points, or takes the one the last
// build made when it has as many points.  False (nothing printed) when its
// memory cannot be had.  With `fill_later`, a new plan's factors are left
// to build_plan_fill (b.plan_unfilled says so), so that the workers can
// start first; the plan is then kept for the next build only once filled.
bool build_plan(build_context& b, bool fill_later = false);
void build_plan_fill(build_context& b);

// Gives `to` the plan of `from` (the same points), sharing its memory.
void build_share_plan(build_context& to, const build_context& from);

// The steps (see above).  Each returns the half's result: 0, or -1 when
// told to stop (through `c`), or 2 when its set-up or a file failed; the
// messages go through `c`, those of the files straight to the console.
// half_shape works in `work` (N/2 values, the caller's).
std::int16_t half_setup(build_context& b, half_path& half, int h, const stage_context& c);
std::int16_t half_open(build_context& b, const half_path& half);
std::int16_t half_draws(build_context& b, half_path& half, const stage_context& c);
std::int16_t half_shape(const build_context& b, half_path& half, complex_sample* work,
                        const stage_context& c);
std::int16_t half_write(build_context& b, half_path& half, const stage_context& c);

// half_write of a half whose path was written ahead (write_path_ahead):
// its polls and labels only, the path file noted as the build's own from
// the Q half on.
std::int16_t half_replay(build_context& b, const half_path& half, const stage_context& c);

// REL_POWER of `count` paths from their limited I and Q samples, into
// rel_power[0..count-1]: the one measurement of the generated data.
void measure_powers(const build_context& b, int count, const std::int16_t* const* i,
                    const std::int16_t* const* q, double* rel_power);

}  // namespace chsim
