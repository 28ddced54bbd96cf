// Test support: the real disk with one chosen call made to fail, so that
// the failure messages can be checked without forking or filling a disk.
//
//   test::failing_disk disk(test::disk_op::close, 1, "RAY.2");   // installed
//   ... the first close of a file whose name holds "RAY.2" fails (EIO) ...
//   // the real disk is back when `disk` goes
#pragma once

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "platform/disk.h"

namespace chsim::test {

enum class disk_op { open, read, write, close, truncate, rename, unlink };

class failing_disk : public real_disk {
public:
    // The nth call (1 the first) of `op` on a file whose name contains
    // `name_part` (any file when empty) fails with `error`.
    failing_disk(disk_op op, int nth, std::string name_part = "", int error = EIO)
        : op_(op), nth_(nth), name_part_(std::move(name_part)), error_(error)
    {
        use_disk(this);
    }
    ~failing_disk() override { use_disk(nullptr); }
    failing_disk(const failing_disk&) = delete;
    failing_disk& operator=(const failing_disk&) = delete;

    // True once the chosen call has failed.
    bool failed()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return failed_;
    }

    int open(const char* path, int flags, int mode) override
    {
        if (fail(disk_op::open, path)) return -1;
        int fd = real_disk::open(path, flags, mode);
        remember(fd, path);
        return fd;
    }
    int make_temp(std::string& pattern) override
    {
        if (fail(disk_op::open, pattern)) return -1;
        int fd = real_disk::make_temp(pattern);
        remember(fd, pattern);
        return fd;
    }
    long read(int fd, void* data, std::size_t len) override
    {
        if (fail(disk_op::read, name_of(fd))) return -1;
        return real_disk::read(fd, data, len);
    }
    long write(int fd, const void* data, std::size_t len) override
    {
        if (fail(disk_op::write, name_of(fd))) return -1;
        return real_disk::write(fd, data, len);
    }
    int close(int fd) override
    {
        const std::string name = name_of(fd);
        int r = real_disk::close(fd);  // the descriptor goes in any case
        forget(fd);
        if (fail(disk_op::close, name)) return -1;
        return r;
    }
    int truncate(int fd, std::int64_t length) override
    {
        if (fail(disk_op::truncate, name_of(fd))) return -1;
        return real_disk::truncate(fd, length);
    }
    int rename(const char* from, const char* to) override
    {
        if (fail(disk_op::rename, std::string(from) + " " + to)) return -1;
        return real_disk::rename(from, to);
    }
    int unlink(const char* path) override
    {
        if (fail(disk_op::unlink, path)) return -1;
        return real_disk::unlink(path);
    }
    FILE* stream(int fd, const char* mode) override { return stream_through(*this, fd, mode); }
    // An unnamed file goes by the name it is to get; naming it is its
    // rename into place.
    int open_unnamed(const char* target, int mode) override
    {
        if (fail(disk_op::open, target)) return -1;
        int fd = real_disk::open_unnamed(target, mode);
        remember(fd, target);
        return fd;
    }
    int link_unnamed(int fd, const char* to) override
    {
        if (fail(disk_op::rename, name_of(fd) + " " + to)) return -1;
        return real_disk::link_unnamed(fd, to);
    }
    int duplicate(int fd) override
    {
        int copy = real_disk::duplicate(fd);
        remember(copy, name_of(fd));
        return copy;
    }

private:
    bool fail(disk_op op, const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (op != op_ || failed_) return false;
        if (!name_part_.empty() && name.find(name_part_) == std::string::npos) return false;
        if (++calls_ != nth_) return false;
        failed_ = true;
        errno = error_;
        return true;
    }
    void remember(int fd, const std::string& name)
    {
        if (fd < 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        names_[fd] = name;
    }
    void forget(int fd)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        names_.erase(fd);
    }
    std::string name_of(int fd)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = names_.find(fd);
        return it == names_.end() ? std::string() : it->second;
    }

    const disk_op op_;
    const int nth_;
    const std::string name_part_;
    const int error_;
    std::mutex mutex_;
    std::map<int, std::string> names_;
    int calls_ = 0;
    bool failed_ = false;
};

}  // namespace chsim::test
