// The messages of a failing disk and of exhausted memory, word for word:
// a test disk fails one chosen open, write, read, close, rename or unlink,
// and the allocator one chosen allocation, so every path of failure is
// reached without forking or filling a disk.  Each build still leaves
// nothing behind but what a finished build would.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fading/import.h"
#include "fading/iqfile.h"
#include "fading/pathfile.h"
#include "fading/raygen.h"
#include "fading/tests/build_test_util.h"
#include "fading/tests/golden.h"
#include "platform/memory.h"
#include "platform/tests/failing_disk.h"

namespace chsim {
namespace {

using test::capture_stdout;
using test::disk_op;
using test::failing_disk;
using test::scratch_dir;

using header_setup = test::build_header;

struct outcome {
    std::int16_t result = 0;
    std::string out;
    std::set<std::string> names;  // what the directory holds afterwards
};

std::string named_dir(std::string out, const std::string& directory)
{
    out = test::shown_as_dir(out, directory);
    return out;
}

// Packs two path files RAY.1 and RAY.2 of 2048 points.
outcome pack_two(const scratch_dir& dir)
{
    header_setup s(2, 2048, 45.4);
    std::string bytes;
    for (int t = 0; t < 2048; ++t)
        bytes += test::le16(static_cast<std::int16_t>(t % 100)) + test::le16(7);
    test::write_file("RAY.1", bytes);
    test::write_file("RAY.2", bytes);
    const std::string directory = dir.path() + "/";
    outcome o;
    o.out = capture_stdout([&] { o.result = pack_iq_file(directory.c_str(), "RAY", s.header, 1); });
    o.out = named_dir(o.out, directory);
    o.names = dir.names();
    return o;
}

// Builds RAY454.IQ of `npaths` paths on `threads` threads.
outcome build(const scratch_dir& dir, int npaths, std::int32_t points, int threads, int save = 0)
{
    header_setup s(npaths, points, 45.4);
    const std::string directory = dir.path() + "/";
    outcome o;
    o.out = capture_stdout([&] {
        o.result = build_iq_file(directory.c_str(), "RAY454.IQ", s.header, save, nullptr, threads);
    });
    o.out = named_dir(o.out, directory);
    o.names = dir.names();
    return o;
}

// The console text of one half path (fd != 0, 4096 points: 12 stages),
// each stage's label and, with dumps, its "sav"; `stop` cuts it at a
// stage's label ("NORM" gives the text up to and including NORM's dump
// label), `saved` tells whether the SAVE labels follow.
std::string half_text(char half, int path, bool save, const std::string& stop = "",
                      bool saved = true)
{
    std::string t = std::string("\r           ") + half + " RAY454." + std::to_string(path) +
                    "     ";
    auto stage = [&](const char* name) {
        t += std::string("\r ") + name + ":    ";
        if (std::string(name) == "IFFT") {
            // 4096 = 2^12 points: two passes of twelve stages, stage s of
            // pass p labelled (100 p + 100 s / 12) / 2 percent, each
            // division truncated (100 / 12 = 8, so 4 after the first).
            t.resize(t.size() - 4);
            t += "  0%"
                 "\r IFFT:  4%\r IFFT:  8%\r IFFT: 12%\r IFFT: 16%\r IFFT: 20%\r IFFT: 25%"
                 "\r IFFT: 29%\r IFFT: 33%\r IFFT: 37%\r IFFT: 41%\r IFFT: 45%\r IFFT: 50%"
                 "\r IFFT: 54%\r IFFT: 58%\r IFFT: 62%\r IFFT: 66%\r IFFT: 70%\r IFFT: 75%"
                 "\r IFFT: 79%\r IFFT: 83%\r IFFT: 87%\r IFFT: 91%\r IFFT: 95%\r IFFT:100%";
        }
        if (save) t += std::string("\r ") + name + ": sav";
        return stop == name;
    };
    for (const char* name : {"RAND", "MOLD", "IFFT", "NORM", "CLIP"})
        if (stage(name)) return t;
    if (saved)
        t += "\r SAVE:  0%\r SAVE: 25%\r SAVE: 50%\r SAVE: 75%";  // at points 0, 1024, 2048, 3072
                                                                  // of 4096
    return t;
}

const std::string frame =
    "RAYLEIGH OUTPUT FILE NAME ---> DIR/RAY454.IQ"
    "\r\nBUILDING A NEW 1 PATH RAYLEIGH FADING DATA FILE...";
const std::string packing =
    "\r  Done.\r\nIntermediate File Packing-- \r\n"
    "\r\r           DIR/RAY454.IQ\r PACK:  0%\r PACK: 25%\r PACK: 50%"
    "\r PACK: 75%\r 100% Done.\r  Done.";
const std::string deleting = "\r\nDeleting Intermediate Files-- \r\n";
const std::string stopped = "\r\nBuild stopped before completion.\n";

// The start of a build of `npaths` paths without dumps.
std::string frame_of(int npaths)
{
    return "RAYLEIGH OUTPUT FILE NAME ---> DIR/RAY454.IQ\r\nBUILDING A NEW " +
           std::to_string(npaths) +
           " PATH RAYLEIGH FADING DATA FILE...\r\nBuilding Intermediate Files--\r\n";
}

std::string building(bool save)
{
    return frame + (save ? "\r\nBuilding AND Saving Intermediate Files--\r\n"
                         : "\r\nBuilding Intermediate Files--\r\n");
}

std::set<std::string> dumps_and(std::set<std::string> names)
{
    for (const char* h : {"1", "2"}) {
        for (const char* st : {"RAND.", "MOLD."}) {
            names.insert(std::string(st) + h + "X");
            names.insert(std::string(st) + h + "Y");
        }
        for (const char* st : {"IFFT.", "NORM.", "CLIP."}) names.insert(std::string(st) + h + "X");
    }
    return names;
}

TEST(DiskFailures, PackingReportsEachFailureAndLeavesNoIqFile)
{
    struct failure {
        disk_op op;
        const char* name;
        std::int16_t result;
        std::string text;
    };
    const std::string opened = "\r\r           DIR/RAY.IQ\r PACK:  0%";
    const std::vector<failure> failures = {
        {disk_op::write, ".IQ", 7,
         opened + "  ERROR: while writing to DIR/RAY.IQ, Input/output error."},
        {disk_op::close, "RAY.2", 8,
         opened + "\r PACK: 50%  ERROR: while closing RAY.2, Input/output error."},
        {disk_op::close, ".IQ", 9,
         opened + "\r PACK: 50%  ERROR: while closing DIR/RAY.IQ, Input/output error."},
        {disk_op::rename, ".IQ", 9,
         opened + "\r PACK: 50%  ERROR: while closing DIR/RAY.IQ, Input/output error."},
        {disk_op::read, "RAY.2", 5,
         opened + "  ERROR: reading I/Q data from RAY.2: Input/output error."},
        {disk_op::open, "RAY.2", 3,
         "  ERROR: RAY.2 couldn't be opened for read, Input/output error\n"
         "         Check FILES= setting in CONFIG.SYS.  It must be 17 or greater.\n"},
        {disk_op::open, ".IQ", 4,
         "  ERROR: Couldn't open DIR/RAY.IQ for write,\r\n  Error= Input/output error"},
    };
    for (const failure& f : failures) {
        scratch_dir dir;
        failing_disk disk(f.op, 1, f.name);
        outcome o = pack_two(dir);
        EXPECT_TRUE(disk.failed()) << f.text;
        EXPECT_EQ(o.result, f.result) << f.text;
        EXPECT_EQ(o.out, f.text);
        EXPECT_EQ(o.names, (std::set<std::string>{"RAY.1", "RAY.2"})) << f.text;
    }
}

TEST(DiskFailures, HalfPathFilesOnAnyNumberOfThreads)
{
    struct failure {
        disk_op op;
        const char* name;
        std::int16_t result;
        std::string text;
    };
    const std::vector<failure> failures = {
        // The I scratch file is made, but cannot be closed: the build stops.
        {disk_op::close, "RAY454.I", -1,
         building(false) + "\r\nCLOSE RAY454.I ERROR: Input/output error\r\n" + deleting +
             "\r  RAY454.1\r  Done.\n" + stopped},
        // The path file closes with an error after its data: reported, the build goes on.
        {disk_op::close, "RAY454.1", 0,
         building(false) + half_text('I', 1, false) + half_text('Q', 1, false) +
             "\r\nCLOSE RAY454.1 ERROR: Input/output error\r\n" + packing + deleting +
             "\r  RAY454.1\r  RAY454.2\r  Done.\n"},
        {disk_op::read, "RAY454.I", -1,
         building(false) + half_text('I', 1, false) + half_text('Q', 1, false, "", false) +
             "\r\nREAD RAY454.I ERROR: Input/output error\r\n" + "\r  <Escape interrupted>" +
             deleting + "\r  RAY454.1\r  RAY454.2\r  Done.\n" + stopped},
        {disk_op::open, "RAY454.1", -1,
         building(false) + half_text('I', 1, false) + half_text('Q', 1, false, "", false) +
             "\r\nOPEN RAY454.1 ERROR: Input/output error\r\n" + "\r  <Escape interrupted>" +
             deleting + "\r  RAY454.1\r  Done.\n" + stopped},
        {disk_op::write, "RAY454.I", -1,
         building(false) + half_text('I', 1, false, "", false) +
             "\r SAVE:  0%\r\nWRITE RAY454.I ERROR: Input/output error\r\n" +
             "\r  <Escape interrupted>" + deleting + "\r  RAY454.1\r  Done.\n" + stopped},
    };
    for (const failure& f : failures)
        for (int threads : {1, 3}) {
            scratch_dir dir;
            failing_disk disk(f.op, 1, f.name);
            outcome o = build(dir, 1, 4096, threads);
            EXPECT_TRUE(disk.failed()) << threads << f.text;
            EXPECT_EQ(o.result, f.result) << threads << f.text;
            EXPECT_EQ(o.out, f.text) << threads << test::first_iq_difference(f.text, o.out);
            EXPECT_EQ(o.names,
                      f.result == 0 ? std::set<std::string>{"RAY454.IQ"} : std::set<std::string>{})
                << threads << f.text;
        }
}

TEST(DiskFailures, ImportReportsAPathFileThatFails)
{
    struct failure {
        disk_op op;
        std::string text;  // after the counts of saved points
    };
    const std::vector<failure> failures = {
        {disk_op::write, "\r\nWRITE RAY.2 ERROR: Input/output error\r\n"},
        {disk_op::close, "\r\nCLOSE RAY.2 ERROR: Input/output error\r\n"},
    };
    for (const failure& f : failures) {
        scratch_dir dir;
        std::string data;
        for (int t = 0; t < 150; ++t) data += std::to_string(t) + " " + std::to_string(-t) + "\r\n";
        test::write_file("data.txt", data);
        header_setup s(2, 0, 0.0);
        FILE* input = std::fopen("data.txt", "rb");
        ASSERT_NE(input, nullptr);
        std::int16_t result = 9;
        std::string out;
        {
            failing_disk disk(f.op, 1, "RAY.2");
            out = capture_stdout([&] { result = import_ascii_iq(s.header, input, "RAY", false); });
            EXPECT_TRUE(disk.failed());
        }
        std::fclose(input);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out, f.text);
        EXPECT_EQ(s.header.data_samples_per_path, 150);
        EXPECT_EQ(test::read_file("RAY.1").size(), 600u);
    }
}

TEST(DiskFailures, StageDumpsReportAndTheBuildGoesOn)
{
    struct failure {
        disk_op op;
        const char* name;
        std::string text;  // from the start of the build to the end of the first half path
    };
    const std::vector<failure> failures = {
        // A write fails: the dump stops there, and its close reports the failed stream.
        {disk_op::write, "NORM.1X",
         half_text('I', 1, true, "NORM") +
             "\r\nEOF: file NORM.1X\r\n\r\nCLOSE ERROR: file NORM.1X\r\n" +
             "\r CLIP:    \r CLIP: sav\r SAVE:  0%\r SAVE: 25%\r SAVE: 50%\r SAVE: 75%"},
        {disk_op::close, "RAND.1Y",
         half_text('I', 1, true, "RAND") + "\r\nCLOSE ERROR: file RAND.1Y\r\n" +
             half_text('I', 1, true).substr(half_text('I', 1, true, "RAND").size())},
        {disk_op::open, "MOLD.1Y",
         half_text('I', 1, true, "MOLD") + "\r\nOPEN ERROR: Could not open MOLD.1Y\n" +
             half_text('I', 1, true).substr(half_text('I', 1, true, "MOLD").size())},
    };
    for (const failure& f : failures)
        for (int threads : {1, 3}) {
            scratch_dir dir;
            failing_disk disk(f.op, 1, f.name);
            outcome o = build(dir, 1, 4096, threads, 1);
            EXPECT_TRUE(disk.failed()) << threads << f.text;
            EXPECT_EQ(o.result, 0) << threads;
            EXPECT_EQ(o.out, building(true) + f.text + half_text('Q', 1, true) + packing +
                                 deleting + "\r  RAY454.1\r  RAY454.2\r  Done.\n")
                << threads;
            std::set<std::string> left = dumps_and({"RAY454.IQ"});
            if (f.op == disk_op::open) left.erase(f.name);
            EXPECT_EQ(o.names, left) << threads;
        }
}

TEST(DiskFailures, MemoryExhausted)
{
    // Set-up of the first half path: its arrays.
    for (int at : {1, 2, 3}) {
        scratch_dir dir;
        fail_allocation_at(at);
        outcome o = build(dir, 1, 4096, 1);
        fail_allocation_at(0);
        EXPECT_EQ(o.result, -1) << at;
        EXPECT_EQ(o.out, building(false) +
                             "  MEMORY ERROR: Not enough RAM to build data for one path." +
                             deleting + "\r  RAY454.1\r  Done.\n" + stopped)
            << at;
        EXPECT_TRUE(o.names.empty()) << at;
    }
    // Set-up of the second half path: the first one is written.
    {
        scratch_dir dir;
        fail_allocation_at(4);
        outcome o = build(dir, 1, 4096, 1);
        fail_allocation_at(0);
        EXPECT_EQ(o.result, -1);
        EXPECT_EQ(o.out, building(false) + half_text('I', 1, false) +
                             "  MEMORY ERROR: Not enough RAM to build data for one path." +
                             deleting + "\r  RAY454.1\r  Done.\n" + stopped);
        EXPECT_TRUE(o.names.empty());
    }
}

TEST(DiskFailures, MemoryExhaustedOnWorkersReadsAsOnOneThread)
{
    // The arrays of the second path's I half: its set-up fails after the
    // first path is written, whatever the number of threads (allocations:
    // a work array per shaping thread, then samples and bins of each half).
    struct run {
        int threads;
        int at;
    };
    for (run r : {run{1, 6}, run{3, 8}, run{3, 9}}) {
        scratch_dir dir;
        header_setup s(2, 4096, 45.4);
        const std::string directory = dir.path() + "/";
        outcome o;
        fail_allocation_at(r.at);
        o.out = named_dir(capture_stdout([&] {
                              o.result = build_iq_file(directory.c_str(), "RAY454.IQ", s.header, 0,
                                                       nullptr, r.threads);
                          }),
                          directory);
        fail_allocation_at(0);
        EXPECT_EQ(o.result, -1) << r.threads;
        EXPECT_EQ(o.out, frame_of(2) + half_text('I', 1, false) + half_text('Q', 1, false) +
                             "  MEMORY ERROR: Not enough RAM to build data for one path." +
                             deleting + "\r  RAY454.1\r  RAY454.2\r  Done.\n" + stopped)
            << r.threads << " " << r.at;
        EXPECT_TRUE(dir.names().empty()) << r.threads;
    }
    // The first allocation of all: nothing is built.
    for (int threads : {1, 3}) {
        scratch_dir dir;
        fail_allocation_at(1);
        outcome o = build(dir, 1, 4096, threads);
        fail_allocation_at(0);
        EXPECT_EQ(o.out, building(false) +
                             "  MEMORY ERROR: Not enough RAM to build data for one path." +
                             deleting + "\r  RAY454.1\r  Done.\n" + stopped)
            << threads;
    }
}

}  // namespace
}  // namespace chsim
