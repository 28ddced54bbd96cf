// Runs the real fadgen in a scratch directory, with standard input fed from
// a text, standard output and error captured, and no controlling terminal
// (console messages then land on standard error).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/title.h"
#include "testing/process.h"
#include "testing/scratch.h"

namespace fadgen_test {

using chsim::testing::folder_names;
using chsim::testing::read_file;
using chsim::testing::remove_tree;
using chsim::testing::run_result;
using chsim::testing::write_file;

// A fresh directory under the tests' scratch root, by its real absolute
// path.
inline std::string make_scratch_directory() { return chsim::testing::make_scratch_path("fadgen"); }

// The names in a directory, sorted.
inline std::vector<std::string> directory_entries(const std::string& dir)
{
    return folder_names(dir);
}

// cpus > 0: the program may run on that many of our CPUs only (it uses as
// many worker threads as its CPU affinity allows).
inline run_result run_fadgen(const std::string& dir, const std::vector<std::string>& args,
                             const std::string& input = std::string(), int cpus = 0)
{
    chsim::testing::run_options options;
    options.dir = dir;
    options.cpus = cpus;
    return chsim::testing::run_program(CHSIM_FADGEN_BIN, args, input, options);
}

// The banner fadgen prints first.
inline std::string banner()
{
    FILE* fp = std::tmpfile();
    chsim::print_banner(fp, "IQ Data Creation Program");
    std::string text;
    std::rewind(fp);
    int c;
    while ((c = std::fgetc(fp)) != EOF) text.push_back(static_cast<char>(c));
    std::fclose(fp);
    return text;
}

// The two lines printed for every value.
inline std::string value_lines(const std::string& hz)
{
    return "\n---------------------------------------------------- " + hz +
           " Hz\nPRESS ESCAPE KEY TO ABORT BUILD ( ABORT MAY TAKE A FEW SECONDS ).\n";
}

}  // namespace fadgen_test
