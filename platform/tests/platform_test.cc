/*
 * Exercises text files, file queries, files put in place on commit, the keyboard, signals and
 * formatting through the platform layer's public functions. The file tests share a fixture with a
 * scratch folder: they typically put raw bytes there, call the layer, then compare the bytes or
 * names that remain. The new-file tests run twice, once for each value of a process-wide switch,
 * which their fixture sets before a test and restores after it. Keyboard and signal tests run
 * their body in a child process and judge it by its output or exit status, because they need their
 * own standard input or may end the process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/filesys.h"
#include "platform/format.h"
#include "platform/interrupts.h"
#include "platform/keyboard.h"
#include "platform/newfile.h"
#include "platform/textfile.h"
#include "testing/process.h"
#include "testing/scratch.h"

namespace chsim {
namespace {

// GoogleTest builds a new fixture object for each test, so files made by one test are not seen
// through the `scratch` of another.
class PlatformTest : public ::testing::Test {
protected:
    std::string path(const char* name) const { return scratch.file(name); }
    void write_bytes(const std::string& name, const std::string& bytes) const
    {
        scratch.write(name, bytes);
    }
    std::string read_bytes(const std::string& name) const { return scratch.read(name); }
    // Must stay declared before `dir`: members are initialised in declaration order, and `dir` is
    // read from it.
    testing::scratch_folder scratch{"platform"};
    const std::string dir = scratch.path();
};

TEST_F(PlatformTest, TextReadTranslatesLineEndsAndStopsAtCtrlZ)
{
    // The literal is split after \x1A because a hex escape takes in all the hex digits that
    // follow, and the "af" of "after" would become part of it. The CR inside "thr\ree" has no LF
    // behind it and must come through unchanged.
    write_bytes("a.txt", std::string("one\r\ntwo\nthr\ree\r\n\x1A"
                                     "after\n"));
    text_in in;
    ASSERT_TRUE(text_in_open(in, path("a.txt").c_str()));
    char buf[64];
    ASSERT_NE(text_in_gets(in, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "one\n");
    ASSERT_NE(text_in_gets(in, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "two\n");
    ASSERT_NE(text_in_gets(in, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "thr\ree\n");
    // "after" still follows in the file, so a null here shows that the 0x1A byte ended the text.
    EXPECT_EQ(text_in_gets(in, buf, sizeof buf), nullptr);
    text_in_close(in);
}

TEST_F(PlatformTest, TextReadRefusesADirectory)
{
    text_in in;
    EXPECT_FALSE(text_in_open(in, dir.c_str()));
    EXPECT_EQ(errno, EISDIR);
}

TEST_F(PlatformTest, TextReadCountsTranslatedCharactersPerRead)
{
    // Five characters per read: the CR of a CR LF does not count.
    write_bytes("b.txt", "abcd\r\nefghijk\r\n");
    text_in in;
    ASSERT_TRUE(text_in_open(in, path("b.txt").c_str()));
    // Room for five characters and the terminating null.
    char buf[6];
    std::string pieces;
    while (text_in_gets(in, buf, sizeof buf)) pieces += std::string("[") + buf + "]";
    // "abcd" and the translated line feed make exactly five, so the first read takes the whole
    // line. The next line is longer: "efghi" fills the buffer and "jk\n" is left for the third
    // read.
    EXPECT_EQ(pieces, "[abcd\n][efghi][jk\n]");
    text_in_close(in);
}

TEST_F(PlatformTest, TextWriteTurnsEveryLineFeedIntoCrLf)
{
    text_out out;
    ASSERT_TRUE(text_out_open(out, path("c.txt").c_str(), "w"));
    text_out_printf(out, "A: %d\n", 5);
    text_out_puts(out, "B\r\n");
    ASSERT_TRUE(text_out_close(out));
    ASSERT_TRUE(text_out_open(out, path("c.txt").c_str(), "a"));
    text_out_puts(out, "C\n");
    ASSERT_TRUE(text_out_close(out));
    // The CR that "B\r\n" already had is kept and its LF still gains one, giving "B\r\r\n". "C"
    // follows the earlier lines because the second open appends.
    EXPECT_EQ(read_bytes("c.txt"), "A: 5\r\nB\r\r\nC\r\n");
}

TEST_F(PlatformTest, TextWriteReportsAFullDiskAtClose)
{
    text_out out;
    // On Linux each write to this device fails with ENOSPC. The result of the puts is not looked
    // at, so the close has to report the loss.
    ASSERT_TRUE(text_out_open(out, "/dev/full", "w"));
    text_out_puts(out, "some text\n");
    EXPECT_FALSE(text_out_close(out));
}

TEST_F(PlatformTest, FileStates)
{
    write_bytes("f", "x");
    EXPECT_TRUE(file_exists(path("f").c_str()));
    EXPECT_FALSE(is_read_only(path("f").c_str()));
    chmod(path("f").c_str(), 0444);
    EXPECT_TRUE(is_read_only(path("f").c_str()));
    EXPECT_TRUE(same_file(path("f").c_str(), (dir + "/./f").c_str()));
    // No file "g" exists; a missing file compares as different.
    EXPECT_FALSE(same_file(path("f").c_str(), path("g").c_str()));
    EXPECT_TRUE(directory_exists(dir.c_str()));
    EXPECT_FALSE(directory_exists(path("f").c_str()));
    EXPECT_FALSE(directory_exists(path("none").c_str()));
    std::uint64_t bytes = 0;
    EXPECT_TRUE(disk_free_space(dir.c_str(), bytes));
    EXPECT_EQ(delete_file(path("f").c_str()), 0);
    EXPECT_FALSE(file_exists(path("f").c_str()));
    EXPECT_EQ(delete_file(path("f").c_str()), -1);
    EXPECT_FALSE(current_directory().empty());
}

TEST_F(PlatformTest, TemporaryFileBesideItsTarget)
{
    std::string temp;
    FILE* fp = create_temp_beside(path("OUT.DAT").c_str(), temp);
    ASSERT_NE(fp, nullptr);
    // rfind with position 0 tries only the start of the string, so this is a prefix test.
    EXPECT_EQ(temp.rfind(path("OUT.DAT."), 0), 0u);
    std::fputs("data", fp);
    std::fclose(fp);
    EXPECT_EQ(rename_file(temp.c_str(), path("OUT.DAT").c_str()), 0);
    EXPECT_EQ(read_bytes("OUT.DAT"), "data");
    // `temp` still holds the name from the first call, so the check below shows that a failure
    // clears it.
    EXPECT_EQ(create_temp_beside(path("no/such/dir/X").c_str(), temp), nullptr);
    EXPECT_TRUE(temp.empty());
}

// Every name in the test directory.
std::string names_in(const std::string& dir)
{
    std::string names;
    // -A lists names that begin with a dot as well, so a hidden leftover would show up. The quotes
    // keep spaces in the path together, but the path itself must hold no single quote.
    FILE* ls = popen(("ls -A '" + dir + "'").c_str(), "r");
    char line[512];
    while (ls != nullptr && std::fgets(line, sizeof line, ls) != nullptr) names += line;
    if (ls != nullptr) pclose(ls);
    return names;
}

// Both forms: unnamed where the file system can, named elsewhere.
class NewFile : public PlatformTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        new_file_use_unnamed(GetParam());
    }
    void TearDown() override
    {
        // The switch outlives the fixture; without this, later tests would run with the last
        // parameter.
        new_file_use_unnamed(true);
        PlatformTest::TearDown();
    }
    // Writes `bytes` as a new file and puts it in place of `name`.
    bool make(const std::string& name, const std::string& bytes, bool commit = true)
    {
        new_file f;
        if (!new_file_create(f, path(name.c_str()).c_str())) return false;
        // Points into f.temp_name, so it may be used only until the commit or discard clears that
        // string.
        const char* temp = new_file_temp_name(f);
        // Creation falls back to a named file where unnamed ones are unsupported, so the unnamed
        // run needs a scratch folder on a file system that has them.
        if (GetParam() && temp != nullptr)
            ADD_FAILURE() << "named, though unnamed files were asked for";
        if (temp != nullptr) {
            // A fixed-length name beside the target, whatever the target's length.
            EXPECT_EQ(std::string(temp).size(),
                      dir.size() + std::string("/chsim-XXXXXX.tmp").size());
            EXPECT_EQ(std::string(temp).rfind(dir + "/chsim-", 0), 0u);
        }
        FILE* fp = new_file_stream(f, "wb");
        EXPECT_NE(fp, nullptr);
        // The content goes through two streams in turn: "header+records" is written as "he", then
        // "ader+records". The second works only if closing the first left the file's own
        // descriptor open. `bytes` needs at least two characters, or substr(2) throws.
        std::fputs(bytes.substr(0, 2).c_str(), fp);
        std::fclose(fp);
        fp = new_file_stream(f, "ab+");
        std::fputs(bytes.substr(2).c_str(), fp);
        std::fclose(fp);
        // Nothing under the target's name before the commit.
        if (read_bytes(name) == bytes) ADD_FAILURE() << "complete before the commit";
        if (!commit) {
            new_file_discard(f);
            return true;
        }
        return new_file_commit(f, path(name.c_str()).c_str());
    }
};

TEST_P(NewFile, AppearsWhenCompleteAndReplacesInOneStep)
{
    ASSERT_TRUE(make("OUT.DAT", "header+records"));
    EXPECT_EQ(read_bytes("OUT.DAT"), "header+records");
    ASSERT_TRUE(make("OUT.DAT", "new file"));
    EXPECT_EQ(read_bytes("OUT.DAT"), "new file");
    // 255 is the usual limit for a name on Linux file systems. A temporary name made by
    // lengthening the target's would not fit.
    const std::string longest(255, 'L');
    ASSERT_TRUE(make(longest, "long name"));
    // With the target present, the unnamed form cannot simply be linked in; it takes a temporary
    // name first and is renamed over the old file.
    ASSERT_TRUE(make(longest, "long name again"));
    EXPECT_EQ(read_bytes(longest), "long name again");
    EXPECT_EQ(names_in(dir), longest + "\nOUT.DAT\n");
}

TEST_P(NewFile, DiscardedLeavesNothing)
{
    write_bytes("OUT.DAT", "old");
    ASSERT_TRUE(make("OUT.DAT", "never seen", false));
    EXPECT_EQ(read_bytes("OUT.DAT"), "old");
    EXPECT_EQ(names_in(dir), "OUT.DAT\n");
}

TEST_P(NewFile, FailuresSayWhy)
{
    new_file f;
    errno = 0;
    EXPECT_FALSE(new_file_create(f, path(std::string(256, 'L').c_str()).c_str()));
    EXPECT_EQ(errno, ENAMETOOLONG);
    // The name limit of a missing directory cannot be read, so the length check is passed over and
    // ENOENT comes from the attempt to open.
    EXPECT_FALSE(new_file_create(f, path("none/OUT.DAT").c_str()));
    EXPECT_EQ(errno, ENOENT);
    // A target that cannot be replaced: the new file goes, the old stays.
    ASSERT_EQ(mkdir(path("DIR").c_str(), 0755), 0);
    write_bytes("DIR/x", "x");
    // Creation looks only at the directory that holds the target, so a directory of that name goes
    // unnoticed until the commit.
    ASSERT_TRUE(new_file_create(f, path("DIR").c_str()));
    EXPECT_FALSE(new_file_commit(f, path("DIR").c_str()));
    EXPECT_EQ(f.fd, -1);
    // The unnamed form had taken a temporary name before its rename failed; the listing shows that
    // it was removed again.
    EXPECT_EQ(names_in(dir), "DIR\n");
}

INSTANTIATE_TEST_SUITE_P(Platform, NewFile, ::testing::Bool(),
                         [](const auto& c) { return c.param ? "unnamed" : "named"; });

// Runs the keyboard in a child whose standard input is `input`; the child
// prints every key code it reads (and whether one was waiting first).
std::string keys_from(const std::string& input, int count)
{
    return testing::run_child(input,
                              [count] {
                                  std::string seen;
                                  for (int i = 0; i < count; ++i) {
                                      // Asked before the read, which would otherwise consume the
                                      // key in question.
                                      bool waiting = keyboard_waiting();
                                      seen += (waiting ? "w" : "-") +
                                              std::to_string(keyboard_read()) + " ";
                                  }
                                  std::fputs(seen.c_str(), stdout);
                                  return 0;
                              })
        .out;
}

TEST(Keyboard, BytesOfStandardInputWithEscapeSequencesAsExtendedKeys)
{
    // An extended key takes two reads, 0 and then its code: ESC [ A gives 0 and 72. The "w" before
    // 72 shows that the second half counts as waiting.
    EXPECT_EQ(keys_from("y\033[Aq", 4), "w121 w0 w72 w113 ");
    EXPECT_EQ(keys_from("\033[B\033OD\033[3~", 6), "w0 w80 w0 w75 w0 w90 ");
    // A lone ESC is the ESC key; the end of input reads as ESC but is not waiting.
    EXPECT_EQ(keys_from("\033", 2), "w27 -27 ");
    // ESC before a byte that starts no sequence is a key of its own, and the byte is not lost: 27,
    // then 120 for "x".
    EXPECT_EQ(keys_from("\033x", 2), "w27 w120 ");
    EXPECT_EQ(keys_from("", 1), "-27 ");
}

}  // namespace
}  // namespace chsim

namespace chsim {
namespace {

TEST(Interrupts, ASignalRemovesTheFileOfTheRunAndEndsTheProgram)
{
    testing::scratch_folder dir("signal");
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        const std::string name = dir.file("RUN.DAT");
        // Written anew for each signal, since the previous round should have removed it.
        ASSERT_TRUE(dir.write("RUN.DAT", "partial"));
        testing::run_result r = testing::run_child("", [&name, sig] {
            remove_on_interrupt(name.c_str());
            raise(sig);
            // Reached only if the signal did not end the child; the status would then be 0 and the
            // check below fails.
            return 0;
        });
        // The shell's convention: SIGINT, number 2, gives 130 and SIGTERM, number 15, gives 143.
        EXPECT_EQ(r.status, 128 + sig) << sig;
        EXPECT_FALSE(file_exists(name.c_str())) << sig;
    }
}

TEST(Interrupts, DeferredSignalsAreRecordedOnce)
{
    testing::run_result r = testing::run_child("", [] {
        defer_interrupts();
        // Each early return has its own number, so the child's status tells which step went wrong.
        if (take_interrupt()) return 1;
        raise(SIGINT);
        raise(SIGTERM);
        if (!take_interrupt()) return 2;
        // Two signals were raised but one take clears the record, so the second take must find
        // nothing.
        if (take_interrupt()) return 3;
        return 0;
    });
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace chsim

namespace chsim {
namespace {

// Turns a variable argument list into the va_list that vformat_text takes, so that a test can call
// it directly.
bool vformat_text_of(std::string& text, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bool formatted = vformat_text(text, format, args);
    va_end(args);
    return formatted;
}

TEST(FormatText, AsLongAsTheTextNeeds)
{
    // 2.25 is exact in binary and lies halfway, so rounding to even gives 2.2, padded to five
    // places; "%-3d" pads the 7 on the right.
    EXPECT_EQ(format_text("%s:%5.1f|%-3d|", "A", 2.25, 7), "A:  2.2|7  |");
    const std::string long_text(5000, 'x');
    EXPECT_EQ(format_text("<%s>", long_text.c_str()), "<" + long_text + ">");
    // Filled beforehand so that the failing call is seen to empty it.
    std::string text = "stale";
    // A wide character that has no multibyte form in the "C" locale.
    const wchar_t wide[] = {static_cast<wchar_t>(0x20AC), 0};
    EXPECT_FALSE(vformat_text_of(text, "%ls", wide));
    EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace chsim
