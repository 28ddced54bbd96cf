/*
 * Sends text to the terminal by unbuffered descriptor writes, and screen-control sequences to
 * standard output through stdio. The terminal descriptor and the answer to whether standard output
 * is a terminal are each found on first use and kept for the rest of the process.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/format.h"

namespace chsim {

namespace {

// -2: not yet opened; -1: no terminal, standard error stands in.
int tty_fd = -2;

int console_fd()
{
    if (tty_fd == -2) {
        // O_NOCTTY keeps this open from giving the process a controlling terminal; O_CLOEXEC keeps
        // the descriptor out of programs it executes.
        tty_fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (tty_fd < 0) tty_fd = -1;
    }
    return tty_fd >= 0 ? tty_fd : STDERR_FILENO;
}

void write_all(int fd, const char* text, std::size_t len)
{
    while (len > 0) {
        ssize_t n = ::write(fd, text, len);
        if (n <= 0) return;
        text += n;
        len -= static_cast<std::size_t>(n);
    }
}

void stdout_control(const char* sequence)
{
    if (!stdout_is_terminal()) return;
    std::fputs(sequence, stdout);
    // Pushed out at once, since the sequence has no newline and could otherwise wait in the
    // buffer.
    std::fflush(stdout);
}

}  // namespace

void console_write(const char* text)
{
    // What the program printed on its streams comes first.
    std::fflush(stdout);
    std::fflush(stderr);
    write_all(console_fd(), text, std::strlen(text));
}

void console_printf(const char* format, ...)
{
    std::string text;
    va_list args;
    va_start(args, format);
    const bool formatted = vformat_text(text, format, args);
    va_end(args);
    if (formatted) console_write(text.c_str());
}

bool stdout_is_terminal()
{
    static int answer = -1;
    if (answer < 0) answer = ::isatty(STDOUT_FILENO) ? 1 : 0;
    return answer == 1;
}

void clear_screen() { stdout_control("\033[H\033[2J"); }

void clear_to_eol() { stdout_control("\033[K"); }

}  // namespace chsim
