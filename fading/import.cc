/*
 * Turns a text file of I/Q values into one binary file per path, and records the measured power of
 * each path and the point count in the header. import_ascii_iq reads the header, opens the
 * outputs, then loops over read_iq_point, which calls read_iq_line until a line yields a value and
 * spreads short lines over the paths. Each point feeds both a path's power measurement and its
 * buffer, so the data are read only once. The text stream's comment flag carries over from one
 * read to the next.
 */
#include "fading/import.h"

#include <cerrno>
#include <cstring>

#include "common/keyio.h"
#include "fading/stages.h"
#include "platform/console.h"
#include "platform/filesys.h"

namespace chsim {

namespace {

bool is_c_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// "%d" at p: white space skipped, an optional sign, at least one digit.  A
// value beyond 32 bits saturates.  False when no integer is there.
bool scan_int(const char* p, std::int32_t& value)
{
    while (is_c_space(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9') return false;
    std::int64_t v = 0;
    // One above INT32_MAX, so that -2147483648 can still be reached. Holding v at this cap keeps
    // the next multiplication by ten far inside 64 bits, however many digits follow.
    const std::int64_t cap = static_cast<std::int64_t>(INT32_MAX) + 1;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (v < cap) v = v * 10 + (*p - '0');
        if (v > cap) v = cap;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    value = static_cast<std::int32_t>(v);
    return true;
}

// Keeps samples within -2047..2047, so 5000 becomes 2047 and -5000 becomes -2047.
std::int16_t limit_value(std::int32_t v)
{
    if (v > 2047) return 2047;
    if (v < -2047) return -2047;
    return static_cast<std::int16_t>(v);
}

// The path count forced into 0..iq_max_paths, since it sizes every loop over the fixed arrays
// here.
int import_paths(const iq_header& header)
{
    int n = header.npaths;
    if (n < 0) n = 0;
    if (n > iq_max_paths) n = iq_max_paths;
    return n;
}

// One path file being written, with its buffer.
struct path_output {
    int fd = -1;
    char name[40] = "";
    unsigned char buf[4096];
    std::size_t used = 0;
};

bool flush_output(path_output& out)
{
    const std::size_t len = out.used;
    // Emptied before the write, so after a failure the buffer's data are dropped and later points
    // still find room.
    out.used = 0;
    return write_fully(out.fd, out.buf, len) == len;
}

void report_write_error(const char* base, int path)
{
    std::printf("\r\nWRITE %s.%d ERROR: %s", base, path, error_text());
    clear_to_eol();
    std::printf("\r\n");
    clear_to_eol();
}

}  // namespace

// Returns 1 only at the end of the input. Otherwise it returns 0 with `count` values stored, which
// is 0 for a blank or comment line. A line longer than iq_line_length is taken in pieces, one per
// call.
int read_iq_line(iq_text_stream& in, std::int16_t* values, int npaths, int& count)
{
    count = 0;
    char line[iq_line_length + 1];
    int len = 0;
    bool complete = false;
    while (len < iq_line_length) {
        int c = std::getc(in.fp);
        if (c == EOF) {
            // A last line without a newline counts as complete; the next call then finds nothing
            // and returns 1.
            complete = true;
            break;
        }
        line[len++] = static_cast<char>(c);
        if (c == '\n') {
            complete = true;
            break;
        }
    }
    if (len == 0) return 1;
    line[len] = '\0';

    if (in.in_comment_tail) {
        // The rest of a long comment line: never data.
        if (complete) in.in_comment_tail = false;
        return 0;
    }
    // The comment goes on past this piece, so the following pieces must be skipped until the line
    // ends.
    if (!complete && std::memchr(line, '#', static_cast<std::size_t>(len)) != nullptr)
        in.in_comment_tail = true;

    const char* p = line;
    while (*p == ' ') ++p;
    while (count < 2 * npaths && *p != '\0') {
        std::int32_t v;
        // Text that is no number, such as a leading '#', ends the line; values already read are
        // kept.
        if (!scan_int(p, v)) break;
        values[count] = limit_value(v);
        while (*p != '\0' && *p != ' ') ++p;
        while (*p == ' ') ++p;
        ++count;
    }
    return 0;
}

int read_iq_point(iq_text_stream& in, std::int16_t* values, const iq_header& header)
{
    int npaths = import_paths(header);
    // Zeroed first, so paths the line does not cover, and cannot be filled by repetition below,
    // read as silence.
    for (int k = 0; k < 2 * npaths; ++k) values[k] = 0;
    int count = 0;
    do {
        if (read_iq_line(in, values, npaths, count) != 0) return 1;
    } while (count == 0);
    if (count == 1) {
        values[1] = values[0];
        count = 2;
    }
    // Repeats the given pairs when they divide the paths evenly. With 6 paths and 4 values, given
    // is 2, so paths 0 and 1 are copied to 2 and 3, then to 4 and 5. With 4 paths and 6 values, 8
    // % 6 is not 0 and the last path stays zero.
    if (count % 2 == 0 && (2 * npaths) % count == 0) {
        int given = count / 2;
        for (int p = given; p < npaths; ++p) {
            const auto to = 2 * static_cast<std::ptrdiff_t>(p),
                       from = 2 * static_cast<std::ptrdiff_t>(p % given);
            values[to] = values[from];
            values[to + 1] = values[from + 1];
        }
    }
    return 0;
}

std::int16_t import_ascii_iq(iq_header& header, FILE* input, const char* base, bool show_progress,
                             bool* created)
{
    bool untracked[iq_max_paths];
    if (created == nullptr) created = untracked;
    for (int k = 0; k < iq_max_paths; ++k) created[k] = false;

    // Every import reads the file from its start.
    std::int32_t start = read_iq_header(input, header, 0, 1, 0);
    if (start < 0) start = 0;  // a rejected header: the data are taken from the start
    // Reading the header may have left the stream at its end or in error; the flags are cleared
    // before going to the data.
    std::clearerr(input);
    std::fseek(input, start, SEEK_SET);
    iq_text_stream in;
    in.fp = input;

    int npaths = import_paths(header);
    path_output outputs[iq_max_paths];
    filter_power power[iq_max_paths];
    for (int n = 1; n <= npaths; ++n) {
        path_output& out = outputs[n - 1];
        std::snprintf(out.name, sizeof out.name, "%s.%d", base, n);
        out.used = 0;
        out.fd = create_own_file(out.name);
        if (out.fd < 0) {
            std::printf("  ERROR: %s couldn't be opened for write, %s\n", out.name, error_text());
            std::printf(
                "         Check FILES= setting in CONFIG.SYS.  It must be 17 or greater.\n");
            // Only the files opened so far are closed. They stay on disk, and `created` tells the
            // caller which ones they are.
            for (int k = 1; k < n; ++k) close_file(outputs[k - 1].fd);
            return 3;
        }
        created[n - 1] = true;
        filter_power_start(power[n - 1]);
    }
    output_filter filter = output_filter_coefficients(header.output_rate);

    std::int16_t result = 0;
    std::int32_t points = 0;
    std::int16_t values[2 * iq_max_paths];
    for (;;) {
        // The escape key is polled every 100 points, including before the first one.
        if (points % 100 == 0) {
            if (poll_escape() == -1) {
                // Stopping still runs the code after the loop, so the points read so far are
                // flushed and counted in the header.
                result = -1;
                break;
            }
            if (show_progress) std::printf("\r SAVED POINTS:%6ld", static_cast<long>(points));
        }
        if (read_iq_point(in, values, header) != 0) break;
        ++points;
        for (int n = 1; n <= npaths; ++n) {
            const auto at = 2 * static_cast<std::ptrdiff_t>(n - 1);
            std::int16_t i = values[at];
            std::int16_t q = values[at + 1];
            filter_power_feed(power[n - 1], filter, i, q);
            path_output& out = outputs[n - 1];
            unsigned char* p = out.buf + out.used;
            p[0] = static_cast<unsigned char>(static_cast<std::uint16_t>(i) & 0xff);
            p[1] = static_cast<unsigned char>(static_cast<std::uint16_t>(i) >> 8);
            p[2] = static_cast<unsigned char>(static_cast<std::uint16_t>(q) & 0xff);
            p[3] = static_cast<unsigned char>(static_cast<std::uint16_t>(q) >> 8);
            out.used += 4;
            // Four bytes a point divide 4096 exactly, so the buffer fills after 1024 points and
            // `used` cannot step past its size.
            if (out.used == sizeof out.buf && !flush_output(out)) {
                // The rest of this point is left out.
                report_write_error(base, n);
                break;
            }
        }
    }

    for (int n = 1; n <= npaths; ++n) {
        path_output& out = outputs[n - 1];
        if (out.used > 0 && !flush_output(out)) report_write_error(base, n);
        if (close_file(out.fd) != 0)
            std::printf("\r\nCLOSE %s.%d ERROR: %s\r\n", base, n, error_text());
        out.fd = -1;
    }
    for (int n = 1; n <= npaths; ++n)
        header.paths[n - 1].rel_power = filter_power_finish(power[n - 1], points);
    // The count actually read replaces the one the header gave.
    header.data_samples_per_path = points;
    return result;
}

}  // namespace chsim
