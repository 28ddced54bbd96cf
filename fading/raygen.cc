#include "fading/raygen.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/keyio.h"
#include "fading/fft.h"
#include "fading/import.h"
#include "fading/pathfile.h"
#include "fading/ran.h"
#include "fading/stages.h"
#include "platform/console.h"
#include "platform/filesys.h"
#include "platform/interrupts.h"
#include "platform/process.h"

namespace chsim {

namespace {

// The program's one generator: seeded at the start of every file, re-seeded
// by the RAND stage of every half path.
ran_state generator;

constexpr std::int32_t max_spectrum_bins = 16384;
constexpr std::size_t base_length = 19;

// What the current build has made, so that the clean-up removes exactly
// these files and no others.
struct build_record {
    bool path_created[iq_max_paths + 1] = {};  // [n] for path file n
    bool scratch_created = false;
};

build_record* current_build = nullptr;

// The limited samples of every path of a build on one thread, kept from
// their writing until the packing: REL_POWER is needed only for the
// header, and measured then for all kept paths at once (side by side in
// the filter's vector lanes).  The workers of a threaded build measure
// their paths themselves.
struct kept_samples {
    std::int16_t* i[iq_max_paths + 1] = {};  // [n] for path n
    std::int16_t* q[iq_max_paths + 1] = {};

    kept_samples() = default;
    kept_samples(const kept_samples&) = delete;
    kept_samples& operator=(const kept_samples&) = delete;
    ~kept_samples()
    {
        for (int n = 0; n <= iq_max_paths; ++n) {
            std::free(i[n]);
            std::free(q[n]);
        }
    }
};

kept_samples* current_kept = nullptr;

// Takes over the array of path n's I half (k 0) or Q half (k 1), whose
// samples are limited as written.  False when nothing is being kept.
bool keep_half(int n, int k, std::int16_t*& samples)
{
    if (current_kept == nullptr || n < 1 || n > iq_max_paths) return false;
    std::int16_t*& slot = k == 0 ? current_kept->i[n] : current_kept->q[n];
    std::free(slot);
    slot = samples;
    samples = nullptr;
    return true;
}

// True when the I half of path n is kept: its Q half is then kept too and
// the power measured before the packing.
bool i_half_kept(int n)
{
    return current_kept != nullptr && n >= 1 && n <= iq_max_paths && current_kept->i[n] != nullptr;
}

// The twiddle factors of the current build's transforms (may be null).
const fft_twiddles* current_twiddles = nullptr;

// The table of the inverse transform of the last point count, kept for the
// next file (a run of several files of one length makes it once).  Only
// the main thread changes it, between builds.
fft_twiddles kept_twiddles;

const fft_twiddles* inverse_twiddles(std::int32_t n)
{
    if (kept_twiddles.re == nullptr || kept_twiddles.n != n) {
        fft_free_twiddles(kept_twiddles);
        kept_twiddles = fft_make_twiddles(n, -1);
    }
    return &kept_twiddles;
}

// Set when a worker or the main thread has seen ESC (or a deferred signal);
// every part of a threaded build stops at its next look.
std::atomic<bool> build_stop{false};

bool stop_requested() { return build_stop.load(std::memory_order_relaxed); }

// The stop test of the main thread while workers run: a stop seen by
// anyone, or ESC (or a deferred signal) now.
bool stop_or_escape()
{
    if (stop_requested()) return true;
    if (poll_escape() == -1) {
        build_stop = true;
        return true;
    }
    return false;
}

void print_cleared(const char* text)
{
    std::fputs(text, stdout);
    clear_to_eol();
}

int paths_of(const iq_header& header)
{
    int n = header.npaths;
    if (n < 0) n = 0;
    if (n > iq_max_paths) n = iq_max_paths;
    return n;
}

// BASE: the file name up to its first '.', at most 19 characters.
std::string base_of(const char* file_name)
{
    std::string base;
    for (const char* p = file_name; *p != '\0' && *p != '.' && base.size() < base_length; ++p)
        base.push_back(*p);
    return base;
}

std::string path_file_name(const std::string& base, int n)
{
    return base + "." + std::to_string(n);
}

// The p2 limits of a half path with a nonzero Doppler frequency; false
// after the message.
bool spectrum_size_ok(std::int32_t p2)
{
    if (p2 > max_spectrum_bins) {
        std::printf("  ERROR: Points*dopplerHz/outputRate must be <= %ld.\n",
                    static_cast<long>(max_spectrum_bins));
        std::printf("         Current value is %ld\n", static_cast<long>(p2));
        return false;
    }
    if (p2 < 2) {
        std::printf("  ERROR: Points*dopplerHz/outputRate must round to at least %d.\n"
                    "         dopplerHz = 0.0 Hz is allowed as a special case.\n",
                    2);
        return false;
    }
    return true;
}

// Creates the I scratch file empty.  False after the message.
bool create_scratch(const char* name)
{
    int fd = create_file(name);
    if (fd < 0) {
        std::printf("\r\nOPEN %s ERROR: %s\r\n", name, error_text());
        return false;
    }
    if (current_build != nullptr) current_build->scratch_created = true;
    if (close_file(fd) != 0) {
        std::printf("\r\nCLOSE %s ERROR: %s\r\n", name, error_text());
        return false;
    }
    return true;
}

void delete_scratch(const char* name)
{
    delete_file(name);
    if (current_build != nullptr) current_build->scratch_created = false;
}

bool* path_created_flag(int n)
{
    if (current_build == nullptr || n < 1 || n > iq_max_paths) return nullptr;
    return &current_build->path_created[n];
}

const char* half_label(int h)
{
    return h % 2 == 1 ? "\r           I %s     " : "\r           Q %s     ";
}

// ---------------------------------------------------------------------------
// The half paths on worker threads.  The generator chains the half paths
// (each RAND re-seeds from the draws after the previous one), so the main
// thread runs every RAND in order; MOLD, the transform, NORM, CLIP and the
// power measurement of each path then run on a worker, and the main thread
// writes the finished paths and shows their console text in path order.
// The workers use the unpolled forms of the stages: only the main thread
// ever reads the keyboard, and a stop reaches the workers through
// build_stop, which they test between stages.

struct half_work {
    complex_sample* spectrum = nullptr;  // RAND's bins (fd != 0)
    std::int16_t* samples = nullptr;     // the finished samples
    console_sink out;                    // the half path's console text
    std::int16_t result = 0;             // 0, -1 (a stage stopped), 2 (no memory)
};

struct path_work {
    int n = 0;  // path number, 1-based
    double fd = 0.0;
    double x = 0.0;
    std::int32_t p2 = 0;
    half_work half[2];
    double rel_power = 0.0;
    bool done = false;  // guarded by the pool's mutex
};

// The power of the paths is measured in groups of this many paths (the
// lanes of the filter's vectors), by the worker that finishes the last
// path of a group, while the other workers go on shaping.
constexpr int power_group = 4;
constexpr int power_groups = (iq_max_paths + power_group - 1) / power_group;

struct worker_pool {
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable work_done;
    std::deque<path_work*> queue;
    bool closing = false;
    std::vector<std::thread> threads;
    int npaths = 0;
    path_work* handed[iq_max_paths] = {};  // [n - 1]: path n once handed out
    int shaped[power_groups] = {};         // paths of each group shaped without failure
    int unmeasured = 0;                    // groups whose power is still to come
};

int power_group_size(int npaths, int g)
{
    const int first = g * power_group;
    return npaths - first < power_group ? npaths - first : power_group;
}

void release_half(half_work& half)
{
    free_array(half.spectrum);
    half.spectrum = nullptr;
    free_array(half.samples);
    half.samples = nullptr;
}

// The fft labels exactly as the transform prints them when verbose.
void fft_labels(console_sink& out, std::int32_t n)
{
    sink_printf(&out, "\r IFFT:  0%%");
    int h = 0;
    if (n != 0) {
        double stages = std::log(static_cast<double>(n)) / 0.6931471805599453;
        h = static_cast<int>(stages > 0.0 ? stages + 0.5 : stages - 0.5);
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (int s = 1; s <= h; ++s) {
            long progress = (pass * 100L + s * 100L / h) / 2;
            sink_printf(&out, "\r IFFT:%3ld%%", progress);
        }
    }
}

// MOLD .. CLIP of one half path (fd != 0), RAND already done.
std::int16_t shape_half(const iq_header& header, const path_work& path, int h, half_work& half,
                        int save, const fft_twiddles* twiddles)
{
    const std::int32_t n = header.data_samples_per_path;
    console_sink& out = half.out;
    rand_from_draws(half.spectrum, path.p2);
    if (save) save_complex_stage(path.p2, half.spectrum, "RAND", h, &out);
    if (stop_requested()) return -1;

    half.samples = alloc_samples(n <= 32768 ? n : n / 2);
    if (half.samples == nullptr) return 2;
    complex_sample* work = alloc_complex(n / 2);
    if (work == nullptr) return 2;

    sink_printf(&out, "\r MOLD:    ");
    mold_bins(n, half.spectrum, path.p2, path.x);
    if (stop_requested()) {
        free_array(work);
        return -1;
    }
    if (save) save_complex_stage(path.p2, half.spectrum, "MOLD", h, &out);

    fft_labels(out, n);
    std::int16_t r =
        fft_to_samples_unpolled(n, half.spectrum, path.p2, work, half.samples, -1, twiddles);
    half.spectrum = nullptr;  // the transform has released both arrays
    if (r != 0 || stop_requested()) return -1;
    if (save) save_sample_stage(n, half.samples, "IFFT", h, &out);

    double sd = sample_std_dev(n, half.samples);
    sink_printf(&out, "\r NORM:    ");
    norm_samples(n, half.samples, sd);
    if (stop_requested()) return -1;
    if (save) save_sample_stage(n, half.samples, "NORM", h, &out);

    sink_printf(&out, "\r CLIP:    ");
    clip_samples(n, half.samples, path.fd, header.output_rate);
    if (stop_requested()) return -1;
    if (save) save_sample_stage(n, half.samples, "CLIP", h, &out);
    return 0;
}

void run_path(const iq_header& header, path_work& path, const std::string& base, int save,
              const fft_twiddles* twiddles)
{
    const std::int32_t n = header.data_samples_per_path;
    std::string name = path_file_name(base, path.n);
    for (int k = 0; k < 2; ++k) {
        half_work& half = path.half[k];
        int h = 2 * path.n - 1 + k;
        if (half.result != 0) return;  // its set-up failed on the main thread
        sink_printf(&half.out, half_label(h), name.c_str());
        if (path.fd == 0.0) {
            half.samples = alloc_samples(n);
            if (half.samples == nullptr) {
                half.result = 2;
                return;
            }
            constant_fill(n, half.samples, constant_level_db());
        } else {
            sink_printf(&half.out, "\r RAND:    ");
            half.result = shape_half(header, path, h, half, save, twiddles);
            free_array(half.spectrum);
            half.spectrum = nullptr;
            if (half.result != 0) {
                if (half.result == -1) build_stop = true;
                return;
            }
        }
        limit_samples(n, half.samples);
    }
}

void worker_loop(worker_pool& pool, const iq_header& header, const std::string& base, int save,
                 const fft_twiddles* twiddles)
{
    for (;;) {
        path_work* path = nullptr;
        {
            std::unique_lock<std::mutex> lock(pool.mutex);
            pool.work_ready.wait(lock, [&] { return pool.closing || !pool.queue.empty(); });
            if (pool.queue.empty()) return;
            path = pool.queue.front();
            pool.queue.pop_front();
        }
        if (!stop_requested()) {
            run_path(header, *path, base, save, twiddles);
        } else {
            path->half[0].result = -1;
        }
        const int g = (path->n - 1) / power_group;
        bool measure = false;
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            path->done = true;
            if (path->half[0].result == 0 && path->half[1].result == 0)
                measure = ++pool.shaped[g] == power_group_size(pool.npaths, g);
        }
        pool.work_done.notify_all();
        if (!measure || stop_requested()) continue;

        // The last path of its group: the group's power, all its paths at once.
        const int first = g * power_group;
        const int count = power_group_size(pool.npaths, g);
        const std::int16_t* is[power_group];
        const std::int16_t* qs[power_group];
        double power[power_group];
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            for (int c = 0; c < count; ++c) {
                is[c] = pool.handed[first + c]->half[0].samples;
                qs[c] = pool.handed[first + c]->half[1].samples;
            }
        }
        const output_filter filter = output_filter_coefficients(header.output_rate);
        output_filter_power_paths(filter, header.data_samples_per_path, count, is, qs, power);
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            for (int c = 0; c < count; ++c) pool.handed[first + c]->rel_power = power[c];
            --pool.unmeasured;
        }
        pool.work_done.notify_all();
    }
}

// RAND of both halves of a path, in order, on the main thread.  False when
// the path cannot be handed out (its set-up fails, or ESC).
bool prepare_path(const iq_header& header, path_work& path)
{
    const std::int32_t n = header.data_samples_per_path;
    path.fd = header.paths[path.n - 1].doppler_hz;
    path.x = doppler_bins(n, path.fd, header.output_rate);
    path.p2 = round_half_away(path.x);
    if (path.fd == 0.0) return true;
    if (path.p2 > max_spectrum_bins || path.p2 < 2) return false;
    for (int k = 0; k < 2; ++k) {
        half_work& half = path.half[k];
        half.spectrum = alloc_complex(path.p2);
        if (half.spectrum == nullptr) {
            half.result = 2;
            return true;  // the worker finds the failure and the emission reports it
        }
        // The draws here in order; the variates from them on the worker.
        if (rand_draws(generator, half.spectrum, path.p2) != 0) {
            build_stop = true;
            return false;
        }
    }
    return true;
}

// Writes a finished path (both halves) in order.  The half-path result of
// the first failure, or 0.
std::int16_t emit_path(const iq_header& header, iq_header& target, path_work& path,
                       const std::string& base)
{
    const std::int32_t n = header.data_samples_per_path;
    std::string scratch = base + ".I";
    std::string name = path_file_name(base, path.n);
    for (int k = 0; k < 2; ++k) {
        half_work& half = path.half[k];
        int h = 2 * path.n - 1 + k;
        if (half.result == 2) return 2;
        if (h % 2 == 1 && !create_scratch(scratch.c_str())) return 2;
        console_show(half.out);
        std::int16_t result = half.result != 0 ? -1 : 0;
        if (result == 0) {
            // The workers measure the power; it is stored before the packing.
            const double unmeasured = 0.0;
            std::int16_t w = write_path_half_ex(
                n, half.samples, header.output_rate, scratch.c_str(), name.c_str(), h,
                target.paths[path.n - 1].rel_power, 1, &unmeasured, stop_or_escape,
                path_created_flag(path.n));
            if (w != 0) result = -1;
        }
        std::fflush(stdout);
        if (result != 0 || h % 2 == 0) delete_scratch(scratch.c_str());
        if (result != 0) return result;
    }
    return 0;
}

// The records of the path files, read ahead in the order of the packed
// file while the last powers of a threaded build are measured; the packing
// then takes them as its own reads would have given them.
struct packed_records {
    bool ready = false;
    std::vector<unsigned char> data;      // 4 bytes per path per sample time
    std::size_t got[iq_max_paths] = {};   // records each path file gave
    int read_errno[iq_max_paths] = {};    // errno after each file's read
};

// Reads the path files base.1 .. base.NPATHS whole.  Not ready (and the
// packing reads for itself) when a file cannot be opened or there is no
// room.
void read_ahead(const std::string& base, const iq_header& header, packed_records& records)
{
    records.ready = false;
    const int npaths = paths_of(header);
    const std::int32_t points = header.data_samples_per_path;
    if (npaths <= 0 || points <= 0) return;
    const std::size_t per_path = 4 * static_cast<std::size_t>(points);
    std::vector<unsigned char> one;
    try {
        records.data.resize(per_path * static_cast<std::size_t>(npaths));
        one.resize(per_path);
    } catch (const std::bad_alloc&) {
        records.data.clear();
        return;
    }
    for (int n = 0; n < npaths; ++n) {
        int fd = open_for_reading(path_file_name(base, n + 1).c_str());
        if (fd < 0) return;
        records.got[n] = read_fully(fd, one.data(), per_path) / 4;
        records.read_errno[n] = errno;
        close_file(fd);
        unsigned char* to = records.data.data() + 4 * static_cast<std::size_t>(n);
        for (std::size_t t = 0; t < records.got[n]; ++t)
            std::memcpy(to + 4 * static_cast<std::size_t>(npaths) * t, one.data() + 4 * t, 4);
    }
    records.ready = true;
}

std::int16_t build_half_paths_threaded(const std::string& base, iq_header& header, int save,
                                       int threads, packed_records& ahead)
{
    const int npaths = paths_of(header);
    build_stop = false;
    worker_pool pool;
    std::vector<std::unique_ptr<path_work>> paths(static_cast<std::size_t>(npaths));
    // Every path is handed out as soon as its draws are made: the workers
    // never wait for the writing, and the memory stays within the bins of
    // the file's half paths besides the samples kept for the powers.
    const int window = npaths;
    pool.npaths = npaths;
    pool.unmeasured = (npaths + power_group - 1) / power_group;
    // One table of twiddle factors serves every half path of the file.
    const fft_twiddles* twiddles = inverse_twiddles(header.data_samples_per_path);
    for (int t = 0; t < threads; ++t)
        pool.threads.emplace_back(worker_loop, std::ref(pool), std::cref(header), std::cref(base),
                                  save, twiddles);

    std::int16_t e = 0;
    int handed = 0;
    bool blocked = false;
    for (int emitted = 0; emitted < npaths;) {
        while (!blocked && !stop_requested() && handed < npaths && handed - emitted < window) {
            auto path = std::make_unique<path_work>();
            path->n = handed + 1;
            if (!prepare_path(header, *path)) {
                release_half(path->half[0]);
                release_half(path->half[1]);
                blocked = true;
                break;
            }
            {
                std::lock_guard<std::mutex> lock(pool.mutex);
                pool.queue.push_back(path.get());
                pool.handed[handed] = path.get();
            }
            pool.work_ready.notify_one();
            paths[static_cast<std::size_t>(handed)] = std::move(path);
            ++handed;
        }
        if (stop_requested()) {
            e = -1;
            break;
        }
        if (emitted == handed) {
            // The next half path's set-up fails: built in order, it reports.
            e = build_half_path(base.c_str(), header, 2 * emitted + 1, save, 1);
            if (e == 0) e = 2;
            break;
        }
        path_work& path = *paths[static_cast<std::size_t>(emitted)];
        {
            std::unique_lock<std::mutex> lock(pool.mutex);
            while (!path.done && !stop_requested()) {
                lock.unlock();
                if (poll_escape() == -1) build_stop = true;
                lock.lock();
                if (!path.done && !stop_requested())
                    pool.work_done.wait_for(lock, std::chrono::milliseconds(20));
            }
            if (!path.done) {
                e = -1;
                break;
            }
        }
        e = emit_path(header, header, path, base);
        // The samples stay until the power of the path's group is measured.
        ++emitted;
        if (e != 0) {
            if (e != 2) e = -1;
            break;
        }
    }

    if (e == 0) {
        // Every path is written; the last powers may still be measured.
        read_ahead(base, header, ahead);
        std::unique_lock<std::mutex> lock(pool.mutex);
        while (pool.unmeasured > 0 && !stop_requested()) {
            lock.unlock();
            if (poll_escape() == -1) build_stop = true;
            lock.lock();
            if (pool.unmeasured > 0 && !stop_requested())
                pool.work_done.wait_for(lock, std::chrono::milliseconds(20));
        }
        if (pool.unmeasured > 0) {
            e = -1;
        } else {
            for (int p = 0; p < npaths; ++p)
                header.paths[p].rel_power = paths[static_cast<std::size_t>(p)]->rel_power;
        }
    }

    build_stop = true;  // whatever is still queued or running stops
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.closing = true;
    }
    pool.work_ready.notify_all();
    for (std::thread& t : pool.threads) t.join();
    for (auto& path : paths) {
        if (!path) continue;
        release_half(path->half[0]);
        release_half(path->half[1]);
    }
    build_stop = false;
    return e;
}

// ---------------------------------------------------------------------------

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
        if (same_file(input, name.c_str())) {
            clash = name;
            return true;
        }
    }
    return false;
}

void delete_phase(const std::string& base, int npaths, build_record& record)
{
    print_cleared("\r\nDeleting Intermediate Files-- ");
    print_cleared("\r\n");
    for (int m = 1; m <= 2 * npaths; ++m) {
        std::string name = path_file_name(base, m);
        std::printf("\r  %s", name.c_str());
        clear_to_eol();
        if (m > npaths || !file_exists(name.c_str())) break;
        if (record.path_created[m]) {
            if (delete_file(name.c_str()) != 0) break;
            record.path_created[m] = false;
        }
        // A file this build did not make is left alone.
    }
    print_cleared("\r");
    print_cleared("  Done.\n");
    // Whatever of its own the loop did not reach goes quietly.
    for (int m = 1; m <= iq_max_paths; ++m) {
        if (!record.path_created[m]) continue;
        delete_file(path_file_name(base, m).c_str());
        record.path_created[m] = false;
    }
    if (record.scratch_created) {
        delete_file((base + ".I").c_str());
        record.scratch_created = false;
    }
}

bool write_all_records(FILE* fp, const unsigned char* data, std::size_t len)
{
    return std::fwrite(data, 1, len, fp) == len;
}

// REL_POWER of every kept path into the header, all of them at once.
void measure_kept_powers(iq_header& header, const kept_samples& kept)
{
    const int npaths = paths_of(header);
    const std::int16_t* is[iq_max_paths];
    const std::int16_t* qs[iq_max_paths];
    int number[iq_max_paths];
    int count = 0;
    for (int p = 1; p <= npaths; ++p) {
        if (kept.i[p] == nullptr || kept.q[p] == nullptr) continue;
        is[count] = kept.i[p];
        qs[count] = kept.q[p];
        number[count] = p;
        ++count;
    }
    if (count == 0) return;
    const output_filter filter = output_filter_coefficients(header.output_rate);
    double power[iq_max_paths];
    output_filter_power_paths(filter, header.data_samples_per_path, count, is, qs, power);
    for (int c = 0; c < count; ++c) header.paths[number[c] - 1].rel_power = power[c];
}

}  // namespace

int build_thread_count()
{
    return usable_cpu_count();
}

std::int16_t build_half_path(const char* base, iq_header& header, int h, int save, int verbose)
{
    const int n = (h + 1) / 2;
    const double fd = header.paths[n - 1].doppler_hz;
    const std::int32_t points = header.data_samples_per_path;
    const double x = doppler_bins(points, fd, header.output_rate);
    const std::int32_t p2 = round_half_away(x);
    const std::string scratch = std::string(base) + ".I";
    const std::string name = path_file_name(base, n);

    std::int16_t* samples = nullptr;
    complex_sample* work = nullptr;
    complex_sample* spectrum = nullptr;
    auto release = [&] {
        free_array(spectrum);
        free_array(work);
        free_array(samples);
        spectrum = nullptr;
        work = nullptr;
        samples = nullptr;
    };

    if (fd == 0.0) {
        samples = alloc_samples(points);
        if (samples == nullptr) return 2;
    } else {
        if (!spectrum_size_ok(p2)) return 2;
        samples = alloc_samples(points <= 32768 ? points : points / 2);
        if (samples != nullptr) work = alloc_complex(points / 2);
        if (work != nullptr) spectrum = alloc_complex(p2);
        if (spectrum == nullptr) {
            release();
            return 2;
        }
    }
    if (h % 2 == 1 && !create_scratch(scratch.c_str())) {
        release();
        return 2;
    }
    if (verbose) std::printf(half_label(h), name.c_str());

    std::int16_t result = 0;
    if (fd == 0.0) {
        if (constant_fill(points, samples, constant_level_db()) != 0) result = -1;
    } else {
        const bool v = verbose != 0;
        if (rand_stage(generator, spectrum, p2, v) != 0) result = -1;
        if (result == 0 && save) save_complex_stage(p2, spectrum, "RAND", h);
        if (result == 0 && mold_stage(points, spectrum, p2, x, v) != 0) result = -1;
        if (result == 0 && save) save_complex_stage(p2, spectrum, "MOLD", h);
        if (result == 0) {
            std::int16_t r =
                fft_to_samples(points, spectrum, p2, work, samples, -1, v, current_twiddles);
            spectrum = nullptr;  // the transform has released both arrays
            work = nullptr;
            if (r != 0) result = -1;
        }
        if (result == 0 && save) save_sample_stage(points, samples, "IFFT", h);
        if (result == 0) {
            double sd = sample_std_dev(points, samples);
            if (norm_stage(points, samples, sd, v) != 0) result = -1;
        }
        if (result == 0 && save) save_sample_stage(points, samples, "NORM", h);
        if (result == 0 && clip_stage(points, samples, fd, header.output_rate, v) != 0)
            result = -1;
        if (result == 0 && save) save_sample_stage(points, samples, "CLIP", h);
    }
    if (result == 0) {
        // A kept path has its power measured before the packing; its
        // samples are kept as written.
        const bool keep = current_kept != nullptr && (h % 2 == 1 || i_half_kept(n));
        if (keep) limit_samples(points, samples);
        const double unmeasured = 0.0;
        std::int16_t w = write_path_half_ex(points, samples, header.output_rate, scratch.c_str(),
                                            name.c_str(), h, header.paths[n - 1].rel_power,
                                            verbose, keep ? &unmeasured : nullptr, nullptr,
                                            path_created_flag(n));
        if (w != 0) result = -1;
        if (keep) keep_half(n, h % 2 == 1 ? 0 : 1, samples);
    }
    release();
    if (result != 0 || h % 2 == 0) delete_scratch(scratch.c_str());
    return result;
}

namespace {

std::int16_t pack_records(const char* directory, const char* base, iq_header& header, int verbose,
                          const packed_records* ahead);

}  // namespace

std::int16_t pack_iq_file(const char* directory, const char* base, iq_header& header, int verbose)
{
    return pack_records(directory, base, header, verbose, nullptr);
}

std::int16_t pack_iq_file_read_ahead(const char* directory, const char* base, iq_header& header,
                                     int verbose)
{
    packed_records ahead;
    read_ahead(base, header, ahead);
    return pack_records(directory, base, header, verbose, &ahead);
}

namespace {

// pack_iq_file, with the records read ahead (ahead ready) or not.
std::int16_t pack_records(const char* directory, const char* base, iq_header& header, int verbose,
                          const packed_records* ahead)
{
    if (ahead != nullptr && !ahead->ready) ahead = nullptr;
    const int npaths = paths_of(header);
    const std::int32_t points = header.data_samples_per_path;
    int fds[iq_max_paths];
    for (int n = 1; n <= npaths; ++n) {
        std::string name = path_file_name(base, n);
        fds[n - 1] = open_for_reading(name.c_str());
        if (fds[n - 1] < 0) {
            std::printf("  ERROR: %s couldn't be opened for read, %s\n", name.c_str(), error_text());
            std::printf("         Check FILES= setting in CONFIG.SYS.  It must be 17 or greater.\n");
            for (int k = 1; k < n; ++k) close_file(fds[k - 1]);
            return 3;
        }
    }
    auto close_paths = [&] {
        for (int n = 1; n <= npaths; ++n) close_file(fds[n - 1]);
    };

    const std::string iq_name = std::string(directory) + base + ".IQ";
    std::string temp_name;
    FILE* fp = create_temp_beside(iq_name.c_str(), temp_name);
    if (fp == nullptr) {
        std::printf("  ERROR: Couldn't open %s for write,\r\n  Error= %s", iq_name.c_str(),
                    error_text());
        close_paths();
        return 4;
    }
    remove_on_interrupt(temp_name.c_str());
    auto discard = [&] {
        std::fclose(fp);
        delete_file(temp_name.c_str());
        remove_on_interrupt(nullptr);
    };

    if (verbose) {
        std::printf("\r");
        clear_to_eol();
        std::printf("\r           %s", iq_name.c_str());
    }
    write_iq_header(fp, header);

    // The records are gathered and written 1024 sample times at a time;
    // the path files are read 8 x 1024 records at a time, each 1024 then
    // taking what its own read would have given.
    constexpr std::int32_t chunk = 1024;
    constexpr std::int32_t window = 8 * chunk;
    const std::size_t stride = 4 * static_cast<std::size_t>(window);
    std::vector<unsigned char> in(ahead != nullptr ? 0 : static_cast<std::size_t>(npaths) * stride);
    std::vector<unsigned char> out(ahead != nullptr ? 0 : static_cast<std::size_t>(npaths) * 4 * chunk);
    std::size_t window_got[iq_max_paths];
    int window_errno[iq_max_paths];
    std::int32_t w0 = 0;
    std::size_t got[iq_max_paths];
    int read_errno[iq_max_paths];
    bool interrupted = false;
    for (std::int32_t t0 = 0; t0 < points && !interrupted; t0 += chunk) {
        std::int32_t m = points - t0 < chunk ? points - t0 : chunk;
        if (ahead != nullptr) {
            // The records read ahead stand for this block's reads.
            for (int n = 0; n < npaths; ++n) {
                const std::size_t done = static_cast<std::size_t>(t0);
                std::size_t left = ahead->got[n] > done ? ahead->got[n] - done : 0;
                got[n] = left < static_cast<std::size_t>(m) ? left : static_cast<std::size_t>(m);
                read_errno[n] = ahead->read_errno[n];
            }
        } else if (t0 % window == 0) {
            w0 = t0;
            const std::int32_t records = points - t0 < window ? points - t0 : window;
            for (int n = 0; n < npaths; ++n) {
                window_got[n] = read_fully(fds[n], in.data() + static_cast<std::size_t>(n) * stride,
                                          4 * static_cast<std::size_t>(records)) / 4;
                window_errno[n] = errno;
            }
        }
        const std::size_t offset = static_cast<std::size_t>(t0 - w0);
        if (ahead == nullptr) {
            for (int n = 0; n < npaths; ++n) {
                std::size_t left = window_got[n] > offset ? window_got[n] - offset : 0;
                got[n] = left < static_cast<std::size_t>(m) ? left : static_cast<std::size_t>(m);
                read_errno[n] = window_errno[n];
            }
        }
        std::size_t all_got = static_cast<std::size_t>(m);  // records every path has
        for (int n = 0; n < npaths; ++n)
            if (got[n] < all_got) all_got = got[n];
        std::size_t used = 0;
        for (std::int32_t j = 0; j < m; ++j) {
            std::int32_t t = t0 + j;
            if (t % 1024 == 0 && verbose)
                std::printf("\r PACK:%3ld%%", static_cast<long>(static_cast<std::int64_t>(t) * 100 / points));
            if (t % 100 == 0 && poll_escape() == -1) {
                if (verbose) {
                    clear_to_eol();
                    std::printf("\rWAIT-- Cleaning up...");
                }
                interrupted = true;
                break;
            }
            if (ahead != nullptr && static_cast<std::size_t>(j) < all_got) {
                used += 4 * static_cast<std::size_t>(npaths);  // already in order
                continue;
            }
            for (int n = 0; n < npaths; ++n) {
                if (static_cast<std::size_t>(j) >= got[n]) {
                    errno = read_errno[n];
                    std::printf("  ERROR: reading I/Q data from %s.%d: %s.", base, n + 1,
                                error_text());
                    close_paths();
                    discard();
                    return 5;
                }
                if (ahead == nullptr)
                    std::memcpy(out.data() + used,
                                in.data() + static_cast<std::size_t>(n) * stride + 4 * (offset + j),
                                4);
                used += 4;
            }
        }
        const unsigned char* records =
            ahead != nullptr ? ahead->data.data() + 4 * static_cast<std::size_t>(npaths) * t0
                             : out.data();
        if (used > 0 && !write_all_records(fp, records, used)) {
            std::printf("  ERROR: while writing to %s, %s.", iq_name.c_str(), error_text());
            close_paths();
            discard();
            return 7;
        }
    }

    for (int n = 1; n <= npaths; ++n) {
        if (close_file(fds[n - 1]) != 0) {
            std::printf("  ERROR: while closing %s.%d, %s.", base, n, error_text());
            for (int k = n + 1; k <= npaths; ++k) close_file(fds[k - 1]);
            discard();
            return 8;
        }
    }
    if (std::fclose(fp) != 0) {
        std::printf("  ERROR: while closing %s, %s.", iq_name.c_str(), error_text());
        delete_file(temp_name.c_str());
        remove_on_interrupt(nullptr);
        return 9;
    }
    if (interrupted) {
        delete_file(temp_name.c_str());
        remove_on_interrupt(nullptr);
        return -1;
    }
    // Only a complete file ever carries the .IQ name.
    if (rename_file(temp_name.c_str(), iq_name.c_str()) != 0) {
        std::printf("  ERROR: while closing %s, %s.", iq_name.c_str(), error_text());
        delete_file(temp_name.c_str());
        remove_on_interrupt(nullptr);
        return 9;
    }
    remove_on_interrupt(nullptr);
    if (verbose) std::printf("\r 100%% Done.");
    return 0;
}

}  // namespace

std::int16_t build_iq_file(const char* directory, const char* file_name, iq_header& header,
                           int save_intermediate, FILE* ascii_input)
{
    return build_iq_file(directory, file_name, header, save_intermediate, ascii_input,
                         build_thread_count());
}

std::int16_t build_iq_file(const char* directory, const char* file_name, iq_header& header,
                           int save_intermediate, FILE* ascii_input, int threads)
{
    const int npaths = paths_of(header);
    const std::string base = base_of(file_name);

    std::string clash;
    if (ascii_input != nullptr &&
        input_is_output(ascii_input, base, directory, file_name, npaths, clash)) {
        std::printf("\nERROR: The -f input file is %s, which this build would write over.\n",
                    clash.c_str());
        std::printf("\r\nBuild stopped before completion.\n");
        return -1;
    }

    ran_seed_file(generator, header.random_seed);

    std::printf("RAYLEIGH OUTPUT FILE NAME ---> %s%s", directory, file_name);
    clear_to_eol();
    std::printf("\r\nBUILDING A NEW %d PATH RAYLEIGH FADING DATA FILE...", header.npaths);
    clear_to_eol();
    print_cleared(save_intermediate ? "\r\nBuilding AND Saving Intermediate Files--"
                                    : "\r\nBuilding Intermediate Files--");
    print_cleared("\r\n");

    build_record record;
    current_build = &record;
    kept_samples kept;
    if (ascii_input == nullptr) current_kept = &kept;
    packed_records ahead;
    std::int16_t e = 0;
    if (ascii_input != nullptr) {
        bool created[iq_max_paths];
        e = import_ascii_iq_tracked(header, ascii_input, base.c_str(), 1, created);
        for (int n = 1; n <= iq_max_paths; ++n) record.path_created[n] = created[n - 1];
    } else if (threads > 1 && npaths > 0) {
        e = build_half_paths_threaded(base, header, save_intermediate, threads, ahead);
    } else {
        current_twiddles = inverse_twiddles(header.data_samples_per_path);
        for (int h = 1; h <= 2 * npaths && e == 0; ++h)
            e = build_half_path(base.c_str(), header, h, save_intermediate, 1);
        current_twiddles = nullptr;
    }
    current_kept = nullptr;
    if (e == 0) measure_kept_powers(header, kept);
    if (e <= 0) {
        print_cleared("\r");
        print_cleared(e == 0 ? "  Done." : "  <Escape interrupted>");
    }
    if (e == 0) {
        print_cleared("\r\nIntermediate File Packing-- ");
        print_cleared("\r\n");
        e = pack_records(directory, base.c_str(), header, 1, &ahead);
        if (e <= 0) {
            print_cleared("\r");
            print_cleared(e == 0 ? "  Done." : "  <Escape interrupted>");
        }
    }
    delete_phase(base, npaths, record);
    current_build = nullptr;
    std::fflush(stdout);
    if (e != 0) {
        // The packed data never took the .IQ name: nothing more to remove.
        std::printf("\r\nBuild stopped before completion.\n");
        std::fflush(stdout);
        return -1;
    }
    return 0;
}

}  // namespace chsim
