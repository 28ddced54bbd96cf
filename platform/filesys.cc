/*
 * Creating, opening, writing and removing go through disk(), while questions about a name or an
 * open file go straight to the system. A function that opens returns a descriptor or stream that
 * the caller must close, or a failure value with errno telling why. Where a later step fails, the
 * descriptor is closed here first and errno is put back, since the cleanup may change it. The
 * functions for the program's own files add O_NOFOLLOW, so a link as the last part of the path is
 * refused, and O_EXCL when they create.
 */
#include "platform/filesys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/disk.h"

namespace chsim {

// Reads errno when called, so ask before another call can change it. A later strerror() may
// overwrite the text.
const char* error_text() { return std::strerror(errno); }

// stat follows links, so a link whose target is gone counts as absent, as does a name in a
// directory that may not be searched.
bool file_exists(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0;
}

int delete_file(const char* path) { return disk().unlink(path) == 0 ? 0 : -1; }

int rename_file(const char* from, const char* to) { return disk().rename(from, to) == 0 ? 0 : -1; }

int create_file(const char* path)
{
    return disk().open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

int open_for_reading(const char* path) { return disk().open(path, O_RDONLY | O_CLOEXEC, 0); }

int open_for_rewriting(const char* path)
{
    return disk().open(path, O_WRONLY | O_TRUNC | O_CLOEXEC, 0);
}

int close_file(int fd) { return disk().close(fd) == 0 ? 0 : -1; }

int truncate_file(int fd, std::int64_t length) { return disk().truncate(fd, length) == 0 ? 0 : -1; }

bool file_size(int fd, std::int64_t& size)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    size = static_cast<std::int64_t>(st.st_size);
    return true;
}

FILE* open_stream(const char* path, const char* mode)
{
    int flags = O_RDONLY;
    if (mode[0] == 'w') flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (mode[0] == 'a') flags = O_WRONLY | O_CREAT | O_APPEND;
    int fd = disk().open(path, flags | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    // Linux opens a directory read-only without complaint, so mode "rb" needs this test; the write
    // modes already fail in open.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        disk().close(fd);
        // Set after the close, which could otherwise overwrite it.
        errno = EISDIR;
        return nullptr;
    }
    FILE* fp = disk().stream(fd, mode);
    if (fp == nullptr) {
        int saved = errno;
        disk().close(fd);
        errno = saved;
    }
    return fp;
}

bool same_file(FILE* stream, const char* path)
{
    struct stat in, st;
    if (stream == nullptr || ::fstat(::fileno(stream), &in) != 0) return false;
    if (::stat(path, &st) != 0) return false;
    // Inode numbers are unique only within one device, so both must match.
    return st.st_dev == in.st_dev && st.st_ino == in.st_ino;
}

int rename_file_no_replace(const char* from, const char* to)
{
    // A hard link cannot cross file systems, so both names must lie on the same one.
    if (::link(from, to) != 0) return -1;
    ::unlink(from);
    return 0;
}

bool is_read_only(const char* path)
{
    struct stat st;
    if (::stat(path, &st) != 0) return false;
    // One write bit of any class is enough for false: mode 0444 gives true, 0464 false.
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool same_file(const char* a, const char* b)
{
    struct stat sa, sb;
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string current_directory()
{
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
        // Only a buffer that is too small is worth another try. The size doubles from 4096, and
        // the last try is made with 2 MiB.
        if (errno != ERANGE || buf.size() > (1u << 20)) return std::string();
        buf.resize(buf.size() * 2);
    }
}

bool directory_exists(const char* path)
{
    struct stat st;
    if (::stat(path, &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return false;
    // On a directory, execute permission is the right to enter it.
    return ::access(path, X_OK) == 0;
}

int change_directory(const char* path) { return ::chdir(path); }

bool disk_free_space(const char* directory, std::uint64_t& bytes)
{
    struct statvfs vfs;
    const char* dir = (directory == nullptr || directory[0] == '\0') ? "." : directory;
    if (::statvfs(dir, &vfs) != 0) return false;
    // f_bavail leaves out the blocks reserved for root and counts in units of f_frsize: 1000
    // blocks of 4096 give 4096000 bytes. Both are widened first so the product is not cut to a
    // narrower type.
    bytes = static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
    return true;
}

std::size_t read_fully(int fd, void* data, std::size_t len)
{
    unsigned char* bytes = static_cast<unsigned char*>(data);
    std::size_t got = 0;
    errno = 0;
    while (got < len) {
        long n = disk().read(fd, bytes + got, len - got);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the file and a negative count an error. Bytes already read still
        // count: asked for 10, a read of 6 and then 0 returns 6.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::size_t write_fully(int fd, const void* data, std::size_t len)
{
    return write_all(disk(), fd, data, len);
}

std::size_t write_fully_at(int fd, const void* data, std::size_t len, std::int64_t offset)
{
    return write_all_at(disk(), fd, data, len, offset);
}

int create_own_file(const char* path)
{
    constexpr int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = disk().open(path, flags, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    struct stat st;
    // lstat looks at the name itself, so a link to a regular file is not taken for one and is left
    // in place.
    if (::lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
        return -1;
    }
    if (disk().unlink(path) != 0) return -1;
    // Still exclusive: if something takes the name after the unlink, this fails rather than
    // opening it.
    return disk().open(path, flags, 0666);
}

int create_new_file(const char* path)
{
    return disk().open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

int open_own_for_reading(const char* path)
{
    return disk().open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
}

int open_own_for_rewriting(const char* path)
{
    return disk().open(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0);
}

int open_own_for_writing(const char* path)
{
    return disk().open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0);
}

FILE* create_own_stream(const char* path)
{
    int fd = create_own_file(path);
    if (fd < 0) return nullptr;
    FILE* fp = disk().stream(fd, "wb");
    if (fp == nullptr) {
        int saved = errno;
        disk().close(fd);
        errno = saved;
    }
    return fp;
}

std::uint64_t space_of_file(const char* path)
{
    struct stat st;
    // With a second hard link the data outlives the removal of this name, so nothing would be
    // gained.
    if (::lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return 0;
    // st_blocks counts 512-byte units whatever the file system's block size: 8 blocks are 4096
    // bytes. A sparse file can thus give less than its length.
    return static_cast<std::uint64_t>(st.st_blocks) * 512u;
}

FILE* create_temp_beside(const char* target, std::string& temp_name)
{
    // Being in the target's own directory, the file can later be renamed over it without crossing
    // file systems.
    std::string name = std::string(target) + ".XXXXXX";
    int fd = disk().make_temp(name);
    if (fd < 0) {
        temp_name.clear();
        return nullptr;
    }
    // Files are made as an ordinary creat() would make them, not 0600.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    FILE* fp = disk().stream(fd, "wb");
    if (fp == nullptr) {
        int saved = errno;
        disk().close(fd);
        // No caller learns the name after a failure, so the file has to be removed here.
        disk().unlink(name.c_str());
        errno = saved;
        temp_name.clear();
        return nullptr;
    }
    temp_name = name;
    return fp;
}

}  // namespace chsim
