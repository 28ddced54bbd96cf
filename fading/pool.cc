#include "fading/pool.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/keyio.h"
#include "fading/ran.h"
#include "platform/filesys.h"
#include "platform/lockfile.h"
#include "platform/newfile.h"

namespace chsim {

namespace {

int paths_of(const iq_header& header)
{
    return header.npaths < 0 ? 0 : header.npaths > iq_max_paths ? iq_max_paths : header.npaths;
}

// A path and what the pool knows of it.
struct path_slot {
    half_path half[2];
    double rel_power = 0.0;
    bool done = false;  // shaped (or left alone); guarded by the pool's mutex
    int pending = 0;    // guarded: halves still being shaped
};

// The main thread's look at the world: the build's stop flag, or ESC (or
// a deferred signal) now, which then stops the build.
bool main_stop(void* data)
{
    auto* b = static_cast<build_context*>(data);
    if (b->stop.load(std::memory_order_relaxed)) return true;
    if (poll_escape() == -1) {
        b->stop = true;
        return true;
    }
    return false;
}

// A worker's look: the stop flag only.
bool worker_stop(void* data)
{
    return static_cast<const build_context*>(data)->stop.load(std::memory_order_relaxed);
}

bool stopped(const build_context& b) { return b.stop.load(std::memory_order_relaxed); }

// The records of the packed file are interleaved in this many pieces, each
// by one worker.
constexpr int record_pieces = 8;

// The fewest workers that make the records (3 MiB more for the file being
// emitted); with fewer, the packing interleaves the samples itself.
constexpr int records_workers = 4;

// One file's paths on their way through the workers: drawn in order (one
// draw at a time, the generator chaining the half paths), shaped in any
// order, measured by groups, and, once the build that emits them wants
// it, interleaved into the records of the packed file.  Everything marked
// "guarded" is read and written under the pool's mutex only.
struct file_job {
    // A job ahead: the file it was started for, with a context of its own.
    std::string file_name;
    iq_path table[iq_max_paths];
    iq_header header;
    std::unique_ptr<build_context> own;

    build_context* b = nullptr;  // own.get(), or the context of the build that made it
    int group = 1;               // the paths measured together
    std::vector<std::unique_ptr<path_slot>> slots;

    int handed = 0;                 // guarded: the paths whose draws are made (or could not be)
    bool drawing = false;           // guarded: a worker makes the next draws
    bool drawn = false;             // guarded: no more draws (all made, one failed, or stopped)
    std::deque<int> queue;          // guarded: halves drawn (2 x path + 0 or 1), to shape
    int shaped[iq_max_paths] = {};  // guarded: [g] paths of group g shaped without failure
    int all_shaped = 0;             // guarded: paths shaped without failure
    int unmeasured = 0;             // guarded: groups whose power is still to come
    int running = 0;                // guarded: tasks of this job on workers now

    bool want_records = false;  // guarded: interleave the records once all paths are shaped
    int records_next = 0;       // guarded: the next piece to hand out
    int records_left = 0;       // guarded: pieces not yet finished
    packed_records records;     // written by the pieces, read once records_left is 0

    // A job ahead may write its paths' files before its build (see
    // writes_ahead): in path order, one worker at a time, into `directory`.
    bool write_ahead = false;      // set before any worker sees the job
    std::string directory;         // the current directory then, with a '/' at its end
    std::string lock_name;         // the lock of its names, held for its build
    path_buffers write_buffers;    // the writing worker's
    bool writing = false;          // guarded: a worker writes a path's files
    bool write_closed = false;     // guarded: no more writing ahead
    int written = 0;               // guarded: paths 0 .. written - 1 are on disk
    bool owns[iq_max_paths] = {};  // path files made ahead and not the build's (guarded)

    // A job ahead writing ahead may also write its packed file before its
    // build (see pack_file_ahead): unnamed, for `target`, by one worker at
    // a time, its records once its paths are shaped, its header once they
    // are measured.
    bool pack_ahead = false;    // set before any worker sees the job
    std::string target;         // the packed file's name
    bool packing = false;       // guarded: a worker writes it
    bool pack_closed = false;   // guarded: it will not be written (or it failed)
    bool records_out = false;   // guarded: the records are in, behind pack_room bytes
    bool packed = false;        // guarded: written whole, into packed_file
    std::size_t pack_room = 0;  // guarded
    new_file packed_file;       // guarded
    std::string packed_header;  // guarded: the header's bytes in it

    file_job() = default;
    file_job(const file_job&) = delete;
    file_job& operator=(const file_job&) = delete;
    ~file_job();  // removes the path files it still owns, lets go of its lock

    int npaths() const { return b->npaths; }
    int group_size(int g) const
    {
        const int first = g * group;
        return npaths() - first < group ? npaths() - first : group;
    }
};

file_job::~file_job()
{
    for (int p = 0; p < iq_max_paths; ++p)
        if (owns[p]) delete_file((directory + path_file_name(own->base, p + 1)).c_str());
    if (!lock_name.empty()) release_handed_lock(lock_name.c_str());
    new_file_discard(packed_file);
}

// True when the next path of a job writing ahead can be written (under
// the mutex).
bool write_ready(const file_job& job)
{
    if (!job.write_ahead || job.write_closed || job.writing || job.written >= job.npaths() ||
        stopped(*job.b))
        return false;
    const path_slot& slot = *job.slots[static_cast<std::size_t>(job.written)];
    return slot.done && slot.half[0].result == 0 && slot.half[1].result == 0 &&
           slot.half[0].samples != nullptr && slot.half[1].samples != nullptr;
}

// True when a job packing ahead has its next step to write: its records
// once every path is shaped, then its header once every path is measured
// (under the mutex).
bool pack_ready(const file_job& job)
{
    return job.pack_ahead && !job.pack_closed && !job.packing && !job.packed &&
           job.all_shaped == job.npaths() && (!job.records_out || job.unmeasured == 0) &&
           !stopped(*job.b);
}

// The paths measured together by a pool of `workers`.  The output filter
// runs the lanes of up to twelve paths side by side: one measurement of
// all paths costs less than half of three measurements of four, but each
// takes about as long (8-12 ms: the filter's chain over every sample).
// Where the workers are few, the cost counts: all paths in one group.
// Where they are many, the time a file waits for its powers counts:
// groups of four, the first measured while the last paths are shaped.
int measure_group_size(int workers, int npaths)
{
    if (npaths <= 0) return 1;
    return workers >= 8 && npaths > 4 ? 4 : npaths;
}

void prepare_job(file_job& job, build_context& b, int workers)
{
    job.b = &b;
    job.group = measure_group_size(workers, b.npaths);
    job.slots.resize(static_cast<std::size_t>(b.npaths));
    for (std::unique_ptr<path_slot>& slot : job.slots) slot = std::make_unique<path_slot>();
    job.unmeasured = (b.npaths + job.group - 1) / job.group;
}

// The worker threads of a run, and the jobs they work on, in file order:
// the build being emitted first, then the files ahead.
struct worker_pool {
    int workers = 0;
    std::vector<complex_sample*> work;  // a work array for each worker
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable work_done;
    std::vector<std::unique_ptr<file_job>> jobs;  // guarded
    bool closing = false;  // guarded (written by the main thread alone, which reads it freely)
    int idle = 0;          // guarded: workers waiting for a task
    int main_waiting = 0;  // guarded: the main thread waits on work_done
    // Counts every change that a waiting thread may be waiting for: a
    // thread that spins before it sleeps (see spin_for_change) watches it.
    std::atomic<std::uint32_t> events{0};
    bool spin = false;        // the waits spin first (many workers; set before they start)
    bool plan_made = true;    // guarded: the transform's factors are in (halves can be shaped)
    std::int32_t points = 0;  // the points of the plan the jobs share

    worker_pool() = default;
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;
    ~worker_pool();
};

// Waking a thread that sleeps takes 40-200 us on this machine (its core
// idles), so that a wait first watches pool.events for a change, up to
// `us` microseconds, when the pool spins.  True when it changed.
bool spin_for_change(const worker_pool& pool, std::uint32_t seen, int us)
{
    if (!pool.spin) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    for (;;) {
        for (int k = 0; k < 64; ++k) {
            if (pool.events.load(std::memory_order_acquire) != seen) return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= end) return false;
    }
}

void tell_workers(worker_pool& pool)
{
    pool.events.fetch_add(1, std::memory_order_release);
    pool.work_ready.notify_one();
}

void tell_all_workers(worker_pool& pool)
{
    pool.events.fetch_add(1, std::memory_order_release);
    pool.work_ready.notify_all();
}

void tell_main(worker_pool& pool)
{
    pool.events.fetch_add(1, std::memory_order_release);
    pool.work_done.notify_one();
}

// How long a worker and the main thread watch for a change before they
// sleep.
constexpr int worker_spin_us = 100;
constexpr int main_spin_us = 200;

enum class task_kind { none, draw, shape, records, write, pack };

struct task {
    file_job* job = nullptr;
    task_kind kind = task_kind::none;
    int index = 0;
};

// True when `job` has a task for a worker (under the mutex), the halves
// drawn counting once `plan_made`.
bool has_task(const file_job& job, bool plan_made)
{
    if (stopped(*job.b)) return false;
    return (!job.drawing && !job.drawn) || (plan_made && !job.queue.empty()) ||
           (job.want_records && job.records_next < record_pieces &&
            job.all_shaped == job.npaths()) ||
           write_ready(job) || pack_ready(job);
}

// The next task, the earliest file's first (under the mutex): its draws,
// which chain, before its shaping, before its records.
task pick_task(worker_pool& pool)
{
    for (const std::unique_ptr<file_job>& j : pool.jobs) {
        file_job& job = *j;
        if (stopped(*job.b)) continue;
        if (!job.drawing && !job.drawn) {
            job.drawing = true;
            ++job.running;
            return {&job, task_kind::draw, job.handed};
        }
        if (pool.plan_made && !job.queue.empty()) {
            const int h = job.queue.front();
            job.queue.pop_front();
            ++job.running;
            return {&job, task_kind::shape, h};
        }
        if (job.want_records && job.records_next < record_pieces &&
            job.all_shaped == job.npaths()) {
            ++job.running;
            return {&job, task_kind::records, job.records_next++};
        }
        if (write_ready(job)) {
            job.writing = true;
            ++job.running;
            return {&job, task_kind::write, job.written};
        }
        if (pack_ready(job)) {
            job.packing = true;
            ++job.running;
            return {&job, task_kind::pack, 0};
        }
    }
    return {};
}

// True when a job before `job` has a task and no worker is idle to take
// it (under the mutex).
bool earlier_work_waits(const worker_pool& pool, const file_job& job)
{
    if (pool.idle > 0) return false;
    for (const std::unique_ptr<file_job>& j : pool.jobs) {
        if (j.get() == &job) return false;
        if (has_task(*j, pool.plan_made)) return true;
    }
    return false;
}

void measure_group(worker_pool& pool, file_job& job, int g)
{
    const int first = g * job.group;
    const int count = job.group_size(g);
    std::vector<const std::int16_t*> is(static_cast<std::size_t>(count));
    std::vector<const std::int16_t*> qs(static_cast<std::size_t>(count));
    std::vector<double> power(static_cast<std::size_t>(count));
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        for (std::size_t c = 0; c < is.size(); ++c) {
            is[c] = job.slots[static_cast<std::size_t>(first) + c]->half[0].samples;
            qs[c] = job.slots[static_cast<std::size_t>(first) + c]->half[1].samples;
        }
    }
    measure_powers(*job.b, count, is.data(), qs.data(), power.data());
    bool tell = false;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        for (std::size_t c = 0; c < power.size(); ++c)
            job.slots[static_cast<std::size_t>(first) + c]->rel_power = power[c];
        --job.unmeasured;
        tell = pack_ready(job);
    }
    if (tell) tell_workers(pool);
}

// Sets up half h and makes its draws: 0, or the half's result.
std::int16_t prepare(build_context& b, half_path& half, int h, const stage_context& c)
{
    if (half_setup(b, half, h, c) != 0) return 2;
    half.result = half_draws(b, half, c);
    if (half.result != 0) b.stop = true;
    return half.result;
}

// The draws of the job's paths from path p on, in order (both halves of
// each), each path's halves handed out to shape as soon as its draws are
// made, until a path cannot be drawn, all are, or an earlier file's task
// waits for a worker (the next draws are then a task again).  The number
// of tasks made.
int draw_paths(worker_pool& pool, file_job& job, int p)
{
    const stage_context quiet{nullptr, true, worker_stop, job.b};
    int made = 0;
    for (bool more = true; more; ++p) {
        path_slot& slot = *job.slots[static_cast<std::size_t>(p)];
        bool blocked = false;
        for (int k = 0; k < 2 && !blocked; ++k) {
            stage_context c = quiet;
            c.sink = &slot.half[k].out;
            blocked = prepare(*job.b, slot.half[k], 2 * p + 1 + k, c) != 0;
        }
        int queued = 0;
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            for (int k = 0; k < 2; ++k)
                if (slot.half[k].samples != nullptr && slot.half[k].result == 0 &&
                    !(k == 1 && slot.half[0].result != 0)) {
                    job.queue.push_back(2 * p + k);
                    ++queued;
                }
            slot.pending = queued;
            // Nothing of this path to shape: its emission reports.
            if (queued == 0) slot.done = true;
            job.handed = p + 1;
            job.drawn = blocked || job.handed == job.npaths() || stopped(*job.b);
            more = !job.drawn && !earlier_work_waits(pool, job);
            if (!more) {
                job.drawing = false;
                if (!job.drawn) ++queued;  // the next draws
            }
        }
        for (int n = 0; n < queued; ++n) tell_workers(pool);
        made += queued;
        if (queued == 0 || !more) {
            std::lock_guard<std::mutex> lock(pool.mutex);
            if (pool.main_waiting > 0) tell_main(pool);
        }
    }
    return made;
}

// Shapes half h % 2 of path h / 2 (its draws made); the shaping of a
// path's last half measures the path's group when it was the group's last.
// The number of tasks made.
int shape_half(worker_pool& pool, file_job& job, int h, complex_sample* work)
{
    const int p = h / 2;
    path_slot& slot = *job.slots[static_cast<std::size_t>(p)];
    half_path& half = slot.half[h % 2];
    if (stopped(*job.b)) {
        half.result = -1;
    } else {
        const stage_context c{&half.out, true, worker_stop, job.b};
        half.result = half_shape(*job.b, half, work, c);
        if (half.result != 0) job.b->stop = true;
    }
    // Only the samples are wanted from here on.
    free_array(half.spectrum);
    half.spectrum = nullptr;
    const int g = p / job.group;
    bool last = false;
    bool tell = false;
    int made = 0;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        tell = pool.main_waiting > 0;
        if (--slot.pending == 0) {
            slot.done = true;
            if (slot.half[0].result == 0 && slot.half[1].result == 0) {
                ++job.all_shaped;
                last = ++job.shaped[g] == job.group_size(g);
                if (job.all_shaped == job.npaths() && job.want_records)
                    made = record_pieces - job.records_next;
            }
            if (write_ready(job)) ++made;
            if (pack_ready(job)) ++made;
        }
    }
    for (int n = 0; n < made; ++n) tell_workers(pool);
    if (tell) tell_main(pool);  // the main thread may wait for this path
    if (last && !stopped(*job.b)) measure_group(pool, job, g);
    return made;
}

// The files of the job's paths from path p on, in order, while each next
// path is shaped and the writing is not closed.  A path whose files cannot
// be written ends the writing ahead: its build writes it and those after
// it itself.
void write_paths(worker_pool& pool, file_job& job, int p)
{
    const std::string scratch = job.directory + job.own->base + ".I";
    for (;; ++p) {
        const path_slot& slot = *job.slots[static_cast<std::size_t>(p)];
        const std::string name = job.directory + path_file_name(job.own->base, p + 1);
        const bool ok = write_path_ahead(job.b->points, slot.half[0].samples, slot.half[1].samples,
                                         scratch.c_str(), name.c_str(), job.write_buffers);
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (ok) {
            job.owns[p] = true;
            ++job.written;
        } else {
            job.write_closed = true;
        }
        job.writing = false;
        if (!write_ready(job)) return;
        job.writing = true;
    }
}

// Piece r of the packed file's records: its sample times of every path.
void interleave_records(file_job& job, int r)
{
    const int npaths = job.npaths();
    const std::int32_t points = job.b->points;
    const auto t0 = static_cast<std::int32_t>(static_cast<std::int64_t>(points) * r /
                                              record_pieces);
    const auto t1 = static_cast<std::int32_t>(static_cast<std::int64_t>(points) * (r + 1) /
                                              record_pieces);
    const std::int16_t* is[iq_max_paths];
    const std::int16_t* qs[iq_max_paths];
    for (int n = 0; n < npaths; ++n) {
        is[n] = job.slots[static_cast<std::size_t>(n)]->half[0].samples;
        qs[n] = job.slots[static_cast<std::size_t>(n)]->half[1].samples;
    }
    interleave_samples(job.records.data.get() +
                           4 * static_cast<std::size_t>(npaths) * static_cast<std::size_t>(t0),
                       npaths, is, qs, t0, t1);
}

// A power as a path's REL_POWER usually is, whose text takes as many
// characters as most do (-9.75 dB: a file's paths lie near -9.8 dB, up to
// a few hundred Hz).
constexpr double usual_power = -9.75;

// The next step of the packed file of job `job` (ahead), as its build's
// packing writes the file.  First the records, into an unnamed file made
// for its target, behind room for a header whose every power is
// usual_power; then, once every power is in, the header, at the start
// (write_header_before).  Kept only when every byte went out; else the
// build writes the file itself.
void pack_file_ahead(worker_pool& pool, file_job& job)
{
    const int npaths = job.npaths();
    const std::int16_t* is[iq_max_paths];
    const std::int16_t* qs[iq_max_paths];
    iq_path usual[iq_max_paths];
    bool header_next = false;
    new_file file;
    std::size_t room = 0;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        header_next = job.records_out;
        file = job.packed_file;
        room = job.pack_room;
        for (int n = 0; n < npaths; ++n) {
            const path_slot& slot = *job.slots[static_cast<std::size_t>(n)];
            is[n] = slot.half[0].samples;
            qs[n] = slot.half[1].samples;
            if (header_next) job.table[n].rel_power = slot.rel_power;
            usual[n] = job.table[n];
            usual[n].rel_power = usual_power;
        }
    }
    iq_header header = job.header;
    if (!header_next) header.paths = usual;
    const std::int32_t points = job.b->points;
    std::string text;
    bool ok = iq_header_text(header, text);
    if (ok && !header_next) {
        room = text.size();
        ok = new_file_create_unnamed(file, job.target.c_str()) &&
             write_records_behind(file.fd, room, npaths, points, is, qs, job.b->stop);
    } else if (ok) {
        ok = write_header_before(file.fd, text, room, npaths, points, is, qs, job.b->stop);
    }
    if (!ok) new_file_discard(file);
    std::lock_guard<std::mutex> lock(pool.mutex);
    job.packing = false;
    job.packed_file = file;
    job.pack_closed = !ok;
    if (!ok) return;
    job.pack_room = room;
    job.records_out = true;
    job.packed = header_next;
    if (header_next) job.packed_header = std::move(text);
}

void run_task(worker_pool& pool, const task& t, complex_sample* work)
{
    file_job& job = *t.job;
    switch (t.kind) {
    case task_kind::draw: draw_paths(pool, job, t.index); break;
    case task_kind::shape: shape_half(pool, job, t.index, work); break;
    case task_kind::records: {
        interleave_records(job, t.index);
        std::lock_guard<std::mutex> lock(pool.mutex);
        --job.records_left;
        break;
    }
    case task_kind::write: write_paths(pool, job, t.index); break;
    case task_kind::pack: pack_file_ahead(pool, job); break;
    case task_kind::none: break;
    }
    bool tell = false;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        --job.running;
        tell = pool.main_waiting > 0;
    }
    // The main thread may wait for this task's end (or watch for it).
    pool.events.fetch_add(1, std::memory_order_release);
    if (tell) tell_main(pool);
}

void worker_loop(worker_pool& pool, complex_sample* work)
{
    for (;;) {
        task t;
        {
            std::unique_lock<std::mutex> lock(pool.mutex);
            ++pool.idle;
            if (!pool.closing) t = pick_task(pool);
            while (t.kind == task_kind::none && !pool.closing) {
                const std::uint32_t seen = pool.events.load(std::memory_order_acquire);
                lock.unlock();
                const bool changed = spin_for_change(pool, seen, worker_spin_us);
                lock.lock();
                if (!changed) break;
                if (!pool.closing) t = pick_task(pool);
            }
            if (t.kind == task_kind::none)
                pool.work_ready.wait(lock, [&] {
                    if (pool.closing) return true;
                    t = pick_task(pool);
                    return t.kind != task_kind::none;
                });
            --pool.idle;
            if (t.kind == task_kind::none) return;
        }
        run_task(pool, t, work);
    }
}

// Stops every job and lets the workers go (the main thread's alone).
void close_pool(worker_pool& pool)
{
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        for (const std::unique_ptr<file_job>& job : pool.jobs) job->b->stop = true;
        pool.closing = true;
    }
    tell_all_workers(pool);
}

worker_pool::~worker_pool()
{
    close_pool(*this);
    for (std::thread& t : threads) t.join();
    for (complex_sample* w : work) free_array(w);
}

// The work arrays of the workers to come.  False when they cannot be had.
bool make_work_arrays(worker_pool& pool, int workers, std::int32_t points)
{
    pool.workers = workers;
    pool.points = points;
    pool.spin = workers >= 8;
    for (int t = 0; t < workers; ++t) {
        complex_sample* w = alloc_complex(points / 2);
        if (w == nullptr) return false;
        pool.work.push_back(w);
    }
    return true;
}

// Worker `t`: it starts workers 2t + 1 and 2t + 2 (a start takes about
// 0.15 ms on this machine: the workers are all up after a few starts in
// turn, none of them on the main thread), works, and joins them when the
// pool closes.
void tree_worker(worker_pool& pool, std::size_t t)
{
    std::thread children[2];
    for (std::size_t k = 0; k < 2; ++k)
        if (2 * t + 1 + k < pool.work.size())
            children[k] = std::thread(tree_worker, std::ref(pool), 2 * t + 1 + k);
    worker_loop(pool, pool.work[t]);
    for (std::thread& c : children)
        if (c.joinable()) c.join();
}

// Starts the workers, once the first jobs are in: the first ones started
// take up the first file's draws while the others are being started.
void start_workers(worker_pool& pool)
{
    if (pool.threads.empty() && !pool.work.empty())
        pool.threads.emplace_back(tree_worker, std::ref(pool), std::size_t{0});
}

// Takes job `job` out of the pool once no worker runs a task of it (after
// stopping it when `stop`).
std::unique_ptr<file_job> remove_job(worker_pool& pool, file_job* job, bool stop)
{
    std::unique_lock<std::mutex> lock(pool.mutex);
    if (stop) job->b->stop = true;
    ++pool.main_waiting;
    while (job->running > 0) pool.work_done.wait(lock);
    --pool.main_waiting;
    std::unique_ptr<file_job> taken;
    for (auto it = pool.jobs.begin(); it != pool.jobs.end(); ++it)
        if (it->get() == job) {
            taken = std::move(*it);
            pool.jobs.erase(it);
            break;
        }
    return taken;
}

// Waits until `ready()` (under the mutex); false when the build (or its
// job) stopped first.  Keys are left waiting: the build meets them at its
// next poll point, after the labels a build on one thread prints before
// it, never between two of its polls.
template <class Ready>
bool wait_until(worker_pool& pool, build_context& b, file_job& job, Ready ready)
{
    std::unique_lock<std::mutex> lock(pool.mutex);
    for (;;) {
        if (ready()) return true;
        if (stopped(b) || stopped(*job.b)) return false;
        const std::uint32_t seen = pool.events.load(std::memory_order_acquire);
        lock.unlock();
        const bool changed = spin_for_change(pool, seen, main_spin_us);
        lock.lock();
        if (changed) continue;
        ++pool.main_waiting;
        pool.work_done.wait_for(lock, std::chrono::milliseconds(20));
        --pool.main_waiting;
    }
}

// Writes a half in path order: its scratch file, its text, its samples.
std::int16_t emit(build_context& b, half_path& half, bool opened)
{
    if (half.result == 2) {
        console_show(half.out);  // the set-up's message
        return 2;
    }
    if (!opened && half_open(b, half) != 0) return 2;
    console_show(half.out);
    const stage_context c{nullptr, true, main_stop, &b};
    return half_write(b, half, c);
}

// A half whose path was written ahead: its text, its polls and labels.
std::int16_t replay(build_context& b, half_path& half)
{
    console_show(half.out);
    const stage_context c{nullptr, true, main_stop, &b};
    return half_replay(b, half, c);
}

// Ends the writing ahead of the build's job: the paths whose files it
// wrote into the current directory, which the build then only replays.
int close_writing(worker_pool& pool, file_job& job)
{
    int written = 0;
    {
        std::unique_lock<std::mutex> lock(pool.mutex);
        if (!job.write_ahead) return 0;
        job.write_closed = true;
        ++pool.main_waiting;
        while (job.writing) pool.work_done.wait(lock);
        --pool.main_waiting;
        written = job.written;
    }
    // Files written elsewhere (the current directory changed) go with the job.
    return written > 0 && current_directory() + "/" == job.directory ? written : 0;
}

bool same_bits(double x, double y)
{
    return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
}

// True when a file of header `y` is made of the very numbers of a file of
// header `x`: the same paths, points, rate, seed, spectrum shape and
// Doppler frequencies.
bool same_build(const iq_header& x, const iq_header& y)
{
    if (x.npaths != y.npaths || x.data_samples_per_path != y.data_samples_per_path ||
        !same_bits(x.output_rate, y.output_rate) || x.random_seed != y.random_seed ||
        x.shape != y.shape)
        return false;
    for (int p = 0; p < paths_of(x); ++p)
        if (!same_bits(x.paths[p].doppler_hz, y.paths[p].doppler_hz)) return false;
    return true;
}

// The pool of the run, kept from one threaded build to the next while
// files are shaped ahead.
std::unique_ptr<worker_pool> run_pool;

// A job ahead for the file `name` of `header` (its build's plan shared
// from `b`), or null when it cannot be one.
std::unique_ptr<file_job> job_ahead(const build_context& b, const char* name,
                                    const iq_header& header, int workers)
{
    auto job = std::make_unique<file_job>();
    job->file_name = name;
    job->header = header;
    const int npaths = paths_of(header);
    for (int p = 0; p < npaths; ++p) job->table[p] = header.paths[p];
    job->header.paths = job->table;
    job->own = std::make_unique<build_context>(job->header);
    build_begin(*job->own, name, 0);
    if (job->own->points != b.points) return nullptr;
    build_share_plan(*job->own, b);
    // Seeded as its build seeds, without the reports that build prints.
    ran_seed_file_quietly(job->own->generator, job->header.random_seed);
    prepare_job(*job, *job->own, workers);
    return job;
}

// The room a file system must have for files to be written ahead: so much
// that what they take can change no answer of the planning's free-space
// checks, whose needs are a few MiB.
constexpr std::uint64_t room_for_writing_ahead = std::uint64_t{1} << 30;

// Lets `job` write its packed file ahead (see pack_file_ahead) into
// `directory` (with its '/'), as `base`.IQ, when that directory's file
// system has room to spare: the file has no name until its build's
// packing names it.
void pack_ahead_into(file_job& job, const std::string& directory, const std::string& base)
{
    std::uint64_t room = 0;
    if (!disk_free_space(directory.c_str(), room) || room < room_for_writing_ahead) return;
    job.target = directory + base + ".IQ";
    job.pack_ahead = true;
}

// Lets job `job` (ahead) write its paths' files before its build when that
// can change nothing that the run shows or leaves: its names are its own
// (no file of the build or of another job ahead has its base), the lock of
// its names is held for its build (handed over to the driver's lock of
// them), and the current directory's file system has room to spare.  Its
// files are new files only (a name that is taken ends the writing ahead,
// and the build writes the path as ever); those its build does not take
// go with the job.  Its packed file, which goes to `directory` (may be
// null: not known), it then also writes ahead (pack_ahead_into).
void writes_ahead(worker_pool& pool, const build_context& b, file_job& job, const char* directory)
{
    const std::string& base = job.own->base;
    if (base.empty() || base == b.base) return;
    {
        std::lock_guard<std::mutex> guard(pool.mutex);
        for (const std::unique_ptr<file_job>& other : pool.jobs)
            if (other->own && other->own->base == base) return;
    }
    std::uint64_t room = 0;
    if (!disk_free_space(".", room) || room < room_for_writing_ahead) return;
    const std::string current = current_directory();
    if (current.empty()) return;
    job.directory = current + "/";
    file_lock lock;
    const std::string lock_name = job.directory + base + ".lock";
    if (take_lock(lock, lock_name.c_str()) != lock_state::held) return;
    if (!hand_over_lock(lock)) {
        release_lock(lock);
        return;
    }
    job.lock_name = lock_name;
    job.write_ahead = true;
    if (directory != nullptr) pack_ahead_into(job, directory, base);
}

// Lets the build's own job `job` write its packed file while its last
// paths are measured (pack_ahead_into), when the directory it goes to is
// known.  The job packs from a header of its own.
void packs_ahead(file_job& job, const build_context& b)
{
    if (b.save || b.directory.empty()) return;
    pack_ahead_into(job, b.directory, b.base);
    if (!job.pack_ahead) return;
    job.header = b.header;
    for (int p = 0; p < b.npaths; ++p) job.table[p] = b.header.paths[p];
    job.header.paths = job.table;
}

// True when `job` (ahead) is the file that build `b` builds.
bool job_is(const file_job& job, const build_context& b)
{
    return job.own && same_build(job.header, b.header) && job.own->base == b.base &&
           job.own->save == b.save;
}

// The build's job: one shaped ahead for this very file (the jobs before it
// were for values left unbuilt, and go), or a new one on the build's own
// context.  Behind it the files ahead, in order, as far as `depth`: those
// taken up already stay, the others are started.
file_job* take_jobs(worker_pool& pool, build_context& b, const next_iq_file* next, int depth)
{
    file_job* mine = nullptr;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        for (const std::unique_ptr<file_job>& job : pool.jobs)
            if (!stopped(*job->b) && job_is(*job, b)) {
                mine = job.get();
                break;
            }
    }
    // Removes the jobs from index `from` on (from the back), or the first
    // one while it is not `mine`.
    auto job_at = [&](std::size_t k) -> file_job* {
        std::lock_guard<std::mutex> lock(pool.mutex);
        return k < pool.jobs.size() ? pool.jobs[k].get() : nullptr;
    };
    for (file_job* first = job_at(0); first != nullptr && first != mine; first = job_at(0))
        remove_job(pool, first, true);
    if (mine == nullptr) {
        auto job = std::make_unique<file_job>();
        prepare_job(*job, b, pool.workers);
        packs_ahead(*job, b);
        mine = job.get();
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.jobs.insert(pool.jobs.begin(), std::move(job));
    }
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        // A packed file to come from the job needs no records.
        const bool packs = mine->pack_ahead && !mine->pack_closed && !stopped(*mine->b);
        mine->want_records = !packs && pool.workers >= records_workers &&
                             mine->records.allocate(b.npaths, b.points);
        mine->records_left = mine->want_records ? record_pieces : 0;
    }
    tell_all_workers(pool);
    std::size_t k = 1;  // the place of the next file ahead
    for (const next_iq_file* n = next; n != nullptr && static_cast<int>(k) <= depth;
         n = n->then, ++k) {
        if (n->file_name == nullptr || n->header == nullptr) break;
        file_job* there = job_at(k);
        if (there != nullptr && there->file_name == n->file_name &&
            same_build(there->header, *n->header))
            continue;
        // The jobs from here on are not the next files: they go.
        for (file_job* last = job_at(k); last != nullptr; last = job_at(k)) {
            {
                std::lock_guard<std::mutex> lock(pool.mutex);
                last = pool.jobs.back().get();
            }
            remove_job(pool, last, true);
        }
        std::unique_ptr<file_job> job = job_ahead(b, n->file_name, *n->header, pool.workers);
        if (!job) break;
        writes_ahead(pool, b, *job, n->directory);
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            pool.jobs.push_back(std::move(job));
        }
        tell_all_workers(pool);
    }
    // Jobs beyond the files ahead go.
    for (file_job* last = job_at(k); last != nullptr; last = job_at(k)) {
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            last = pool.jobs.back().get();
        }
        remove_job(pool, last, true);
    }
    return mine;
}

// Emits the build's job in path order and hands its samples (and records)
// over: 0, -1 (stopped), 2.
std::int16_t run_threaded(worker_pool& pool, build_context& b, file_job& job, held_samples& held)
{
    const int replayed = close_writing(pool, job);
    for (int p = 0; p < b.npaths; ++p) {
        path_slot& slot = *job.slots[static_cast<std::size_t>(p)];
        if (stopped(b) || stopped(*job.b)) return -1;
        if (!wait_until(pool, b, job, [&] { return slot.done; })) return -1;
        for (half_path& half : slot.half) {
            if (p < replayed && half.h % 2 == 0) job.owns[p] = false;  // the build's own now
            const std::int16_t e = p < replayed ? replay(b, half) : emit(b, half, false);
            if (e != 0) return e;
        }
    }
    // Every path is written; the last powers (and the records) may still
    // be coming.
    if (!wait_until(pool, b, job, [&] { return job.unmeasured == 0; })) return -1;
    for (int p = 0; p < b.npaths; ++p) {
        path_slot& slot = *job.slots[static_cast<std::size_t>(p)];
        b.header.paths[p].rel_power = slot.rel_power;
    }
    if (job.want_records) {
        if (!wait_until(pool, b, job, [&] { return job.records_left == 0; })) return -1;
        job.records.ready = true;
        held.records = std::move(job.records);
    } else if (job.pack_ahead) {
        if (!wait_until(pool, b, job, [&] { return job.packed || job.pack_closed; })) return -1;
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (job.packed) {
            held.written.file = job.packed_file;
            held.written.target = job.target;
            held.written.header = std::move(job.packed_header);
            held.written.ready = true;
            job.packed_file = new_file{};
            // Taken: its packing ends here, or a worker would see the
            // header step ready again and write it once more.
            job.packed = false;
            job.pack_closed = true;
        }
    }
    return 0;
}

// The build on the calling thread alone: every step of each half path in
// turn, printing at once and polling ESC at the stages' own poll points;
// all paths measured in one group.
std::int16_t run_alone(build_context& b, held_samples& held)
{
    complex_sample* work = alloc_complex(b.points / 2);
    if (work == nullptr) return 2;
    const stage_context direct{nullptr, true, main_stop, &b};
    std::vector<std::unique_ptr<path_slot>> slots(static_cast<std::size_t>(b.npaths));
    for (std::unique_ptr<path_slot>& slot : slots) slot = std::make_unique<path_slot>();
    std::int16_t e = 0;
    for (int p = 0; p < b.npaths && e == 0; ++p)
        for (half_path& half : slots[static_cast<std::size_t>(p)]->half) {
            const int h = 2 * p + 1 +
                          (&half == &slots[static_cast<std::size_t>(p)]->half[0] ? 0 : 1);
            if (half_setup(b, half, h, direct) == 0) {
                if (half_open(b, half) != 0) {
                    half.result = 2;
                } else {
                    half.result = half_draws(b, half, direct);
                    if (half.result == 0) half.result = half_shape(b, half, work, direct);
                    if (half.result != 0) b.stop = true;
                }
            }
            e = emit(b, half, true);
            if (e != 0) break;
        }
    free_array(work);
    if (e != 0) return e;
    std::vector<const std::int16_t*> is(static_cast<std::size_t>(b.npaths));
    std::vector<const std::int16_t*> qs(static_cast<std::size_t>(b.npaths));
    std::vector<double> power(static_cast<std::size_t>(b.npaths));
    for (std::size_t p = 0; p < is.size(); ++p) {
        is[p] = slots[p]->half[0].samples;
        qs[p] = slots[p]->half[1].samples;
    }
    if (b.npaths > 0) measure_powers(b, b.npaths, is.data(), qs.data(), power.data());
    for (int p = 0; p < b.npaths; ++p) {
        path_slot& slot = *slots[static_cast<std::size_t>(p)];
        b.header.paths[p].rel_power = power[static_cast<std::size_t>(p)];
        held.take(p + 1, slot.half[0].samples, slot.half[1].samples);
    }
    return 0;
}

// How many files a pool of `workers` shapes ahead of the one it emits.
int ahead_depth(int workers) { return workers >= 12 ? 3 : workers >= 8 ? 2 : 1; }

}  // namespace

std::int16_t build_half_paths(build_context& b, int workers, held_samples& held,
                              const next_iq_file* next)
{
    b.stop = false;
    if (workers <= 0) {
        run_pool.reset();
        build_plan_fill(b);
        return run_alone(b, held);
    }
    if (run_pool &&
        (run_pool->closing || run_pool->workers != workers || run_pool->points != b.points))
        run_pool.reset();
    if (!run_pool) {
        run_pool = std::make_unique<worker_pool>();
        if (!make_work_arrays(*run_pool, workers, b.points)) {
            run_pool.reset();
            return 2;
        }
    }
    worker_pool& pool = *run_pool;
    // A plan still to be filled is filled while the first workers draw.
    if (b.plan_unfilled) {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.plan_made = false;
    }
    file_job* job = take_jobs(pool, b, b.save ? nullptr : next, ahead_depth(workers));
    start_workers(pool);
    if (b.plan_unfilled) {
        build_plan_fill(b);
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            pool.plan_made = true;
        }
        tell_all_workers(pool);
    }
    std::int16_t e = run_threaded(pool, b, *job, held);
    std::unique_ptr<file_job> done = remove_job(pool, job, true);
    if (e == 0)
        for (int p = 0; p < b.npaths; ++p) {
            path_slot& slot = *done->slots[static_cast<std::size_t>(p)];
            held.take(p + 1, slot.half[0].samples, slot.half[1].samples);
        }
    done.reset();
    bool idle = false;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        idle = pool.jobs.empty();
    }
    if (e != 0)
        run_pool.reset();
    else if (idle)
        close_pool(pool);  // its workers go while this build packs; joined later
    return e;
}

std::int16_t build_half_paths(build_context& b, int workers, held_samples& held,
                              const iq_header* next, const char* next_file_name)
{
    next_iq_file one;
    one.header = next;
    one.file_name = next_file_name;
    return build_half_paths(b, workers, held, next != nullptr ? &one : nullptr);
}

void drop_paths_ahead() { run_pool.reset(); }

}  // namespace chsim
