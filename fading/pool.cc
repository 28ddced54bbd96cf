#include "fading/pool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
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

class worker_pool {
public:
    worker_pool(build_context& b, int workers)
        : b_(b), workers_(workers), group_(workers == 0 ? b.npaths : 4)
    {
        for (int p = 0; p < b.npaths; ++p) slots_.push_back(std::make_unique<path_slot>());
        unmeasured_ = group_ > 0 ? (b.npaths + group_ - 1) / group_ : 0;
    }
    ~worker_pool() { finish(); }
    worker_pool(const worker_pool&) = delete;
    worker_pool& operator=(const worker_pool&) = delete;

    std::int16_t run(packed_records& ahead);

private:
    // The work arrays of the transform, one for each thread that shapes.
    bool make_work_arrays();
    void worker_loop(complex_sample* work);
    // Shapes both halves of path p (its draws made) and notes it done.
    void shape_path(int p, complex_sample* work, const stage_context& c);
    // Accounts a path shaped; the caller measures its group when it was
    // the group's last.
    void path_shaped(int p);
    void measure_group(int g);
    // Sets up half h and makes its draws: 0, or the half's result.
    std::int16_t prepare(half_path& half, int h, const stage_context& c);
    // Writes half `half` in path order: its file, its text, its samples.
    std::int16_t emit(half_path& half, bool opened);
    bool wait_until(const bool& flag);
    bool wait_measured();
    void finish();
    int group_size(int g) const
    {
        const int first = g * group_;
        return b_.npaths - first < group_ ? b_.npaths - first : group_;
    }

    build_context& b_;
    const int workers_;
    const int group_;  // the paths measured together
    std::vector<std::unique_ptr<path_slot>> slots_;
    std::vector<complex_sample*> work_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable work_done_;
    std::deque<int> queue_;  // paths whose draws are made
    bool closing_ = false;
    int shaped_[iq_max_paths] = {};  // [g]: paths of group g shaped without failure
    int unmeasured_ = 0;             // groups whose power is still to come
};

bool worker_pool::make_work_arrays()
{
    const int count = workers_ == 0 ? 1 : workers_;
    for (int t = 0; t < count; ++t) {
        complex_sample* work = alloc_complex(b_.points / 2);
        if (work == nullptr) return false;
        work_.push_back(work);
    }
    return true;
}

void worker_pool::path_shaped(int p)
{
    path_slot& slot = *slots_[static_cast<std::size_t>(p)];
    const int g = p / group_;
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slot.done = true;
        if (slot.half[0].result == 0 && slot.half[1].result == 0)
            last = ++shaped_[g] == group_size(g);
    }
    work_done_.notify_all();
    if (last && !b_.stop.load(std::memory_order_relaxed)) measure_group(g);
}

void worker_pool::measure_group(int g)
{
    const int first = g * group_;
    const int count = group_size(g);
    std::vector<const std::int16_t*> is(static_cast<std::size_t>(count));
    std::vector<const std::int16_t*> qs(static_cast<std::size_t>(count));
    std::vector<double> power(static_cast<std::size_t>(count));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int c = 0; c < count; ++c) {
            is[static_cast<std::size_t>(c)] = slots_[static_cast<std::size_t>(first + c)]->half[0].samples;
            qs[static_cast<std::size_t>(c)] = slots_[static_cast<std::size_t>(first + c)]->half[1].samples;
        }
    }
    measure_powers(b_, count, is.data(), qs.data(), power.data());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int c = 0; c < count; ++c)
            slots_[static_cast<std::size_t>(first + c)]->rel_power = power[static_cast<std::size_t>(c)];
        --unmeasured_;
    }
    work_done_.notify_all();
}

void worker_pool::shape_path(int p, complex_sample* work, const stage_context& base)
{
    path_slot& slot = *slots_[static_cast<std::size_t>(p)];
    for (half_path& half : slot.half) {
        if (half.result != 0) break;  // its set-up failed, or its draws stopped
        stage_context c = base;
        if (workers_ > 0) c.sink = &half.out;
        half.result = half_shape(b_, half, work, c);
        if (half.result != 0) {
            b_.stop = true;
            break;
        }
    }
}

void worker_pool::worker_loop(complex_sample* work)
{
    const stage_context c{nullptr, true, worker_stop, &b_};
    for (;;) {
        int p = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_ready_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            if (queue_.empty()) return;
            p = queue_.front();
            queue_.pop_front();
        }
        if (b_.stop.load(std::memory_order_relaxed))
            slots_[static_cast<std::size_t>(p)]->half[0].result = -1;
        else
            shape_path(p, work, c);
        path_shaped(p);
    }
}

std::int16_t worker_pool::prepare(half_path& half, int h, const stage_context& c)
{
    if (half_setup(b_, half, h, c) != 0) return 2;
    if (workers_ == 0 && half_open(b_, half) != 0) return half.result = 2;
    half.result = half_draws(b_, half, c);
    if (half.result != 0) b_.stop = true;
    return half.result;
}

std::int16_t worker_pool::emit(half_path& half, bool opened)
{
    if (half.result == 2) {
        console_show(half.out);  // the set-up's message
        return 2;
    }
    if (!opened && half_open(b_, half) != 0) return 2;
    console_show(half.out);
    const stage_context c{nullptr, true, main_stop, &b_};
    return half_write(b_, half, c);
}

// Waits for `flag` (guarded by the mutex) while polling ESC; false when
// the build stopped first.
bool worker_pool::wait_until(const bool& flag)
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!flag && !b_.stop.load(std::memory_order_relaxed)) {
        lock.unlock();
        if (poll_escape() == -1) b_.stop = true;
        lock.lock();
        if (!flag && !b_.stop.load(std::memory_order_relaxed))
            work_done_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return flag;
}

bool worker_pool::wait_measured()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (unmeasured_ > 0 && !b_.stop.load(std::memory_order_relaxed)) {
        lock.unlock();
        if (poll_escape() == -1) b_.stop = true;
        lock.lock();
        if (unmeasured_ > 0 && !b_.stop.load(std::memory_order_relaxed))
            work_done_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return unmeasured_ == 0;
}

void worker_pool::finish()
{
    b_.stop = true;  // whatever is still queued or running stops
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    for (complex_sample* work : work_) free_array(work);
    work_.clear();
}

std::int16_t worker_pool::run(packed_records& ahead)
{
    if (!make_work_arrays()) return 2;
    const stage_context direct{nullptr, true, main_stop, &b_};

    if (workers_ == 0) {
        // Every step of each half path in turn, on this thread.
        for (int p = 0; p < b_.npaths; ++p) {
            path_slot& slot = *slots_[static_cast<std::size_t>(p)];
            for (int k = 0; k < 2; ++k) {
                half_path& half = slot.half[k];
                if (prepare(half, 2 * p + 1 + k, direct) == 0) {
                    half.result = half_shape(b_, half, work_[0], direct);
                    if (half.result != 0) b_.stop = true;
                }
                const std::int16_t e = emit(half, true);
                if (e != 0) return e;
            }
            path_shaped(p);
        }
    } else {
        for (int t = 0; t < workers_; ++t)
            threads_.emplace_back(&worker_pool::worker_loop, this, work_[static_cast<std::size_t>(t)]);
        // Every path is handed out as soon as its draws are made: the
        // workers never wait for the writing.
        int handed = 0;
        bool blocked = false;
        for (int emitted = 0; emitted < b_.npaths; ++emitted) {
            while (!blocked && handed < b_.npaths && !b_.stop.load(std::memory_order_relaxed)) {
                path_slot& slot = *slots_[static_cast<std::size_t>(handed)];
                for (int k = 0; k < 2 && !blocked; ++k) {
                    stage_context c = direct;
                    c.sink = &slot.half[k].out;
                    blocked = prepare(slot.half[k], 2 * handed + 1 + k, c) != 0;
                }
                if (blocked && slot.half[0].result != 0) {
                    // Nothing of this path to shape: its emission reports.
                    std::lock_guard<std::mutex> lock(mutex_);
                    slot.done = true;
                } else {
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        queue_.push_back(handed);
                    }
                    work_ready_.notify_one();
                }
                ++handed;
            }
            if (b_.stop.load(std::memory_order_relaxed) || emitted >= handed) return -1;
            path_slot& slot = *slots_[static_cast<std::size_t>(emitted)];
            if (!wait_until(slot.done)) return -1;
            for (half_path& half : slot.half) {
                const std::int16_t e = emit(half, false);
                if (e != 0) return e;
            }
        }
        // Every path is written; the last powers may still be measured.
        read_ahead(b_.base, b_.header, ahead);
    }
    if (!wait_measured()) return -1;
    for (int p = 0; p < b_.npaths; ++p)
        b_.header.paths[p].rel_power = slots_[static_cast<std::size_t>(p)]->rel_power;
    return 0;
}

}  // namespace

std::int16_t build_half_paths(build_context& b, int workers, packed_records& ahead)
{
    b.stop = false;
    worker_pool pool(b, workers);
    const std::int16_t e = pool.run(ahead);
    return e;
}

}  // namespace chsim
