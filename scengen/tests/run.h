// Running the real scengen and scenconv programs in a scratch folder,
// and reading the .DAT files they leave with a record reader of the tests'
// own (the 11-byte layout, decoded here without the library).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/process.h"
#include "testing/scratch.h"

namespace scengen_test {

using chsim::testing::read_file;
using chsim::testing::run_result;
using chsim::testing::write_file;

// A scratch folder of the tests' support library, with the programs run in it.
class scratch {
public:
    const std::string& dir() const { return folder_.path(); }
    std::string path(const std::string& name) const { return folder_.file(name); }
    void put(const std::string& name, const std::string& bytes) const
    {
        folder_.write(name, bytes);
    }
    std::string get(const std::string& name) const { return folder_.read(name); }
    std::vector<std::string> names() const { return folder_.names(); }
    // Copies the files of a folder of the source tree (the example configurations).
    void copy_from(const std::string& source_folder) const
    {
        const std::string from = std::string(CHSIM_SOURCE_DIR) + "/" + source_folder;
        for (const std::string& name : chsim::testing::folder_names(from))
            if (std::filesystem::is_regular_file(from + "/" + name))
                put(name, read_file(from + "/" + name));
    }

    // Runs `program` with `args` in the folder, standard input empty.
    run_result run(const char* program, const std::vector<std::string>& args) const
    {
        chsim::testing::run_options options;
        options.dir = folder_.path();
        return chsim::testing::run_program(program, args, "", options);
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
    chsim::testing::scratch_folder folder_{"scengen"};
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
