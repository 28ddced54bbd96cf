// Runs the real fadgen in a scratch directory, with standard input fed from
// a text, standard output and error captured, and no controlling terminal
// (console messages then land on standard error).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fadgen_test {

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string read_file(const std::string& path)
{
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return text;
}

inline void write_file(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A fresh directory under /tmp, by its real absolute path.
inline std::string make_scratch_directory()
{
    char pattern[] = "/tmp/fadgen_test.XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return std::string();
    char* real = ::realpath(pattern, nullptr);
    std::string dir = real != nullptr ? real : pattern;
    std::free(real);
    return dir;
}

// The names in a directory, sorted.
inline std::vector<std::string> directory_entries(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

inline void remove_tree(const std::string& dir)
{
    if (dir.rfind("/tmp/fadgen_test.", 0) == 0)
        std::system(("chmod -R u+w '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'").c_str());
}

// cpus > 0: the program may run on that many of our CPUs only (it uses as
// many worker threads as its CPU affinity allows).
inline run_result run_fadgen(const std::string& dir, const std::vector<std::string>& args,
                             const std::string& input = std::string(), int cpus = 0)
{
    run_result result;
    std::string out_name = "/tmp/fadgen_test_out." + std::to_string(::getpid());
    std::string err_name = out_name + ".err";
    int out_fd = ::open(out_name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    int err_fd = ::open(err_name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    int feed[2];
    if (out_fd < 0 || err_fd < 0 || ::pipe(feed) != 0)
        return result;
    if (::write(feed[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        return result;
    ::close(feed[1]);
    std::vector<char*> argv;
    std::string program = CHSIM_FADGEN_BIN;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        if (cpus > 0) {
            cpu_set_t all, some;
            CPU_ZERO(&some);
            if (::sched_getaffinity(0, sizeof all, &all) == 0) {
                int taken = 0;
                for (int c = 0; c < CPU_SETSIZE && taken < cpus; ++c)
                    if (CPU_ISSET(c, &all)) {
                        CPU_SET(c, &some);
                        ++taken;
                    }
                ::sched_setaffinity(0, sizeof some, &some);
            }
        }
        ::dup2(feed[0], 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        if (::chdir(dir.c_str()) != 0)
            ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(feed[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out_fd);
    ::close(err_fd);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(out_name);
    result.err = read_file(err_name);
    ::unlink(out_name.c_str());
    ::unlink(err_name.c_str());
    return result;
}

}  // namespace fadgen_test
