// A file and its console text do not depend on the number of threads that
// build it: the powers are measured in groups of paths, by whichever
// worker finishes a group, yet every count gives the same bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fading/iqfile.h"
#include "fading/raygen.h"
#include "fading/tests/build_test_util.h"
#include "fading/tests/golden.h"
#include "platform/disk.h"
#include "platform/filesys.h"
#include "platform/interrupts.h"
#include "platform/lockfile.h"

namespace chsim {
namespace {

using test::capture_stdout;
using test::read_file;
using test::scratch_dir;

struct built {
    std::int16_t result = 0;
    std::string out;
    std::map<std::string, std::string> files;
};

// Twelve paths of `points` points, Doppler frequencies of every kind (a
// 0 Hz path, negative ones, one near the top of the range), built on
// `threads` threads.
built build_twelve(std::int32_t points, int save, int threads)
{
    static const double doppler[iq_max_paths] = {45.4,  -83.4, 0.0,   216.8, 2.5,   -6.7,
                                                 166.8, 26.7,  -41.7, 208.5, 300.0, 12.5};
    test::build_header h(iq_max_paths, points, std::vector<double>(doppler, doppler + iq_max_paths),
                         2024);
    iq_header& header = h.header;
    built b;
    scratch_dir dir;
    const std::string directory = dir.path() + "/";
    b.out = capture_stdout([&] {
        b.result = build_iq_file(directory.c_str(), "RAY2024.IQ", header, save, nullptr, threads);
    });
    b.out = test::shown_as_dir(b.out, directory);
    for (const std::string& name : dir.names()) b.files[name] = read_file(name);
    return b;
}

TEST(BuildThreads, TwelvePathsWithDumpsAreTheSameForEveryThreadCount)
{
    const built one = build_twelve(4096, 1, 1);
    ASSERT_EQ(one.result, 0);
    // The .IQ file and 7 dumps for each of the 22 half paths of nonzero Doppler.
    EXPECT_EQ(one.files.size(), 1u + 22u * 7u);
    for (int threads : {2, 3, 4, 5, 13}) {
        const built many = build_twelve(4096, 1, threads);
        EXPECT_EQ(many.result, 0) << threads;
        EXPECT_EQ(test::first_iq_difference(one.out, many.out), "") << threads;
        EXPECT_EQ(test::first_files_difference(one.files, many.files), "") << threads;
    }
}

TEST(BuildThreads, FullLengthPathsAreTheSameForEveryThreadCount)
{
    const built one = build_twelve(65536, 0, 1);
    ASSERT_EQ(one.result, 0);
    ASSERT_EQ(one.files.size(), 1u);
    for (int threads : {2, 4, 7}) {
        const built many = build_twelve(65536, 0, threads);
        EXPECT_EQ(many.result, 0) << threads;
        EXPECT_EQ(test::first_iq_difference(one.out, many.out), "") << threads;
        EXPECT_EQ(test::first_files_difference(one.files, many.files), "") << threads;
    }
}

// A header of `npaths` paths of `points` points at `doppler` Hz.
struct run_header : test::build_header {
    run_header(int npaths, std::int32_t points, double doppler, std::int32_t seed,
               bool classical = false)
        : build_header(npaths, points, doppler, seed)
    {
        header.shape = classical ? doppler_shape::classical : doppler_shape::standard;
    }
};

// One file of a run: built on `threads` threads, told the next file (or
// none).
built build_of_run(run_header& h, const char* name, int threads, const next_iq_file* next)
{
    built b;
    scratch_dir dir;
    const std::string directory = dir.path() + "/";
    b.out = capture_stdout([&] {
        b.result = build_iq_file(directory.c_str(), name, h.header, 0, nullptr, threads, next);
    });
    b.out = test::shown_as_dir(b.out, directory);
    for (const std::string& name_left : dir.names()) b.files[name_left] = read_file(name_left);
    return b;
}

// One build of a run in the run's directory `dir` (the current one), as
// the driver builds them there, told the next files (or none): its result,
// console text and files.  The build's own .IQ file is read and removed;
// the files that the next files' builds wrote ahead (a told file's base,
// a '.', more) stay for them and are not shown.
built build_in_run(const scratch_dir& dir, run_header& h, const char* name, int threads,
                   const next_iq_file* next)
{
    built b;
    const std::string directory = dir.path() + "/";
    b.out = capture_stdout([&] {
        b.result = build_iq_file(directory.c_str(), name, h.header, 0, nullptr, threads, next);
    });
    b.out = test::shown_as_dir(b.out, directory);
    for (const std::string& left : dir.names()) {
        bool ahead = false;
        for (const next_iq_file* n = next; n != nullptr && !ahead; n = n->then) {
            const std::string base =
                std::string(n->file_name).substr(0, std::strcspn(n->file_name, "."));
            ahead = left != n->file_name && left.rfind(base + ".", 0) == 0;
        }
        if (ahead) continue;
        b.files[left] = read_file(directory + left);
        if (left == name) std::remove((directory + left).c_str());
    }
    return b;
}

TEST(BuildThreads, FilesShapedAheadAreTheFilesOfTheirBuilds)
{
    // A run of files, each build told the next one's header: the paths made
    // ahead are taken when the next build is that very file (also one that
    // stops at a path whose spectrum is too long, and one whose seed is
    // corrected), and left when it is not (the seed or the spectrum shape
    // differs).  Every file and every console text is that of the build on
    // one thread.
    struct step {
        int npaths;
        std::int32_t points;
        double doppler;
        std::int32_t seed;
        const char* name;
        bool classical;
    } steps[] = {
        {12, 8192, 45.4, 454, "RAY454.IQ", false},    {12, 8192, -83.4, -834, "RAY-834.IQ", false},
        {5, 8192, 0.0, 0, "RAY0.IQ", false},          {5, 8192, 600.0, 6000, "RAY6000.IQ", false},
        {5, 8192, 216.8, 2168, "RAY2168.IQ", false},  {5, 8192, 216.8, 2169, "RAY2168.IQ", false},
        {3, 65536, 600.0, 6000, "RAY6000.IQ", false}, {4, 8192, 41.7, 417, "RAY417.IQ", true},
        {4, 8192, 41.7, 417, "RAY417.IQ", true},      {4, 8192, 41.7, 417, "RAY417.IQ", false}};
    constexpr int count = sizeof steps / sizeof steps[0];
    std::vector<built> one;
    for (const step& s : steps) {
        run_header h(s.npaths, s.points, s.doppler, s.seed, s.classical);
        one.push_back(build_of_run(h, s.name, 1, nullptr));
    }
    for (int threads : {2, 5}) {
        scratch_dir run;
        const std::string directory = run.path() + "/";
        for (int k = 0; k < count; ++k) {
            const step& s = steps[k];
            run_header h(s.npaths, s.points, s.doppler, s.seed, s.classical);
            // Step 4 is told of a file that does not follow, step 8 of one
            // that differs from the next only in its spectrum shape.
            const int told = k == 4 ? k + 2 : k == 8 ? 7 : k + 1;
            std::unique_ptr<run_header> next;
            next_iq_file ahead;
            if (told < count) {
                next = std::make_unique<run_header>(steps[told].npaths, steps[told].points,
                                                    steps[told].doppler, steps[told].seed,
                                                    steps[told].classical);
                ahead.file_name = steps[told].name;
                ahead.directory = directory.c_str();
                ahead.header = &next->header;
            }
            const built many = build_in_run(run, h, s.name, threads, next ? &ahead : nullptr);
            EXPECT_EQ(many.result, one[k].result) << threads << " " << k;
            EXPECT_EQ(test::first_iq_difference(one[k].out, many.out), "") << threads << " " << k;
            EXPECT_EQ(test::first_files_difference(one[k].files, many.files), "")
                << threads << " " << k;
        }
        drop_iq_file_ahead();
        EXPECT_TRUE(run.names().empty()) << threads;
    }
}

TEST(BuildThreads, FilesShapedSeveralAheadAreTheFilesOfTheirBuilds)
{
    // Each build is told the next three files of the run, as the driver
    // tells them; two workers shape one of them ahead, nine two.  A value left
    // unbuilt (step 2, as when its file is already there) leaves its paths
    // to go; step 5 is told files that do not follow (another seed); step
    // 7 (of other points, so not shaped ahead) stops at a path whose
    // spectrum is too long, and the builds after it start anew.  Every file and every console text
    // is that of the build on one thread.
    struct step {
        int npaths;
        double doppler;
        std::int32_t seed;
        const char* name;
        bool built;
        std::int32_t points = 8192;
    } steps[] = {{12, 45.4, 454, "RAY454.IQ", true},    {12, -83.4, -834, "RAY-834.IQ", true},
                 {12, 6.7, 67, "RAY67.IQ", false},      {7, 0.0, 0, "RAY0.IQ", true},
                 {12, 216.8, 2168, "RAY2168.IQ", true}, {12, 2.5, 25, "RAY25.IQ", true},
                 {12, 26.7, 267, "RAY267.IQ", true},    {3, 600.0, 6000, "RAY6000.IQ", true, 65536},
                 {12, 41.7, 417, "RAY417.IQ", true},    {12, 166.8, 1668, "RAY1668.IQ", true}};
    constexpr int count = sizeof steps / sizeof steps[0];
    std::vector<built> one;
    for (const step& s : steps) {
        run_header h(s.npaths, s.points, s.doppler, s.seed);
        one.push_back(build_of_run(h, s.name, 1, nullptr));
    }
    ASSERT_EQ(one[6].result, 0);
    ASSERT_EQ(one[7].result, -1);
    for (int threads : {2, 9}) {
        scratch_dir run;
        const std::string directory = run.path() + "/";
        for (int k = 0; k < count; ++k) {
            const step& s = steps[k];
            if (!s.built) continue;
            std::vector<std::unique_ptr<run_header>> later;
            next_iq_file ahead[3];
            int told = 0;
            for (int j = k + 1; j < count && told < 3; ++j, ++told) {
                const std::int32_t seed = k == 5 ? steps[j].seed + 1 : steps[j].seed;
                later.push_back(std::make_unique<run_header>(steps[j].npaths, steps[j].points,
                                                             steps[j].doppler, seed));
                ahead[told].file_name = steps[j].name;
                ahead[told].directory = directory.c_str();
                ahead[told].header = &later.back()->header;
                if (told > 0) ahead[told - 1].then = &ahead[told];
            }
            run_header h(s.npaths, s.points, s.doppler, s.seed);
            const built many = build_in_run(run, h, s.name, threads,
                                            told > 0 ? &ahead[0] : nullptr);
            EXPECT_EQ(many.result, one[k].result) << threads << " " << k;
            EXPECT_EQ(test::first_iq_difference(one[k].out, many.out), "") << threads << " " << k;
            EXPECT_EQ(test::first_files_difference(one[k].files, many.files), "")
                << threads << " " << k;
        }
        drop_iq_file_ahead();
        EXPECT_TRUE(run.names().empty()) << threads;
    }
}

// Two files of a run on 4 threads, the first told the second, with
// `between` run in the run's directory before the first build and `after`
// between the two builds: what the second build gives.
template <class Before, class Between>
built second_of_two(scratch_dir& run, Before before, Between between)
{
    run_header first(12, 8192, 45.4, 454);
    run_header second(12, 8192, -83.4, -834);
    next_iq_file ahead;
    ahead.file_name = "RAY-834.IQ";
    ahead.header = &second.header;
    before();
    const built one = build_in_run(run, first, "RAY454.IQ", 4, &ahead);
    EXPECT_EQ(one.result, 0);
    between();
    return build_in_run(run, second, "RAY-834.IQ", 4, nullptr);
}

// Waits (up to 5 s) until `name` exists: the last path file written ahead.
void wait_for_file(const char* name)
{
    for (int k = 0; k < 500 && !file_exists(name); ++k) ::usleep(10000);
}

// The second file of the run built on one thread, alone, with `before` run
// in its directory first.
template <class Before>
built second_alone(Before before)
{
    run_header second(12, 8192, -83.4, -834);
    scratch_dir dir;
    before();
    return build_in_run(dir, second, "RAY-834.IQ", 1, nullptr);
}

TEST(BuildThreads, PathFilesWrittenAheadAreTakenOrLeaveNothing)
{
    // The next file's paths are written ahead into the current directory
    // and taken by its build; the console text and the files are those of
    // a build on one thread in every case, and the run leaves nothing else.
    const auto nothing = [] {};
    const built alone = second_alone(nothing);
    ASSERT_EQ(alone.result, 0);
    {
        // All paths written ahead before the build starts.
        scratch_dir run;
        const built many = second_of_two(run, nothing, [] { wait_for_file("RAY-834.12"); });
        EXPECT_EQ(many.result, 0);
        EXPECT_EQ(test::first_iq_difference(alone.out, many.out), "");
        EXPECT_EQ(test::first_files_difference(alone.files, many.files), "");
        EXPECT_TRUE(run.names().empty());
    }
    {
        // A file at a path's name ends the writing ahead there: the build
        // writes that path and the next ones itself, replacing the file as
        // it always does.
        const auto theirs = [] { test::write_file("RAY-834.5", "theirs"); };
        const built alone_theirs = second_alone(theirs);
        scratch_dir run;
        const built many = second_of_two(run, theirs, [] { wait_for_file("RAY-834.4"); });
        EXPECT_EQ(test::first_iq_difference(alone_theirs.out, many.out), "");
        EXPECT_EQ(test::first_files_difference(alone_theirs.files, many.files), "");
        EXPECT_TRUE(run.names().empty());
    }
    {
        // The names locked by another holder: nothing is written ahead.
        scratch_dir run;
        file_lock lock;
        built many = second_of_two(
            run, [&] { ASSERT_EQ(take_lock(lock, "RAY-834.lock"), lock_state::held); }, nothing);
        EXPECT_EQ(many.files.erase("RAY-834.lock"), 1u);
        EXPECT_EQ(test::first_iq_difference(alone.out, many.out), "");
        EXPECT_EQ(test::first_files_difference(alone.files, many.files), "");
        release_lock(lock);
        EXPECT_TRUE(run.names().empty());
    }
    {
        // The second build runs in another directory: the files written
        // ahead go from the first one.
        scratch_dir run;
        std::unique_ptr<scratch_dir> elsewhere;
        const built many = second_of_two(run, nothing, [&] {
            wait_for_file("RAY-834.12");
            elsewhere = std::make_unique<scratch_dir>();
        });
        EXPECT_EQ(test::first_iq_difference(alone.out, many.out), "");
        EXPECT_EQ(test::first_files_difference(alone.files, many.files), "");
        EXPECT_TRUE(elsewhere->names().empty());
        elsewhere.reset();
        EXPECT_TRUE(run.names().empty());
    }
    {
        // A run that ends before the next build leaves a file of a path's
        // name as it was.
        scratch_dir run;
        run_header first(12, 8192, 45.4, 454);
        run_header second(12, 8192, -83.4, -834);
        next_iq_file ahead;
        ahead.file_name = "RAY-834.IQ";
        ahead.header = &second.header;
        test::write_file("RAY-834.7", "theirs");
        EXPECT_EQ(build_in_run(run, first, "RAY454.IQ", 4, &ahead).result, 0);
        wait_for_file("RAY-834.6");
        drop_iq_file_ahead();
        EXPECT_EQ(run.names(), std::set<std::string>{"RAY-834.7"});
        EXPECT_EQ(read_file("RAY-834.7"), "theirs");
    }
}

TEST(BuildThreads, ABuildStoppedInPathsWrittenAheadLeavesWhatItsOwnWouldHave)
{
    // Stopped at its first poll, in the I half of path 1: as on one thread,
    // the deletion phase finds no path file, and nothing is left.
    scratch_dir run;
    defer_interrupts();
    const built many = second_of_two(
        run, [] {},
        [] {
            wait_for_file("RAY-834.12");
            ::raise(SIGINT);  // seen as ESC by the next poll
        });
    EXPECT_EQ(many.result, -1);
    EXPECT_NE(many.out.find("\r  <Escape interrupted>\r\nDeleting Intermediate Files-- \r\n"
                            "\r  RAY-834.1\r  Done.\n\r\nBuild stopped before completion.\n"),
              std::string::npos)
        << many.out;
    EXPECT_TRUE(run.names().empty());
}

// The real disk, counting the writes at an offset (only the packed files
// written ahead make them), and failing each of them when `fail`.
class writes_at_disk : public real_disk {
public:
    explicit writes_at_disk(bool fail) : fail_(fail) { use_disk(this); }
    ~writes_at_disk() override { use_disk(nullptr); }
    writes_at_disk(const writes_at_disk&) = delete;
    writes_at_disk& operator=(const writes_at_disk&) = delete;
    long write_at(int fd, const void* data, std::size_t len, std::int64_t offset) override
    {
        ++count_;
        if (fail_) {
            errno = EIO;
            return -1;
        }
        return real_disk::write_at(fd, data, len, offset);
    }
    FILE* stream(int fd, const char* mode) override { return stream_through(*this, fd, mode); }
    int count() const { return count_.load(); }

private:
    const bool fail_;
    std::atomic<int> count_{0};
};

TEST(BuildThreads, PackedFilesWrittenAheadAreTheBuildsOwnOrWrittenByThem)
{
    // A run of four files on nine threads, each build told the next ones:
    // the packed files are written ahead (the first by its own build's
    // workers), or, where those writes fail, by their builds; either way
    // every file and console text is that of the build on one thread, and
    // the run leaves nothing else.
    const double doppler[] = {45.4, -83.4, 216.8, 2.5};
    const char* const names[] = {"RAY454.IQ", "RAY-834.IQ", "RAY2168.IQ", "RAY25.IQ"};
    constexpr int count = 4;
    std::vector<built> one;
    for (int k = 0; k < count; ++k) {
        run_header h(12, 8192, doppler[k], k + 1);
        one.push_back(build_of_run(h, names[k], 1, nullptr));
        ASSERT_EQ(one.back().result, 0);
    }
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failing" : "written");
        writes_at_disk disk(fail);
        scratch_dir run;
        const std::string directory = run.path() + "/";
        for (int k = 0; k < count; ++k) {
            std::vector<std::unique_ptr<run_header>> later;
            next_iq_file ahead[3];
            int told = 0;
            for (int j = k + 1; j < count; ++j, ++told) {
                later.push_back(std::make_unique<run_header>(12, 8192, doppler[j], j + 1));
                ahead[told].file_name = names[j];
                ahead[told].directory = directory.c_str();
                ahead[told].header = &later.back()->header;
                if (told > 0) ahead[told - 1].then = &ahead[told];
            }
            run_header h(12, 8192, doppler[k], k + 1);
            const built many = build_in_run(run, h, names[k], 9, told > 0 ? &ahead[0] : nullptr);
            EXPECT_EQ(many.result, 0) << k;
            EXPECT_EQ(test::first_iq_difference(one[k].out, many.out), "") << k;
            EXPECT_EQ(test::first_files_difference(one[k].files, many.files), "") << k;
        }
        drop_iq_file_ahead();
        EXPECT_TRUE(run.names().empty());
        // Every file went out ahead (its 8 blocks of records, its header), or
        // was tried: the first failed write ends the writing ahead.
        EXPECT_EQ(disk.count(), fail ? count : count * 9);
    }
}

}  // namespace
}  // namespace chsim
