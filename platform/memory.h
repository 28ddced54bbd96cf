// Memory for the arrays of the build, as the DOS allocator gave it: a
// request either gets all its bytes or none.
#pragma once

#include <cstddef>

namespace chsim {

// `bytes` bytes (at least 1), or nullptr when there is no room.
void* allocate(std::size_t bytes);

// Releases what allocate() gave; nullptr does nothing.
void release(void* p);

// Tests: the count-th allocate() from now on fails (1 the next one), and
// only that one; 0 lets every allocation through again.
void fail_allocation_at(int count);

}  // namespace chsim
