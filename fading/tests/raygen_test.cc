#include "fading/raygen.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fading/iqfile.h"
#include "fading/tests/build_test_util.h"
#include "fading/tests/golden.h"
#include "platform/interrupts.h"
#include "testing/process.h"

namespace chsim {
namespace {

using test::capture_stdout;
using test::read_file;
using test::sample_at;
using test::scratch_dir;

// The output rate in Hz from which the statistics case works out its expected spectrum. It has to
// agree with the rate in the header that build_setup makes, or the expected bins shift against the
// built ones.
constexpr double default_rate = 2380.9523809523807;

using build_setup = test::build_header;

// The result code of one build together with the console text it printed.
struct build_outcome {
    std::int16_t result = 0;
    std::string out;
};

// Builds into the scratch directory and returns the result with the captured text. The setup is
// taken by reference and not const because a build writes back into it: cases read the relative
// powers and the point count from it afterwards. With an input stream the build imports that data,
// and the caller still closes the stream.
build_outcome build(const scratch_dir& dir, build_setup& setup, const char* file_name, int save = 0,
                    FILE* input = nullptr, int threads = 1)
{
    // The builder gets the directory with its closing slash, and the same string is what gets
    // replaced by DIR below.
    build_outcome o;
    std::string directory = dir.path() + "/";
    o.out = capture_stdout([&] {
        o.result = build_iq_file(directory.c_str(), file_name, setup.header, save, input, threads);
    });
    // The scratch directory differs from run to run: name it DIR.
    o.out = test::shown_as_dir(o.out, directory);
    return o;
}

// The console text of one half path of 1024 points with fd != 0, as each
// stage labels it.  The transform of 1024 = 2^10 points runs two passes of
// ten stages; after stage s of pass p the label shows (100 p + 100 s / 10) / 2
// percent, so 5, 10, ... 50 for the first pass and 55 ... 100 for the
// second.  SAVE labels every 1024th point: only 0% for 1024 points.
std::string half_path_text(char half, const std::string& path_file)
{
    // Good for 1024 points only: more points would add SAVE labels and change the steps of the
    // IFFT percentages.
    return std::string("\r           ") + half + " " + path_file + "     " +
           "\r RAND:    \r MOLD:    \r IFFT:  0%"
           "\r IFFT:  5%\r IFFT: 10%\r IFFT: 15%\r IFFT: 20%\r IFFT: 25%"
           "\r IFFT: 30%\r IFFT: 35%\r IFFT: 40%\r IFFT: 45%\r IFFT: 50%"
           "\r IFFT: 55%\r IFFT: 60%\r IFFT: 65%\r IFFT: 70%\r IFFT: 75%"
           "\r IFFT: 80%\r IFFT: 85%\r IFFT: 90%\r IFFT: 95%\r IFFT:100%"
           "\r NORM:    \r CLIP:    \r SAVE:  0%";
}

// Offset of the first data byte, just behind the end marker, or npos if the marker is missing.
// Cases that only compare bytes.size() - h with a length also notice a missing marker: subtracting
// npos wraps round to size + 1, not the expected length.
std::size_t header_length(const std::string& bytes)
{
    const std::string end = "END_IQ_FILE_HEADER:\r\n";
    std::size_t p = bytes.find(end);
    return p == std::string::npos ? std::string::npos : p + end.size();
}

// The reference case for the full console text of a successful build, from the file name to the
// deletion phase.
TEST(BuildIqFile, OnePathOf1024PointsRunsTwoHalfPathsPacksAndCleansUp)
{
    scratch_dir dir;
    build_setup setup(1, 1024, 45.4, 454);
    build_outcome o = build(dir, setup, "RAY454.IQ");
    EXPECT_EQ(o.result, 0);

    std::string expected = "RAYLEIGH OUTPUT FILE NAME ---> DIR/RAY454.IQ";
    expected += "\r\nBUILDING A NEW 1 PATH RAYLEIGH FADING DATA FILE...";
    expected += "\r\nBuilding Intermediate Files--\r\n";
    expected += half_path_text('I', "RAY454.1");
    expected += half_path_text('Q', "RAY454.1");
    expected += "\r  Done.";
    expected += "\r\nIntermediate File Packing-- \r\n";
    expected += "\r\r           DIR/RAY454.IQ\r PACK:  0%\r 100% Done.";
    expected += "\r  Done.";
    // A one path build makes no RAY454.2: the deletion phase names one file beyond the last path
    // before it ends.
    expected += "\r\nDeleting Intermediate Files-- \r\n\r  RAY454.1\r  RAY454.2\r  Done.\n";
    EXPECT_EQ(o.out, expected);

    EXPECT_EQ(dir.names(), std::set<std::string>{"RAY454.IQ"});
    std::string bytes = read_file("RAY454.IQ");
    std::size_t h = header_length(bytes);
    ASSERT_NE(h, std::string::npos);
    EXPECT_EQ(bytes.size() - h, 1024u * 4u);
    EXPECT_EQ(bytes.substr(0, 25), "FILEID:        IQDATA   #");
    EXPECT_NE(bytes.find("DATA_SAMPLES_PER_PATH:  1024\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("1:REL_POWER:   -"), std::string::npos);
    for (std::size_t k = h; k < bytes.size(); k += 2) {
        std::int16_t s = sample_at(bytes, k);
        ASSERT_GE(s, -2047);
        ASSERT_LE(s, 2047);
    }
}

// A path of 0 Hz skips the random and transform stages and gets a constant in both halves. The
// value is the RMS that other paths are normalised to: 2047 / 4.5 = 454.9, rounded to 455.
TEST(BuildIqFile, ZeroHertzIsASteadyCarrierOf455)
{
    scratch_dir dir;
    build_setup setup(2, 1024, 0.0, 0);
    build_outcome o = build(dir, setup, "RAY0.IQ");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.out.find("RAND"), std::string::npos);
    EXPECT_EQ(o.out.find("IFFT"), std::string::npos);
    // SAVE follows directly on the half path's label, with no stage in between.
    EXPECT_NE(o.out.find("\r           I RAY0.1     \r SAVE:  0%\r           Q RAY0.1     "),
              std::string::npos);
    std::string bytes = read_file("RAY0.IQ");
    std::size_t h = header_length(bytes);
    ASSERT_EQ(bytes.size() - h, 2u * 1024u * 4u);
    for (std::size_t k = h; k < bytes.size(); k += 2) ASSERT_EQ(sample_at(bytes, k), 455);
    EXPECT_NEAR(setup.table[0].rel_power, -9.716, 0.001);
    // Compared exactly, not within a tolerance: two steady paths hold the same samples, so their
    // powers come from the same arithmetic.
    EXPECT_EQ(setup.table[0].rel_power, setup.table[1].rel_power);
    EXPECT_EQ(dir.names(), std::set<std::string>{"RAY0.IQ"});
}

// The run on one thread comes first and sets the reference for the others. The table counts from
// 0, so the changed entries are paths 2, 3 and 5. Different Doppler frequencies give the half
// paths different numbers of bins and random draws, so a thread that used another path's generator
// state or printed out of turn would show up.
TEST(BuildIqFile, TheSameFileAndConsoleForEveryThreadCount)
{
    // Paths with different Doppler frequencies, one of them 0 Hz, and the
    // stage dumps: everything must come out the same.
    std::map<std::string, std::string> first;
    std::string first_out;
    for (int threads : {1, 2, 3}) {
        scratch_dir dir;
        build_setup setup(5, 2048, 45.4, 1234);
        setup.table[1].doppler_hz = -83.4;
        setup.table[2].doppler_hz = 0.0;
        setup.table[4].doppler_hz = 300.0;
        build_outcome o = build(dir, setup, "RAY454.IQ", 1, nullptr, threads);
        EXPECT_EQ(o.result, 0) << threads;
        std::map<std::string, std::string> files;
        for (const std::string& name : dir.names()) files[name] = read_file(name);
        // The .IQ file and 7 dumps for each of the 8 half paths of nonzero Doppler.
        EXPECT_EQ(files.size(), 1u + 8u * 7u) << threads;
        // The reference has to be stored before any comparison; this works because 1 stands first
        // in the list of thread counts.
        if (threads == 1) {
            first = files;
            first_out = o.out;
            continue;
        }
        // The helpers return an empty string when nothing differs, and otherwise a text that
        // appears in the failure message.
        EXPECT_EQ(test::first_iq_difference(first_out, o.out), "") << threads;
        EXPECT_EQ(test::first_files_difference(first, files), "") << threads;
    }
}

// More paths than threads, so that each thread has to take on several of them and the results
// still have to come out in path order. Run k uses k + 1 threads.
TEST(BuildIqFile, TwelvePathsAreTheSameOnOneAndOnTwoThreads)
{
    std::string out[2];
    std::string bytes[2];
    for (int k = 0; k < 2; ++k) {
        scratch_dir dir;
        build_setup setup(12, 4096, 45.4, 454);
        build_outcome o = build(dir, setup, "RAY454.IQ", 0, nullptr, k + 1);
        EXPECT_EQ(o.result, 0);
        out[k] = o.out;
        bytes[k] = read_file("RAY454.IQ");
        EXPECT_EQ(dir.names(), std::set<std::string>{"RAY454.IQ"});
    }
    EXPECT_EQ(test::first_iq_difference(out[0], out[1]), "");
    EXPECT_EQ(test::first_iq_difference(bytes[0], bytes[1]), "");
    // The prefix with two spaces counts the deletion names alone: the half path and PACK labels
    // put eleven spaces after the carriage return.
    EXPECT_EQ(test::count_of(out[0], "\r  RAY454."), 13);  // 1..12, then 13 ends the phase
}

// 65536 x 600 / 2380.95 = 16515.07, rounded 16515, is over the limit of 16384. The first path
// already fails, before its label is printed, so the error follows directly on the phase heading.
TEST(BuildIqFile, TooManySpectrumBinsStopsTheBuildBeforeAnyFile)
{
    for (int threads : {1, 2}) {
        scratch_dir dir;
        build_setup setup(2, 65536, 600.0, 6000);
        build_outcome o = build(dir, setup, "RAY6000.IQ", 0, nullptr, threads);
        EXPECT_EQ(o.result, -1);
        std::string expected = "RAYLEIGH OUTPUT FILE NAME ---> DIR/RAY6000.IQ";
        expected += "\r\nBUILDING A NEW 2 PATH RAYLEIGH FADING DATA FILE...";
        expected += "\r\nBuilding Intermediate Files--\r\n";
        expected += "  ERROR: Points*dopplerHz/outputRate must be <= 16384.\n";
        expected += "         Current value is 16515\n";
        // Nothing was made, so the walk over the path files names RAY6000.1, finds no such file
        // and ends there.
        expected += "\r\nDeleting Intermediate Files-- \r\n\r  RAY6000.1\r  Done.\n";
        expected += "\r\nBuild stopped before completion.\n";
        EXPECT_EQ(o.out, expected) << threads;
        EXPECT_TRUE(dir.names().empty()) << threads;
    }
}

// 1024 x 0.01 / 2380.95 = 0.004 rounds to 0 bins. The frequency is small but not zero, so the path
// doesn't count as a steady carrier and is refused.
TEST(BuildIqFile, TooFewSpectrumBinsStopsTheBuild)
{
    scratch_dir dir;
    build_setup setup(1, 1024, 0.01, 0);
    build_outcome o = build(dir, setup, "RAY0.IQ");
    EXPECT_EQ(o.result, -1);
    EXPECT_NE(o.out.find("\r\nBuilding Intermediate Files--\r\n"
                         "  ERROR: Points*dopplerHz/outputRate must round to at least 2.\n"
                         "         dopplerHz = 0.0 Hz is allowed as a special case.\n"
                         "\r\nDeleting Intermediate Files-- \r\n\r  RAY0.1\r  Done.\n"
                         "\r\nBuild stopped before completion.\n"),
              std::string::npos);
    EXPECT_TRUE(dir.names().empty());
}

// The bins are checked path by path, not for the whole table beforehand. Path 2 needs 65536 x 700
// / 2380.95 = 19267.6, rounded 19268 bins, and fails after path 1 is complete. With two threads
// the error must still wait for the text of path 1.
TEST(BuildIqFile, ALaterPathWithTooManyBinsStopsAfterTheEarlierPaths)
{
    std::string out[2];
    for (int k = 0; k < 2; ++k) {
        scratch_dir dir;
        build_setup setup(3, 65536, 45.4, 1);
        setup.table[1].doppler_hz = 700.0;
        build_outcome o = build(dir, setup, "RAY454.IQ", 0, nullptr, k + 1);
        EXPECT_EQ(o.result, -1);
        out[k] = o.out;
        EXPECT_TRUE(dir.names().empty());
    }
    EXPECT_EQ(test::first_iq_difference(out[0], out[1]), "");
    // RAY454.1 existed and is deleted; RAY454.2 was not yet made, so its name ends the walk.
    EXPECT_NE(out[0].find("Current value is 19268\n\r\nDeleting Intermediate Files-- \r\n"
                          "\r  RAY454.1\r  RAY454.2\r  Done.\n"),
              std::string::npos);
}

TEST(BuildIqFile, StageDumpsOfAOnePathBuild)
{
    scratch_dir dir;
    build_setup setup(1, 1024, 45.4, 454);
    build_outcome o = build(dir, setup, "RAY454.IQ", 1);
    EXPECT_EQ(o.result, 0);
    EXPECT_NE(o.out.find("\r\nBuilding AND Saving Intermediate Files--\r\n"), std::string::npos);
    std::set<std::string> expected{"RAY454.IQ"};
    for (const char* h : {"1", "2"}) {
        for (const char* s : {"RAND.", "MOLD."}) {
            expected.insert(std::string(s) + h + "X");
            expected.insert(std::string(s) + h + "Y");
        }
        for (const char* s : {"IFFT.", "NORM.", "CLIP."}) expected.insert(std::string(s) + h + "X");
    }
    EXPECT_EQ(dir.names(), expected);
    // p2 = 1024 x 45.4 / 2380.95 = 19.5, rounded 20 bins; 1024 samples.
    EXPECT_EQ(test::count_of(read_file("RAND.1X"), "\r\n"), 20);
    EXPECT_EQ(test::count_of(read_file("MOLD.2Y"), "\r\n"), 20);
    EXPECT_EQ(read_file("MOLD.1X").substr(0, 3), "0\r\n");  // no DC component
    EXPECT_EQ(test::count_of(read_file("IFFT.1X"), "\r\n"), 1024);
    // The CLIP dump is what went into the file (within the 12-bit range).
    std::string clip = read_file("CLIP.2X");
    std::string bytes = read_file("RAY454.IQ");
    std::size_t h = header_length(bytes);
    std::size_t pos = 0;
    // Walks the dump line by line beside the binary file. CLIP.2X is the Q half, so its value t
    // stands 2 bytes into the 4-byte pair at h + 4t. Moving pos by end + 2 steps over the CR and
    // LF.
    for (int t = 0; t < 1024; ++t) {
        std::size_t end = clip.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        int v = std::stoi(clip.substr(pos, end - pos));
        pos = end + 2;
        ASSERT_EQ(sample_at(bytes, h + 4 * static_cast<std::size_t>(t) + 2), v) << t;
    }
}

// The header asks for two paths, but only the first has a file. The packing stops before its first
// label and leaves no .IQ file behind.
TEST(PackIqFile, AMissingPathFileIsResultThree)
{
    scratch_dir dir;
    build_setup setup(2, 1024, 45.4, 1);
    test::write_file("RAY.1", std::string(4096, '\0'));
    std::int16_t result = 0;
    std::string directory = dir.path() + "/";
    std::string out = capture_stdout(
        [&] { result = pack_iq_file(directory.c_str(), "RAY", setup.header, 1); });
    EXPECT_EQ(result, 3);
    EXPECT_EQ(out,
              "  ERROR: RAY.2 couldn't be opened for read, No such file or directory\n"
              "         Check FILES= setting in CONFIG.SYS.  It must be 17 or greater.\n");
    EXPECT_EQ(dir.names(), std::set<std::string>{"RAY.1"});
}

// Two paths of 2048 points need 8192 bytes each, and RAY.2 has half of that. The first 1024 points
// of both paths still pack, so the failure comes after the 50% label. The half-written .IQ file
// must be gone, while the path files stay.
TEST(PackIqFile, AShortPathFileIsResultFiveAndLeavesNoIqFile)
{
    scratch_dir dir;
    build_setup setup(2, 2048, 45.4, 1);
    test::write_file("RAY.1", std::string(8192, '\1'));
    test::write_file("RAY.2", std::string(4096, '\2'));
    std::int16_t result = 0;
    std::string directory = dir.path() + "/";
    std::string out = capture_stdout(
        [&] { result = pack_iq_file(directory.c_str(), "RAY", setup.header, 1); });
    EXPECT_EQ(result, 5);
    const std::string head = "\r\r           " + directory +
                             "RAY.IQ\r PACK:  0%\r PACK: 50%  ERROR: reading I/Q data from RAY.2: ";
    // Only the text up to the colon is compared; the reason given after it is left open.
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_EQ(dir.names(), (std::set<std::string>{"RAY.1", "RAY.2"}));
}

TEST(PackIqFile, InterleavesThePathsBehindTheHeader)
{
    scratch_dir dir;
    build_setup setup(2, 1024, 45.4, 1);
    std::string p1, p2;
    for (int t = 0; t < 1024; ++t) {
        p1 += test::le16(static_cast<std::int16_t>(t)) + test::le16(static_cast<std::int16_t>(-t));
        p2 += test::le16(455) + test::le16(-455);
    }
    test::write_file("RAY.1", p1);
    test::write_file("RAY.2", p2);
    std::string directory = dir.path() + "/";
    // Starts at a value other than 0, so that the 0 expected below must come from the call.
    std::int16_t result = 9;
    capture_stdout([&] { result = pack_iq_file(directory.c_str(), "RAY", setup.header, 1); });
    EXPECT_EQ(result, 0);
    std::string bytes = read_file("RAY.IQ");
    std::size_t h = header_length(bytes);
    ASSERT_EQ(bytes.size() - h, 8192u);
    for (int t = 0; t < 1024; ++t) {
        // A point in time takes 8 bytes here, path 1 before path 2: for t = 3, path 1 is at h + 24
        // and path 2 at h + 28.
        std::size_t at = h + 8 * static_cast<std::size_t>(t);
        ASSERT_EQ(bytes.substr(at, 4), p1.substr(4 * static_cast<std::size_t>(t), 4));
        ASSERT_EQ(bytes.substr(at + 4, 4), p2.substr(4 * static_cast<std::size_t>(t), 4));
    }
    // Packing by itself doesn't remove the path files; that belongs to the deletion phase of a
    // build.
    EXPECT_EQ(dir.names(), (std::set<std::string>{"RAY.1", "RAY.2", "RAY.IQ"}));
}

TEST(PackIqFile, EscapeCleansUpAndLeavesNoIqFile)
{
    scratch_dir dir;
    build_setup setup(1, 1024, 45.4, 1);
    test::write_file("RAY.1", std::string(4096, '\0'));
    std::string directory = dir.path() + "/";
    // Must come before the raise: under the default action SIGINT would end the test program
    // instead of waiting for a poll.
    defer_interrupts();
    std::int16_t result = 0;
    std::string out = capture_stdout([&] {
        ::raise(SIGINT);  // reported as ESC by the next poll
        result = pack_iq_file(directory.c_str(), "RAY", setup.header, 1);
    });
    EXPECT_EQ(result, -1);
    // The interrupt is already pending when the packing starts, but it is noticed only after the
    // first label, so PACK: 0% still appears.
    EXPECT_EQ(out, "\r\r           " + directory + "RAY.IQ\r PACK:  0%\rWAIT-- Cleaning up...");
    EXPECT_EQ(dir.names(), std::set<std::string>{"RAY.1"});
}

TEST(BuildIqFile, EscapeStopsTheBuildAndLeavesNothing)
{
    for (int threads : {1, 2}) {
        scratch_dir dir;
        build_setup setup(3, 8192, 45.4, 1);
        defer_interrupts();
        build_outcome o;
        std::string directory = dir.path() + "/";
        o.out = capture_stdout([&] {
            ::raise(SIGINT);
            o.result = build_iq_file(directory.c_str(), "RAY454.IQ", setup.header, 0, nullptr,
                                     threads);
        });
        EXPECT_EQ(o.result, -1) << threads;
        EXPECT_NE(o.out.find("\r  <Escape interrupted>\r\nDeleting Intermediate Files-- \r\n"
                             "\r  RAY454.1\r  Done.\n\r\nBuild stopped before completion.\n"),
                  std::string::npos)
            << threads << o.out;
        // Met at a poll point of half path 1, after its label, as on one
        // thread: never while the build waits for its first path.
        EXPECT_LT(o.out.find("\r           I RAY454.1     "), o.out.find("<Escape interrupted>"))
            << threads << o.out;
        EXPECT_TRUE(dir.names().empty()) << threads;
    }
}

// Two paths at 600 Hz exceed the bin limit, so this build stops without making a file. The
// deletion phase still names all three files, as each exists, but may remove only those the build
// made itself. It ends after number 3, one more than the number of paths, although that file is
// there.
TEST(BuildIqFile, TheDeletionPhaseLeavesFilesItDidNotMake)
{
    scratch_dir dir;
    test::write_file("RAY6000.1", "mine");
    test::write_file("RAY6000.2", "mine too");
    test::write_file("RAY6000.3", "and this");
    build_setup setup(2, 65536, 600.0, 6000);
    build_outcome o = build(dir, setup, "RAY6000.IQ");
    EXPECT_EQ(o.result, -1);
    EXPECT_NE(o.out.find("\r\nDeleting Intermediate Files-- \r\n"
                         "\r  RAY6000.1\r  RAY6000.2\r  RAY6000.3\r  Done.\n"),
              std::string::npos);
    EXPECT_EQ(read_file("RAY6000.1"), "mine");
    EXPECT_EQ(read_file("RAY6000.2"), "mine too");
    EXPECT_EQ(read_file("RAY6000.3"), "and this");
}

// The imported pairs go to both paths alike, and their number replaces the 65536 points the header
// started with. 300 is no multiple of 1024, so the packing also has to handle a last block that
// isn't full.
TEST(BuildIqFile, ImportedDataArePackedWithTheirPointCount)
{
    scratch_dir dir;
    std::string input;
    for (int t = 0; t < 300; ++t) input += std::to_string(t) + " " + std::to_string(-t) + "\r\n";
    test::write_file("data.txt", input);
    FILE* fp = std::fopen("data.txt", "rb");
    ASSERT_NE(fp, nullptr);
    build_setup setup(2, 65536, 23.23, 232);
    build_outcome o = build(dir, setup, "RAY232.IQ", 0, fp);
    std::fclose(fp);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(setup.header.data_samples_per_path, 300);
    EXPECT_NE(o.out.find("\r\nBuilding Intermediate Files--\r\n"
                         "\r SAVED POINTS:     0\r SAVED POINTS:   100\r SAVED POINTS:   200"
                         "\r SAVED POINTS:   300\r  Done.\r\nIntermediate File Packing-- \r\n"),
              std::string::npos);
    std::string bytes = read_file("RAY232.IQ");
    std::size_t h = header_length(bytes);
    // 300 points x 2 paths x 4 bytes.
    ASSERT_EQ(bytes.size() - h, 300u * 8u);
    for (int t = 0; t < 300; ++t) {
        std::size_t at = h + 8 * static_cast<std::size_t>(t);
        ASSERT_EQ(sample_at(bytes, at), t);
        ASSERT_EQ(sample_at(bytes, at + 2), -t);
        ASSERT_EQ(sample_at(bytes, at + 4), t);
        ASSERT_EQ(sample_at(bytes, at + 6), -t);
    }
    EXPECT_EQ(dir.names(), (std::set<std::string>{"RAY232.IQ", "data.txt"}));
}

// Unlike a computed build, the import has all its path files open from the start: the walk gets
// past numbers 1 to 3 and ends at the missing number 4. All three must be removed, and the input
// file kept.
TEST(BuildIqFile, EscapeDuringTheImportRemovesItsPathFiles)
{
    scratch_dir dir;
    test::write_file("data.txt", "1 2\r\n3 4\r\n");
    FILE* fp = std::fopen("data.txt", "rb");
    ASSERT_NE(fp, nullptr);
    build_setup setup(3, 65536, 23.23, 232);
    defer_interrupts();
    build_outcome o;
    std::string directory = dir.path() + "/";
    o.out = capture_stdout([&] {
        ::raise(SIGINT);
        o.result = build_iq_file(directory.c_str(), "RAY232.IQ", setup.header, 0, fp, 1);
    });
    std::fclose(fp);
    EXPECT_EQ(o.result, -1);
    EXPECT_NE(o.out.find("\r\nBuilding Intermediate Files--\r\n\r  <Escape interrupted>"
                         "\r\nDeleting Intermediate Files-- \r\n"
                         "\r  RAY232.1\r  RAY232.2\r  RAY232.3\r  RAY232.4\r  Done.\n"
                         "\r\nBuild stopped before completion.\n"),
              std::string::npos);
    // The header now counts the points imported, none before the interrupt, and no longer the
    // 65536 asked for.
    EXPECT_EQ(setup.header.data_samples_per_path, 0);
    EXPECT_EQ(dir.names(), std::set<std::string>{"data.txt"});
}

// The input has the name of the second path file, and opening that for writing would empty it
// before it was read. The build has to refuse before any other output, so neither the file name
// line nor a deletion phase appears in the text.
TEST(BuildIqFile, TheImportNeverWritesOverItsOwnInput)
{
    scratch_dir dir;
    test::write_file("RAY232.2", "1 2\r\n3 4\r\n");
    FILE* fp = std::fopen("RAY232.2", "rb");
    ASSERT_NE(fp, nullptr);
    build_setup setup(2, 1024, 23.23, 232);
    build_outcome o = build(dir, setup, "RAY232.IQ", 0, fp);
    std::fclose(fp);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.out,
              "\nERROR: The -f input file is RAY232.2, which this build would write over.\n"
              "\r\nBuild stopped before completion.\n");
    EXPECT_EQ(read_file("RAY232.2"), "1 2\r\n3 4\r\n");
    EXPECT_EQ(dir.names(), std::set<std::string>{"RAY232.2"});
}

// One default 12-path file of 65536 points at 45.4 Hz, looked at as
// statistics.  The I and Q halves are independent Gaussian processes, so the
// envelope is Rayleigh; the autocorrelation of each component is the
// inverse transform of the shaped power spectrum |g(f)|^2, where
// g = 1 / sqrt(1 - (f/fd)^2) is limited to 3 (power capped at 9) and
// divided by the hold droop sin(pi f / rate) / (pi f / rate).
//
// Tolerances: the envelope is correlated over about rate / fd = 52 samples,
// so the 786432 envelope values hold at least ~7800 independent ones; the
// standard error of a CDF value is then at most sqrt(0.25 / 7800) = 0.006,
// and 0.02 is over three of them.  Each autocorrelation value of one
// component is a ratio of sums over the ~1250 random spectrum bins, with a
// standard error of about 0.03; the mean of the 24 components has about
// 0.006, and 0.03 is five of them.
TEST(BuildIqFileStatistics, RayleighEnvelopeAndShapedAutocorrelation)
{
    scratch_dir dir;
    const std::int32_t points = 65536;
    const double fd = 45.4;
    build_setup setup(12, points, fd, 454);
    // Uses as many threads as there are CPUs; the cases above hold the result to be the same for
    // any count they try.
    build_outcome o = build(dir, setup, "RAY454.IQ", 0, nullptr, build_thread_count());
    ASSERT_EQ(o.result, 0);
    std::string bytes = read_file("RAY454.IQ");
    std::size_t h = header_length(bytes);
    ASSERT_EQ(bytes.size() - h, 12u * 65536u * 4u);

    std::vector<std::vector<double>> comp(24, std::vector<double>(points));
    for (std::int32_t t = 0; t < points; ++t)
        for (std::size_t p = 0; p < 12; ++p) {
            // For t = 1 and p = 2 this is h + (12 + 2) x 4 = h + 56.
            std::size_t at = h +
                             (static_cast<std::size_t>(t) * 12 + static_cast<std::size_t>(p)) * 4;
            comp[2 * p][t] = sample_at(bytes, at);
            comp[2 * p + 1][t] = sample_at(bytes, at + 2);
        }

    // Each component has the normalised RMS 2047 / 4.5 (CLIP barely
    // touches it) and no DC.
    for (const auto& c : comp) {
        double sum = 0.0, sq = 0.0;
        for (double v : c) {
            sum += v;
            sq += v * v;
        }
        EXPECT_NEAR(std::sqrt(sq / points), 2047.0 / 4.5, 2047.0 / 4.5 * 0.01);
        EXPECT_NEAR(sum / points, 0.0, 5.0);
    }

    // Envelope: P(r <= x) = 1 - exp(-x^2 / (2 sigma^2)), with 2 sigma^2 the
    // mean square envelope.
    std::vector<double> r2;
    r2.reserve(12 * static_cast<std::size_t>(points));
    double mean_r2 = 0.0;
    for (std::size_t p = 0; p < 12; ++p)
        for (std::int32_t t = 0; t < points; ++t) {
            double v = comp[2 * p][t] * comp[2 * p][t] + comp[2 * p + 1][t] * comp[2 * p + 1][t];
            r2.push_back(v);
            mean_r2 += v;
        }
    mean_r2 /= static_cast<double>(r2.size());
    for (double prob : {0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99}) {
        // Solves 1 - exp(-x^2 / mean_r2) = prob for x^2. The median, for example, lies at 0.693
        // times the mean square. Working with squares spares a root for each of the values.
        double limit = -mean_r2 * std::log(1.0 - prob);  // x_p squared
        double below = 0;
        for (double v : r2) below += v <= limit ? 1 : 0;
        EXPECT_NEAR(below / static_cast<double>(r2.size()), prob, 0.02) << prob;
    }

    // I and Q of a path are uncorrelated.
    double iq = 0.0;
    // Averages the signed correlation coefficients of the twelve paths, so that chance deviations
    // of either sign tend to cancel.
    for (std::size_t p = 0; p < 12; ++p) {
        double cross = 0.0, ii = 0.0, qq = 0.0;
        for (std::int32_t t = 0; t < points; ++t) {
            cross += comp[2 * p][t] * comp[2 * p + 1][t];
            ii += comp[2 * p][t] * comp[2 * p][t];
            qq += comp[2 * p + 1][t] * comp[2 * p + 1][t];
        }
        iq += cross / std::sqrt(ii * qq) / 12.0;
    }
    EXPECT_NEAR(iq, 0.0, 0.05);

    // The expected autocorrelation from the shaped bins 1 .. p2 - 1.
    const double rate = default_rate;
    // The Doppler frequency in units of bins: 65536 / 2380.95 x 45.4 = 1249.64, which gives p2 =
    // 1250. The shape below uses the unrounded x.
    const double x = points / rate * fd;
    const int p2 = static_cast<int>(x + 0.5);
    std::vector<double> power(static_cast<std::size_t>(p2), 0.0);
    double g = 0.0;
    for (int i = 0; i < p2; ++i) {
        // g is carried from bin to bin. It is worked out afresh while below 3; at bin 1179 the
        // formula gives 3.017 and the cap takes over. The droop division then leaves g just over
        // 3, so later bins skip the formula and are set back to 3. Each bin therefore gets the
        // droop of its own frequency once, and it doesn't build up.
        if (g < 3.0) g = i / x < 1.0 ? 1.0 / std::sqrt(1.0 - (i / x) * (i / x)) : 3.0;
        if (g > 3.0) g = 3.0;
        double w = i * M_PI / points;
        // At bin 0 the droop would be 0 / 0, so 1 is used. That bin's power stays 0, as the build
        // has no DC component either.
        g = g / (i > 0 ? std::sin(w) / w : 1.0);
        if (i > 0) power[static_cast<std::size_t>(i)] = g * g;
    }
    // The autocorrelation as the cosine transform of the power spectrum, divided by the total
    // power so that lag 0 gives 1.
    auto expected_rho = [&](int lag) {
        double num = 0.0, den = 0.0;
        for (int i = 1; i < p2; ++i) {
            num += power[static_cast<std::size_t>(i)] * std::cos(2.0 * M_PI * i * lag / points);
            den += power[static_cast<std::size_t>(i)];
        }
        return num / den;
    };
    // Fixed values that check the expected curve itself, so a mistake in the formulas above can't
    // go unseen. At lag 10 Clarke's J0(1.2) would be about 0.67, which the tolerance of 0.01 tells
    // apart from 0.63.
    const struct {
        int lag;
        double quoted;  // the shaped spectrum's values, not Clarke's J0
    } lags[] = {{10, 0.63}, {20, -0.13}, {40, -0.31}};
    for (const auto& l : lags) {
        double expected = expected_rho(l.lag);
        EXPECT_NEAR(expected, l.quoted, 0.01) << l.lag;
        double measured = 0.0;
        // No mean is subtracted, since the components have no DC; the mean over 24 of them brings
        // the error down to what the tolerance assumes.
        for (const auto& c : comp) {
            double num = 0.0, den = 0.0;
            for (std::int32_t t = 0; t < points; ++t) {
                num += c[t] * c[(t + l.lag) % points];  // the transform is periodic in N
                den += c[t] * c[t];
            }
            measured += num / den / 24.0;
        }
        EXPECT_NEAR(measured, expected, 0.03) << l.lag;
    }
}

// The CPUs this process may run on, counted from its affinity mask.
int cpus_in_affinity_mask()
{
    // A failed call gives -1, which the caller's ASSERT_GE turns into a test failure instead of a
    // wrong count.
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
}

TEST(BuildThreadCount, FollowsTheAffinityMask)
{
    const int cpus = cpus_in_affinity_mask();
    ASSERT_GE(cpus, 1);
    EXPECT_EQ(build_thread_count(), cpus);
    // In children allowed fewer CPUs (the exit status carries the count).
    for (int allowed : {1, 2}) {
        // A child can't be given more CPUs than this process may use, so on a machine with one CPU
        // the case of two is left out.
        if (allowed > cpus) continue;
        chsim::testing::run_options options;
        options.cpus = allowed;
        // The limit is applied to a child, so this process keeps its own affinity mask. An exit
        // status holds 0 to 255, ample for counts of 1 and 2.
        chsim::testing::run_result r = chsim::testing::run_child(
            "", [] { return build_thread_count(); }, options);
        EXPECT_EQ(r.status, allowed);
    }
}

}  // namespace
}  // namespace chsim
