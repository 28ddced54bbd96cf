// End-to-end: how the .DAT file comes into being.  It appears only when
// complete, under any name the directory accepts; a run that cannot make it
// says why; a run that is stopped or killed leaves nothing behind and the
// old file as it was.
#include "scenconv/tests/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <ctime>

namespace chsim::testing {
namespace {

std::string terminated(int result)
{
    return "Translation terminated in an incomplete state (" + std::to_string(result) + ").\n";
}

const std::string scenario = dos({"FILEID: ASCII", "REV: 1", "UPDATE RATE: 400",
                                  "1:SPECTRUM: DOPPLER", "DATA:", "1:A: 0", "S:"});
const std::string note =
    "NOTE:  1 \"wait\" S: frame records in ascii file; no NFRAMES record found.\n";

// A name of `length` bytes ending in .DAT.
std::string dat_name(std::size_t length) { return std::string(length - 4, 'N') + ".DAT"; }

TEST(DatFile, NameOfTheLongestLengthIsConverted)
{
    scratch_dir dir;
    dir.put({{"S.ASC", scenario}});
    ASSERT_EQ(dir.run({"S.ASC", "S.DAT"}).status, 0);
    const std::string expected = dir.files()["S.DAT"];
    ASSERT_FALSE(expected.empty());
    const std::string name = dat_name(NAME_MAX);
    run_result r = dir.run({"S.ASC", name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out), note + "Translation completed.\n");
    EXPECT_EQ(dir.files(), (file_map{{"S.ASC", scenario}, {"S.DAT", expected}, {name, expected}}));
    // And replacing a file of that name.
    dir.put({{name, "old contents"}});
    r = dir.run({"-o", "S.ASC", name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.files(), (file_map{{"S.ASC", scenario}, {"S.DAT", expected}, {name, expected}}));
}

struct create_case {
    const char* name;
    std::string dat;
    std::string reason;
};

const std::vector<create_case> create_cases = {
    {"name_too_long", dat_name(NAME_MAX + 1), "File name too long"},
    {"no_such_directory", "NODIR/S.DAT", "No such file or directory"},
    {"directory_is_a_file", "S.ASC/S.DAT", "Not a directory"},
};

void PrintTo(const create_case& c, std::ostream* os) { *os << c.name; }

class CannotCreate : public ::testing::TestWithParam<create_case> {};

TEST_P(CannotCreate, ResultThreeWithTheReason)
{
    const create_case& c = GetParam();
    scratch_dir dir;
    dir.put({{"S.ASC", scenario}});
    run_result r = dir.run({"S.ASC", c.dat});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(after_banner(r.out), "ERROR: The .DAT file '" + c.dat +
                                       "' cannot be written: " + c.reason + ".\n" + terminated(3));
    EXPECT_EQ(dir.files(), (file_map{{"S.ASC", scenario}}));
}

INSTANTIATE_TEST_SUITE_P(DatFile, CannotCreate, ::testing::ValuesIn(create_cases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(DatFile, UnwritableDirectoryGivesTheReason)
{
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    scratch_dir dir;
    dir.put({{"S.ASC", scenario}});
    ::mkdir(dir.path("RO").c_str(), 0555);
    run_result r = dir.run({"S.ASC", "RO/S.DAT"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(after_banner(r.out),
              "ERROR: The .DAT file 'RO/S.DAT' cannot be written: Permission denied.\n" +
                  terminated(3));
}

// True when the directory can hold files without a name.
bool unnamed_files_work(const std::string& directory)
{
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Bytes written so far by process `pid` to a file of `directory` other than
// `except` (the file it is making, whether it has a name or not).
long bytes_being_written(pid_t pid, const std::string& directory, const std::string& except)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(fds.c_str());
    if (d == nullptr) return -1;
    long found = -1;
    while (dirent* e = ::readdir(d)) {
        const std::string link = fds + "/" + e->d_name;
        char target[PATH_MAX + 1];
        ssize_t n = ::readlink(link.c_str(), target, PATH_MAX);
        if (n <= 0) continue;
        const std::string to(target, static_cast<std::size_t>(n));
        if (to.rfind(directory + "/", 0) != 0 || to == except) continue;
        struct stat st;
        if (::stat(link.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            found = static_cast<long>(st.st_size);
    }
    ::closedir(d);
    return found;
}

// A run that reads its scenario from a FIFO gets its signal once the text
// header is written and the data section waits for more.
class Stopped : public ::testing::TestWithParam<int> {};

TEST_P(Stopped, LeavesNothingAndTheOldFileAsItWas)
{
    const int sig = GetParam();
    for (bool old_file : {false, true}) {
        scratch_dir dir;
        if (sig == SIGKILL && !unnamed_files_work(dir.work()))
            GTEST_SKIP() << "no unnamed files here: a killed run leaves its temporary file";
        if (old_file) dir.put({{"S.DAT", "old contents"}});
        ASSERT_EQ(::mkfifo(dir.path("S.ASC").c_str(), 0644), 0);
        run_options options;
        options.dir = dir.work();
        child_process child(CHSIM_SCENCONV_BIN, {"-o", "S.ASC", "S.DAT"}, "", options);
        FILE* feed = std::fopen(dir.path("S.ASC").c_str(), "w");
        ASSERT_NE(feed, nullptr);
        std::fputs("REV: 1\nUPDATE RATE: 400\n1:SPECTRUM: DOPPLER\nDATA:\n1:A: 1\n", feed);
        std::fflush(feed);
        char real[PATH_MAX];
        ASSERT_NE(::realpath(dir.work().c_str(), real), nullptr);
        const std::string work = real;
        bool header_written = false;
        for (int i = 0; i < 20000 && !header_written; ++i) {
            header_written = bytes_being_written(child.pid(), work, work + "/S.ASC") > 0;
            if (!header_written) {
                timespec pause{0, 1000000};
                ::nanosleep(&pause, nullptr);
            }
        }
        EXPECT_TRUE(header_written);
        child.signal(sig);
        const run_result r = child.finish();
        std::fclose(feed);
        EXPECT_EQ(r.status, 128 + sig);
        const file_map left = old_file ? file_map{{"S.DAT", "old contents"}} : file_map{};
        EXPECT_EQ(dir.files(), left) << "signal " << sig;
    }
}

INSTANTIATE_TEST_SUITE_P(DatFile, Stopped, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL),
                         [](const auto& c) { return std::string(strsignal(c.param)); });

}  // namespace
}  // namespace chsim::testing
