// Memory for the arrays of the build, as the DOS allocator gave it: a
// request either gets all its bytes or none.
#pragma once

#include <cstddef>

namespace chsim {

// `bytes` bytes (at least 1), or nullptr when there is no room.
void* allocate(std::size_t bytes);

// Releases what allocate() gave; nullptr does nothing.
void release(void* p);

// Every thread allocates from the one heap of the process (to be called
// before the program starts threads).  The C library otherwise gives
// threads heaps of their own, and an array one thread allocates and
// another frees keeps its memory in the first one's heap: a run that
// shapes paths ahead on other threads then holds several megabytes more.
// Large arrays come from that heap too, not from mappings of their own, and
// freed memory stays with the process: the next array is served from pages
// already mapped, where a mapping of its own would be faulted in page by
// page, zeroed by the kernel and unmapped again at its release.  A process
// on one processor also has the first 16 MiB of its heap asked of the
// kernel in huge pages (where it has them for such memory), so that a
// build touches its megabytes of arrays in a few faults; the peak resident
// size is then up to a huge page more than the arrays use.
void use_one_heap();

// Tests: the count-th allocate() from now on fails (1 the next one), and
// only that one; 0 lets every allocation through again.
void fail_allocation_at(int count);

}  // namespace chsim
