// Running the real scengen and scenconv programs in a scratch directory,
// and reading the .DAT files they leave with a record reader of the tests'
// own (the 11-byte layout, decoded here without the library).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace scengen_test {

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

class scratch {
public:
    scratch()
    {
        char tmpl[] = "/tmp/scengen_test_XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        dir_ = made != nullptr ? made : "";
    }
    ~scratch()
    {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void put(const std::string& name, const std::string& bytes) const
    {
        write_file(path(name), bytes);
    }
    std::string get(const std::string& name) const { return read_file(path(name)); }
    bool has(const std::string& name) const { return std::filesystem::exists(path(name)); }
    // Copies the files of a folder of the source tree (the example configurations).
    void copy_from(const std::string& source_folder) const
    {
        for (const auto& e : std::filesystem::directory_iterator(std::string(CHSIM_SOURCE_DIR) +
                                                                 "/" + source_folder))
            if (e.is_regular_file())
                put(e.path().filename().string(), read_file(e.path().string()));
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> n;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    }

    // Runs `program` with `args` in the directory, standard input empty.
    run_result run(const char* program, const std::vector<std::string>& args) const
    {
        const std::string out_path = dir_ + "/.stdout", err_path = dir_ + "/.stderr";
        pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir_.c_str()) != 0) ::_exit(126);
            int in = ::open("/dev/null", O_RDONLY);
            int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::setsid();
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program, argv.data());
            ::_exit(127);
        }
        int st = 0;
        ::waitpid(pid, &st, 0);
        run_result r;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.out = read_file(out_path);
        r.err = read_file(err_path);
        std::filesystem::remove(out_path);
        std::filesystem::remove(err_path);
        return r;
    }
    run_result scengen(const std::vector<std::string>& args) const
    {
        return run(CHSIM_SCENGEN_BIN, args);
    }
    run_result scenconv(const std::vector<std::string>& args) const
    {
        return run(CHSIM_SCENCONV_BIN, args);
    }

private:
    std::string dir_;
};

// One 11-byte record as the instrument reads it.
struct record {
    int path = 0;  // 0-based, 15 = end of a frame
    bool doppler_valid = false, depth_valid = false, clock_valid = false, atten_valid = false;
    std::int32_t doppler_word = 0;  // sign-extended from bit 23
    std::uint32_t depth = 0;
    std::uint32_t clock_word = 0;
    std::uint32_t atten_code = 0;
};

// The state of one path after a frame: every value as last loaded.
struct path_state {
    std::int32_t doppler_word = 0;
    std::uint32_t depth = 0;
    std::uint32_t clock_word = 0;
    std::uint32_t atten_code = 0;
    bool seen = false;
};

struct dat_file {
    std::string header;                           // up to and including "DATA:\r\n"
    std::vector<std::vector<path_state>> frames;  // state of every path after each frame
    std::string problem;                          // empty when the records are sound
};

inline dat_file read_dat(const std::string& bytes, int npaths)
{
    dat_file d;
    const std::string mark = "DATA:\r\n";
    const std::size_t at = bytes.find(mark);
    if (at == std::string::npos) {
        d.problem = "no DATA: line";
        return d;
    }
    d.header = bytes.substr(0, at + mark.size());
    const std::size_t start = at + mark.size();
    if ((bytes.size() - start) % 11 != 0) d.problem = "not a whole number of records";
    std::vector<path_state> state(static_cast<std::size_t>(npaths));
    bool open = false;
    for (std::size_t p = start; p + 11 <= bytes.size(); p += 11) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + p);
        record r;
        r.path = b[0] & 0x0F;
        r.doppler_valid = (b[0] >> 4) & 1;
        r.depth_valid = (b[0] >> 5) & 1;
        r.clock_valid = (b[0] >> 6) & 1;
        r.atten_valid = (b[0] >> 7) & 1;
        std::uint32_t w = b[1] | (b[2] << 8) | (static_cast<std::uint32_t>(b[3]) << 16);
        r.doppler_word = (w & 0x800000u) ? static_cast<std::int32_t>(w | 0xFF000000u)
                                         : static_cast<std::int32_t>(w);
        r.depth = b[4] | (b[5] << 8);
        r.clock_word = b[6] | (b[7] << 8) | (static_cast<std::uint32_t>(b[8]) << 16);
        r.atten_code = b[9] | ((b[10] & 0x0F) << 8);
        if (r.path == 15) {
            d.frames.push_back(state);
            open = false;
            continue;
        }
        open = true;
        if (r.path >= npaths) {
            d.problem = "path number beyond NPATHS";
            continue;
        }
        path_state& s = state[static_cast<std::size_t>(r.path)];
        s.seen = true;
        if (r.doppler_valid) s.doppler_word = r.doppler_word;
        if (r.depth_valid) s.depth = r.depth;
        if (r.clock_valid) s.clock_word = r.clock_word;
        if (r.atten_valid) s.atten_code = r.atten_code;
    }
    if (open) d.problem = "the last frame has no end";
    return d;
}

// The limits of the example boxes (examples/scengen/BOX1.HW and BOX2.HW).
constexpr double fnom = 22e6, fmax = 28e6;
constexpr double fifo_depth = 4080;  // FIFO_MAX, the FIFO DEPTH of the header
constexpr double dopclk_div = 596;

// The delay (µs) a path's words play, in the scenario's terms, by type.
inline double played_delay_us(const std::string& type, const path_state& s)
{
    const double clock = s.clock_word / 16777216.0 * 80e6;
    if (type == "DEPTH") return (s.depth - 1.0) / fnom * 1e6;
    // A CLOCK path plays the whole FIFO (the header's FIFO DEPTH of its box);
    // only its clock is loaded.
    if (type == "CLOCK") return (fifo_depth / clock - fifo_depth / fmax) * 1e6;
    // HIRES: the FIFO plus 6.8 periods at the clock, less the lead of the
    // example boxes (m = 1: 7.8 periods of the nominal clock).
    return ((s.depth + 6.8) / clock - 7.8 / fnom) * 1e6;
}

inline double played_doppler_hz(const path_state& s)
{
    return -s.doppler_word / (dopclk_div * 16777215.0 / 1e7);
}

inline double doppler_step_hz() { return 1.0 / (dopclk_div * 16777215.0 / 1e7); }

inline double played_atten_db(const path_state& s)
{
    return -20.0 * std::log10(s.atten_code / 4095.0);
}

}  // namespace scengen_test
