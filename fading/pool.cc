#include "fading/pool.h"

#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/keyio.h"
#include "fading/ran.h"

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

// The pool of one build: its paths, the threads that shape them, and
// what the threads hand each other (under `mutex`).
struct worker_pool {
    build_context& b;
    int workers = 0;  // 0: everything on the calling thread
    int group = 0;    // the paths measured together
    std::vector<std::unique_ptr<path_slot>> slots;
    std::vector<complex_sample*> work;  // a work array for each thread that shapes
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable work_done;
    std::deque<int> queue;  // paths whose draws are made
    bool closing = false;
    int shaped[iq_max_paths] = {};  // [g]: paths of group g shaped without failure
    int unmeasured = 0;             // groups whose power is still to come
    // The run's next file, shaped ahead once this build's paths are all
    // handed out (see pool.h); the slots of a pool that only writes come
    // shaped and measured from such a job.
    const iq_header* next = nullptr;
    const char* next_file = nullptr;
    bool shaped_ahead = false;
    std::thread drawer;   // a job ahead: its set-ups and draws, in order
    bool drawn = false;   // guarded: the drawer has handed out all it could
    int drawn_paths = 0;  // guarded: the paths it handed out

    worker_pool(build_context& context, int count)
        : b(context), workers(count), group(count == 0 ? context.npaths : 4)
    {
        for (int p = 0; p < b.npaths; ++p) slots.push_back(std::make_unique<path_slot>());
        unmeasured = group > 0 ? (b.npaths + group - 1) / group : 0;
    }
    worker_pool(build_context& context, int count, std::vector<std::unique_ptr<path_slot>> done)
        : b(context), workers(count), group(4), slots(std::move(done)), shaped_ahead(true)
    {
    }
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;
};

int group_size(const worker_pool& pool, int g)
{
    const int first = g * pool.group;
    return pool.b.npaths - first < pool.group ? pool.b.npaths - first : pool.group;
}

// The work arrays of the transform, one for each thread that shapes.
bool make_work_arrays(worker_pool& pool)
{
    const int count = pool.workers == 0 ? 1 : pool.workers;
    for (int t = 0; t < count; ++t) {
        complex_sample* work = alloc_complex(pool.b.points / 2);
        if (work == nullptr) return false;
        pool.work.push_back(work);
    }
    return true;
}

void measure_group(worker_pool& pool, int g);

// Notes path p shaped; the caller measures its group when it was the
// group's last.
void path_shaped(worker_pool& pool, int p)
{
    path_slot& slot = *pool.slots[static_cast<std::size_t>(p)];
    const int g = p / pool.group;
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        slot.done = true;
        if (slot.half[0].result == 0 && slot.half[1].result == 0)
            last = ++pool.shaped[g] == group_size(pool, g);
    }
    pool.work_done.notify_all();
    if (last && !pool.b.stop.load(std::memory_order_relaxed)) measure_group(pool, g);
}

void measure_group(worker_pool& pool, int g)
{
    const int first = g * pool.group;
    const int count = group_size(pool, g);
    std::vector<const std::int16_t*> is(static_cast<std::size_t>(count));
    std::vector<const std::int16_t*> qs(static_cast<std::size_t>(count));
    std::vector<double> power(static_cast<std::size_t>(count));
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        for (std::size_t c = 0; c < is.size(); ++c) {
            is[c] = pool.slots[static_cast<std::size_t>(first) + c]->half[0].samples;
            qs[c] = pool.slots[static_cast<std::size_t>(first) + c]->half[1].samples;
        }
    }
    measure_powers(pool.b, count, is.data(), qs.data(), power.data());
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        for (std::size_t c = 0; c < power.size(); ++c)
            pool.slots[static_cast<std::size_t>(first) + c]->rel_power = power[c];
        --pool.unmeasured;
    }
    pool.work_done.notify_all();
}

// Shapes both halves of path p (their draws made).
void shape_path(worker_pool& pool, int p, complex_sample* work, const stage_context& base)
{
    path_slot& slot = *pool.slots[static_cast<std::size_t>(p)];
    for (half_path& half : slot.half) {
        if (half.result != 0) break;  // its set-up failed, or its draws stopped
        stage_context c = base;
        if (pool.workers > 0) c.sink = &half.out;
        half.result = half_shape(pool.b, half, work, c);
        if (half.result != 0) {
            pool.b.stop = true;
            break;
        }
    }
}

void worker_loop(worker_pool& pool, complex_sample* work)
{
    const stage_context c{nullptr, true, worker_stop, &pool.b};
    for (;;) {
        int p = 0;
        {
            std::unique_lock<std::mutex> lock(pool.mutex);
            pool.work_ready.wait(lock, [&] { return pool.closing || !pool.queue.empty(); });
            if (pool.queue.empty()) return;
            p = pool.queue.front();
            pool.queue.pop_front();
        }
        if (pool.b.stop.load(std::memory_order_relaxed))
            pool.slots[static_cast<std::size_t>(p)]->half[0].result = -1;
        else
            shape_path(pool, p, work, c);
        path_shaped(pool, p);
    }
}

// Sets up half h and makes its draws: 0, or the half's result.
std::int16_t prepare(worker_pool& pool, half_path& half, int h, const stage_context& c)
{
    if (half_setup(pool.b, half, h, c) != 0) return 2;
    if (pool.workers == 0 && half_open(pool.b, half) != 0) return half.result = 2;
    half.result = half_draws(pool.b, half, c);
    if (half.result != 0) pool.b.stop = true;
    return half.result;
}

// Writes a half in path order: its scratch file, its text, its samples.
std::int16_t emit(worker_pool& pool, half_path& half, bool opened)
{
    if (half.result == 2) {
        console_show(half.out);  // the set-up's message
        return 2;
    }
    if (!opened && half_open(pool.b, half) != 0) return 2;
    console_show(half.out);
    const stage_context c{nullptr, true, main_stop, &pool.b};
    return half_write(pool.b, half, c);
}

// Waits for `flag` (guarded by the mutex) while polling ESC; false when
// the build stopped first.
bool wait_until(worker_pool& pool, const bool& flag)
{
    std::unique_lock<std::mutex> lock(pool.mutex);
    while (!flag && !pool.b.stop.load(std::memory_order_relaxed)) {
        lock.unlock();
        if (poll_escape() == -1) pool.b.stop = true;
        lock.lock();
        if (!flag && !pool.b.stop.load(std::memory_order_relaxed))
            pool.work_done.wait_for(lock, std::chrono::milliseconds(20));
    }
    return flag;
}

bool wait_measured(worker_pool& pool)
{
    std::unique_lock<std::mutex> lock(pool.mutex);
    while (pool.unmeasured > 0 && !pool.b.stop.load(std::memory_order_relaxed)) {
        lock.unlock();
        if (poll_escape() == -1) pool.b.stop = true;
        lock.lock();
        if (pool.unmeasured > 0 && !pool.b.stop.load(std::memory_order_relaxed))
            pool.work_done.wait_for(lock, std::chrono::milliseconds(20));
    }
    return pool.unmeasured == 0;
}

// Stops and joins the workers and frees the work arrays.
void finish(worker_pool& pool)
{
    pool.b.stop = true;  // whatever is still queued or running stops
    if (pool.drawer.joinable()) pool.drawer.join();
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.closing = true;
    }
    pool.work_ready.notify_all();
    for (std::thread& t : pool.threads) t.join();
    pool.threads.clear();
    for (complex_sample* work : pool.work) free_array(work);
    pool.work.clear();
}

// Sets up and draws the paths from `handed` on, in order, handing each to
// the workers as soon as its draws are made, until all are handed out or
// one cannot be.
void hand_out(worker_pool& pool, int& handed, bool& blocked, const stage_context& direct)
{
    while (!blocked && handed < pool.b.npaths && !pool.b.stop.load(std::memory_order_relaxed)) {
        path_slot& slot = *pool.slots[static_cast<std::size_t>(handed)];
        for (int k = 0; k < 2 && !blocked; ++k) {
            stage_context c = direct;
            c.sink = &slot.half[k].out;
            blocked = prepare(pool, slot.half[k], 2 * handed + 1 + k, c) != 0;
        }
        if (blocked && slot.half[0].result != 0) {
            // Nothing of this path to shape: its emission reports.
            std::lock_guard<std::mutex> lock(pool.mutex);
            slot.done = true;
        } else {
            {
                std::lock_guard<std::mutex> lock(pool.mutex);
                pool.queue.push_back(handed);
            }
            pool.work_ready.notify_one();
        }
        ++handed;
    }
}

// A job ahead: the next file's context and the pool that shapes it.
struct ahead_job {
    iq_path table[iq_max_paths];
    iq_header header;
    std::unique_ptr<build_context> b;
    std::unique_ptr<worker_pool> pool;
    ahead_job() = default;
    ahead_job(const ahead_job&) = delete;
    ahead_job& operator=(const ahead_job&) = delete;
    ~ahead_job();
};

bool end_ahead(worker_pool& pool);

ahead_job::~ahead_job()
{
    if (!pool) return;
    b->stop = true;
    finish(*pool);
}

// The job ahead made by the last threaded build, for the next one.
std::unique_ptr<ahead_job> stored_ahead;

// Starts the workers and the drawer of a job ahead: nothing is written,
// shown or polled; all text goes into the halves' sinks.
bool start_ahead(worker_pool& pool)
{
    if (!make_work_arrays(pool)) return false;
    for (int t = 0; t < pool.workers; ++t)
        pool.threads.emplace_back(worker_loop, std::ref(pool),
                                  pool.work[static_cast<std::size_t>(t)]);
    pool.drawer = std::thread([&pool] {
        const stage_context quiet{nullptr, true, worker_stop, &pool.b};
        int handed = 0;
        bool blocked = false;
        hand_out(pool, handed, blocked, quiet);
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            pool.drawn_paths = handed;
            pool.drawn = true;
        }
        pool.work_done.notify_all();
    });
    return true;
}

// Waits for a job ahead to end and stops its threads; true when every path
// was shaped and measured without a failure or a stop.
bool end_ahead(worker_pool& pool)
{
    if (pool.drawer.joinable()) pool.drawer.join();
    bool clean = false;
    {
        std::unique_lock<std::mutex> lock(pool.mutex);
        auto settled = [&] {
            if (pool.b.stop.load(std::memory_order_relaxed)) return true;
            for (int p = 0; p < pool.drawn_paths; ++p)
                if (!pool.slots[static_cast<std::size_t>(p)]->done) return false;
            return pool.drawn_paths < pool.b.npaths || pool.unmeasured == 0;
        };
        while (!settled()) pool.work_done.wait_for(lock, std::chrono::milliseconds(20));
        clean = !pool.b.stop.load(std::memory_order_relaxed) && pool.drawn &&
                pool.drawn_paths == pool.b.npaths && pool.unmeasured == 0;
        for (int p = 0; clean && p < pool.b.npaths; ++p) {
            const path_slot& slot = *pool.slots[static_cast<std::size_t>(p)];
            clean = slot.done && slot.half[0].result == 0 && slot.half[1].result == 0;
        }
    }
    finish(pool);
    return clean;
}

// Starts the job ahead for the run's next file, once.
void start_next(worker_pool& pool)
{
    const iq_header* next = pool.next;
    pool.next = nullptr;
    if (next == nullptr || pool.next_file == nullptr || pool.b.save != 0) return;
    auto job = std::make_unique<ahead_job>();
    job->header = *next;
    const int npaths = paths_of(*next);
    for (int p = 0; p < npaths; ++p) job->table[p] = next->paths[p];
    job->header.paths = job->table;
    job->b = std::make_unique<build_context>(job->header);
    build_begin(*job->b, pool.next_file, 0);
    if (job->b->points != pool.b.points) return;
    build_share_plan(*job->b, pool.b);
    // Seeded as its build seeds, without the reports that build prints.
    ran_seed_file_quietly(job->b->generator, job->header.random_seed);
    job->pool = std::make_unique<worker_pool>(*job->b, pool.workers);
    if (!start_ahead(*job->pool)) {
        finish(*job->pool);
        job->pool.reset();
        return;
    }
    stored_ahead = std::move(job);
}

std::int16_t run(worker_pool& pool, held_samples& held)
{
    const stage_context direct{nullptr, true, main_stop, &pool.b};
    if (pool.shaped_ahead) {
        // Shaped and measured ahead: the paths are written in order, and
        // the next file is taken up meanwhile.
        start_next(pool);
        for (int p = 0; p < pool.b.npaths; ++p)
            for (half_path& half : pool.slots[static_cast<std::size_t>(p)]->half) {
                const std::int16_t e = emit(pool, half, false);
                if (e != 0) return e;
            }
    } else if (!make_work_arrays(pool)) {
        return 2;
    } else if (pool.workers == 0) {
        // Every step of each half path in turn, on this thread.
        for (int p = 0; p < pool.b.npaths; ++p) {
            path_slot& slot = *pool.slots[static_cast<std::size_t>(p)];
            for (int k = 0; k < 2; ++k) {
                half_path& half = slot.half[k];
                if (prepare(pool, half, 2 * p + 1 + k, direct) == 0) {
                    half.result = half_shape(pool.b, half, pool.work[0], direct);
                    if (half.result != 0) pool.b.stop = true;
                }
                const std::int16_t e = emit(pool, half, true);
                if (e != 0) return e;
            }
            path_shaped(pool, p);
        }
    } else {
        for (int t = 0; t < pool.workers; ++t)
            pool.threads.emplace_back(worker_loop, std::ref(pool),
                                      pool.work[static_cast<std::size_t>(t)]);
        // Every path is handed out as soon as its draws are made: the
        // workers never wait for the writing.
        int handed = 0;
        bool blocked = false;
        for (int emitted = 0; emitted < pool.b.npaths; ++emitted) {
            hand_out(pool, handed, blocked, direct);
            if (handed == pool.b.npaths && !blocked) start_next(pool);
            if (pool.b.stop.load(std::memory_order_relaxed) || emitted >= handed) return -1;
            path_slot& slot = *pool.slots[static_cast<std::size_t>(emitted)];
            if (!wait_until(pool, slot.done)) return -1;
            for (half_path& half : slot.half) {
                const std::int16_t e = emit(pool, half, false);
                if (e != 0) return e;
            }
        }
    }
    // Every path is written; the last powers may still be measured.
    if (!wait_measured(pool)) return -1;
    for (int p = 0; p < pool.b.npaths; ++p) {
        path_slot& slot = *pool.slots[static_cast<std::size_t>(p)];
        pool.b.header.paths[p].rel_power = slot.rel_power;
        held.take(p + 1, slot.half[0].samples, slot.half[1].samples);
    }
    return 0;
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

}  // namespace

std::int16_t build_half_paths(build_context& b, int workers, held_samples& held,
                              const iq_header* next, const char* next_file_name)
{
    b.stop = false;
    // The paths shaped ahead by the previous build: taken when they are
    // this very file's, else dropped.
    std::unique_ptr<ahead_job> ahead = std::move(stored_ahead);
    std::vector<std::unique_ptr<path_slot>> shaped;
    if (ahead && ahead->pool) {
        const bool clean = end_ahead(*ahead->pool);
        if (clean && workers > 0 && same_build(ahead->header, b.header) &&
            ahead->b->base == b.base && ahead->b->save == b.save)
            shaped = std::move(ahead->pool->slots);
    }
    ahead.reset();
    std::unique_ptr<worker_pool> pool = shaped.empty()
                                            ? std::make_unique<worker_pool>(b, workers)
                                            : std::make_unique<worker_pool>(b, workers,
                                                                            std::move(shaped));
    if (workers > 0) {
        pool->next = next;
        pool->next_file = next_file_name;
    }
    const std::int16_t e = run(*pool, held);
    finish(*pool);
    return e;
}

void drop_paths_ahead() { stored_ahead.reset(); }

}  // namespace chsim
