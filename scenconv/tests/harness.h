// Running the real scenconv program in a scratch directory: files in,
// standard input in, and standard output, exit status and every file of the
// directory out.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/process.h"
#include "testing/scratch.h"

namespace chsim::testing {

// Lines joined as a DOS text file: every line ends in CR LF.
inline std::string dos(const std::vector<std::string>& lines)
{
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

// Bytes from hexadecimal pairs separated by blanks ("d0 1e 4e").
inline std::string hex(const std::string& text)
{
    std::string s;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair) s += static_cast<char>(std::stoi(pair, nullptr, 16));
    return s;
}

inline std::string source_file(const std::string& relative)
{
    return read_file(std::string(CHSIM_SOURCE_DIR) + "/" + relative);
}

// A scratch folder to run scenconv in.
class scratch_dir {
public:
    const std::string& work() const { return folder_.path(); }
    std::string path(const std::string& name) const { return folder_.file(name); }

    void put(const file_map& files) const { folder_.put(files); }

    // Every regular file of the work directory with its bytes (a FIFO is
    // not read).
    file_map files() const { return folder_.files(); }

    // Runs scenconv with `args` in the work directory, `input` on stdin.
    // With a file size limit (bytes), writes beyond it fail as on a full disk.
    run_result run(const std::vector<std::string>& args, const std::string& input = "",
                   long file_size_limit = -1) const
    {
        run_options options;
        options.dir = work();
        options.file_size_limit = file_size_limit;
        return run_program(CHSIM_SCENCONV_BIN, args, input, options);
    }

private:
    scratch_folder folder_{"scenconv"};
};

// The banner and its separator line; the copyright text between is the
// maker's and only has to be one line.
inline std::string after_banner(const std::string& out)
{
    const std::string first = "QV 40860[C/D] Channel Simulator,  Rev 3.26\r\n";
    if (out.compare(0, first.size(), first) != 0) return "<no banner>" + out;
    std::size_t eol = out.find("\r\n", first.size());
    if (eol == std::string::npos) return "<no copyright line>" + out;
    const std::string rest = "SCENCONV Translator\r\n- - - - - - \n";
    if (out.compare(eol + 2, rest.size(), rest) != 0) return "<no subtitle>" + out;
    return out.substr(eol + 2 + rest.size());
}

}  // namespace chsim::testing
