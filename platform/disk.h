// The file system as every module reaches it, in the manner of ninja's
// DiskInterface: the file operations are the members of one interface, the
// process uses the real disk, and a test may put a disk of its own in its
// place (one that fails a chosen call, say) without forking.
//
// All the file helpers of platform/ (filesys.h, textfile.h) go through
// disk(); nothing else calls the system's file operations directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace chsim {

struct disk_interface {
    virtual ~disk_interface() = default;

    // open(2) with the flags and mode of <fcntl.h>: a descriptor, or -1
    // with errno set.
    virtual int open(const char* path, int flags, int mode) = 0;
    // Creates a new file from a mkstemp(3) pattern (the X's replaced in
    // place), open for reading and writing: a descriptor, or -1.
    virtual int make_temp(std::string& pattern) = 0;
    // One read(2) or write(2): the count, or -1 with errno set.
    virtual long read(int fd, void* data, std::size_t len) = 0;
    virtual long write(int fd, const void* data, std::size_t len) = 0;
    virtual int close(int fd) = 0;
    virtual int truncate(int fd, std::int64_t length) = 0;
    virtual int rename(const char* from, const char* to) = 0;
    virtual int unlink(const char* path) = 0;
    // A stdio stream on an open descriptor (fdopen(3)); closing the stream
    // closes the descriptor.  nullptr with errno set.
    virtual FILE* stream(int fd, const char* mode) = 0;
    // A new file with no name in the directory of `target` (open(2) with
    // O_TMPFILE, mode less the umask), open for reading and writing, that
    // link_unnamed can name: a descriptor, or -1 with errno set (EOPNOTSUPP
    // or EISDIR where the file system has no unnamed files).
    virtual int open_unnamed(const char* target, int mode);
    // Gives the unnamed file open on fd the name `to`, which must not
    // exist (linkat(2)).  0, or -1 with errno set.
    virtual int link_unnamed(int fd, const char* to);
    // A second descriptor of the same open file (dup(2)), or -1.
    virtual int duplicate(int fd);
    // One pwrite(2) at `offset`, the file position left alone: the count,
    // or -1 with errno set.
    virtual long write_at(int fd, const void* data, std::size_t len, std::int64_t offset);
};

// The operating system's file system.
struct real_disk : disk_interface {
    int open(const char* path, int flags, int mode) override;
    int make_temp(std::string& pattern) override;
    long read(int fd, void* data, std::size_t len) override;
    long write(int fd, const void* data, std::size_t len) override;
    int close(int fd) override;
    int truncate(int fd, std::int64_t length) override;
    int rename(const char* from, const char* to) override;
    int unlink(const char* path) override;
    FILE* stream(int fd, const char* mode) override;
};

// The disk every file operation uses.
disk_interface& disk();

// Tests: `d` serves every file operation from now on; nullptr puts the
// real disk back.  Not to be called while a build runs; the disk itself
// must take calls from several threads at once.
void use_disk(disk_interface* d);

// Writes len bytes to fd through `d`, going on after a short write or a
// signal: the count written, fewer only when a write failed (errno tells
// why).
std::size_t write_all(disk_interface& d, int fd, const void* data, std::size_t len);

// The same at `offset` (write_at), the file position left alone.
std::size_t write_all_at(disk_interface& d, int fd, const void* data, std::size_t len,
                         std::int64_t offset);

// A stream whose reads, writes and close are the calls of `d` on fd (for
// a test disk's stream(): its stdio buffering is that of any stream).
FILE* stream_through(disk_interface& d, int fd, const char* mode);

}  // namespace chsim
