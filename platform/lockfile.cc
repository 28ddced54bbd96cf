#include "platform/lockfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/disk.h"

namespace chsim {

lock_state take_lock(file_lock& lock, const char* path)
{
    lock = file_lock{};
    // Each round lasts while another run removes the file between our open
    // and our lock; a few rounds settle it.
    for (int round = 0; round < 100; ++round) {
        int fd = disk().open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return lock_state::failed;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int saved = errno;
            disk().close(fd);
            errno = saved;
            return saved == EWOULDBLOCK ? lock_state::busy : lock_state::failed;
        }
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::lstat(path, &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            lock.fd = fd;
            lock.path = path;
            return lock_state::held;
        }
        // Removed (or replaced) by its holder after our open: again.
        disk().close(fd);
    }
    errno = EAGAIN;
    return lock_state::failed;
}

void release_lock(file_lock& lock)
{
    if (lock.fd < 0) return;
    // The name goes while the lock is still held, so whoever opens the
    // file after this finds it unnamed and tries again.
    disk().unlink(lock.path.c_str());
    disk().close(lock.fd);
    lock = file_lock{};
}

}  // namespace chsim
