// An exclusive lock on a name, held through a lock file: flock(2) on a file
// made beside what it guards, taken without waiting, and removed when the
// holder lets go.  A run that dies holds nothing (the system drops its
// locks); its lock file, if left, is taken over by the next run.
//
// The removal cannot let two holders in at once: a taker that got the lock
// checks that the name still leads to the file it locked (a holder may
// have removed it meanwhile) and tries again when not.
//
//   file_lock lock;
//   switch (take_lock(lock, "RAY454.lock")) {
//   case lock_state::held: ... build ... release_lock(lock); break;
//   case lock_state::busy: ... another run holds it ...
//   case lock_state::failed: ... error_text() ...
//   }
#pragma once

#include <string>

namespace chsim {

struct file_lock {
    int fd = -1;       // the locked lock file; -1 when none is held
    std::string path;  // its name
};

enum class lock_state { held, busy, failed };

// Takes the lock of `path` (its file is created where missing; a link
// there is not followed: failed, errno ELOOP or EEXIST).
lock_state take_lock(file_lock& lock, const char* path);

// Removes the lock file and lets go; a file at the name that is not empty
// (not a lock file) stays as it was.  Harmless when nothing is held.
void release_lock(file_lock& lock);

// Keeps a held lock for a later taker in this process: take_lock of the
// same lock file (under any name) then gets this very lock at once rather
// than finding it busy.  It stays held until so taken, or until
// release_handed_lock of the path it was taken under.  False (the lock
// still in `lock`) when its file cannot be told.
bool hand_over_lock(file_lock& lock);
void release_handed_lock(const char* path);

}  // namespace chsim
