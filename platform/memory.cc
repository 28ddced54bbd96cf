#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "platform/process.h"

namespace chsim {

namespace {

// The allocations left before the one that fails; 0 when none is to fail.
std::atomic<int> failing_in{0};

// The part of the heap that the kernel is asked to serve in huge pages.
constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
constexpr std::size_t huge_heap = std::size_t{16} << 20;

// What lies between the top of the heap and its first huge page: never
// released, never touched but for its header.
void* volatile below_huge_pages = nullptr;

// Grows the heap by about huge_heap bytes at once (nothing of it touched)
// and asks for huge pages over the whole 2 MiB pages inside the growth: a
// build's arrays, a few megabytes, then cost a few faults where 4 KiB
// pages cost one each (a fault, a zeroed page and its unmapping at the
// exit, about 2.5 us a page here).  The bytes up to the first huge page
// are taken by a block of their own, so that the arrays start in the huge
// pages.  A kernel without huge pages for such memory refuses or ignores
// the request, and the heap has only grown.  (A heap that is no program
// break, as under a memory checker, is left as it is.)
void serve_heap_in_huge_pages()
{
    char* const before = static_cast<char*>(sbrk(0));
    void* volatile room = std::malloc(huge_heap);
    char* const after = static_cast<char*>(sbrk(0));
    char* const start = static_cast<char*>(room);
    std::free(room);  // the top of the heap again: kept, as the trim threshold says
    const std::uintptr_t past = reinterpret_cast<std::uintptr_t>(before) % huge_page;
    char* const from = past == 0 ? before : before + (huge_page - past);
    char* const to = after - reinterpret_cast<std::uintptr_t>(after) % huge_page;
    if (start == nullptr || start >= from || to <= from) return;
    if (madvise(from, static_cast<std::size_t>(to - from), MADV_HUGEPAGE) != 0) return;
    below_huge_pages = std::malloc(static_cast<std::size_t>(from - start));
}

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
    // Only a process on one processor: on several, the build's workers
    // fault the small pages of their arrays side by side, while a huge
    // page is zeroed whole by the thread that touches it first, mostly the
    // main thread writing the heap's bookkeeping, which then waits.
    if (usable_cpu_count() == 1) serve_heap_in_huge_pages();
}

void release(void* p) { std::free(p); }

void fail_allocation_at(int count)
{
    failing_in.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

}  // namespace chsim
