/*
 * One handler serves all the signals: it either records the signal or removes the named file,
 * restores the terminal and lets the signal end the program. Ordinary code steers it through
 * volatile flags and a fixed buffer, since a handler may run at any moment and must not allocate.
 */
#include "platform/interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "platform/terminal.h"

namespace chsim {

namespace {

volatile sig_atomic_t deferring = 0;
volatile sig_atomic_t recorded = 0;
volatile sig_atomic_t have_path = 0;
char path_to_remove[4096];
bool handlers_installed = false;

// Ends through the signal's default action, not exit(), so the parent sees which signal it was.
void on_signal(int sig)
{
    if (deferring) {
        recorded = 1;
        return;
    }
    if (have_path) ::unlink(path_to_remove);
    terminal_restore();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

void install_interrupt_handlers()
{
    if (handlers_installed) return;
    handlers_installed = true;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // SIGPIPE too: a reader of standard output that goes away must not
    // leave a half-made file behind.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction old;
        // A signal ignored by whoever started us stays ignored.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &sa, nullptr);
    }
}

void defer_interrupts()
{
    // Set first, so a signal caught right after installation is already only recorded.
    deferring = 1;
    install_interrupt_handlers();
}

bool take_interrupt()
{
    if (!recorded) return false;
    recorded = 0;
    return true;
}

void remove_on_interrupt(const char* path)
{
    install_interrupt_handlers();
    // Cleared while the buffer changes, so the handler never unlinks a half-copied name.
    have_path = 0;
    if (path == nullptr) return;
    std::size_t len = std::strlen(path);
    if (len >= sizeof path_to_remove) len = sizeof path_to_remove - 1;
    std::memcpy(path_to_remove, path, len);
    path_to_remove[len] = '\0';
    have_path = 1;
}

}  // namespace chsim
