/*
 * Produces the samples of a path one half at a time, from complex spectrum bins to 16-bit values,
 * and writes them out. One half_path passes through set-up, draws, shaping and writing, each step
 * relying on the arrays and result the earlier ones left in it. The build_context carries what the
 * halves share: header, transform plan, random generator and file record. Draws change that
 * generator, so they must run in order of h, while shaping takes the build as const. A finished
 * plan outlives its build behind a mutex.
 */
#include "fading/halfpath.h"

#include <cstdio>
#include <mutex>
#include <new>

#include "fading/pathfile.h"
#include "fading/stages.h"

namespace chsim {

// Nulling each pointer lets the destructor run after an explicit release without freeing an array
// twice.
void half_path::release()
{
    free_array(spectrum);
    spectrum = nullptr;
    free_array(samples);
    samples = nullptr;
}

void build_begin(build_context& b, const char* file_name, bool save)
{
    b.base = base_of(file_name);
    // Clamped because it comes from the file: -3 gives 0, and a count above iq_max_paths gives
    // iq_max_paths.
    b.npaths = b.header.npaths < 0              ? 0
               : b.header.npaths > iq_max_paths ? iq_max_paths
                                                : b.header.npaths;
    b.points = b.header.data_samples_per_path;
    b.save = save;
}

namespace {

// The plan the last build made, kept for the next build of as many points
// (the files of a run make it once): its memory is shared, and only read.
std::mutex last_plan_mutex;
std::shared_ptr<std::vector<double>> last_plan_memory;
fft_plan last_plan;

}  // namespace

bool build_plan(build_context& b, bool fill_later)
{
    const std::size_t size = fft_plan_size(b.points);
    if (size == 0) return true;  // no transform of this length: its half paths say so
    {
        std::lock_guard<std::mutex> lock(last_plan_mutex);
        // A hit leaves plan_unfilled false, so a later build_plan_fill does nothing. The plan and
        // its memory are taken under one lock, so they belong together.
        if (last_plan_memory != nullptr && last_plan.n == b.points) {
            b.plan_memory = last_plan_memory;
            b.plan = last_plan;
            return true;
        }
    }
    try {
        // fft_plan_size counts bytes, the vector counts doubles.
        b.plan_memory = std::make_shared<std::vector<double>>(size / sizeof(double));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!fft_plan_prepare(b.plan, b.points, -1, b.plan_memory->data(), size)) return false;
    b.plan_unfilled = true;
    if (!fill_later) build_plan_fill(b);
    return true;
}

// Does nothing unless build_plan made a new plan. The plan is published to the next build only
// after its factors are computed, so another build cannot pick up a half-filled one.
void build_plan_fill(build_context& b)
{
    if (!b.plan_unfilled) return;
    fft_plan_fill(b.plan, b.plan_memory->data());
    b.plan_unfilled = false;
    std::lock_guard<std::mutex> lock(last_plan_mutex);
    last_plan_memory = b.plan_memory;
    last_plan = b.plan;
}

// plan_unfilled is not passed on: filling stays the task of `from`, and `to` sees the factors
// through the shared memory once that is done.
void build_share_plan(build_context& to, const build_context& from)
{
    to.plan_memory = from.plan_memory;
    to.plan = from.plan;
}

std::int16_t half_setup(build_context& b, half_path& half, int h, const stage_context& c)
{
    half.h = h;
    // Halves pair up: h = 5 and h = 6 both give path 3, whose header entry is paths[2].
    half.path = (h + 1) / 2;
    half.fd = b.header.paths[half.path - 1].doppler_hz;
    half.x = doppler_bins(b.points, half.fd, b.header.output_rate);
    half.p2 = round_half_away(half.x);
    // Set to failure first, so that each early return leaves a half that half_write will refuse;
    // only the end of the set-up clears it.
    half.result = 2;
    if (half.fd != 0.0 && check_spectrum_bins(half.p2, c) != 0) return 2;
    half.samples = alloc_samples(b.points, c);
    if (half.samples == nullptr) return 2;
    if (half.fd != 0.0) {
        half.spectrum = alloc_complex(half.p2, c);
        if (half.spectrum == nullptr) return 2;
    }
    half.result = 0;
    return 0;
}

std::int16_t half_open(build_context& b, const half_path& half)
{
    if (half.h % 2 == 1 && !create_scratch(b.base, b.record)) return 2;
    return 0;
}

std::int16_t half_draws(build_context& b, half_path& half, const stage_context& c)
{
    char label[64];
    std::snprintf(label, sizeof label,
                  half.h % 2 == 1 ? "\r           I %s     " : "\r           Q %s     ",
                  path_file_name(b.base, half.path).c_str());
    stage_label(c, label);
    // Without Doppler there is no spectrum to fill, and the generator is left untouched.
    if (half.fd == 0.0) return 0;
    stage_label(c, "\r RAND:    ");
    return rand_draws(c, b.generator, half.spectrum, half.p2) != 0 ? -1 : 0;
}

std::int16_t half_shape(const build_context& b, half_path& half, complex_sample* work,
                        const stage_context& c)
{
    const std::int32_t n = b.points;
    const int h = half.h;
    // half_setup allocated no spectrum for this case, so the half is a constant level and needs no
    // plan.
    if (half.fd == 0.0) {
        constant_fill(n, half.samples, constant_level_db());
        limit_samples(n, half.samples);
        return 0;
    }
    rand_variates(half.spectrum, half.p2);
    if (b.save) save_complex_stage(half.p2, half.spectrum, "RAND", h, c.sink);
    if (mold_stage(c, n, half.spectrum, half.p2, half.x, b.header.shape) != 0) return -1;
    if (b.save) save_complex_stage(half.p2, half.spectrum, "MOLD", h, c.sink);
    // build_plan reports success for a length it cannot transform, leaving plan.n at 0; the error
    // shows up here.
    if (b.plan.n != n) {
        stage_printf(c, "\r FFT/IFFT ERROR:  Invalid function call\n");
        return -1;
    }
    if (fft_to_samples(b.plan, c, half.spectrum, half.p2, work, half.samples) != 0) return -1;
    free_array(half.spectrum);
    // Nulled so that release does not free it again.
    half.spectrum = nullptr;
    if (b.save) save_sample_stage(n, half.samples, "IFFT", h, c.sink);
    if (norm_stage(c, n, half.samples, sample_std_dev(n, half.samples)) != 0) return -1;
    if (b.save) save_sample_stage(n, half.samples, "NORM", h, c.sink);
    if (clip_stage(c, n, half.samples, half.fd, b.header.output_rate) != 0) return -1;
    if (b.save) save_sample_stage(n, half.samples, "CLIP", h, c.sink);
    limit_samples(n, half.samples);
    return 0;
}

std::int16_t half_write(build_context& b, half_path& half, const stage_context& c)
{
    std::int16_t result = half.result != 0 ? -1 : 0;
    if (result == 0) {
        const std::string scratch = b.base + ".I";
        const std::string name = path_file_name(b.base, half.path);
        if (write_path_half(c, b.points, half.samples, scratch.c_str(), name.c_str(), half.h,
                            &b.record.path_created[half.path], &b.file_buffers) != 0)
            result = -1;
    }
    std::fflush(stdout);
    // The scratch file goes after the Q half, or at once when either half fails.
    if (result != 0 || half.h % 2 == 0) delete_scratch(b.base, b.record);
    return result;
}

std::int16_t half_replay(build_context& b, const half_path& half, const stage_context& c)
{
    if (half.h % 2 == 0) b.record.path_created[half.path] = true;
    const std::int16_t result = replay_path_half(c, b.points) != 0 ? -1 : 0;
    std::fflush(stdout);
    return result;
}

void measure_powers(const build_context& b, int count, const std::int16_t* const* i,
                    const std::int16_t* const* q, double* rel_power)
{
    const output_filter filter = output_filter_coefficients(b.header.output_rate);
    output_filter_power_paths(filter, b.points, count, i, q, rel_power);
}

}  // namespace chsim
