#include "platform/memory.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>

namespace chsim {

namespace {

// The allocations left before the one that fails; 0 when none is to fail.
std::atomic<int> failing_in{0};

}  // namespace

void* allocate(std::size_t bytes)
{
    int left = failing_in.load(std::memory_order_relaxed);
    while (left > 0) {
        if (failing_in.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            if (left == 1) return nullptr;
            break;
        }
    }
    return std::malloc(bytes > 0 ? bytes : 1);
}

void use_one_heap()
{
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 1 << 20);
}

void release(void* p) { std::free(p); }

void fail_allocation_at(int count)
{
    failing_in.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

}  // namespace chsim
