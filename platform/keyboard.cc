/*
 * Turns the bytes of standard input into key codes, one for each call. An escape sequence yields 0
 * at once, and its second code waits in pending_second for the next call. pushed_byte holds a byte
 * read too early, either after a lone ESC or by keyboard_waiting(), and next_byte() hands it out
 * before reading more. The first call that needs input puts a terminal into key mode; its old
 * settings return at exit or from the signal handler.
 */
#include "platform/keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/terminal.h"

namespace chsim {

namespace {

constexpr int esc = 27;
constexpr int sequence_wait_ms = 30;

int stdin_tty = -1;  // -1: not yet asked
bool input_ended = false;
int pushed_byte = -1;     // one byte read ahead
int pending_second = -1;  // second code of an extended key

struct termios saved_settings;
volatile bool settings_saved = false;

bool stdin_is_terminal()
{
    if (stdin_tty < 0) stdin_tty = ::isatty(STDIN_FILENO) ? 1 : 0;
    return stdin_tty == 1;
}

// One raw byte of standard input, waiting at most timeout_ms (-1: forever).
// -1 at the end of input or when nothing came in time.
int next_byte(int timeout_ms)
{
    if (pushed_byte >= 0) {
        int b = pushed_byte;
        pushed_byte = -1;
        return b;
    }
    if (input_ended) return -1;
    if (timeout_ms >= 0) {
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, timeout_ms);
        } while (r < 0 && errno == EINTR);
        if (r <= 0) return -1;
    }
    unsigned char c;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        input_ended = true;
        return -1;
    }
}

int code_of_final(int final_byte)
{
    switch (final_byte) {
    case 'A': return 72;  // up
    case 'B': return 80;  // down
    case 'C': return 77;  // right
    case 'D': return 75;  // left
    case 'H': return 71;  // home
    case 'F': return 79;  // end
    // A sequence that broke off has no final byte and gives 1, so the second code is never 0.
    default: return final_byte != 0 ? final_byte : 1;
    }
}

void restore_at_exit() { terminal_restore(); }

}  // namespace

void terminal_enter_key_mode()
{
    if (!stdin_is_terminal() || settings_saved) return;
    struct termios t;
    if (::tcgetattr(STDIN_FILENO, &t) != 0) return;
    // Copied before the flag is raised, and both before the terminal changes, so a signal in
    // between restores complete settings.
    saved_settings = t;
    settings_saved = true;
    install_interrupt_handlers();
    std::atexit(restore_at_exit);
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

void terminal_restore()
{
    if (settings_saved) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
}

int keyboard_read()
{
    if (pending_second >= 0) {
        int code = pending_second;
        pending_second = -1;
        return code;
    }
    terminal_enter_key_mode();
    int b = next_byte(-1);
    if (b < 0) return esc;
    if (b != esc) return b;
    // A lone ESC key sends nothing more, while the rest of a sequence follows at once; the short
    // wait tells them apart.
    int lead = next_byte(sequence_wait_ms);
    if (lead != '[' && lead != 'O') {
        // ESC then x: 27 is returned now and x by the next call.
        if (lead >= 0) pushed_byte = lead;
        return esc;
    }
    // Parameter and intermediate bytes, then one final byte.
    int final_byte = 0;
    // ESC [ 1 ; 5 A skips 1, ; and 5, which lie below 0x40, and stops at A, so the next call
    // returns 72.
    for (;;) {
        int c = next_byte(sequence_wait_ms);
        if (c < 0) break;
        if (c >= 0x40 && c <= 0x7E) {
            final_byte = c;
            break;
        }
    }
    if (final_byte == '~') final_byte = 'Z';
    pending_second = code_of_final(final_byte);
    return 0;
}

bool keyboard_waiting()
{
    if (pending_second >= 0 || pushed_byte >= 0) return true;
    if (input_ended) return false;
    terminal_enter_key_mode();
    // A zero timeout only looks. At the end of input the read inside sets input_ended and gives -1
    // too.
    int b = next_byte(0);
    if (b < 0) return false;
    pushed_byte = b;
    return true;
}

}  // namespace chsim
