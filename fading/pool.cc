#include "fading/pool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/keyio.h"

namespace chsim {

namespace {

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

    worker_pool(build_context& context, int count)
        : b(context), workers(count), group(count == 0 ? context.npaths : 4)
    {
        for (int p = 0; p < b.npaths; ++p) slots.push_back(std::make_unique<path_slot>());
        unmeasured = group > 0 ? (b.npaths + group - 1) / group : 0;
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
        for (int c = 0; c < count; ++c) {
            is[static_cast<std::size_t>(c)] = pool.slots[static_cast<std::size_t>(first + c)]->half[0].samples;
            qs[static_cast<std::size_t>(c)] = pool.slots[static_cast<std::size_t>(first + c)]->half[1].samples;
        }
    }
    measure_powers(pool.b, count, is.data(), qs.data(), power.data());
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        for (int c = 0; c < count; ++c)
            pool.slots[static_cast<std::size_t>(first + c)]->rel_power = power[static_cast<std::size_t>(c)];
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

std::int16_t run(worker_pool& pool, held_samples& held)
{
    if (!make_work_arrays(pool)) return 2;
    const stage_context direct{nullptr, true, main_stop, &pool.b};

    if (pool.workers == 0) {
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
            pool.threads.emplace_back(worker_loop, std::ref(pool), pool.work[static_cast<std::size_t>(t)]);
        // Every path is handed out as soon as its draws are made: the
        // workers never wait for the writing.
        int handed = 0;
        bool blocked = false;
        for (int emitted = 0; emitted < pool.b.npaths; ++emitted) {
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

}  // namespace

std::int16_t build_half_paths(build_context& b, int workers, held_samples& held)
{
    b.stop = false;
    worker_pool pool(b, workers);
    const std::int16_t e = run(pool, held);
    finish(pool);
    return e;
}

}  // namespace chsim
