// Helpers of the build tests: a scratch directory that is the current
// directory for the life of the object, captured standard output, whole
// files, and little-endian samples.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace chsim::test {

class scratch_dir {
public:
    scratch_dir()
    {
        char pattern[] = "/tmp/chsim_build_XXXXXX";
        char* made = ::mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
        char cwd[4096];
        old_ = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/tmp";
        if (!path_.empty() && ::chdir(path_.c_str()) != 0) path_.clear();
    }
    ~scratch_dir()
    {
        if (::chdir(old_.c_str()) != 0) return;
        if (path_.empty()) return;
        std::string command = "rm -rf '" + path_ + "'";
        if (std::system(command.c_str()) != 0) return;
    }
    const std::string& path() const { return path_; }

    // The names in the directory, sorted.
    std::set<std::string> names() const
    {
        std::set<std::string> result;
        DIR* d = ::opendir(path_.c_str());
        if (d == nullptr) return result;
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") result.insert(n);
        }
        ::closedir(d);
        return result;
    }

private:
    std::string path_;
    std::string old_;
};

// Runs `body` with standard output going to a file; returns what it wrote.
inline std::string capture_stdout(const std::function<void()>& body)
{
    std::fflush(stdout);
    char name[] = "/tmp/chsim_out_XXXXXX";
    int fd = ::mkstemp(name);
    int saved = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    body();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(fd);
    std::ifstream in(name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(name);
    return text;
}

inline std::string read_file(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& name, const std::string& bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline bool exists(const std::string& name)
{
    struct stat st;
    return ::stat(name.c_str(), &st) == 0;
}

inline std::int16_t sample_at(const std::string& bytes, std::size_t offset)
{
    auto lo = static_cast<unsigned char>(bytes[offset]);
    auto hi = static_cast<unsigned char>(bytes[offset + 1]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
}

inline std::string le16(std::int16_t v)
{
    auto u = static_cast<std::uint16_t>(v);
    return std::string{static_cast<char>(u & 0xff), static_cast<char>(u >> 8)};
}

// Counts the occurrences of `what` in `text`.
inline int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace chsim::test
