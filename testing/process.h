// Running a program, or a piece of this one in a forked child, with its
// standard input fed from a text and its standard output and error
// captured.  The child has no controlling terminal (it starts a session of
// its own), so console output that would go to the terminal lands on
// standard error, and questions read their answers from standard input.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace chsim::testing {

struct run_result {
    int status = -1;  // exit status, 128 + signal number, or -1 when it could not run
    std::string out;  // standard output
    std::string err;  // standard error
};

struct run_options {
    std::string dir;                 // working folder of the child; empty: ours
    int cpus = 0;                    // > 0: the child may run on that many of our CPUs only
    long long file_size_limit = -1;  // >= 0: bytes; writes beyond fail as on a full disk
    int out_pipe_size = 0;           // > 0: capacity of the standard output pipe, bytes
};

// A running child.  Its standard input holds `input` (the first 64 KiB are
// in the pipe before the child starts); it ends when finish() closes it.
class child_process {
public:
    // Runs `body` in a forked child; its result & 0xff is the exit status.
    child_process(const std::function<int()>& body, const std::string& input = "",
                  const run_options& options = {});
    // Runs `program` with `args` (argv[0] is the program).
    child_process(const std::string& program, const std::vector<std::string>& args,
                  const std::string& input = "", const run_options& options = {});
    // Finishes the child if finish() has not.
    ~child_process();
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    // Reads standard output until `text` has appeared in it; false when
    // the output ended first.
    bool wait_for_output(const std::string& text);
    // More bytes for standard input (standard input stays open).
    void send(const std::string& bytes);
    void signal(int number);
    // The child's process id (-1 when it could not start).
    pid_t pid() const { return pid_; }
    // Reads both outputs to their end and waits for the child.  Standard
    // input is closed first, or with `keep_input_open` only once the child
    // has closed its outputs.
    run_result finish(bool keep_input_open = false);

private:
    void start(const std::function<void()>& exec_or_run, const std::string& input,
               const run_options& options);
    // Moves pending input and waiting output; false when nothing is left to do.
    bool pump(int timeout_ms);
    void close_input();

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string pending_;  // input not yet in the pipe
    bool close_when_sent_ = false;
    bool finished_ = false;
    run_result result_;
};

// Runs `body` in a forked child, `input` on its standard input, to its end.
run_result run_child(const std::string& input, const std::function<int()>& body,
                     const run_options& options = {});
// Runs `program` with `args` to its end.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input = "", const run_options& options = {});

}  // namespace chsim::testing
