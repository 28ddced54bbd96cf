// Runs a piece of the program in a child process with standard input fed
// from a text and standard output and error captured, detached from any
// controlling terminal (console output then lands on standard error).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace chsim_test {

struct child_result {
    int status = -1;  // exit status; the body's result & 0xff
    std::string out;
    std::string err;
};

inline std::string slurp(const char* path)
{
    std::string text;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

inline child_result run_child(const std::string& input, const std::function<int()>& body)
{
    child_result result;
    char out_name[] = "/tmp/chsim_child_out_XXXXXX";
    char err_name[] = "/tmp/chsim_child_err_XXXXXX";
    int out_fd = ::mkstemp(out_name);
    int err_fd = ::mkstemp(err_name);
    int feed[2];
    if (out_fd < 0 || err_fd < 0 || ::pipe(feed) != 0) return result;
    // The whole input waits in the pipe before the child starts.
    if (::write(feed[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        return result;
    }
    ::close(feed[1]);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::dup2(feed[0], 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        int rc = body();
        std::fflush(nullptr);
        ::_exit(rc & 0xff);
    }
    ::close(feed[0]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    ::close(out_fd);
    ::close(err_fd);
    result.out = slurp(out_name);
    result.err = slurp(err_name);
    ::unlink(out_name);
    ::unlink(err_name);
    return result;
}

}  // namespace chsim_test
