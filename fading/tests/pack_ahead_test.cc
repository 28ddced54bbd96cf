// Packing with the path files read whole beforehand (as a threaded build
// does) gives the results, files and console output of packing that reads
// as it goes: complete files, a missing file, a short file, ESC; the
// records interleaved from held samples are the path files' pairs.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fading/fft.h"
#include "fading/iqfile.h"
#include "fading/packing.h"
#include "fading/raygen.h"
#include "fading/tests/build_test_util.h"
#include "fading/tests/golden.h"
#include "fading/tests/keys_feed.h"
#include "platform/disk.h"
#include "platform/filesys.h"
#include "platform/newfile.h"

namespace chsim {
namespace {

using test::capture_stdout;
using test::read_file;
using test::scratch_dir;

struct packed {
    std::int16_t result = 0;
    std::string out;
    std::set<std::string> names;
    std::string iq;
};

// Packs `paths` (the bytes of RAY.1, RAY.2, ...) of `points` points each,
// reading ahead or not.  The scratch directory is named DIR in the output.
packed pack(const std::vector<std::string>& paths, std::int32_t points, bool ahead)
{
    test::build_header h(static_cast<int>(paths.size()), points, 45.4, 5);
    iq_header& header = h.header;
    for (std::size_t p = 0; p < paths.size(); ++p)
        h.table[p].rel_power = -1.5 * static_cast<double>(p);
    scratch_dir dir;
    for (std::size_t p = 0; p < paths.size(); ++p)
        if (!paths[p].empty()) test::write_file("RAY." + std::to_string(p + 1), paths[p]);
    const std::string directory = dir.path() + "/";
    packed r;
    r.out = capture_stdout([&] {
        r.result = ahead ? pack_iq_file_read_ahead(directory.c_str(), "RAY", header, 1)
                         : pack_iq_file(directory.c_str(), "RAY", header, 1);
    });
    r.out = test::shown_as_dir(r.out, directory);
    r.names = dir.names();
    if (test::exists("RAY.IQ")) r.iq = read_file("RAY.IQ");
    return r;
}

std::string records(std::int32_t points, int seed)
{
    std::string bytes;
    for (std::int32_t t = 0; t < points; ++t)
        bytes += test::le16(static_cast<std::int16_t>((t * 7 + seed) % 4095 - 2047)) +
                 test::le16(static_cast<std::int16_t>((t * 13 + seed) % 4095 - 2047));
    return bytes;
}

void expect_same(const packed& a, const packed& b)
{
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.names, b.names);
    EXPECT_EQ(test::first_iq_difference(a.iq, b.iq), "");
}

TEST(PackAhead, CompleteFilesGiveTheSameIqFile)
{
    for (std::int32_t points : {1024, 5000, 65536}) {
        std::vector<std::string> paths;
        paths.reserve(12);
        for (int p = 0; p < 12; ++p) paths.push_back(records(points, p));
        packed plain = pack(paths, points, false);
        packed ahead = pack(paths, points, true);
        EXPECT_EQ(plain.result, 0) << points;
        EXPECT_FALSE(plain.iq.empty()) << points;
        expect_same(plain, ahead);
    }
}

TEST(PackAhead, AMissingPathFileIsResultThreeBothWays)
{
    std::vector<std::string> paths = {records(2048, 1), "", records(2048, 3)};
    packed plain = pack(paths, 2048, false);
    EXPECT_EQ(plain.result, 3);
    expect_same(plain, pack(paths, 2048, true));
}

TEST(PackAhead, AShortPathFileIsResultFiveAtTheSameRecord)
{
    // The third file ends within the seventh block of 1024 records, the
    // second one is a byte short of whole.
    std::vector<std::string> paths = {records(9000, 1), records(9000, 2), records(6500, 3)};
    paths[1].pop_back();
    packed plain = pack(paths, 9000, false);
    EXPECT_EQ(plain.result, 5);
    EXPECT_NE(plain.out.find("ERROR: reading I/Q data from RAY.3"), std::string::npos);
    expect_same(plain, pack(paths, 9000, true));
    paths[2] = records(9000, 3);
    plain = pack(paths, 9000, false);
    EXPECT_NE(plain.out.find("ERROR: reading I/Q data from RAY.2"), std::string::npos);
    expect_same(plain, pack(paths, 9000, true));
}

// The file where a child leaves what its packing did, in a scratch folder
// that the test makes and names to its re-run children in the environment.
std::string outcome_file(bool ahead)
{
    static const char* const variable = "CHSIM_PACK_AHEAD_OUTCOMES";
    const char* folder = std::getenv(variable);
    if (folder == nullptr) {
        ::setenv(variable, chsim::testing::make_scratch_path("pack_ahead").c_str(), 1);
        folder = std::getenv(variable);
    }
    return std::string(folder) + (ahead ? "/ahead" : "/plain");
}

// Leaves what a child's packing did for the test that made the child, and
// ends the child.
[[noreturn]] void leave_outcome(bool ahead, const packed& r)
{
    test::write_file(outcome_file(ahead), std::to_string(r.result) + "|" + r.out + "|" +
                                              std::to_string(r.names.size()) + "|" + r.iq);
    std::exit(0);
}

// In a fresh child each (the keyboard latches the end of standard input):
// ESC at the fourth poll of the packing.
void pack_with_escape(bool ahead)
{
    std::vector<std::string> paths = {records(3000, 1), records(3000, 2)};
    packed r;
    {
        stdin_keys feed("abc\x1b");
        r = pack(paths, 3000, ahead);
    }
    leave_outcome(ahead, r);
}

TEST(PackAhead, EscapeStopsAtTheSamePoll)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string plain_file = outcome_file(false), ahead_file = outcome_file(true);
    EXPECT_EXIT(pack_with_escape(false), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(pack_with_escape(true), ::testing::ExitedWithCode(0), "");
    const std::string plain = read_file(plain_file);
    const std::string ahead = read_file(ahead_file);
    // ESC at t = 300: the labels of block 0, the clean-up, no .IQ file.
    EXPECT_EQ(plain, "-1|\r\r           DIR/RAY.IQ\r PACK:  0%\rWAIT-- Cleaning up...|2|");
    EXPECT_EQ(plain, ahead);
}

TEST(PackAhead, InterleavedSamplesAreTheRecordsOfThePathFiles)
{
    // The records the workers (and the packing from held samples) make:
    // for each sample time, path by path, the I then the Q sample as
    // little-endian 16-bit words, the bytes of the path files' pairs.
    // Random samples over the whole 16-bit range, every path count, and
    // pieces of sample times that start and end anywhere.
    std::mt19937 random(16);
    for (int round = 0; round < 200; ++round) {
        const int npaths = 1 + static_cast<int>(random() % iq_max_paths);
        const std::int32_t points = 1 + static_cast<std::int32_t>(random() % 3000);
        std::vector<std::vector<std::int16_t>> i(static_cast<std::size_t>(npaths));
        std::vector<std::vector<std::int16_t>> q(static_cast<std::size_t>(npaths));
        const std::int16_t* is[iq_max_paths];
        const std::int16_t* qs[iq_max_paths];
        for (int n = 0; n < npaths; ++n) {
            for (std::int32_t t = 0; t < points; ++t) {
                i[static_cast<std::size_t>(n)].push_back(static_cast<std::int16_t>(random()));
                q[static_cast<std::size_t>(n)].push_back(static_cast<std::int16_t>(random()));
            }
            is[n] = i[static_cast<std::size_t>(n)].data();
            qs[n] = q[static_cast<std::size_t>(n)].data();
        }
        const auto t0 = static_cast<std::int32_t>(random() % static_cast<unsigned>(points));
        const auto t1 = t0 + static_cast<std::int32_t>(random() %
                                                       static_cast<unsigned>(points - t0 + 1));
        std::string expected;
        for (std::int32_t t = t0; t < t1; ++t)
            for (int n = 0; n < npaths; ++n)
                expected += test::le16(is[n][t]) + test::le16(qs[n][t]);
        std::string made(expected.size() + 4, '\x5a');  // and a guard after
        interleave_samples(reinterpret_cast<unsigned char*>(made.data()), npaths, is, qs, t0, t1);
        EXPECT_EQ(made.substr(0, expected.size()), expected)
            << round << ": " << npaths << " paths, times " << t0 << " to " << t1;
        EXPECT_EQ(made.substr(expected.size()), "\x5a\x5a\x5a\x5a") << round;
    }
}

// The real disk, that fills up after `room` bytes of writes: a write that
// does not fit writes what fits, and then fails with ENOSPC.
class filling_disk : public real_disk {
public:
    explicit filling_disk(std::size_t room) : room_(room) { use_disk(this); }
    ~filling_disk() override { use_disk(nullptr); }
    filling_disk(const filling_disk&) = delete;
    filling_disk& operator=(const filling_disk&) = delete;
    long write(int fd, const void* data, std::size_t len) override
    {
        if (room_ == 0 && len > 0) {
            errno = ENOSPC;
            return -1;
        }
        if (len > room_) len = room_;
        const long r = real_disk::write(fd, data, len);
        if (r > 0) room_ -= static_cast<std::size_t>(r);
        return r;
    }
    FILE* stream(int fd, const char* mode) override { return stream_through(*this, fd, mode); }

private:
    std::size_t room_;
};

TEST(PackAhead, AFullDiskIsReportedInTheBlockOfItsByte)
{
    // Twelve paths of 4096 points: four blocks of 1024 records (49152
    // bytes each), the header (shorter than 4096 bytes) before them.  Block c's write
    // covers the file's bytes c x 49152 up to (c + 1) x 49152 (the header
    // and the rest of the last block go at the close), so that a disk that
    // fills at byte X reports in block X / 49152, after its PACK label,
    // or at the close; and so does the packing of records read ahead,
    // which writes them all at once.
    std::vector<std::string> paths;
    paths.reserve(12);
    for (int p = 0; p < 12; ++p) paths.push_back(records(4096, p));
    const std::string opened = "\r\r           DIR/RAY.IQ";
    const std::string labels[4] = {"\r PACK:  0%", "\r PACK: 25%", "\r PACK: 50%", "\r PACK: 75%"};
    constexpr std::size_t block = 49152;
    const std::size_t whole = pack(paths, 4096, false).iq.size();
    ASSERT_GT(whole, 4 * block);
    ASSERT_LT(whole, 4 * block + 4096);
    for (bool ahead : {false, true})
        for (std::size_t room : {std::size_t{0}, std::size_t{100}, std::size_t{4000}, block - 1,
                                 block, block + 5000, 2 * block + 4000, 3 * block + 7,
                                 4 * block - 1, 4 * block, 4 * block + 1, whole - 1}) {
            SCOPED_TRACE(std::to_string(room) + (ahead ? " ahead" : ""));
            packed r;
            {
                filling_disk disk(room);
                r = pack(paths, 4096, ahead);
            }
            std::string expected = opened;
            const std::size_t c = room / block;
            for (std::size_t k = 0; k <= c && k < 4; ++k) expected += labels[k];
            if (c < 4) {
                EXPECT_EQ(r.result, 7) << room;
                expected += "  ERROR: while writing to DIR/RAY.IQ, No space left on device.";
            } else {
                EXPECT_EQ(r.result, 9) << room;
                expected += "  ERROR: while closing DIR/RAY.IQ, No space left on device.";
            }
            EXPECT_EQ(r.out, expected) << room;
            EXPECT_EQ(r.iq, "") << room;
        }
    // With room for all of it, the file is whole.
    for (bool ahead : {false, true}) {
        packed r;
        {
            filling_disk disk(whole);
            r = pack(paths, 4096, ahead);
        }
        EXPECT_EQ(r.result, 0) << r.out;
        EXPECT_EQ(r.iq.size(), whole);
    }
}

// In a fresh child: ESC at poll `poll` of the packing of twelve paths of
// 4096 points, on a disk with `room` bytes.
void pack_stopped_on_a_full_disk(bool ahead, int poll, std::size_t room)
{
    std::vector<std::string> paths;
    paths.reserve(12);
    for (int p = 0; p < 12; ++p) paths.push_back(records(4096, p));
    packed r;
    {
        stdin_keys feed(std::string(static_cast<std::size_t>(poll - 1), 'a') + "\x1b");
        filling_disk disk(room);
        r = pack(paths, 4096, ahead);
    }
    leave_outcome(ahead, r);
}

TEST(PackAhead, EscapeOnAFullDiskEndsAsBlockByBlock)
{
    // ESC late in block 1 (poll 21, t = 2000) or early in it (poll 13,
    // t = 1200), the disk full before, within or after what the stream
    // had written or held then: the write of the block, the close, or
    // nothing fails, as when each block is written by itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string plain_file = outcome_file(false), ahead_file = outcome_file(true);
    constexpr std::size_t block = 49152;
    std::set<std::string> results;
    for (int poll : {13, 21})
        for (std::size_t room : {block - 1, block + 100, block + 9000, 2 * block - 3000,
                                 2 * block - 1, 2 * block + 100, 5 * block}) {
            SCOPED_TRACE(std::to_string(poll) + " " + std::to_string(room));
            EXPECT_EXIT(pack_stopped_on_a_full_disk(false, poll, room),
                        ::testing::ExitedWithCode(0), "");
            EXPECT_EXIT(pack_stopped_on_a_full_disk(true, poll, room), ::testing::ExitedWithCode(0),
                        "");
            const std::string plain = read_file(plain_file);
            EXPECT_EQ(plain, read_file(ahead_file));
            results.insert(plain.substr(0, plain.find('|')));
        }
    EXPECT_EQ(results, (std::set<std::string>{"-1", "7", "9"}));
}

// The samples of `npaths` paths of `points` points: path n's I and Q.
struct sample_set {
    std::vector<std::vector<std::int16_t>> i, q;
    const std::int16_t* is[iq_max_paths] = {};
    const std::int16_t* qs[iq_max_paths] = {};

    sample_set(int npaths, std::int32_t points, int seed)
        : i(static_cast<std::size_t>(npaths)), q(static_cast<std::size_t>(npaths))
    {
        std::mt19937 random(static_cast<unsigned>(seed));
        for (int n = 0; n < npaths; ++n) {
            for (std::int32_t t = 0; t < points; ++t) {
                i[static_cast<std::size_t>(n)].push_back(
                    static_cast<std::int16_t>(random() % 4095) - 2047);
                q[static_cast<std::size_t>(n)].push_back(
                    static_cast<std::int16_t>(random() % 4095) - 2047);
            }
            is[n] = i[static_cast<std::size_t>(n)].data();
            qs[n] = q[static_cast<std::size_t>(n)].data();
        }
    }

    // The records of every sample time, as the packed file holds them.
    std::string records(int npaths, std::int32_t points) const
    {
        std::string bytes(4 * static_cast<std::size_t>(npaths) * static_cast<std::size_t>(points),
                          '\0');
        interleave_samples(reinterpret_cast<unsigned char*>(bytes.data()), npaths, is, qs, 0,
                           points);
        return bytes;
    }
};

TEST(PackAhead, AFileWrittenInTwoStepsIsTheHeaderThenTheRecords)
{
    // The records go behind room for a header; the header then goes at the
    // start, the records again behind it when it is shorter or longer than
    // the room (the file cut to its size), so that the file is the header
    // and the records whatever room was left.  A stop ends either step.
    for (const int npaths : {1, 5, 12})
        for (const std::int32_t points : {1000, 4096, 5000}) {
            const sample_set samples(npaths, points, npaths * 7 + points);
            const std::string header = "HEADER OF " + std::to_string(npaths) + " PATHS\r\n";
            const std::string expected = header + samples.records(npaths, points);
            const std::atomic<bool> go{false};
            for (const std::size_t room : {header.size(), header.size() - 3, header.size() + 7}) {
                SCOPED_TRACE(std::to_string(npaths) + " paths, " + std::to_string(points) +
                             " points, room " + std::to_string(room));
                scratch_dir dir;
                const int fd = create_own_file("PACKED");
                ASSERT_GE(fd, 0);
                EXPECT_TRUE(
                    write_records_behind(fd, room, npaths, points, samples.is, samples.qs, go));
                EXPECT_TRUE(write_header_before(fd, header, room, npaths, points, samples.is,
                                                samples.qs, go));
                close_file(fd);
                EXPECT_TRUE(read_file("PACKED") == expected);
            }
        }
    const sample_set samples(3, 2048, 1);
    const std::atomic<bool> stop{true};
    scratch_dir dir;
    const int fd = create_own_file("PACKED");
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(write_records_behind(fd, 10, 3, 2048, samples.is, samples.qs, stop));
    EXPECT_FALSE(write_header_before(fd, "HEADER", 10, 3, 2048, samples.is, samples.qs, stop));
    close_file(fd);
}

// Packs three paths of 5000 points from held samples, `written` giving the
// packing a file written beforehand (from other samples, so that it shows
// when it is taken): 0 none, 1 the very file, 2 one for another target,
// 3 one with another header.
packed pack_with_file_written(int written)
{
    constexpr int npaths = 3;
    constexpr std::int32_t points = 5000;
    test::build_header h(npaths, points, 45.4, 5);
    iq_header& header = h.header;
    const sample_set samples(npaths, points, 3), others(npaths, points, 4);
    scratch_dir dir;
    held_samples held;
    std::vector<std::string> paths;
    for (int n = 1; n <= npaths; ++n) {
        std::int16_t* i = alloc_samples(points);
        std::int16_t* q = alloc_samples(points);
        std::string pairs;
        for (std::int32_t t = 0; t < points; ++t) {
            i[t] = samples.is[n - 1][t];
            q[t] = samples.qs[n - 1][t];
            pairs += test::le16(i[t]) + test::le16(q[t]);
        }
        held.take(n, i, q);
        test::write_file("RAY." + std::to_string(n), pairs);
    }
    const std::string directory = dir.path() + "/";
    const std::string target = directory + "RAY.IQ";
    if (written > 0) {
        std::string text;
        EXPECT_TRUE(iq_header_text(header, text));
        held_samples::written_file& w = held.written;
        EXPECT_TRUE(new_file_create_unnamed(w.file, target.c_str()));
        const std::atomic<bool> go{false};
        EXPECT_TRUE(
            write_records_behind(w.file.fd, text.size(), npaths, points, others.is, others.qs, go));
        EXPECT_TRUE(write_header_before(w.file.fd, text, text.size(), npaths, points, others.is,
                                        others.qs, go));
        w.target = written == 2 ? directory + "RAY2.IQ" : target;
        w.header = written == 3 ? text + " " : text;
        w.ready = true;
    }
    packed r;
    r.out = capture_stdout(
        [&] { r.result = pack_records(directory.c_str(), "RAY", header, true, nullptr, &held); });
    r.out = test::shown_as_dir(r.out, directory);
    r.names = dir.names();
    if (test::exists("RAY.IQ")) {
        r.iq = read_file("RAY.IQ");
        std::string text;
        EXPECT_TRUE(iq_header_text(header, text));
        EXPECT_TRUE(r.iq == text + (written == 1 ? others : samples).records(npaths, points))
            << written;
    }
    return r;
}

TEST(PackAhead, AFileWrittenBeforeIsTakenOnlyWhenItIsThatVeryFile)
{
    // Taken or not, the packing shows, returns and leaves the same: only
    // where the .IQ file's bytes come from differs (checked inside).
    const packed plain = pack_with_file_written(0);
    EXPECT_EQ(plain.result, 0);
    EXPECT_EQ(plain.names, (std::set<std::string>{"RAY.1", "RAY.2", "RAY.3", "RAY.IQ"}));
    for (int written : {1, 2, 3}) {
        SCOPED_TRACE(written);
        const packed r = pack_with_file_written(written);
        EXPECT_EQ(r.result, plain.result);
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.names, plain.names);
    }
}

}  // namespace
}  // namespace chsim
