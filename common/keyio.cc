// Keys, yes/no questions and the ESC poll.
#include "common/keyio.h"

#include <cstdio>

#include "common/noqvib.h"
#include "common/noserial.h"
#include "common/title.h"
#include "platform/console.h"
#include "platform/interrupts.h"
#include "platform/keyboard.h"

namespace chsim {

std::int16_t key_source = 0;

namespace {

constexpr int key_escape = 27;

int upper(int key) { return (key >= 'a' && key <= 'z') ? key - 'a' + 'A' : key; }

}  // namespace

int read_key()
{
    // Values other than 1 and 3 fall through to the keyboard.
    if (key_source == 1) return serial_read_key();
    if (key_source == 3) return qvib_read_key();
    return keyboard_read();
}

int key_waiting()
{
    if (key_source == 1) return serial_key_waiting();
    if (key_source == 3) return qvib_key_waiting();
    return keyboard_waiting() ? 1 : 0;
}

int ask_yes_no(const char* question)
{
    std::fflush(stdout);  // what came before stays before the question
    console_printf("%s (Y/N)", question);
    for (;;) {
        int key = upper(read_key());
        if (key == key_escape) return -1;
        if (key == 'N') {
            // Five backspaces return to the '(' and five characters cover "(Y/N)" exactly; a
            // shorter answer would leave part of it showing.
            console_write("\b\b\b\b\b No  \r\n");
            return 0;
        }
        if (key == 'Y') {
            console_write("\b\b\b\b\b Yes \r\n");
            return 1;
        }
    }
}

int poll_escape()
{
    // Tested before the keyboard, so an interrupt ends the poll and leaves a waiting key unread.
    if (take_interrupt()) return -1;  // a deferred Ctrl-C counts as ESC
    // Without this test read_key could wait for a key and stall the computation.
    if (!key_waiting()) return 0;
    int key = read_key();
    if (key == key_escape) return -1;
    if (key == 0) read_key();  // the second half of an extended key
    return 0;
}

int wait_page_key()
{
    std::printf("\nPress <--/ key to continue, ESCAPE to quit. ");
    // The prompt has no newline at its end, so it is flushed before the wait.
    std::fflush(stdout);
    int key = read_key();
    if (key == key_escape) {
        std::printf("\n");
        return -1;
    }
    // Left unread, the second code would answer the next prompt: an up arrow's 72 would arrive as
    // 'H'.
    if (key == 0) read_key();
    clear_screen();
    print_banner(stdout, "IQ Data Creation Program");
    return 0;
}

}  // namespace chsim
