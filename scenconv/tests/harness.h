// Running the real scenconv program in a scratch directory: files in,
// standard input in, and standard output, exit status and every file of the
// directory out.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace chsim::testing {

using file_map = std::map<std::string, std::string>;

// Lines joined as a DOS text file: every line ends in CR LF.
inline std::string dos(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

// Bytes from hexadecimal pairs separated by blanks ("d0 1e 4e").
inline std::string hex(const std::string& text) {
    std::string s;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair) s += static_cast<char>(std::stoi(pair, nullptr, 16));
    return s;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string source_file(const std::string& relative) {
    return read_file(std::string(CHSIM_SOURCE_DIR) + "/" + relative);
}

struct run_result {
    int status = -1;     // exit status, or 128 + signal
    std::string out;     // standard output
    std::string err;     // standard error (scanner messages, questions)
};

class scratch_dir {
public:
    scratch_dir() {
        char tmpl[] = "/tmp/scenconv_test_XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        root_ = made != nullptr ? made : "";
        work_ = root_ + "/work";
        ::mkdir(work_.c_str(), 0777);
    }
    ~scratch_dir() {
        if (!root_.empty()) std::system(("chmod -R u+w '" + root_ + "'; rm -rf '" + root_ + "'").c_str());
    }
    const std::string& work() const { return work_; }
    std::string path(const std::string& name) const { return work_ + "/" + name; }

    void put(const file_map& files) const {
        for (const auto& [name, bytes] : files) write_file(path(name), bytes);
    }

    // Every regular file of the work directory with its bytes (a FIFO is
    // not read).
    file_map files() const {
        file_map m;
        DIR* d = ::opendir(work_.c_str());
        if (d == nullptr) return m;
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            struct stat st;
            if (::lstat(path(n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            m[n] = read_file(path(n));
        }
        ::closedir(d);
        return m;
    }

    // Runs scenconv with `args` in the work directory, `input` on stdin.
    // With a file size limit (bytes), writes beyond it fail as on a full disk.
    run_result run(const std::vector<std::string>& args, const std::string& input = "",
                   long file_size_limit = -1) const {
        const std::string in_path = root_ + "/stdin", err_path = root_ + "/stderr";
        write_file(in_path, input);
        // Standard output through a pipe, so that a file size limit of the
        // program does not cut it.
        int out_pipe[2];
        if (::pipe(out_pipe) != 0) return run_result{};
        pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(work_.c_str()) != 0) ::_exit(126);
            int in = ::open(in_path.c_str(), O_RDONLY);
            int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in, 0);
            ::dup2(out_pipe[1], 1);
            ::dup2(err, 2);
            ::close(out_pipe[0]);
            ::close(out_pipe[1]);
            // No controlling terminal: questions go to standard error.
            ::setsid();
            if (file_size_limit >= 0) {
                ::signal(SIGXFSZ, SIG_IGN);
                rlimit limit{static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(CHSIM_SCENCONV_BIN));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(CHSIM_SCENCONV_BIN, argv.data());
            ::_exit(127);
        }
        ::close(out_pipe[1]);
        run_result r;
        char chunk[65536];
        for (;;) {
            ssize_t n = ::read(out_pipe[0], chunk, sizeof chunk);
            if (n > 0) {
                r.out.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        ::close(out_pipe[0]);
        int st = 0;
        ::waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.err = read_file(err_path);
        return r;
    }

private:
    std::string root_;
    std::string work_;
};

// The banner and its separator line; the copyright text between is the
// maker's and only has to be one line.
inline std::string after_banner(const std::string& out) {
    const std::string first = "QV 40860[C/D] Channel Simulator,  Rev 3.26\r\n";
    if (out.compare(0, first.size(), first) != 0) return "<no banner>" + out;
    std::size_t eol = out.find("\r\n", first.size());
    if (eol == std::string::npos) return "<no copyright line>" + out;
    const std::string rest = "SCENCONV Translator\r\n- - - - - - \n";
    if (out.compare(eol + 2, rest.size(), rest) != 0) return "<no subtitle>" + out;
    return out.substr(eol + 2 + rest.size());
}

}  // namespace chsim::testing
