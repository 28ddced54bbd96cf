// The test-support library: scratch folders go with the test program, also
// those of children that end early; children get their input and give back
// every byte of both outputs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/params.h"
#include "testing/process.h"
#include "testing/scratch.h"

namespace chsim::testing {
namespace {

// Checks the helpers by what can be seen from outside: exit status, captured bytes and what stat
// finds on disk. The early-exit case takes two tests: NothingIsLeftWhenAChildEndsEarly starts this
// same binary again with a filter for DISABLED_ChildEndingEarly alone, then looks into the folder
// it gave as TMPDIR. Code run in a child reports through its outputs and status, since a gtest
// failure recorded there would not reach the parent.
bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

TEST(ScratchFolder, HoldsFilesAndGoesWithItsObject)
{
    std::string path;
    {
        scratch_folder dir("files");
        path = dir.path();
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(path[0], '/');
        // The explicit length keeps the zero byte; from the literal alone the string would end
        // after CR LF.
        ASSERT_TRUE(dir.write("B.DAT", std::string("\r\n\0\x1a", 4)));
        dir.put({{"A.TXT", "a"}});
        ASSERT_EQ(::mkdir(dir.file("SUB").c_str(), 0500), 0);  // read-only, yet removed
        EXPECT_EQ(dir.read("B.DAT"), std::string("\r\n\0\x1a", 4));
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"A.TXT", "B.DAT", "SUB"}));
        EXPECT_EQ(dir.files(), (file_map{{"A.TXT", "a"}, {"B.DAT", std::string("\r\n\0\x1a", 4)}}));
    }
    EXPECT_FALSE(exists(path));
}

// Run anew by the test below, as a test program of its own: a child makes a
// folder and ends without cleaning up; the root must still go at exit.
TEST(ScratchFolder, DISABLED_ChildEndingEarly)
{
    scratch_folder mine("parent");
    run_result r = run_child("", [] {
        scratch_folder theirs("child");
        std::printf("%s", theirs.path().c_str());
        // _exit drops what stdio still buffers, so without the flush the parent would get no path.
        std::fflush(stdout);
        ::_exit(0);  // no destructor runs
        return 0;
    });
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(exists(r.out));
    // Under the same root as the parent's folder.
    EXPECT_EQ(r.out.substr(0, r.out.rfind('/')), mine.path().substr(0, mine.path().rfind('/')));
}

TEST(ScratchFolder, NothingIsLeftWhenAChildEndsEarly)
{
    scratch_folder tmp("tmpdir");
    run_result r = run_child("", [&tmp] {
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        ::unsetenv("CHSIM_TEST_SCRATCH_ROOT");
        // execv takes pointers to non-const char, hence arrays and not literals.
        char self[] = "/proc/self/exe";
        char filter[] = "--gtest_filter=ScratchFolder.DISABLED_ChildEndingEarly";
        char disabled[] = "--gtest_also_run_disabled_tests";
        char* argv[] = {self, filter, disabled, nullptr};
        ::execv(self, argv);
        // Reached only when execv fails; the status check then fails too.
        return 127;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A filter that matches nothing can also end with status 0, so the count shows that the test
    // ran.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    // The message is evaluated only on failure, when there is a name for front() to return.
    EXPECT_TRUE(tmp.names().empty()) << tmp.names().front();
}

TEST(RunChild, FeedsInputAndCapturesBothOutputsInFull)
{
    // More than any pipe holds, in both directions at once.
    const std::string input(1 << 20, 'i');
    run_result r = run_child(input, [] {
        std::string text;
        int c;
        while ((c = std::getchar()) != EOF) text.push_back(static_cast<char>(c));
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Stdout is written before stderr, so a parent that read one to its end before the other
        // could block for good.
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::printf("end");
        return 256 + 7;  // & 0xff
    });
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, input + "end");
    EXPECT_EQ(r.err, input);
}

TEST(RunProgram, RunsInItsFolderWithoutATerminal)
{
    scratch_folder dir("run");
    run_options options;
    options.dir = dir.path();
    options.file_size_limit = 3;
    // The subshell confines the failed redirection, which may end a shell when it is on a special
    // builtin such as ":".
    run_result r = run_program("/bin/sh",
                               {"-c",
                                "pwd; cat; (: < /dev/tty) 2>/dev/null || echo no terminal >&2; "
                                "printf 12345 > F 2>/dev/null || echo full >&2; exit 4"},
                               "typed\n", options);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, dir.path() + "\ntyped\n");
    EXPECT_EQ(r.err, "no terminal\nfull\n");
    // Of the five bytes, the limit lets the first three through.
    EXPECT_EQ(dir.read("F"), "123");
    EXPECT_EQ(run_program("/no/such/program", {}).status, 127);
    // Death by a signal gives 128 plus its number: 143 for SIGTERM, which is 15.
    EXPECT_EQ(run_program("/bin/sh", {"-c", "kill -TERM $$"}).status, 128 + SIGTERM);
}

TEST(ChildProcess, WaitsForOutputThenTypesOrSignals)
{
    {
        child_process child("/bin/sh", {"-c", "echo ready; read line; echo got $line"});
        ASSERT_TRUE(child.wait_for_output("ready\n"));
        child.send("more\n");
        run_result r = child.finish(true);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "ready\ngot more\n");
    }
    // With exec, sleep takes over the shell's process, so the signal ends it directly.
    child_process child("/bin/sh", {"-c", "echo ready; exec sleep 60"});
    ASSERT_TRUE(child.wait_for_output("ready"));
    child.signal(SIGINT);
    EXPECT_EQ(child.finish().status, 128 + SIGINT);
}

TEST(TestName, KeepsLettersAndDigitsOnly)
{
    // A run of other characters becomes one underscore, and none is kept in front; a name with
    // nothing left becomes "unnamed", as gtest accepts no empty parameter name.
    EXPECT_EQ(test_name("-- before negative values"), "before_negative_values");
    EXPECT_EQ(test_name("km/h above DOPPLER_MAX"), "km_h_above_DOPPLER_MAX");
    EXPECT_EQ(test_name("comment_mid_first_piece"), "comment_mid_first_piece");
    EXPECT_EQ(test_name("-1"), "1");
    EXPECT_EQ(test_name("--"), "unnamed");
}

}  // namespace
}  // namespace chsim::testing
