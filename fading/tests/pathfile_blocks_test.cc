// A half path's data go to its file in one write, yet the polls, the
// progress labels and the failures fall on the blocks of 1024 samples as
// when every block is written by itself: these cases stop in the middle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fading/pathfile.h"
#include "fading/tests/build_test_util.h"
#include "fading/tests/stage_contexts.h"
#include "fading/tests/keys_feed.h"

namespace chsim {
namespace {

using test::capture_stdout;
using test::read_file;
using test::scratch_dir;

// Each case runs in a fresh child process (the keyboard latches the end of
// standard input once seen); exit status 0 when everything matched.
void escape_at_the_third_block_of_an_i_half()
{
    scratch_dir dir;
    test::write_file("RAY.I", "");
    stdin_keys feed("ab\x1b");  // two keys read and lost, then ESC
    std::vector<std::int16_t> samples(4096, 5);
    std::int16_t result = 0;
    std::string out = capture_stdout([&] {
        result = write_path_half(test::keys(true), 4096, samples.data(), "RAY.I", "RAY.1", 1);
    });
    std::string two_blocks;
    for (int k = 0; k < 2048; ++k) two_blocks += test::le16(5);
    bool ok = result == -1 && out == "\r SAVE:  0%\r SAVE: 25%" && read_file("RAY.I") == two_blocks;
    std::exit(ok ? 0 : 1);
}

TEST(PathFileBlocks, EscapeInAnIHalfKeepsTheBlocksBeforeIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(escape_at_the_third_block_of_an_i_half(), ::testing::ExitedWithCode(0), "");
}

void escape_at_the_second_block_of_a_q_half()
{
    scratch_dir dir;
    std::string scratch;
    for (int k = 0; k < 3000; ++k) scratch += test::le16(-3);
    test::write_file("RAY.I", scratch);
    stdin_keys feed("q\x1b");
    std::vector<std::int16_t> samples(3000, 4000);  // written limited, as 2047
    std::int16_t result = 0;
    std::string out = capture_stdout([&] {
        result = write_path_half(test::keys(true), 3000, samples.data(), "RAY.I", "RAY.1", 2);
    });
    std::string pairs;
    for (int k = 0; k < 1024; ++k) pairs += test::le16(-3) + test::le16(2047);
    bool ok = result == -1 && out == "\r SAVE:  0%" && read_file("RAY.1") == pairs;
    std::exit(ok ? 0 : 1);
}

TEST(PathFileBlocks, EscapeInAQHalfKeepsThePairsBeforeIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(escape_at_the_second_block_of_a_q_half(), ::testing::ExitedWithCode(0), "");
}

// The same, noting that the path file was made.
void escape_at_the_third_block_of_a_q_half_noting_the_file()
{
    scratch_dir dir;
    std::string scratch;
    for (int k = 0; k < 2500; ++k) scratch += test::le16(7);
    test::write_file("RAY.I", scratch);
    stdin_keys feed("xy\x1b");
    std::vector<std::int16_t> samples(3000, -9);
    bool created = false;
    std::int16_t result = 0;
    std::string out = capture_stdout([&] {
        result = write_path_half(test::keys(true), 3000, samples.data(), "RAY.I", "RAY.1", 2,
                                 &created);
    });
    std::string pairs;
    for (int k = 0; k < 2048; ++k) pairs += test::le16(7) + test::le16(-9);
    bool ok = result == -1 && out == "\r SAVE:  0%\r SAVE: 34%" && read_file("RAY.1") == pairs &&
              created;
    std::exit(ok ? 0 : 1);
}

TEST(PathFileBlocks, EscapeInAQHalfThatNotesItsPathFile)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(escape_at_the_third_block_of_a_q_half_noting_the_file(),
                ::testing::ExitedWithCode(0), "");
}

TEST(PathFileBlocks, AShortScratchFileInTheSecondBlock)
{
    scratch_dir dir;
    std::string scratch;
    for (int k = 0; k < 1500; ++k) scratch += test::le16(-1);
    test::write_file("RAY.I", scratch);
    std::vector<std::int16_t> samples(3000, 3);
    std::int16_t result = 0;
    std::string out = capture_stdout([&] {
        result = write_path_half(test::keys(false), 3000, samples.data(), "RAY.I", "RAY.1", 2);
    });
    EXPECT_EQ(result, 2);
    const std::string head = "\r\nREAD RAY.I ERROR: ";
    ASSERT_GE(out.size(), head.size() + 2);
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
    EXPECT_EQ(read_file("RAY.1").size(), 6000u);  // the 1500 pairs before the short read
}

// The file size limit stands in for a full disk: the write that crosses
// it stops short, the next one fails.
void size_limit(rlim_t bytes)
{
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    limit.rlim_cur = bytes;
    limit.rlim_max = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::exit(7);
}

void i_half_fails_in_its_third_block()
{
    scratch_dir dir;
    test::write_file("RAY.I", "");
    stdin_keys feed("");
    size_limit(5000);
    std::vector<std::int16_t> samples(4096, 1);
    std::int16_t result = 0;
    std::string out = capture_stdout([&] {
        result = write_path_half(test::keys(true), 4096, samples.data(), "RAY.I", "RAY.1", 1);
    });
    bool ok = result == 2 &&
              out ==
                  "\r SAVE:  0%\r SAVE: 25%\r SAVE: 50%\r\nWRITE RAY.I ERROR: File too large\r\n" &&
              read_file("RAY.I").size() == 5000u;
    std::exit(ok ? 0 : 1);
}

TEST(PathFileBlocks, AWriteFailureIsReportedInTheBlockItHits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(i_half_fails_in_its_third_block(), ::testing::ExitedWithCode(0), "");
}

void q_half_fails_in_its_second_block()
{
    scratch_dir dir;
    test::write_file("RAY.I", std::string(std::size_t{2} * 2048, '\0'));
    stdin_keys feed("");
    size_limit(4096 + 4);  // the scratch file itself is below the limit
    std::vector<std::int16_t> samples(2048, 0);
    std::int16_t result = 0;
    std::string out = capture_stdout([&] {
        result = write_path_half(test::keys(true), 2048, samples.data(), "RAY.I", "RAY.1", 2);
    });
    bool ok = result == 2 &&
              out == "\r SAVE:  0%\r SAVE: 50%\r\nWRITE RAY.1 ERROR: File too large\r\n" &&
              read_file("RAY.1").size() == 4100u;
    std::exit(ok ? 0 : 1);
}

TEST(PathFileBlocks, AQHalfWriteFailureIsReportedInTheBlockItHits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(q_half_fails_in_its_second_block(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace chsim
