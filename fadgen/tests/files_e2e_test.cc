// End-to-end: what fadgen does to files when it is not alone.  Two runs side
// by side never mix their files nor report success over a failure; a link
// at a name the build makes is never followed; -u keeps the old file until
// the new one replaces it, whatever signal stops the run; a run killed
// while it packs leaves no temporary file.
//
// The suites named Stress* repeat their runs many times and are left out
// of the memcheck run (testing/run_memcheck.sh).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fadgen/tests/run_fadgen.h"

namespace fadgen_test {
namespace {

// A run in progress: fadgen with `args` in `dir`, standard input empty.
struct running {
    pid_t pid = -1;
    std::string out_name;
};

// Where the runs' outputs go, a scratch folder of the test program's own.
const std::string& output_folder()
{
    struct folder {
        std::string path = make_scratch_directory();
        ~folder() { remove_tree(path); }
    };
    static folder f;
    return f.path;
}

running start(const std::string& dir, const std::vector<std::string>& args)
{
    static int serial = 0;
    running r;
    r.out_name = output_folder() + "/out." + std::to_string(++serial);
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    std::string program = CHSIM_FADGEN_BIN;
    argv.push_back(program.data());
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    r.pid = ::fork();
    if (r.pid == 0) {
        ::setsid();
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(r.out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return r;
}

run_result finish(const running& r)
{
    run_result result;
    int status = 0;
    ::waitpid(r.pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_file(r.out_name);
    ::unlink(r.out_name.c_str());
    return result;
}

class scratch {
public:
    scratch() : dir_(make_scratch_directory()) {}
    ~scratch() { remove_tree(dir_); }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::vector<std::string> names() const { return directory_entries(dir_); }
    void clear() const { std::system(("rm -rf '" + dir_ + "'/*").c_str()); }

private:
    std::string dir_;
};

using names = std::vector<std::string>;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The file fadgen `args` builds alone in an empty directory.
std::string built_alone(const std::vector<std::string>& args, const std::string& file)
{
    scratch s;
    run_result r = run_fadgen(s.dir(), args);
    EXPECT_EQ(r.status, 0) << r.out;
    return read_file(s.path(file));
}

const std::string busy = " is being built by another run.";

// Two runs that want the same intermediate names: each either builds its
// file, finds it built, or is refused for it (status 7); never a mixed or
// a missing file after a success.
TEST(StressSideBySide, SameBaseNameAndValue)
{
    const std::vector<std::string> args = {"-k", "1", "45.4"};
    const std::string expected = built_alone(args, "RAY454.IQ");
    scratch s;
    int refused = 0;
    for (int i = 0; i < 50; ++i) {
        s.clear();
        running a = start(s.dir(), args);
        running b = start(s.dir(), args);
        run_result ra = finish(a), rb = finish(b);
        for (const run_result* r : {&ra, &rb}) {
            ASSERT_TRUE(r->status == 0 || (r->status == 7 && contains(r->out, busy))) << r->out;
            refused += r->status == 7;
        }
        EXPECT_EQ(s.names(), names{"RAY454.IQ"}) << i;
        EXPECT_EQ(read_file(s.path("RAY454.IQ")), expected) << i;
    }
    std::printf("same base name and value: %d of 100 runs refused\n", refused);
}

TEST(StressSideBySide, ValuesThatShareAFileName)
{
    // 45.4 and 45.44 both give RAY454.IQ.
    const std::string first = built_alone({"-k", "1", "45.4"}, "RAY454.IQ");
    const std::string second = built_alone({"-k", "1", "45.44"}, "RAY454.IQ");
    ASSERT_NE(first, second);
    scratch s;
    for (int i = 0; i < 50; ++i) {
        s.clear();
        running a = start(s.dir(), {"-k", "1", "45.4"});
        running b = start(s.dir(), {"-k", "1", "45.44"});
        run_result ra = finish(a), rb = finish(b);
        for (const run_result* r : {&ra, &rb})
            ASSERT_TRUE(r->status == 0 || (r->status == 7 && contains(r->out, busy))) << r->out;
        EXPECT_EQ(s.names(), names{"RAY454.IQ"}) << i;
        // The file is whole, and it is the one of a run that built it.
        const std::string got = read_file(s.path("RAY454.IQ"));
        const bool a_built = ra.status == 0 && contains(ra.out, "100% Done.");
        const bool b_built = rb.status == 0 && contains(rb.out, "100% Done.");
        EXPECT_TRUE((a_built && got == first) || (b_built && got == second)) << i;
    }
}

TEST(StressSideBySide, OtherDirectoriesSameWorkingDirectory)
{
    // -b d1/RAY and -b d2/RAY share the intermediate names in the working
    // directory, not the .IQ names.
    const std::string expected = built_alone({"-k", "1", "45.4"}, "RAY454.IQ");
    scratch s;
    for (int i = 0; i < 50; ++i) {
        s.clear();
        ::mkdir(s.path("d1").c_str(), 0755);
        ::mkdir(s.path("d2").c_str(), 0755);
        running a = start(s.dir(), {"-k", "1", "-b", "d1/RAY", "45.4"});
        running b = start(s.dir(), {"-k", "1", "-b", "d2/RAY", "45.4"});
        run_result ra = finish(a), rb = finish(b);
        EXPECT_EQ(s.names(), (names{"d1", "d2"})) << i;
        int index = 1;
        for (const run_result* r : {&ra, &rb}) {
            const std::string d = "d" + std::to_string(index++);
            if (r->status == 0) {
                EXPECT_EQ(directory_entries(s.path(d)), names{"RAY454.IQ"}) << i << r->out;
                EXPECT_EQ(read_file(s.path(d + "/RAY454.IQ")), expected) << i;
            } else {
                EXPECT_EQ(r->status, 7) << r->out;
                EXPECT_TRUE(contains(r->out, busy)) << r->out;
                EXPECT_EQ(directory_entries(s.path(d)), names{}) << i;
            }
        }
    }
}

TEST(StressSideBySide, DifferentBaseNamesNeverMeet)
{
    const std::string a_file = built_alone({"-k", "1", "-b", "A", "45.4"}, "A454.IQ");
    const std::string b_file = built_alone({"-k", "1", "-b", "B", "45.4", "33"}, "B330.IQ");
    scratch s;
    for (int i = 0; i < 50; ++i) {
        s.clear();
        running a = start(s.dir(), {"-k", "1", "-b", "A", "45.4"});
        running b = start(s.dir(), {"-k", "1", "-b", "B", "45.4", "33"});
        run_result ra = finish(a), rb = finish(b);
        EXPECT_EQ(ra.status, 0) << ra.out;
        EXPECT_EQ(rb.status, 0) << rb.out;
        EXPECT_EQ(s.names(), (names{"A454.IQ", "B330.IQ", "B454.IQ"})) << i;
        EXPECT_EQ(read_file(s.path("A454.IQ")), a_file) << i;
        EXPECT_EQ(read_file(s.path("B330.IQ")), b_file) << i;
    }
}

bool is_link(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A link at a name the build makes, to a file outside the directory and to
// a name outside that does not exist: neither is touched, the link stays,
// and the build fails for that file or reports it, as for a file that
// cannot be opened.
TEST(Links, AtEveryNameTheBuildMakesAreLeftAlone)
{
    struct link_case {
        std::string name;
        std::vector<std::string> args;
        int status;  // 0: the build goes on (a stage dump), 7: the value is left unbuilt
    };
    const std::vector<std::string> build = {"-k", "1", "-p", "1", "-i", "45.4"};
    const std::vector<std::string> import = {"-k", "1", "-p", "2", "-f", "data.txt", "45.4"};
    std::vector<link_case> cases = {
        {"RAY454.I", build, 7},  {"RAY454.1", build, 7},    {"RAY454.1", import, 7},
        {"RAY454.2", import, 7}, {"RAY454.lock", build, 0},
    };
    for (const char* stage : {"RAND", "MOLD", "IFFT", "NORM", "CLIP"})
        for (int h : {1, 2})
            for (const char* xy : {"X", "Y"}) {
                if (*xy == 'Y' && std::string(stage) != "RAND" && std::string(stage) != "MOLD")
                    continue;
                cases.push_back({std::string(stage) + "." + std::to_string(h) + xy, build, 0});
            }
    scratch outside;
    write_file(outside.path("victim"), "the victim's bytes");
    for (const link_case& c : cases)
        for (const std::string& target : {outside.path("victim"), outside.path("nowhere")}) {
            scratch s;
            write_file(s.path("data.txt"), "100 -50\n1 2 3 4\n");
            ASSERT_EQ(::symlink(target.c_str(), s.path(c.name).c_str()), 0);
            run_result r = run_fadgen(s.dir(), c.args);
            EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
            EXPECT_TRUE(is_link(s.path(c.name))) << c.name;
            EXPECT_EQ(read_file(outside.path("victim")), "the victim's bytes") << c.name;
            EXPECT_EQ(outside.names(), names{"victim"}) << c.name;
            // Nothing of the build stays but what a build leaves.
            for (const std::string& n : s.names()) {
                const bool dump = n.size() > 4 && n[4] == '.';
                EXPECT_TRUE(n == c.name || n == "data.txt" || dump ||
                            (c.status == 0 && n == "RAY454.IQ"))
                    << c.name << ": " << n << " left behind";
            }
            if (c.status == 0) {
                EXPECT_NE(read_file(s.path("RAY454.IQ")), "") << c.name;
            }
        }
}

TEST(Rebuild, TheTargetItselfAsTheImportIsRefused)
{
    scratch s;
    ASSERT_EQ(run_fadgen(s.dir(), {"-k", "1", "45.4"}).status, 0);
    const std::string old = read_file(s.path("RAY454.IQ"));
    run_result r = run_fadgen(s.dir(), {"-u", "-k", "1", "-f", "RAY454.IQ", "45.4"});
    EXPECT_EQ(r.status, 7) << r.out;
    EXPECT_TRUE(contains(r.out, "ERROR: The -f input file is " + s.dir() +
                                    "/RAY454.IQ, which this build would write over."))
        << r.out;
    EXPECT_EQ(read_file(s.path("RAY454.IQ")), old);
    EXPECT_EQ(s.names(), names{"RAY454.IQ"});
}

TEST(Rebuild, FailedRebuildKeepsTheOldFile)
{
    // A rebuild that cannot make its intermediate files (a directory in the
    // way of a path file) leaves the old file as it was.
    scratch s;
    ASSERT_EQ(run_fadgen(s.dir(), {"-k", "1", "-s", "7", "45.4"}).status, 0);
    const std::string old = read_file(s.path("RAY454.IQ"));
    ::mkdir(s.path("RAY454.1").c_str(), 0755);
    run_result r = run_fadgen(s.dir(), {"-u", "-k", "1", "45.4"});
    EXPECT_EQ(r.status, 7) << r.out;
    EXPECT_TRUE(contains(r.out, "Build stopped before completion.")) << r.out;
    EXPECT_EQ(read_file(s.path("RAY454.IQ")), old);
    EXPECT_EQ(s.names(), (names{"RAY454.1", "RAY454.IQ"}));
}

TEST(Rebuild, FullDiskKeepsTheOldFile)
{
    // Writes beyond 200 KB fail as on a full disk: the path files of -k 16
    // fit, the .IQ file (786 KB) does not.
    scratch s;
    ASSERT_EQ(run_fadgen(s.dir(), {"-k", "1", "-s", "7", "45.4"}).status, 0);
    const std::string old = read_file(s.path("RAY454.IQ"));
    chsim::testing::run_options options;
    options.dir = s.dir();
    options.file_size_limit = 200000;
    run_result r = chsim::testing::run_program(CHSIM_FADGEN_BIN, {"-u", "-k", "16", "45.4"}, "",
                                               options);
    EXPECT_EQ(r.status, 7) << r.out;
    EXPECT_TRUE(
        contains(r.out, "ERROR: while writing to " + s.dir() + "/RAY454.IQ, File too large."))
        << r.out;
    EXPECT_EQ(read_file(s.path("RAY454.IQ")), old);
    EXPECT_EQ(s.names(), names{"RAY454.IQ"});
}

// SIGINT, SIGTERM and SIGHUP at random moments of a -u rebuild: the old
// file stays as it was or the new one is complete, and nothing else stays.
class StressStoppedRebuild : public ::testing::TestWithParam<int> {};

TEST_P(StressStoppedRebuild, OldFileIntactOrNewOneComplete)
{
    const int sig = GetParam();
    const std::vector<std::string> args = {"-u", "-k", "16", "45.4"};
    const std::string fresh = built_alone({"-k", "16", "45.4"}, "RAY454.IQ");
    scratch s;
    ASSERT_EQ(run_fadgen(s.dir(), {"-k", "16", "-s", "7", "45.4"}).status, 0);
    const std::string old = read_file(s.path("RAY454.IQ"));
    ASSERT_NE(old, fresh);
    std::mt19937 random(static_cast<unsigned>(sig));
    std::uniform_int_distribution<long> delay_us(0, 60000);
    int kept = 0, replaced = 0;
    for (int i = 0; i < 30; ++i) {
        running r = start(s.dir(), args);
        timespec pause{0, delay_us(random) * 1000};
        ::nanosleep(&pause, nullptr);
        ::kill(r.pid, sig);
        run_result result = finish(r);
        const std::string now = read_file(s.path("RAY454.IQ"));
        ASSERT_TRUE(now == old || now == fresh) << i << " status " << result.status;
        EXPECT_EQ(s.names(), names{"RAY454.IQ"}) << i;
        if (now == old) {
            ++kept;
        } else {
            ++replaced;
            EXPECT_EQ(result.status, 0) << result.out;
            write_file(s.path("RAY454.IQ"), old);
        }
    }
    std::printf("signal %d: old file kept %d times, replaced by a complete one %d times\n", sig,
                kept, replaced);
}

INSTANTIATE_TEST_SUITE_P(Signals, StressStoppedRebuild, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& c) { return std::string(strsignal(c.param)); });

// True while process `pid` has a file open that it is making in `dir` and
// that has no name there yet (the .IQ being packed), or a temporary name.
bool packing(pid_t pid, const std::string& dir)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(fds.c_str());
    if (d == nullptr) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        char target[PATH_MAX + 1];
        ssize_t n = ::readlink((fds + "/" + e->d_name).c_str(), target, PATH_MAX);
        if (n <= 0) continue;
        const std::string to(target, static_cast<std::size_t>(n));
        if (to.rfind(dir + "/", 0) != 0) continue;
        if (contains(to, "(deleted)") || contains(to, ".tmp")) found = true;
    }
    ::closedir(d);
    return found;
}

TEST(StressKilled, WhilePackingLeavesNoTemporaryFile)
{
    scratch s;
    const std::string expected = built_alone({"-k", "64", "45.4"}, "RAY454.IQ");
    int caught = 0;
    for (int i = 0; i < 40 && caught < 5; ++i) {
        s.clear();
        running r = start(s.dir(), {"-k", "64", "45.4"});
        bool seen = false;
        for (int spin = 0; spin < 2000000 && !seen; ++spin) {
            seen = packing(r.pid, s.dir());
            int status = 0;
            if (!seen && ::waitpid(r.pid, &status, WNOHANG) == r.pid) {
                r.pid = -1;
                break;
            }
        }
        if (r.pid < 0) continue;  // it ended before we saw it pack
        ::kill(r.pid, SIGKILL);
        finish(r);
        if (!seen) continue;
        ++caught;
        // The path files and the lock file of the killed run have names;
        // its .IQ had none, unless the kill came after it was linked into
        // place, and then it is the whole file.
        for (const std::string& n : s.names()) {
            EXPECT_TRUE(n.rfind("RAY454.", 0) == 0 && !contains(n, ".tmp")) << n;
            if (n == "RAY454.IQ") {
                EXPECT_EQ(read_file(s.path(n)), expected);
            }
        }
        // The next run takes over what it left and leaves only its file.
        run_result again = run_fadgen(s.dir(), {"-u", "-k", "64", "45.4"});
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_EQ(s.names(), names{"RAY454.IQ"});
        EXPECT_EQ(read_file(s.path("RAY454.IQ")), expected);
    }
    EXPECT_GT(caught, 0) << "no run was seen packing";
}

}  // namespace
}  // namespace fadgen_test
