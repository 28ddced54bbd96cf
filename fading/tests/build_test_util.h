// Helpers of the build tests: a scratch directory that is the current
// directory for the life of the object, captured standard output, whole
// files, and little-endian samples.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fading/iqfile.h"
#include "testing/scratch.h"

namespace chsim::test {

// A scratch folder of chsim::testing's (removed with its test program's
// scratch root also when a death-test child ends inside it) that is the
// current directory while the object lives.
class scratch_dir {
public:
    scratch_dir() : folder_("build")
    {
        char cwd[4096];
        old_ = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
        if (!folder_.path().empty() && ::chdir(folder_.path().c_str()) == 0) path_ = folder_.path();
    }
    ~scratch_dir()
    {
        if (::chdir(old_.c_str()) != 0) return;
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    // The folder; empty when it could not be made or entered.
    const std::string& path() const { return path_; }

    // The names in the directory, sorted.
    std::set<std::string> names() const
    {
        std::vector<std::string> all = folder_.names();
        return {all.begin(), all.end()};
    }

private:
    chsim::testing::scratch_folder folder_;
    std::string path_;
    std::string old_;
};

// The header of a standard Rayleigh build (rev 3.1, the standard title) of
// `npaths` paths of `points` points, with its own path table: the paths
// take the Doppler frequencies of `doppler` in turn.
struct build_header {
    static constexpr double default_rate = 2380.9523809523807;  // Hz, 1e6 / 420

    iq_path table[iq_max_paths];
    iq_header header;

    build_header(int npaths, std::int32_t points, const std::vector<double>& doppler,
                 std::int32_t seed = 454, double rate = default_rate)
    {
        header.rev = 3.1f;
        std::strcpy(header.title, "Standard Rayleigh spectrum.");
        header.npaths = static_cast<std::int16_t>(npaths);
        header.data_samples_per_path = points;
        header.output_rate = rate;
        header.random_seed = seed;
        header.paths = table;
        for (std::size_t p = 0; p < iq_max_paths; ++p) {
            std::strcpy(table[p].spectrum, "Rayleigh");
            table[p].doppler_hz = doppler[p % doppler.size()];
        }
    }
    // Every path at `doppler`.
    build_header(int npaths, std::int32_t points, double doppler, std::int32_t seed = 454)
        : build_header(npaths, points, std::vector<double>{doppler}, seed)
    {
    }
    build_header(const build_header&) = delete;
    build_header& operator=(const build_header&) = delete;
};

// Runs `body` with standard output going to a file in a scratch folder;
// returns what it wrote.
inline std::string capture_stdout(const std::function<void()>& body)
{
    std::fflush(stdout);
    chsim::testing::scratch_folder folder("stdout");
    const std::string name = folder.file("out");
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int saved = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    body();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(fd);
    return chsim::testing::read_file(name);
}

// `out` with every `directory` in it written "DIR/" (a console text that
// names a scratch directory, made comparable).
inline std::string shown_as_dir(std::string out, const std::string& directory)
{
    for (std::size_t p = out.find(directory); p != std::string::npos; p = out.find(directory))
        out.replace(p, directory.size(), "DIR/");
    return out;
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
