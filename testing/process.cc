/*
 * Both constructors reduce to start(), which makes three pipes, forks, and in the child rewires
 * the standard streams before running the given function. After the fork the parent moves bytes
 * only in pump(), with one poll and at most one transfer per pipe, so a full pipe on one side
 * cannot stall the others. wait_for_output(), send() and finish() drive it. A descriptor of -1
 * means that the pipe is closed, which is how the loops end. finish() reaps the child once and
 * keeps the result for later calls.
 */
#include "testing/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace chsim::testing {

namespace {

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// write() that fails with EPIPE, instead of ending the test, when the child
// has closed its standard input.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t size)
{
    // The action is process-wide, so it is put back right after the write. Left ignored, it would
    // also pass through exec to the next child.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    ssize_t n = ::write(fd, data, size);
    ::sigaction(SIGPIPE, &old, nullptr);
    return n;
}

// The first `cpus` CPUs of our affinity mask.
void limit_cpus(int cpus)
{
    cpu_set_t all, some;
    CPU_ZERO(&some);
    // Picks from the CPUs we may use, not from 0 upward: with CPUs 4 to 7 allowed and `cpus` 2,
    // the child gets 4 and 5.
    if (::sched_getaffinity(0, sizeof all, &all) != 0) return;
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < cpus; ++c) {
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &some);
            ++taken;
        }
    }
    ::sched_setaffinity(0, sizeof some, &some);
}

}  // namespace

child_process::child_process(const std::function<int()>& body, const std::string& input,
                             const run_options& options)
{
    start(
        [&body] {
            int status = body();
            // _exit() skips atexit handlers and static destructors, which belong to the parent,
            // but it also skips the stdio flush, so that is done by hand.
            std::fflush(nullptr);
            ::_exit(status & 0xff);
        },
        input, options);
}

child_process::child_process(const std::string& program, const std::vector<std::string>& args,
                             const std::string& input, const run_options& options)
{
    start(
        [&program, &args] {
            std::vector<std::string> copies = args;
            std::vector<char*> argv;
            std::string name = program;
            argv.push_back(name.data());
            for (std::string& a : copies) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        },
        input, options);
}

child_process::~child_process()
{
    if (!finished_) finish();
}

void child_process::start(const std::function<void()>& exec_or_run, const std::string& input,
                          const run_options& options)
{
    int in[2], out[2], err[2];
    if (::pipe(in) != 0) return;
    if (::pipe(out) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    if (::pipe(err) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        return;
    }
    if (options.out_pipe_size > 0) ::fcntl(out[1], F_SETPIPE_SZ, options.out_pipe_size);
    // As much of the input as the pipe holds is there before the child starts.
    set_nonblocking(in[1]);
    std::size_t put = 0;
    // The write end is non-blocking because nobody reads yet: of 100000 bytes, a 65536-byte pipe
    // takes the first 65536, and 34464 stay in pending_ for pump().
    while (put < input.size()) {
        ssize_t n = write_no_sigpipe(in[1], input.data() + put, input.size() - put);
        if (n <= 0) break;
        put += static_cast<std::size_t>(n);
    }
    pending_ = input.substr(put);
    // Text still in stdio buffers would be copied by fork() and could be written twice.
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setsid();
        if (options.cpus > 0) limit_cpus(options.cpus);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // A child still holding in[1] would never see the end of its own input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        if (!options.dir.empty() && ::chdir(options.dir.c_str()) != 0) ::_exit(127);
        // Ignoring SIGXFSZ, which lasts through exec, makes an oversized write fail with EFBIG
        // instead of killing the child.
        if (options.file_size_limit >= 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const auto limit = static_cast<rlim_t>(options.file_size_limit);
            rlimit r{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &r);
        }
        exec_or_run();
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (pid_ < 0) {
        // Makes finish() return the initial status of -1 rather than wait for a child.
        finished_ = true;
        close_input();
        ::close(out_);
        ::close(err_);
        out_ = err_ = -1;
        return;
    }
    set_nonblocking(out_);
    set_nonblocking(err_);
}

void child_process::close_input()
{
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    pending_.clear();
}

bool child_process::pump(int timeout_ms)
{
    pollfd fds[3];
    int count = 0;
    // An input pipe with nothing to send is left out: while it has room, poll() would return at
    // once and the callers would spin.
    if (in_ >= 0 && !pending_.empty()) fds[count++] = {in_, POLLOUT, 0};
    if (out_ >= 0) fds[count++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[count++] = {err_, POLLIN, 0};
    if (count == 0) return false;
    if (::poll(fds, static_cast<nfds_t>(count), timeout_ms) < 0) return errno == EINTR;
    for (int k = 0; k < count; ++k) {
        if (fds[k].revents == 0) continue;
        if (fds[k].fd == in_) {
            ssize_t n = write_no_sigpipe(in_, pending_.data(), pending_.size());
            if (n > 0) pending_.erase(0, static_cast<std::size_t>(n));
            if (n < 0 && errno != EAGAIN && errno != EINTR) pending_.clear();  // the reader is gone
            if (pending_.empty() && close_when_sent_) close_input();
            continue;
        }
        int& fd = fds[k].fd == out_ ? out_ : err_;
        std::string& text = fds[k].fd == out_ ? result_.out : result_.err;
        char buf[65536];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            ::close(fd);
            fd = -1;
        }
    }
    return true;
}

bool child_process::wait_for_output(const std::string& text)
{
    // Searches everything read so far, so a text that appeared earlier matches at once; waiting
    // twice for the same prompt does not wait for a second one.
    while (result_.out.find(text) == std::string::npos) {
        if (out_ < 0 || !pump(-1)) return result_.out.find(text) != std::string::npos;
    }
    return true;
}

void child_process::send(const std::string& bytes)
{
    if (in_ < 0) return;
    pending_ += bytes;
    pump(0);
}

void child_process::signal(int number)
{
    // After finish() the child is reaped and its id may belong to another process.
    if (pid_ > 0 && !finished_) ::kill(pid_, number);
}

run_result child_process::finish(bool keep_input_open)
{
    if (finished_) return result_;
    finished_ = true;
    if (!keep_input_open) {
        // Closing now would cut off unsent input, so pump() closes the pipe after the last byte.
        if (pending_.empty())
            close_input();
        else
            close_when_sent_ = true;
    }
    // Outputs are drained before waitpid(): a child blocked on a full pipe would never exit. The
    // loop also lasts while a grandchild holds an output open.
    while ((out_ >= 0 || err_ >= 0) && pump(-1)) {}
    close_input();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result_;
}

run_result run_child(const std::string& input, const std::function<int()>& body,
                     const run_options& options)
{
    return child_process(body, input, options).finish();
}

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input, const run_options& options)
{
    return child_process(program, args, input, options).finish();
}

}  // namespace chsim::testing
