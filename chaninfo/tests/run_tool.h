// Runs a real program of the build in a directory, with standard output and
// error captured (through chsim::testing), and reads and writes the files of
// a scratch directory.
#pragma once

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

}  // namespace chaninfo_test
