#include "platform/lockfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/disk.h"

namespace chsim {

namespace {

// The locks handed over, with the file each one locks.
struct handed_lock {
    file_lock lock;
    dev_t dev = 0;
    ino_t ino = 0;
    pid_t holder = 0;  // a child made by fork shares the lock, but takes none of it
};

std::mutex handed_mutex;
std::vector<handed_lock> handed;

// Moves the handed-over lock of the file open on `fd` into `lock`.
bool take_handed(file_lock& lock, int fd, const char* path)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    std::lock_guard<std::mutex> guard(handed_mutex);
    for (auto it = handed.begin(); it != handed.end(); ++it)
        if (it->dev == st.st_dev && it->ino == st.st_ino && it->holder == ::getpid()) {
            lock.fd = it->lock.fd;
            lock.path = path;
            handed.erase(it);
            return true;
        }
    return false;
}

}  // namespace

lock_state take_lock(file_lock& lock, const char* path)
{
    lock = file_lock{};
    // Each round lasts while another run removes the file between our open
    // and our lock; a few rounds settle it.
    for (int round = 0; round < 100; ++round) {
        int fd = disk().open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return lock_state::failed;
        if (take_handed(lock, fd, path)) {
            disk().close(fd);
            return lock_state::held;
        }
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
    // file after this finds it unnamed and tries again.  A lock file is
    // empty: one that holds anything is somebody's file, locked where it
    // is and left as it was.
    struct stat st;
    if (::fstat(lock.fd, &st) != 0 || st.st_size == 0) disk().unlink(lock.path.c_str());
    disk().close(lock.fd);
    lock = file_lock{};
}

bool hand_over_lock(file_lock& lock)
{
    struct stat st;
    if (lock.fd < 0 || ::fstat(lock.fd, &st) != 0) return false;
    handed_lock h;
    h.dev = st.st_dev;
    h.ino = st.st_ino;
    h.holder = ::getpid();
    h.lock = lock;
    lock = file_lock{};
    std::lock_guard<std::mutex> guard(handed_mutex);
    handed.push_back(h);
    return true;
}

void release_handed_lock(const char* path)
{
    file_lock mine;
    {
        std::lock_guard<std::mutex> guard(handed_mutex);
        for (auto it = handed.begin(); it != handed.end(); ++it)
            if (it->lock.path == path) {
                mine = it->lock;
                handed.erase(it);
                break;
            }
    }
    release_lock(mine);
}

}  // namespace chsim
