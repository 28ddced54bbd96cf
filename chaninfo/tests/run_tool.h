// Runs a real program of the build in a directory, with standard output and
// error captured (through chsim::testing), and reads and writes the files of
// a scratch directory.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/process.h"
#include "testing/scratch.h"

namespace chaninfo_test {

using chsim::testing::read_file;
using chsim::testing::run_result;

inline void write_file(const std::string& path, const std::string& bytes)
{
    chsim::testing::write_file(path, bytes);
}

// Runs `program` with `args` in `dir`, standard input empty.
inline run_result run(const std::string& dir, const std::string& program,
                      const std::vector<std::string>& args)
{
    chsim::testing::run_options options;
    options.dir = dir;
    return chsim::testing::run_program(program, args, "", options);
}

// The names in a directory, sorted.
inline std::vector<std::string> names_in(const std::string& dir)
{
    return chsim::testing::folder_names(dir);
}

// A new empty folder under the test program's scratch root, for a caller
// that removes it itself; the root goes at exit in any case.
inline std::string make_scratch_dir() { return chsim::testing::make_scratch_path("chaninfo"); }

// A program on PATH, or "".
inline std::string on_path(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? colon : colon - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return "";
}

}  // namespace chaninfo_test
