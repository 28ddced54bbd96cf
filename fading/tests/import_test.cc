#include "fading/import.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fading/tests/build_test_util.h"

namespace chsim {
namespace {

using test::capture_stdout;
using test::read_file;
using test::sample_at;
using test::scratch_dir;

// The (I, Q) pairs of the first point of `text` for a header of `npaths`.
std::vector<std::pair<int, int>> first_point(const std::string& text, int npaths)
{
    std::vector<std::pair<int, int>> pairs;
    // The stream is opened for reading only, so the const_cast never leads to a write into the
    // text.
    FILE* fp = ::fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
    if (fp == nullptr) return pairs;
    iq_path table[iq_max_paths];
    iq_header header;
    header.npaths = static_cast<std::int16_t>(npaths);
    header.paths = table;
    iq_text_stream in;
    in.fp = fp;
    std::int16_t values[2 * iq_max_paths];
    // A nonzero return leaves the list empty, which is how callers see that no point was found.
    if (read_iq_point(in, values, header) == 0) {
        for (std::ptrdiff_t p = 0; p < npaths; ++p)
            pairs.emplace_back(values[2 * p], values[2 * p + 1]);
    }
    std::fclose(fp);
    return pairs;
}

// Deals the given pairs out in turn: with four pairs, path index 4 gets pair 0 again and index 11
// gets pair 3. The list must not be empty, since its size is the divisor.
std::vector<std::pair<int, int>> repeat(std::vector<std::pair<int, int>> given, int npaths)
{
    std::vector<std::pair<int, int>> all;
    all.reserve(static_cast<std::size_t>(npaths));
    for (int p = 0; p < npaths; ++p)
        all.push_back(given[static_cast<std::size_t>(p) % given.size()]);
    return all;
}

// Fills the paths after the given pairs with zeros; a list longer than npaths would be cut
// instead.
std::vector<std::pair<int, int>> padded(std::vector<std::pair<int, int>> given, int npaths)
{
    given.resize(static_cast<std::size_t>(npaths), {0, 0});
    return given;
}

TEST(ReadIqPoint, ExpandsTheValuesOfALineToAllPaths)
{
    struct row {
        const char* line;
        std::vector<std::pair<int, int>> expected;
    };
    const row rows[] = {
        {"100\r\n", repeat({{100, 100}}, 12)},
        {"100 -50\r\n", repeat({{100, -50}}, 12)},
        {"1 2 3\r\n", padded({{1, 2}, {3, 0}}, 12)},
        {"1 2 3 4 5 6 7 8\r\n", repeat({{1, 2}, {3, 4}, {5, 6}, {7, 8}}, 12)},
        {"1 2 3 4 5 6 7 8 9 10 11 12\r\n",
         repeat({{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}}, 12)},
        {"1 2 3 4 5 6 7 8 9 10\r\n", padded({{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}}, 12)},
        {"3000 -3000\r\n", repeat({{2047, -2047}}, 12)},
        {"99999999999 -99999999999\n", repeat({{2047, -2047}}, 12)},
        {"# comment\r\n\r\n   \r\n12 # note\r\n", repeat({{12, 12}}, 12)},
        {"10\t20\r\n", repeat({{10, 10}}, 12)},
        {"12abc 5\r\n", repeat({{12, 5}}, 12)},
        {"text\r\n  -7   +8\r\n", repeat({{-7, 8}}, 12)},
    };
    for (const row& r : rows) EXPECT_EQ(first_point(r.line, 12), r.expected) << r.line;

    std::string all24;
    // 26 values are two more than 12 paths take, so 25 and 26 must be dropped.
    for (int v = 1; v <= 26; ++v) all24 += std::to_string(v) + " ";
    std::vector<std::pair<int, int>> as_read;
    as_read.reserve(12);
    for (int p = 0; p < 12; ++p) as_read.emplace_back(2 * p + 1, 2 * p + 2);
    EXPECT_EQ(first_point(all24 + "\r\n", 12), as_read);

    // The same four pairs that repeat over 12 paths do not divide 6, so the last two paths are
    // zero.
    EXPECT_EQ(first_point("1 2 3 4 5 6 7 8\r\n", 6), padded({{1, 2}, {3, 4}, {5, 6}, {7, 8}}, 6));
    EXPECT_EQ(first_point("1 2 3 4\r\n", 6), repeat({{1, 2}, {3, 4}}, 6));
}

TEST(ReadIqPoint, EndOfFileWithoutAValue)
{
    EXPECT_TRUE(first_point("# only a comment\r\n\r\n", 12).empty());
}

TEST(ReadIqLine, ALongLineIsReadInPiecesOf179Characters)
{
    // 179 characters ("1", 177 spaces, "2"), then "3 4\r\n".
    std::string line = "1" + std::string(177, ' ') + "2" + "3 4\r\n";
    FILE* fp = ::fmemopen(line.data(), line.size(), "rb");
    ASSERT_NE(fp, nullptr);
    iq_text_stream in;
    in.fp = fp;
    std::int16_t values[24];
    int count = -1;
    // The first piece ends right after "2"; read as one line, the text would hold 23 there instead
    // of a 2 and a 3.
    EXPECT_EQ(read_iq_line(in, values, 12, count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
    EXPECT_EQ(read_iq_line(in, values, 12, count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(values[0], 3);
    EXPECT_EQ(values[1], 4);
    EXPECT_EQ(read_iq_line(in, values, 12, count), 1);
    std::fclose(fp);
}

TEST(ReadIqLine, TheTailOfALongCommentLineIsNeverData)
{
    // The " 5 6" lies beyond the first 179 characters, in a piece with no "#" of its own, so the
    // reader has to remember that the comment is still open.
    std::string text = "# " + std::string(200, 'x') + " 5 6\r\n7\r\n";
    EXPECT_EQ(first_point(text, 12), repeat({{7, 7}}, 12));
    // A first piece with data before its "#" still gives its data; the
    // tail after the 179 characters is skipped.
    std::string noted = "9 # " + std::string(200, 'y') + " 5 6\r\n7\r\n";
    FILE* fp = ::fmemopen(noted.data(), noted.size(), "rb");
    ASSERT_NE(fp, nullptr);
    iq_text_stream in;
    in.fp = fp;
    std::int16_t values[24];
    int count = 0;
    EXPECT_EQ(read_iq_line(in, values, 12, count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(values[0], 9);
    EXPECT_EQ(read_iq_line(in, values, 12, count), 0);
    // The skipped tail counts as a line read with no values; only a return of 1 means the end of
    // the file.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(read_iq_line(in, values, 12, count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(values[0], 7);
    std::fclose(fp);
}

// The header refers to the table in the same object, so a copy made after run_import would still
// refer to the first object's table.
struct import_run {
    std::int16_t result = 0;
    std::string out;
    iq_path table[iq_max_paths];
    iq_header header;
};

// A void function with an output parameter, as ASSERT_NE needs; a failed assertion leaves only
// this function, and the calling test goes on.
void run_import(import_run& run, const std::string& input, int npaths)
{
    test::write_file("input.txt", input);
    run.header.npaths = static_cast<std::int16_t>(npaths);
    // Differs from every point count the tests expect, so a header left unset by the import shows
    // up.
    run.header.data_samples_per_path = 65536;
    run.header.output_rate = 2380.9523809523807;
    run.header.paths = run.table;
    FILE* fp = std::fopen("input.txt", "rb");
    ASSERT_NE(fp, nullptr);
    run.out = capture_stdout([&] { run.result = import_ascii_iq(run.header, fp, "RAY232", true); });
    std::fclose(fp);
}

TEST(ImportAsciiIq, WritesOnePathFilePerPathAndSetsTheHeader)
{
    scratch_dir dir;
    import_run run;
    run_import(run, "100 -50\r\n1 2 3\r\n", 3);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.header.data_samples_per_path, 2);
    EXPECT_EQ(run.out, "\r SAVED POINTS:     0");
    EXPECT_EQ(read_file("RAY232.1"),
              test::le16(100) + test::le16(-50) + test::le16(1) + test::le16(2));
    EXPECT_EQ(read_file("RAY232.2"),
              test::le16(100) + test::le16(-50) + test::le16(3) + test::le16(0));
    EXPECT_EQ(read_file("RAY232.3"),
              test::le16(100) + test::le16(-50) + test::le16(0) + test::le16(0));
    EXPECT_FALSE(test::exists("RAY232.4"));
    EXPECT_GT(run.header.paths[0].rel_power, -100.0);
}

TEST(ImportAsciiIq, AHeaderGivesThePathCountAndTheDataFollowIt)
{
    scratch_dir dir;
    std::string input =
        "FILEID:        IQDATA   # QV 40860 (C | D) IQ data file.\r\n"
        "REV:           3.10\r\n"
        "NPATHS:        6\r\n"
        "1:SPECTRUM:    Rayleigh\r\n"
        "END_IQ_FILE_HEADER:\r\n";
    for (int t = 0; t < 250; ++t) input += "5 6 7 8\r\n";
    import_run run;
    run_import(run, input, 12);
    EXPECT_EQ(run.result, 0);
    // The 6 from the file's header replaces the 12 passed in.
    EXPECT_EQ(run.header.npaths, 6);
    EXPECT_EQ(run.header.data_samples_per_path, 250);
    EXPECT_EQ(run.out, "\r SAVED POINTS:     0\r SAVED POINTS:   100\r SAVED POINTS:   200");
    for (int p = 1; p <= 6; ++p) {
        std::string bytes = read_file("RAY232." + std::to_string(p));
        // 250 points of two 16-bit values make 1000 bytes. The offsets given to sample_at below
        // are in bytes, so 2 is the Q of the first point.
        ASSERT_EQ(bytes.size(), 1000u) << p;
        EXPECT_EQ(sample_at(bytes, 0), p % 2 == 1 ? 5 : 7);
        EXPECT_EQ(sample_at(bytes, 2), p % 2 == 1 ? 6 : 8);
    }
    EXPECT_FALSE(test::exists("RAY232.7"));
}

TEST(ImportAsciiIq, NoDataGivesNoPointsAndTheFloorPower)
{
    scratch_dir dir;
    import_run run;
    run_import(run, "# nothing here\r\n", 2);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.header.data_samples_per_path, 0);
    EXPECT_EQ(run.header.paths[0].rel_power, -100.0);
    EXPECT_EQ(run.header.paths[1].rel_power, -100.0);
    EXPECT_EQ(read_file("RAY232.1"), "");

    import_run zeros;
    // Points that are all zero still count as points, yet give the same floor power as no data.
    run_import(zeros, "0 0\r\n0\r\n", 2);
    EXPECT_EQ(zeros.header.data_samples_per_path, 2);
    EXPECT_EQ(zeros.header.paths[0].rel_power, -100.0);
    EXPECT_EQ(zeros.header.paths[1].rel_power, -100.0);
}

TEST(ImportAsciiIq, TheReferenceAmplitudeApproachesZeroDecibels)
{
    scratch_dir dir;
    std::string input;
    // The Q of 0 has to be written out: a lone 1968 would go to both components and double the
    // power, about 3 dB more.
    for (int t = 0; t < 4000; ++t) input += "1968 0\r\n";
    import_run run;
    run_import(run, input, 1);
    EXPECT_EQ(run.header.data_samples_per_path, 4000);
    EXPECT_NEAR(run.header.paths[0].rel_power, 0.0, 0.01);
}

TEST(ImportAsciiIq, APathFileThatCannotBeCreatedStopsTheImport)
{
    // A directory already holding the second path's name makes opening it for writing fail,
    // whatever the user's permissions.
    scratch_dir dir;
    ::mkdir("RAY232.2", 0755);
    import_run run;
    run_import(run, "1 2\r\n", 3);
    EXPECT_EQ(run.result, 3);
    EXPECT_EQ(run.out,
              "  ERROR: RAY232.2 couldn't be opened for write, Is a directory\n"
              "         Check FILES= setting in CONFIG.SYS.  It must be 17 or greater.\n");
    EXPECT_FALSE(test::exists("RAY232.3"));
}

TEST(ImportAsciiIq, EveryImportReadsTheWholeFileAgain)
{
    scratch_dir dir;
    test::write_file("input.txt", "1 2\r\n3 4\r\n");
    iq_path table[iq_max_paths];
    iq_header header;
    header.npaths = 1;
    header.output_rate = 2380.9523809523807;
    header.paths = table;
    FILE* fp = std::fopen("input.txt", "rb");
    ASSERT_NE(fp, nullptr);
    capture_stdout([&] {
        EXPECT_EQ(import_ascii_iq(header, fp, "A", false), 0);
        // The first import leaves the stream at its end, so this one finds data only by going back
        // to the start.
        EXPECT_EQ(import_ascii_iq(header, fp, "B", false), 0);
    });
    std::fclose(fp);
    EXPECT_EQ(read_file("A.1"), read_file("B.1"));
    // Two points of four bytes; without this, two empty files would also compare equal.
    EXPECT_EQ(read_file("B.1").size(), 8u);
}

}  // namespace
}  // namespace chsim
