/*
 * Drives the option scanner call by call in a child process and compares what it returns, its
 * index, its argument and its messages with a table. The scanner keeps its position in globals, so
 * each scan here starts with reset_scanner. A scan_case gives the words and the expected steps;
 * ScanTest turns both the real and the expected steps into one string and compares the two. The
 * later tests check the option lookup and the rule that leads from a DOS version and a switch
 * character to a path separator.
 */
#include "common/getopt.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/switch.h"
#include "testing/process.h"
#include "testing/params.h"

namespace {

// No letter here takes an argument, while in fadgen_options a letter followed by ':' does. The
// cases use this contrast: "-:" is illegal with this set and a plain option with the other.
const char scenconv_options[] = "dDvVoOpP";
const char fadgen_options[] = "O:o:S:s:B:b:F:f:IiNnDdHhR:r:K:k:P:p:T:t:Uu";

// Must run before the first getopt call of a scan. Index 1 passes over the program name, and
// opt_report 1 lets through the messages that ScanTest compares.
void reset_scanner()
{
    chsim::opt_index = 1;
    chsim::opt_arg = nullptr;
    chsim::opt_report = 1;
    chsim::opt_pending = 0;
}

// One call: what it returns, the argument text at that moment (for letters
// that take one) and opt_index afterwards.
struct step {
    int result;
    const char* argument;  // nullptr: not checked
    int index_after;
};

struct scan_case {
    const char* name;
    std::vector<const char*> args;  // without the program name
    const char* options;
    // One getopt call is made for each step, so a case may end before the scan has returned -1.
    std::vector<step> steps;
    std::string errors;  // everything written on stderr
};

// A failing case prints as its name.
void PrintTo(const scan_case& c, std::ostream* os) { *os << c.name; }

class ScanTest : public ::testing::TestWithParam<scan_case> {};

TEST_P(ScanTest, StepsAndMessages)
{
    const scan_case& c = GetParam();
    auto child = chsim::testing::run_child("", [&c]() {
        reset_scanner();
        std::vector<const char*> argv{"prog"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Counted before the closing nullptr goes in, so argv[argc] is null as it is for main:
        // {"-t"} gives argc 2 and three entries.
        int argc = static_cast<int>(argv.size());
        argv.push_back(nullptr);
        for (const step& s : c.steps) {
            int got = chsim::getopt(argc, argv.data(), c.options);
            // Each call becomes "result index argument|"; for "-bTEST" the first one is "98 1
            // TEST|", 98 being 'b'. A step without an argument prints "-" whatever opt_arg holds.
            std::printf("%d %d %s|", got, chsim::opt_index,
                        (s.argument != nullptr && chsim::opt_arg) ? chsim::opt_arg : "-");
        }
        return 0;
    });
    std::string expected;
    for (const step& s : c.steps) {
        // The index comes before the argument here, unlike the order of the fields in step,
        // because it has to match the printf above.
        expected += std::to_string(s.result) + " " + std::to_string(s.index_after) + " " +
                    (s.argument != nullptr ? s.argument : "-") + "|";
    }
    EXPECT_EQ(child.out, expected);
    EXPECT_EQ(child.err, c.errors);
}

// The index moves on at different moments. The last letter of a group moves it at once ("-op": 1,
// then 2), but a letter with an argument leaves it on the word that held the argument, and the
// next call steps over that word ("-t" "-n": 2, then 3). An illegal letter does not move it, so
// "-xd" still yields 'd'. The lone dash reports a NUL character, so its expected text needs the
// explicit length 35; without it the string would end at the NUL, after 31 characters.
INSTANTIATE_TEST_SUITE_P(
    Getopt, ScanTest,
    ::testing::Values(
        scan_case{"no_arguments", {}, scenconv_options, {{-1, nullptr, 1}}, ""},
        scan_case{"illegal_letter",
                  {"-x"},
                  scenconv_options,
                  {{'?', nullptr, 1}, {-1, nullptr, 1}},
                  "getopt: Error; illegal option 'x'.\n"},
        scan_case{"missing_argument",
                  {"-t"},
                  fadgen_options,
                  {{'?', nullptr, 2}, {-1, nullptr, 2}},
                  "getopt: Error; no argument specified for -t.\n"},
        scan_case{"argument_may_begin_with_dash",
                  {"-t", "-n"},
                  fadgen_options,
                  {{'t', "-n", 2}, {-1, nullptr, 3}},
                  ""},
        scan_case{"double_dash_ends_options", {"--", "-5"}, fadgen_options, {{-1, nullptr, 2}}, ""},
        scan_case{"double_dash_with_text_is_used_up",
                  {"--x", "a"},
                  fadgen_options,
                  {{-1, nullptr, 2}},
                  ""},
        scan_case{"colon_is_a_plain_option_of_fadgen",
                  {"-:"},
                  fadgen_options,
                  {{':', nullptr, 2}, {-1, nullptr, 2}},
                  ""},
        scan_case{"colon_is_illegal_for_scenconv",
                  {"-:"},
                  scenconv_options,
                  {{'?', nullptr, 1}},
                  "getopt: Error; illegal option ':'.\n"},
        scan_case{"grouped_letters",
                  {"-op", "in.txt", "out.dat"},
                  scenconv_options,
                  {{'o', nullptr, 1}, {'p', nullptr, 2}, {-1, nullptr, 2}},
                  ""},
        scan_case{"argument_in_same_word",
                  {"-bTEST", "45"},
                  fadgen_options,
                  {{'b', "TEST", 1}, {-1, nullptr, 2}},
                  ""},
        scan_case{"argument_then_letter_group",
                  {"-b", "RAY", "-Ii", "45"},
                  fadgen_options,
                  {{'b', "RAY", 2}, {'I', nullptr, 3}, {'i', nullptr, 4}, {-1, nullptr, 4}},
                  ""},
        scan_case{"illegal_inside_group_then_next",
                  {"-xd", "f"},
                  scenconv_options,
                  {{'?', nullptr, 1}, {'d', nullptr, 2}, {-1, nullptr, 2}},
                  "getopt: Error; illegal option 'x'.\n"},
        scan_case{
            "first_non_option_stops", {"file", "-d"}, scenconv_options, {{-1, nullptr, 1}}, ""},
        scan_case{"lone_dash_is_illegal",
                  {"-", "x"},
                  scenconv_options,
                  {{'?', nullptr, 1}, {-1, nullptr, 1}, {-1, nullptr, 1}},
                  std::string("getopt: Error; illegal option '\0'.\n", 35)}),
    chsim::testing::case_name());

// With opt_report 0 the illegal 'x' still returns '?', but nothing reaches stderr. One call is
// made, so "-t" is not scanned.
TEST(Getopt, QuietScannerPrintsNothing)
{
    auto child = chsim::testing::run_child("", []() {
        reset_scanner();
        chsim::opt_report = 0;
        const char* argv[] = {"prog", "-x", "-t", nullptr};
        int a = chsim::getopt(3, argv, scenconv_options);
        return a == '?' ? 0 : 1;
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.err, "");
}

// The answer is 1 for a letter that takes an argument, 0 for a plain one and -1 for one not in the
// set. '\0' must give -1 although the string's own terminator would match it in a plain strchr
// search.
TEST(Getopt, FindOption)
{
    EXPECT_EQ(chsim::find_option(fadgen_options, 'O'), 1);
    EXPECT_EQ(chsim::find_option(fadgen_options, 'i'), 0);
    EXPECT_EQ(chsim::find_option(fadgen_options, ':'), 0);  // the ':' after 'O' is followed by 'o'
    EXPECT_EQ(chsim::find_option(fadgen_options, 'x'), -1);
    EXPECT_EQ(chsim::find_option(scenconv_options, 'd'), 0);
    EXPECT_EQ(chsim::find_option(scenconv_options, ':'), -1);
    EXPECT_EQ(chsim::find_option(scenconv_options, '\0'), -1);
    EXPECT_EQ(chsim::find_option("ab:", 'b'), 1);
}

// The minor number is read as the digits after the point, so 3.3 and 3.30 both give 3300, and a
// minor of 1 counts as one tenth.
TEST(Switch, VersionNumberFromItsText)
{
    EXPECT_EQ(chsim::version_number(3, 30), 3300);
    EXPECT_EQ(chsim::version_number(3, 10), 3100);
    EXPECT_EQ(chsim::version_number(3, 3), 3300);
    EXPECT_EQ(chsim::version_number(4, 1), 4100);  // DOS 4.01 reports minor 1
    EXPECT_EQ(chsim::version_number(5, 0), 5000);
    EXPECT_EQ(chsim::version_number(6, 22), 6220);
}

// A '-' switch character leads to "/" at 2100 and 3300, but no longer at 3310, where the result is
// a backslash whatever was passed as '-'. At 3300 a '/' switch character also gives the backslash.
TEST(Switch, SeparatorRule)
{
    EXPECT_STREQ(chsim::separator_for(chsim::switch_char_for(5000, '-')), "\\");
    EXPECT_STREQ(chsim::separator_for(chsim::switch_char_for(3310, '-')), "\\");
    EXPECT_STREQ(chsim::separator_for(chsim::switch_char_for(3300, '/')), "\\");
    EXPECT_STREQ(chsim::separator_for(chsim::switch_char_for(3300, '-')), "/");
    EXPECT_STREQ(chsim::separator_for(chsim::switch_char_for(2100, '-')), "/");
}

// These three values agree with the rule above: version 3300 with '-' is the highest tested
// version that still gives "/".
TEST(Switch, ThisSystemSeparatesWithSlash)
{
    EXPECT_EQ(chsim::dos_version(), 3300);
    EXPECT_EQ(chsim::switch_char(), '-');
    EXPECT_STREQ(chsim::path_separator(), "/");
}

}  // namespace
