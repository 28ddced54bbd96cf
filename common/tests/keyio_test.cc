/*
 * Feeds key bytes to a child process and checks how the keyboard functions answer, what they print
 * and which bytes they use up. Most tests call read_key once more after the function under test:
 * the key it returns shows where reading stopped, and 27 stands for the end of the input as well
 * as for ESCAPE. Results travel as exit statuses, so -1 is seen as 255. The banner is tested here
 * too, since wait_page_key prints it.
 */
#include "common/keyio.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ostream>
#include <string>

#include "testing/process.h"
#include "common/title.h"
#include "platform/interrupts.h"
#include "testing/params.h"

namespace {

using chsim::testing::run_child;

// The banner without a subtitle. The page key test below expects the same two lines after its
// prompt.
const std::string banner_lines =
    "QV 40860[C/D] Channel Simulator,  Rev 3.26\r\n"
    "Copyright (c) the channel simulator tools developers.\r\n";

// A text without a digit falls back to 2.01, and 4.5 is padded to two decimals. The results share
// one buffer, so each is compared before the next call; the last line shows that program_revision
// writes its own text anew.
TEST(Title, Revision)
{
    EXPECT_STREQ(chsim::program_revision(), "Rev 3.26");
    EXPECT_STREQ(chsim::format_revision("$Revision$"), "Rev 2.01");
    EXPECT_STREQ(chsim::format_revision("$Revision: 4.5 $"), "Rev 4.50");
    EXPECT_STREQ(chsim::program_revision(), "Rev 3.26");
}

TEST(Title, BannerWithAndWithoutSubtitle)
{
    auto child = run_child("", []() {
        chsim::print_banner(stdout, "SCENCONV Translator");
        chsim::print_banner(stderr, nullptr);
        return 0;
    });
    EXPECT_EQ(child.out, banner_lines + "SCENCONV Translator\r\n");
    EXPECT_EQ(child.err, banner_lines);
}

struct yes_no_case {
    const char* name;
    std::string keys;
    int result;          // as the exit status: -1 shows as 255
    std::string screen;  // what reaches the console (standard error here)
    int next_key;        // the key read after the answer; 27 at the end of input
};

// A failing case prints as its name.
void PrintTo(const yes_no_case& c, std::ostream* os) { *os << c.name; }

class YesNoTest : public ::testing::TestWithParam<yes_no_case> {};

TEST_P(YesNoTest, Answer)
{
    const yes_no_case& c = GetParam();
    auto child = run_child(c.keys, []() {
        int answer = chsim::ask_yes_no("Overwrite it?");
        // Reads on after the answer to show that only the keys up to the answer were taken: "Yx"
        // leaves 'x'. It is printed on stdout because the question itself appears on stderr.
        std::printf("%d", chsim::read_key());
        return answer;
    });
    EXPECT_EQ(child.status, c.result);
    EXPECT_EQ(child.err, c.screen);
    EXPECT_EQ(child.out, std::to_string(c.next_key));
}

const std::string question = "Overwrite it? (Y/N)";
// Five backspaces return to the start of "(Y/N)", and the five characters of " Yes " cover it
// exactly. The " No  " below has a second trailing space for the same reason.
const std::string yes = "\b\b\b\b\b Yes \r\n";
const std::string no = "\b\b\b\b\b No  \r\n";

// ESCAPE and the end of input both answer -1 and leave the question on the screen without a reply.
// Other keys are passed over without any output, including the plain 'x' before the 'y' and two
// different byte sequences for a function key.
INSTANTIATE_TEST_SUITE_P(
    Keyio, YesNoTest,
    ::testing::Values(yes_no_case{"lower_y", "y", 1, question + yes, 27},
                      yes_no_case{"upper_y", "Yx", 1, question + yes, 'x'},
                      yes_no_case{"lower_n", "nq", 0, question + no, 'q'},
                      yes_no_case{"upper_n", "N", 0, question + no, 27},
                      yes_no_case{"escape", std::string("\033", 1), 255, question, 27},
                      yes_no_case{"end_of_input_is_escape", "", 255, question, 27},
                      yes_no_case{"enter_space_and_arrows_ignored", "\r\n \033[A\033[Bxy", 1,
                                  question + yes, 27},
                      yes_no_case{"function_key_ignored", "\033OP\033[11~n", 0, question + no, 27}),
    chsim::testing::case_name());

// An arrow key takes two calls, first 0 and then its code: 72 for up and 75 for left. The final
// ESC has nothing behind it and is returned as a plain 27.
TEST(Keyio, ReadKeyGivesExtendedKeysInTwoHalves)
{
    auto child = run_child("a\033[A\033[D\033", []() {
        for (int i = 0; i < 6; ++i) std::printf("%d ", chsim::read_key());
        return 0;
    });
    EXPECT_EQ(child.out, "97 0 72 0 75 27 ");
}

TEST(Keyio, KeyWaiting)
{
    auto none = run_child("", []() { return chsim::key_waiting(); });
    EXPECT_EQ(none.status, 0);
    // Any nonzero answer counts as a waiting key, so it is reduced to 1 before it becomes the exit
    // status.
    auto some = run_child("k", []() { return chsim::key_waiting() != 0 ? 1 : 0; });
    EXPECT_EQ(some.status, 1);
}

struct poll_case {
    const char* name;
    std::string keys;
    int result;    // 255 for -1
    int next_key;  // what read_key gives afterwards
};

// A failing case prints as its name.
void PrintTo(const poll_case& c, std::ostream* os) { *os << c.name; }

class PollTest : public ::testing::TestWithParam<poll_case> {};

TEST_P(PollTest, Poll)
{
    const poll_case& c = GetParam();
    auto child = run_child(c.keys, []() {
        int polled = chsim::poll_escape();
        std::printf("%d", chsim::read_key());
        return polled;
    });
    EXPECT_EQ(child.status, c.result);
    EXPECT_EQ(child.out, std::to_string(c.next_key));
}

// Polling takes the waiting key even when it is not ESCAPE, so the 'a' of "ab" is gone. An
// extended key must go as a whole, or the next read_key would return its second half instead of
// 'c'. With no input the poll gives 0, although read_key gives 27 there.
INSTANTIATE_TEST_SUITE_P(Keyio, PollTest,
                         ::testing::Values(poll_case{"nothing_waiting", "", 0, 27},
                                           poll_case{"escape", "\033", 255, 27},
                                           poll_case{"other_key_is_lost", "ab", 0, 'b'},
                                           poll_case{"extended_key_lost_whole", "\033[Bc", 0, 'c'}),
                         chsim::testing::case_name());

TEST(Keyio, DeferredInterruptPollsAsEscapeOnce)
{
    auto child = run_child("", []() {
        // Must come before the raise, since SIGINT would otherwise end the child by default. The
        // input is empty, so the -1 can only come from the interrupt, and the second poll shows
        // that it is reported once.
        chsim::defer_interrupts();
        std::raise(SIGINT);
        int first = chsim::poll_escape();
        int second = chsim::poll_escape();
        return first == -1 && second == 0 ? 0 : 1;
    });
    EXPECT_EQ(child.status, 0);
}

TEST(Keyio, RemoteSourcesNeverDeliverAKey)
{
    for (int source : {1, 3}) {
        auto child = run_child("\033y", [source]() {
            chsim::key_source = static_cast<std::int16_t>(source);
            // Each check has its own bit, so the exit status names the failures: 5 would mean
            // read_key and poll_escape. The bytes in the input are there to be ignored.
            int code = 0;
            if (chsim::read_key() != -1) code |= 1;
            if (chsim::key_waiting() != 0) code |= 2;
            if (chsim::poll_escape() != 0) code |= 4;
            return code;
        });
        EXPECT_EQ(child.status, 0) << "key_source " << source;
    }
}

TEST(Keyio, PageKeyContinuesOnAnyKey)
{
    const std::string prompt = "\nPress <--/ key to continue, ESCAPE to quit. ";
    for (const char* keys : {"\r", " ", "\033[Bz"}) {
        auto child = run_child(keys, []() {
            int r = chsim::wait_page_key();
            std::printf("|%d", chsim::read_key());
            return r;
        });
        EXPECT_EQ(child.status, 0);
        // 122 is 'z': the arrow before it was used up as one key. The other two inputs are empty
        // after their single key, so read_key gives 27.
        std::string after = std::string(keys) == "\033[Bz" ? "|122" : "|27";
        EXPECT_EQ(child.out, prompt + banner_lines + "IQ Data Creation Program\r\n" + after)
            << "keys " << keys;
    }
}

// ESCAPE returns -1 and ends the prompt line, but the banner that follows any other key is not
// printed.
TEST(Keyio, PageKeyEscapeQuits)
{
    auto child = run_child("\033", []() { return chsim::wait_page_key(); });
    EXPECT_EQ(child.status, 255);
    EXPECT_EQ(child.out, "\nPress <--/ key to continue, ESCAPE to quit. \n");
}

}  // namespace
