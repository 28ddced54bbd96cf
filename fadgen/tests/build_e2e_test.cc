// End-to-end builds: the real fadgen in a scratch directory, its standard
// output and exit status, and the bytes of every file it leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fading/tests/build_test_util.h"
#include "fading/tests/golden.h"
#include "testing/process.h"

namespace {

using chsim::test::read_file;
using chsim::test::sample_at;
using chsim::test::scratch_dir;

using chsim::testing::run_result;

// How the test treats the running program.
enum class feed {
    text,            // standard input holds `input`, then ends
    interrupt_once,  // SIGINT in the middle of the build
    escape_once      // ESC in the middle of the build, standard input left open
};

// Runs fadgen with `args` in the current directory, without a controlling
// terminal (console messages then go to standard error).
// cpus > 0: the program may run on that many of our CPUs only (it uses as
// many worker threads as its CPU affinity allows).
run_result run_fadgen(const std::vector<std::string>& args, const std::string& input = "",
                      feed how = feed::text, int cpus = 0)
{
    chsim::testing::run_options options;
    options.cpus = cpus;
    if (how == feed::text)
        return chsim::testing::run_program(CHSIM_FADGEN_BIN, args, input, options);
    // Once the build has begun, the program cannot write more than the pipe
    // and its own buffer hold (8 KiB) while nobody reads: far less than the
    // console text of the build, so the signal or the key always arrives in
    // the middle of the build.
    options.out_pipe_size = 4096;
    chsim::testing::child_process child(CHSIM_FADGEN_BIN, args, input, options);
    child.wait_for_output("Building Intermediate Files--");
    if (how == feed::interrupt_once)
        child.signal(SIGINT);
    else
        child.send("\033");
    // Standard input stays open: the key, not its end, stops the build.
    return child.finish(true);
}

std::size_t header_length(const std::string& bytes)
{
    const std::string end = "END_IQ_FILE_HEADER:\r\n";
    std::size_t p = bytes.find(end);
    return p == std::string::npos ? std::string::npos : p + end.size();
}

bool has(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

// The console lines of a build of `paths` paths that runs to its end.
std::string build_frame_start(const std::string& dir, const std::string& file, int paths)
{
    return "RAYLEIGH OUTPUT FILE NAME ---> " + dir + "/" + file + "\r\nBUILDING A NEW " +
           std::to_string(paths) +
           " PATH RAYLEIGH FADING DATA FILE...\r\nBuilding Intermediate Files--\r\n";
}

std::string deletion_lines(const std::string& base, int paths)
{
    std::string t = "\r\nDeleting Intermediate Files-- \r\n";
    for (int m = 1; m <= paths + 1; ++m) t += "\r  " + base + "." + std::to_string(m);
    return t + "\r  Done.\n";
}

void expect_samples_in_range(const std::string& bytes, std::size_t from)
{
    for (std::size_t k = from; k + 1 < bytes.size(); k += 2) {
        std::int16_t s = sample_at(bytes, k);
        ASSERT_GE(s, -2047) << k;
        ASSERT_LE(s, 2047) << k;
    }
}

TEST(BuildEndToEnd, OnePathOf1024Points)
{
    scratch_dir dir;
    run_result r = run_fadgen({"-k", "1", "-p", "1", "45.4"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, build_frame_start(dir.path(), "RAY454.IQ", 1) +
                               "\r           I RAY454.1     \r RAND:    "));
    EXPECT_TRUE(has(r.out, "\r\nIntermediate File Packing-- \r\n\r\r           " + dir.path() +
                               "/RAY454.IQ\r PACK:  0%\r 100% Done.\r  Done." +
                               deletion_lines("RAY454", 1)));
    EXPECT_FALSE(has(r.out, "Build stopped"));
    EXPECT_EQ(dir.names(), std::set<std::string>{"RAY454.IQ"});

    std::string bytes = read_file("RAY454.IQ");
    std::size_t h = header_length(bytes);
    ASSERT_NE(h, std::string::npos);
    EXPECT_EQ(bytes.size() - h, 1024u * 4u);
    EXPECT_EQ(bytes.find("FILEID:        IQDATA   # QV 40860 (C | D) IQ data file.\r\n"
                         "REV:           3.10\r\n"),
              0u);
    EXPECT_TRUE(has(bytes, "\r\nNPATHS:        1\r\nDATA_SAMPLES_PER_PATH:  1024\r\n"));
    EXPECT_TRUE(has(bytes,
                    "\r\nRANDOM_SEED:   454\r\n1:SPECTRUM:    Rayleigh\r\n"
                    "1:DOPPLER_HZ:  45.39999999999999857891\r\n1:REL_POWER:   -"));
    expect_samples_in_range(bytes, h);
}

TEST(BuildEndToEnd, TwelvePaths)
{
    scratch_dir dir;
    run_result r = run_fadgen({"-k", "1", "45.4"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, build_frame_start(dir.path(), "RAY454.IQ", 12)));
    EXPECT_TRUE(has(r.out, deletion_lines("RAY454", 12)));
    EXPECT_TRUE(has(r.out, "\r           Q RAY454.12     \r RAND:    "));
    EXPECT_EQ(dir.names(), std::set<std::string>{"RAY454.IQ"});
    std::string bytes = read_file("RAY454.IQ");
    std::size_t h = header_length(bytes);
    ASSERT_NE(h, std::string::npos);
    EXPECT_EQ(bytes.size() - h, 12u * 1024u * 4u);
    EXPECT_TRUE(has(bytes, "\r\nNPATHS:        12\r\n"));
    EXPECT_TRUE(has(bytes, "\r\n12:REL_POWER:   -"));
    expect_samples_in_range(bytes, h);
    // Every path is its own waveform.
    EXPECT_NE(bytes.substr(h, 4), bytes.substr(h + 4, 4));
}

TEST(BuildEndToEnd, ZeroHertzIsASteadyCarrier)
{
    scratch_dir dir;
    run_result r = run_fadgen({"-k", "1", "-p", "2", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(has(r.out, "RAND"));
    EXPECT_EQ(dir.names(), std::set<std::string>{"RAY0.IQ"});
    std::string bytes = read_file("RAY0.IQ");
    std::size_t h = header_length(bytes);
    ASSERT_EQ(bytes.size() - h, 2u * 1024u * 4u);
    for (std::size_t k = h; k < bytes.size(); k += 2) ASSERT_EQ(sample_at(bytes, k), 455);
    EXPECT_TRUE(has(bytes, "1:REL_POWER:   -9.71"));
}

TEST(BuildEndToEnd, NegativeDoppler)
{
    scratch_dir dir;
    run_result r = run_fadgen({"-k", "1", "-p", "2", "--", "-83.4"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.names(), std::set<std::string>{"RAY-834.IQ"});
    std::string bytes = read_file("RAY-834.IQ");
    std::size_t h = header_length(bytes);
    ASSERT_NE(h, std::string::npos);
    EXPECT_EQ(bytes.size() - h, 2u * 1024u * 4u);
    EXPECT_TRUE(has(bytes, "\r\nRANDOM_SEED:   -834\r\n"));
    EXPECT_TRUE(has(bytes, "\r\n2:DOPPLER_HZ:  -83.40000000000000568434\r\n"));
    // The seed -834 is out of range and corrected, on standard error.
    EXPECT_TRUE(
        has(r.err, "The first random number seed must have a value between 0 and 31328.\n"));
    expect_samples_in_range(bytes, h);
}

TEST(BuildEndToEnd, StageDumpsWithDashI)
{
    scratch_dir dir;
    run_result r = run_fadgen({"-k", "1", "-p", "1", "-i", "45.4"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "\r\nBuilding AND Saving Intermediate Files--\r\n"));
    EXPECT_TRUE(has(r.out, "\r RAND:    \r RAND: sav\r MOLD:    \r MOLD: sav\r IFFT:  0%"));
    std::set<std::string> expected{"RAY454.IQ"};
    for (const char* h : {"1", "2"}) {
        for (const char* s : {"RAND.", "MOLD."}) {
            expected.insert(std::string(s) + h + "X");
            expected.insert(std::string(s) + h + "Y");
        }
        for (const char* s : {"IFFT.", "NORM.", "CLIP."}) expected.insert(std::string(s) + h + "X");
    }
    EXPECT_EQ(dir.names(), expected);
    EXPECT_EQ(chsim::test::count_of(read_file("RAND.2Y"), "\r\n"), 20);
    EXPECT_EQ(chsim::test::count_of(read_file("NORM.1X"), "\r\n"), 1024);
}

TEST(BuildEndToEnd, AsciiInputWithoutHeaderFillsAllTwelvePaths)
{
    scratch_dir dir;
    std::string data;
    for (int t = 0; t < 250; ++t) data += std::to_string(t) + " " + std::to_string(-t) + "\r\n";
    chsim::test::write_file("data.txt", data);
    run_result r = run_fadgen({"-f", "data.txt", "23.23"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, build_frame_start(dir.path(), "RAY232.IQ", 12) +
                               "\r SAVED POINTS:     0\r SAVED POINTS:   100\r SAVED POINTS:   200"
                               "\r  Done.\r\nIntermediate File Packing-- \r\n"));
    EXPECT_TRUE(has(r.out, deletion_lines("RAY232", 12)));
    EXPECT_EQ(dir.names(), (std::set<std::string>{"RAY232.IQ", "data.txt"}));
    std::string bytes = read_file("RAY232.IQ");
    std::size_t h = header_length(bytes);
    ASSERT_EQ(bytes.size() - h, 250u * 12u * 4u);
    EXPECT_TRUE(has(bytes, "\r\nDATA_SAMPLES_PER_PATH:  250\r\n"));
    for (int t = 0; t < 250; ++t)
        for (int p = 0; p < 12; ++p) {
            std::size_t at = h +
                             (static_cast<std::size_t>(t) * 12 + static_cast<std::size_t>(p)) * 4;
            ASSERT_EQ(sample_at(bytes, at), t);
            ASSERT_EQ(sample_at(bytes, at + 2), -t);
        }
}

TEST(BuildEndToEnd, AsciiInputWithHeader)
{
    scratch_dir dir;
    std::string data =
        "FILEID:        IQDATA   # QV 40860 (C | D) IQ data file.\r\n"
        "REV:           3.10\r\n"
        "TITLE:         \"Two paths from text\"\r\n"
        "NPATHS:        2\r\n"
        "1:SPECTRUM:    Flat\r\n"
        "1:DOPPLER_HZ:  12.5\r\n"
        "2:SPECTRUM:    Flat\r\n"
        "2:DOPPLER_HZ:  12.5\r\n"
        "END_IQ_FILE_HEADER:\r\n";
    for (int t = 0; t < 120; ++t) data += "1968 0 -3000 3000\r\n";
    chsim::test::write_file("iqdata.new", data);
    run_result r = run_fadgen({"-f", "iqdata.new"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.names(), (std::set<std::string>{"RAY125.IQ", "iqdata.new"}));
    std::string bytes = read_file("RAY125.IQ");
    std::size_t h = header_length(bytes);
    ASSERT_EQ(bytes.size() - h, 120u * 2u * 4u);
    EXPECT_TRUE(has(bytes,
                    "TITLE:         \"Two paths from text\"\r\nNPATHS:        2\r\n"
                    "DATA_SAMPLES_PER_PATH:  120\r\n"));
    EXPECT_TRUE(has(bytes, "1:SPECTRUM:    Flat\r\n"));
    for (int t = 0; t < 120; ++t) {
        std::size_t at = h + static_cast<std::size_t>(t) * 8;
        ASSERT_EQ(sample_at(bytes, at), 1968);
        ASSERT_EQ(sample_at(bytes, at + 2), 0);
        ASSERT_EQ(sample_at(bytes, at + 4), -2047);
        ASSERT_EQ(sample_at(bytes, at + 6), 2047);
    }
}

TEST(BuildEndToEnd, OneAndTwoCpusGiveTheSameFilesAndConsole)
{
    std::string out[2];
    std::map<std::string, std::string> files[2];
    for (int k = 0; k < 2; ++k) {
        scratch_dir dir;
        run_result r = run_fadgen({"-k", "2", "-p", "4", "-i", "45.4", "0"}, "", feed::text, k + 1);
        EXPECT_EQ(r.status, 0);
        std::string text = r.out;
        for (std::size_t p = text.find(dir.path()); p != std::string::npos;
             p = text.find(dir.path()))
            text.replace(p, dir.path().size(), "DIR");
        out[k] = text;
        for (const std::string& name : dir.names()) files[k][name] = read_file(name);
    }
    EXPECT_EQ(chsim::test::first_iq_difference(out[0], out[1]), "");
    EXPECT_EQ(chsim::test::first_files_difference(files[0], files[1]), "");
    EXPECT_EQ(files[0].count("RAY454.IQ"), 1u);
    EXPECT_EQ(files[0].count("RAY0.IQ"), 1u);
}

TEST(BuildEndToEnd, EscapeOnStandardInputStopsTheBuildAndLeavesNothing)
{
    for (int cpus : {1, 2}) {
        scratch_dir dir;
        run_result r = run_fadgen({"-p", "3", "45.4"}, "\033", feed::text, cpus);
        EXPECT_EQ(r.status, 7) << cpus;
        EXPECT_TRUE(has(r.out, "  <Escape interrupted>\r\nDeleting Intermediate Files-- \r\n"))
            << cpus;
        EXPECT_TRUE(has(r.out, "\r  Done.\n\r\nBuild stopped before completion.\n")) << cpus;
        EXPECT_TRUE(dir.names().empty()) << cpus;
    }
}

// Keys that wait when the build starts meet its ESC polls where a build on
// one thread meets them, however many cores the program may use: the first
// poll of a 45.4 Hz half path of 1024 points is MOLD's (RAND's come every 1024
// bins); a 0 Hz half path polls only while it saves its samples, once per
// 1024, so the "a" goes at the I half's poll and the ESC at the Q half's.
TEST(BuildEndToEnd, KeysWaitingAtTheStartMeetTheSamePollsOnAnyNumberOfCpus)
{
    for (int cpus : {1, 2, 0}) {
        scratch_dir dir;
        run_result r = run_fadgen({"-k", "1", "-p", "2", "45.4"}, "\033", feed::text, cpus);
        EXPECT_EQ(r.status, 7) << cpus;
        EXPECT_TRUE(has(r.out,
                        "Building Intermediate Files--\r\n"
                        "\r           I RAY454.1     \r RAND:    \r MOLD:    "
                        "\r  <Escape interrupted>\r\nDeleting Intermediate Files-- \r\n"
                        "\r  RAY454.1\r  Done.\n"))
            << cpus << r.out;
        EXPECT_TRUE(dir.names().empty()) << cpus;
    }
    for (int cpus : {1, 2, 0}) {
        scratch_dir dir;
        run_result r = run_fadgen({"-k", "1", "-p", "1", "0"}, "a\033", feed::text, cpus);
        EXPECT_EQ(r.status, 7) << cpus;
        EXPECT_TRUE(has(r.out,
                        "\r           I RAY0.1     \r SAVE:  0%"
                        "\r           Q RAY0.1     \r  <Escape interrupted>"))
            << cpus << r.out;
        EXPECT_TRUE(dir.names().empty()) << cpus;
    }
}

TEST(BuildEndToEnd, EscapeInTheMiddleOfTheBuildStopsItAndLeavesNothing)
{
    for (int cpus : {1, 2, 3}) {
        scratch_dir dir;
        run_result r = run_fadgen({"45.4"}, "", feed::escape_once, cpus);
        EXPECT_EQ(r.status, 7) << cpus;
        EXPECT_TRUE(has(r.out, "\r  Done.\n\r\nBuild stopped before completion.\n")) << cpus;
        EXPECT_TRUE(dir.names().empty()) << cpus;
    }
}

TEST(BuildEndToEnd, InterruptSignalStopsTheBuildAndLeavesNothing)
{
    for (int cpus : {1, 2}) {
        scratch_dir dir;
        run_result r = run_fadgen({"45.4"}, "", feed::interrupt_once, cpus);
        EXPECT_EQ(r.status, 7) << cpus;
        EXPECT_TRUE(has(r.out, "\r  Done.\n\r\nBuild stopped before completion.\n")) << cpus;
        EXPECT_TRUE(dir.names().empty()) << cpus;
    }
}

}  // namespace
