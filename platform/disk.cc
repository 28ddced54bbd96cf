/*
 * Carries file operations to the system calls behind an interface that can be swapped at run time.
 * disk() yields the installed implementation, or the real disk when none is set, while the write
 * loops and the cookie stream use whichever disk they are passed. Unnamed files take two steps:
 * open_unnamed creates a file without a directory entry, and link_unnamed later names it, first
 * through /proc and then by the descriptor itself.
 */
#include "platform/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace chsim {

namespace {

real_disk the_real_disk;
std::atomic<disk_interface*> current_disk{nullptr};

// The cookie of a stream_through() stream.
struct disk_cookie {
    // Not owned: the disk must outlive the stream.
    disk_interface* disk;
    int fd;
};

ssize_t cookie_read(void* cookie, char* data, std::size_t len)
{
    auto* c = static_cast<disk_cookie*>(cookie);
    return c->disk->read(c->fd, data, len);
}

ssize_t cookie_write(void* cookie, const char* data, std::size_t len)
{
    auto* c = static_cast<disk_cookie*>(cookie);
    // As a stream on a file does: a short write is followed by another,
    // until all is written or one fails.  A stream takes a count short of
    // len as an error.
    return static_cast<ssize_t>(write_all(*c->disk, c->fd, data, len));
}

int cookie_close(void* cookie)
{
    auto* c = static_cast<disk_cookie*>(cookie);
    int r = c->disk->close(c->fd);
    // Freed even when the close failed, because stdio makes no further call with this cookie.
    delete c;
    return r;
}

}  // namespace

int real_disk::open(const char* path, int flags, int mode) { return ::open(path, flags, mode); }

int real_disk::make_temp(std::string& pattern) { return ::mkstemp(pattern.data()); }

long real_disk::read(int fd, void* data, std::size_t len) { return ::read(fd, data, len); }

long real_disk::write(int fd, const void* data, std::size_t len) { return ::write(fd, data, len); }

int real_disk::close(int fd) { return ::close(fd); }

int real_disk::truncate(int fd, std::int64_t length)
{
    return ::ftruncate(fd, static_cast<off_t>(length));
}

int real_disk::rename(const char* from, const char* to) { return std::rename(from, to); }

int real_disk::unlink(const char* path) { return ::unlink(path); }

FILE* real_disk::stream(int fd, const char* mode) { return ::fdopen(fd, mode); }

int disk_interface::open_unnamed(const char* target, int mode)
{
    const char* slash = std::strrchr(target, '/');
    // "a.dat" gives ".", "/a.dat" gives "/" and "out/a.dat" gives "out".
    std::string dir = slash == nullptr  ? std::string(".")
                      : slash == target ? std::string("/")
                                        : std::string(target, slash);
    // O_EXCL is left out on purpose: with O_TMPFILE it would forbid naming the file later.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    // It must be possible to name it at the end, or the work would be lost:
    // through /proc, or with the privilege of naming a descriptor.
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    struct stat st;
    if (::stat(proc, &st) != 0 && ::geteuid() != 0) {
        ::close(fd);
        // Set after the close, which may change errno itself.
        errno = EOPNOTSUPP;
        return -1;
    }
    return fd;
}

int disk_interface::link_unnamed(int fd, const char* to)
{
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    // The /proc entry is a symbolic link, so it must be followed to link the open file and not the
    // entry.
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, to, AT_SYMLINK_FOLLOW) == 0) return 0;
    // A taken name would defeat the second way too.
    if (errno == EEXIST) return -1;
    int first = errno;
    if (::linkat(fd, "", AT_FDCWD, to, AT_EMPTY_PATH) == 0) return 0;
    // The first way's error is the one reported, unless the second found the name taken.
    if (errno != EEXIST) errno = first;
    return -1;
}

int disk_interface::duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

long disk_interface::write_at(int fd, const void* data, std::size_t len, std::int64_t offset)
{
    return ::pwrite(fd, data, len, static_cast<off_t>(offset));
}

disk_interface& disk()
{
    // Pairs with the release store in use_disk, so a thread that sees the new pointer also sees
    // the disk it points to fully set up.
    disk_interface* d = current_disk.load(std::memory_order_acquire);
    return d != nullptr ? *d : the_real_disk;
}

void use_disk(disk_interface* d) { current_disk.store(d, std::memory_order_release); }

namespace {

// Writes len bytes with write_some(bytes, count, done), going on after a
// short write or a signal: the count written.
template <class Write>
std::size_t write_until_done(const void* data, std::size_t len, Write write_some)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < len) {
        long n = write_some(bytes + done, len - done, done);
        if (n < 0 && errno == EINTR) continue;
        // A count of zero also ends the loop, which could otherwise spin without progress.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace

std::size_t write_all(disk_interface& d, int fd, const void* data, std::size_t len)
{
    return write_until_done(data, len,
                            [&](const unsigned char* from, std::size_t count, std::size_t) {
                                return d.write(fd, from, count);
                            });
}

std::size_t write_all_at(disk_interface& d, int fd, const void* data, std::size_t len,
                         std::int64_t offset)
{
    return write_until_done(data, len,
                            [&](const unsigned char* from, std::size_t count, std::size_t done) {
                                // The offset moves on with the count done: if 4 of 10 bytes at
                                // offset 100 are written, the next call writes 6 at 104.
                                return d.write_at(fd, from, count,
                                                  offset + static_cast<std::int64_t>(done));
                            });
}

FILE* stream_through(disk_interface& d, int fd, const char* mode)
{
    auto* cookie = new disk_cookie{&d, fd};
    // The null entry is the seek function, so the stream cannot be repositioned.
    cookie_io_functions_t io{cookie_read, cookie_write, nullptr, cookie_close};
    FILE* fp = ::fopencookie(cookie, mode, io);
    // On failure only the cookie is freed; fd stays open and remains the caller's to close.
    if (fp == nullptr) delete cookie;
    return fp;
}

}  // namespace chsim
