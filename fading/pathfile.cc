#include "fading/pathfile.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fading/stages.h"
#include "platform/console.h"
#include "platform/filesys.h"
#include "platform/textfile.h"

namespace chsim {

namespace {

// Samples are handled in blocks of 1024: the ESC poll and the progress
// label fall on the first sample of every block.
constexpr std::int32_t block = 1024;

void put16(unsigned char* p, std::int16_t v)
{
    std::uint16_t u = static_cast<std::uint16_t>(v);
    p[0] = static_cast<unsigned char>(u & 0xff);
    p[1] = static_cast<unsigned char>(u >> 8);
}

void report_write_error(const char* name)
{
    std::printf("\r\nWRITE %s ERROR: %s", name, error_text());
    clear_to_eol();
    std::printf("\r\n");
    clear_to_eol();
}

// The samples as 16-bit little-endian values.
void put_samples(unsigned char* out, std::int32_t n, const std::int16_t* samples)
{
    std::int32_t j = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; j + 8 <= n; j += 8) {
            const shorts8 v = limit_samples8(load_shorts8(samples + j));
            std::memcpy(out + 2 * static_cast<std::ptrdiff_t>(j), &v, sizeof v);
        }
    }
    for (; j < n; ++j) put16(out + 2 * static_cast<std::ptrdiff_t>(j), limit_sample(samples[j]));
}

// Pairs of the I values (16-bit little-endian bytes, already limited) and
// the limited Q samples.
void put_pairs(unsigned char* out, std::size_t pairs, const unsigned char* i, const std::int16_t* q)
{
    std::size_t t = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; t + 8 <= pairs; t += 8) {
            shorts8 vi;
            std::memcpy(&vi, i + 2 * t, sizeof vi);
            const shorts8 vq = limit_samples8(load_shorts8(q + t));
            const shorts8 lo = __builtin_shufflevector(vi, vq, 0, 8, 1, 9, 2, 10, 3, 11);
            const shorts8 hi = __builtin_shufflevector(vi, vq, 4, 12, 5, 13, 6, 14, 7, 15);
            std::memcpy(out + 4 * t, &lo, sizeof lo);
            std::memcpy(out + 4 * t + 16, &hi, sizeof hi);
        }
    }
    for (; t < pairs; ++t) {
        out[4 * t] = i[2 * t];
        out[4 * t + 1] = i[2 * t + 1];
        put16(out + 4 * t + 2, limit_sample(q[t]));
    }
}

// One of the buffers, at least `size` bytes.
std::vector<unsigned char>& io_buffer(path_buffers& buffers, int which, std::size_t size)
{
    std::vector<unsigned char>& b = which == 0 ? buffers.in : buffers.out;
    if (b.size() < size) b.resize(size);
    return b;
}

// The data of a half path go to the file in one write (and come from the
// scratch file in one read); the ESC polls, the progress labels and the
// reports then follow block by block, each block doing what it would do
// had its own bytes been read and written by themselves: a block stops
// at the read, the poll or the write where its bytes ran out.

void save_label(const stage_context& c, std::int32_t i0, std::int32_t n)
{
    if (!c.verbose) return;
    sink_printf(c.sink, "\r SAVE:%3ld%%",
                static_cast<long>(static_cast<std::int64_t>(i0) * 100 / n));
}

std::int16_t write_i_half(const stage_context& c, std::int32_t n, const std::int16_t* samples,
                          const char* scratch_name, path_buffers& buffers)
{
    // The build has just created the file empty, so it is written in place
    // rather than emptied again: a truncation to length 0 makes the file
    // system flush the new data at the close (the guard of programs that
    // replace a file by rewriting it), and the deletion then waits for that.
    // Whatever an outside program may have put there is cut off after the
    // samples (a file no longer than they are is not cut: a truncation is
    // a change of the file the file system has to record).
    int fd = open_own_for_writing(scratch_name);
    if (fd < 0) {
        std::printf("\r\nOPEN %s ERROR: %s\r\n", scratch_name, error_text());
        return 2;
    }
    const std::size_t bytes = n > 0 ? 2 * static_cast<std::size_t>(n) : 0;
    std::vector<unsigned char>& buf = io_buffer(buffers, 0, bytes);
    put_samples(buf.data(), n, samples);
    const std::size_t written = write_fully(fd, buf.data(), bytes);
    const int write_errno = errno;
    std::int64_t size = 0;
    if (!file_size(fd, size) || size > static_cast<std::int64_t>(written)) {
        int trimmed = truncate_file(fd, static_cast<std::int64_t>(written));
        (void)trimmed;  // failing, the file holds more than the samples: the Q half reads its own
    }

    std::int16_t result = 0;
    for (std::int32_t i0 = 0; i0 < n; i0 += block) {
        if (stage_stop(c)) {
            // The file keeps the blocks before this one, no more.
            int cut = truncate_file(fd, 2 * static_cast<std::int64_t>(i0));
            (void)cut;  // a stopped build deletes the file anyway
            result = -1;
            break;
        }
        save_label(c, i0, n);
        std::int32_t m = n - i0 < block ? n - i0 : block;
        if (written < 2 * static_cast<std::size_t>(i0 + m)) {
            errno = write_errno;
            report_write_error(scratch_name);
            result = 2;
            break;
        }
    }
    if (close_file(fd) != 0) std::printf("\r\nCLOSE %s ERROR: %s\r\n", scratch_name, error_text());
    return result;
}

std::int16_t write_q_half(const stage_context& c, std::int32_t n, const std::int16_t* samples,
                          const char* scratch_name, const char* path_name, bool* path_created,
                          path_buffers& buffers)
{
    int ifd = open_own_for_reading(scratch_name);
    if (ifd < 0) {
        std::printf("\r\nOPEN %s ERROR: %s\r\n", scratch_name, error_text());
        return 2;
    }
    int pfd = create_own_file(path_name);
    if (pfd < 0) {
        std::printf("\r\nOPEN %s ERROR: %s\r\n", path_name, error_text());
        close_file(ifd);
        return 2;
    }
    if (path_created != nullptr) *path_created = true;

    // The I samples as far as the scratch file has them, merged with the
    // Q samples into pairs, all written at once.
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    std::vector<unsigned char>& in = io_buffer(buffers, 0, 2 * count);
    std::vector<unsigned char>& out = io_buffer(buffers, 1, 4 * count);
    const std::size_t got = read_fully(ifd, in.data(), 2 * count);
    const int read_errno = errno;
    const std::size_t pairs = got / 2;
    put_pairs(out.data(), pairs, in.data(), samples);
    const std::size_t written = write_fully(pfd, out.data(), 4 * pairs);
    const int write_errno = errno;

    std::int16_t result = 0;
    for (std::int32_t i0 = 0; i0 < n && result == 0; i0 += block) {
        const std::int32_t m = n - i0 < block ? n - i0 : block;
        const std::size_t left = pairs > static_cast<std::size_t>(i0) ? pairs - i0 : 0;
        const std::int32_t avail = left < static_cast<std::size_t>(m)
                                       ? static_cast<std::int32_t>(left)
                                       : m;
        // A block with pairs: its poll and label, then its pairs; a block
        // whose I samples ran out entirely fails at its first read.
        if (avail > 0) {
            if (stage_stop(c)) {
                // The file keeps the blocks before this one, no more.
                int cut = truncate_file(pfd, 4 * static_cast<std::int64_t>(i0));
                (void)cut;  // a stopped build deletes the file anyway
                result = -1;
                break;
            }
            save_label(c, i0, n);
            if (written < 4 * static_cast<std::size_t>(i0 + avail)) {
                errno = write_errno;
                report_write_error(path_name);
                result = 2;
                break;
            }
        }
        if (avail < m) {
            errno = read_errno;
            std::printf("\r\nREAD %s ERROR: %s", scratch_name, error_text());
            clear_to_eol();
            std::printf("\r\n");
            clear_to_eol();
            result = 2;
        }
    }
    if (close_file(ifd) != 0) std::printf("\r\nCLOSE %s ERROR: %s\r\n", scratch_name, error_text());
    if (close_file(pfd) != 0) std::printf("\r\nCLOSE %s ERROR: %s\r\n", path_name, error_text());
    return result;
}

std::uint32_t float_bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

}  // namespace

void limit_samples(std::int32_t n, std::int16_t* samples)
{
    std::int32_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const shorts8 v = limit_samples8(load_shorts8(samples + j));
        std::memcpy(samples + j, &v, sizeof v);
    }
    for (; j < n; ++j) samples[j] = limit_sample(samples[j]);
}

void save_complex_stage(std::int32_t p2, const complex_sample* bins, const char* stage, int h)
{
    save_complex_stage(p2, bins, stage, h, nullptr);
}

namespace {

// A stage dump file, made anew in text mode; a link at its name is not
// followed.
bool create_dump(text_out& out, const char* name)
{
    FILE* fp = create_own_stream(name);
    if (fp == nullptr) return false;
    text_out_attach(out, fp);
    return true;
}

}  // namespace

void save_complex_stage(std::int32_t p2, const complex_sample* bins, const char* stage, int h,
                        console_sink* sink)
{
    sink_printf(sink, "\r %4s: sav", stage);
    char x_name[64];
    char y_name[64];
    std::snprintf(x_name, sizeof x_name, "%s.%dX", stage, h);
    std::snprintf(y_name, sizeof y_name, "%s.%dY", stage, h);
    text_out x;
    if (!create_dump(x, x_name)) {
        sink_printf(sink, "\r\nOPEN ERROR: Could not open %s\n", x_name);
        return;
    }
    text_out y;
    if (!create_dump(y, y_name)) {
        sink_printf(sink, "\r\nOPEN ERROR: Could not open %s\n", y_name);
        text_out_close(x);
        return;
    }
    for (std::int32_t k = 0; k < p2; ++k) {
        text_out_printf(x, "%lx\n", static_cast<unsigned long>(float_bits(bins[k].re)));
        if (x.failed) {
            sink_printf(sink, "\r\nEOF: file %s\r\n", x_name);
            break;
        }
        text_out_printf(y, "%lx\n", static_cast<unsigned long>(float_bits(bins[k].im)));
        if (y.failed) {
            sink_printf(sink, "\r\nEOF: file %s\r\n", y_name);
            break;
        }
    }
    if (!text_out_close(x)) sink_printf(sink, "\r\nCLOSE ERROR: file %s\r\n", x_name);
    if (!text_out_close(y)) sink_printf(sink, "\r\nCLOSE ERROR: file %s\r\n", y_name);
}

void save_sample_stage(std::int32_t n, const std::int16_t* samples, const char* stage, int h)
{
    save_sample_stage(n, samples, stage, h, nullptr);
}

void save_sample_stage(std::int32_t n, const std::int16_t* samples, const char* stage, int h,
                       console_sink* sink)
{
    sink_printf(sink, "\r %4s: sav", stage);
    char x_name[64];
    std::snprintf(x_name, sizeof x_name, "%s.%dX", stage, h);
    text_out x;
    if (!create_dump(x, x_name)) {
        sink_printf(sink, "\r\nOPEN ERROR: Could not open %s\n", x_name);
        return;
    }
    for (std::int32_t k = 0; k < n; ++k) {
        text_out_printf(x, "% d\n", static_cast<int>(samples[k]));
        if (x.failed) {
            sink_printf(sink, "\r\nEOF: file %s\r\n", x_name);
            break;
        }
    }
    if (!text_out_close(x)) sink_printf(sink, "\r\nCLOSE ERROR: file %s\r\n", x_name);
}

std::int16_t replay_path_half(const stage_context& c, std::int32_t n)
{
    for (std::int32_t i0 = 0; i0 < n; i0 += block) {
        if (stage_stop(c)) return -1;
        save_label(c, i0, n);
    }
    return 0;
}

bool write_path_ahead(std::int32_t n, const std::int16_t* i, const std::int16_t* q,
                      const char* scratch_name, const char* path_name, path_buffers& buffers)
{
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    std::vector<unsigned char>& in = io_buffer(buffers, 0, 2 * count);
    std::vector<unsigned char>& out = io_buffer(buffers, 1, 4 * count);
    int fd = create_new_file(scratch_name);
    if (fd < 0) return false;
    put_samples(out.data(), n, i);
    bool ok = write_fully(fd, out.data(), 2 * count) == 2 * count;
    ok = close_file(fd) == 0 && ok;
    int ifd = ok ? open_own_for_reading(scratch_name) : -1;
    int pfd = ifd >= 0 ? create_new_file(path_name) : -1;
    const bool path_made = pfd >= 0;
    ok = path_made && read_fully(ifd, in.data(), 2 * count) == 2 * count;
    if (ok) {
        put_pairs(out.data(), count, in.data(), q);
        ok = write_fully(pfd, out.data(), 4 * count) == 4 * count;
    }
    if (ifd >= 0 && close_file(ifd) != 0) ok = false;
    if (pfd >= 0 && close_file(pfd) != 0) ok = false;
    if (delete_file(scratch_name) != 0) ok = false;
    if (!ok && path_made) delete_file(path_name);
    return ok;
}

std::int16_t write_path_half(const stage_context& c, std::int32_t n, const std::int16_t* samples,
                             const char* scratch_name, const char* path_name, int h,
                             bool* path_created, path_buffers* buffers)
{
    path_buffers own;
    path_buffers& b = buffers != nullptr ? *buffers : own;
    if (h % 2 == 1) return write_i_half(c, n, samples, scratch_name, b);
    return write_q_half(c, n, samples, scratch_name, path_name, path_created, b);
}

}  // namespace chsim
