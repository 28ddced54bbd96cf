#include "fading/packing.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/keyio.h"
#include "fading/cleanup.h"
#include "fading/fft.h"
#include "fading/raygen.h"
#include "platform/console.h"
#include "platform/filesys.h"
#include "platform/interrupts.h"
#include "platform/newfile.h"

namespace chsim {

namespace {

int paths_of(const iq_header& header)
{
    int n = header.npaths;
    if (n < 0) n = 0;
    if (n > iq_max_paths) n = iq_max_paths;
    return n;
}

// The records are gathered and written 1024 sample times at a time.
constexpr std::int32_t chunk = 1024;

// Where the records of each block come from: the path files, read 8 x 1024
// records at a time (each block then taking what its own read would have
// given), or the records read ahead.  fill() gives the block's records in
// file order, valid for path n up to got[n] records.
struct record_source {
    static constexpr std::int32_t window = 8 * chunk;

    const packed_records* ahead = nullptr;
    const held_samples* held = nullptr;
    const int* fds = nullptr;
    int npaths = 0;
    std::int32_t points = 0;
    std::vector<unsigned char> in;     // a window of each path file's records
    std::vector<unsigned char> block;  // the block's records in file order
    std::size_t window_got[iq_max_paths] = {};
    int window_errno[iq_max_paths] = {};
    std::int32_t w0 = 0;  // the first sample time of the window read

    const unsigned char* fill(std::int32_t t0, std::int32_t m, std::size_t* got, int* errs)
    {
        const std::size_t record = 4 * static_cast<std::size_t>(npaths);
        if (held != nullptr) {
            // The samples give every record: I then Q of each path, as the
            // path files hold them (little-endian 16-bit words).
            if (block.empty()) block.resize(record * chunk);
            for (int n = 0; n < npaths; ++n) {
                got[n] = static_cast<std::size_t>(m);
                errs[n] = 0;
            }
            interleave_samples(block.data(), npaths, held->i, held->q, t0, t0 + m);
            return block.data();
        }
        if (ahead != nullptr) {
            for (int n = 0; n < npaths; ++n) {
                const std::size_t done = static_cast<std::size_t>(t0);
                const std::size_t left = ahead->got[n] > done ? ahead->got[n] - done : 0;
                got[n] = left < static_cast<std::size_t>(m) ? left : static_cast<std::size_t>(m);
                errs[n] = ahead->read_errno[n];
            }
            return ahead->data.get() + record * static_cast<std::size_t>(t0);
        }
        const std::size_t stride = 4 * static_cast<std::size_t>(window);
        if (in.empty()) {
            in.resize(static_cast<std::size_t>(npaths) * stride);
            block.resize(record * chunk);
        }
        if (t0 % window == 0) {
            w0 = t0;
            const std::int32_t records = points - t0 < window ? points - t0 : window;
            for (int n = 0; n < npaths; ++n) {
                window_got[n] = read_fully(fds[n], in.data() + static_cast<std::size_t>(n) * stride,
                                           4 * static_cast<std::size_t>(records)) /
                                4;
                window_errno[n] = errno;
            }
        }
        const std::size_t offset = static_cast<std::size_t>(t0 - w0);
        for (int n = 0; n < npaths; ++n) {
            const std::size_t left = window_got[n] > offset ? window_got[n] - offset : 0;
            got[n] = left < static_cast<std::size_t>(m) ? left : static_cast<std::size_t>(m);
            errs[n] = window_errno[n];
            const unsigned char* from = in.data() + static_cast<std::size_t>(n) * stride +
                                        4 * offset;
            for (std::size_t j = 0; j < got[n]; ++j)
                std::memcpy(block.data() + record * j + 4 * static_cast<std::size_t>(n),
                            from + 4 * j, 4);
        }
        return block.data();
    }
};

// True when `records` holds every record of the file.
bool complete_records(const packed_records& records, int npaths, std::int32_t points)
{
    for (int n = 0; n < npaths; ++n)
        if (records.got[n] < static_cast<std::size_t>(points)) return false;
    return records.data != nullptr;
}

}  // namespace

void interleave_samples(unsigned char* to, int npaths, const std::int16_t* const* i,
                        const std::int16_t* const* q, std::int32_t t0, std::int32_t t1)
{
    const std::size_t record = 4 * static_cast<std::size_t>(npaths);
    for (int n = 0; n < npaths; ++n) {
        const std::int16_t* in = i[n];
        const std::int16_t* qn = q[n];
        unsigned char* out = to + 4 * static_cast<std::size_t>(n);
        for (std::int32_t t = t0; t < t1; ++t, out += record) {
            const auto iu = static_cast<std::uint16_t>(in[t]);
            const auto qu = static_cast<std::uint16_t>(qn[t]);
            if constexpr (std::endian::native == std::endian::little) {
                const std::uint32_t v = static_cast<std::uint32_t>(iu) |
                                        static_cast<std::uint32_t>(qu) << 16;
                std::memcpy(out, &v, sizeof v);
            } else {
                out[0] = static_cast<unsigned char>(iu & 0xFF);
                out[1] = static_cast<unsigned char>(iu >> 8);
                out[2] = static_cast<unsigned char>(qu & 0xFF);
                out[3] = static_cast<unsigned char>(qu >> 8);
            }
        }
    }
}

bool write_records_behind(int fd, std::size_t room, int npaths, std::int32_t points,
                          const std::int16_t* const* i, const std::int16_t* const* q,
                          const std::atomic<bool>& stop)
{
    const std::size_t record = 4 * static_cast<std::size_t>(npaths);
    std::vector<unsigned char> records(record * chunk);
    for (std::int32_t t0 = 0; t0 < points; t0 += chunk) {
        const std::int32_t t1 = points - t0 < chunk ? points : t0 + chunk;
        interleave_samples(records.data(), npaths, i, q, t0, t1);
        const std::size_t bytes = record * static_cast<std::size_t>(t1 - t0);
        const auto at = static_cast<std::int64_t>(room + record * static_cast<std::size_t>(t0));
        if (stop.load(std::memory_order_relaxed) ||
            write_fully_at(fd, records.data(), bytes, at) != bytes)
            return false;
    }
    return true;
}

bool write_header_before(int fd, const std::string& text, std::size_t room, int npaths,
                         std::int32_t points, const std::int16_t* const* i,
                         const std::int16_t* const* q, const std::atomic<bool>& stop)
{
    if (text.size() != room) {
        const std::size_t data = 4 * static_cast<std::size_t>(npaths) *
                                 static_cast<std::size_t>(points);
        if (!write_records_behind(fd, text.size(), npaths, points, i, q, stop)) return false;
        if (text.size() < room &&
            truncate_file(fd, static_cast<std::int64_t>(text.size() + data)) != 0)
            return false;
    }
    return !stop.load(std::memory_order_relaxed) &&
           write_fully_at(fd, text.data(), text.size(), 0) == text.size();
}

held_samples::~held_samples()
{
    for (int n = 0; n < iq_max_paths; ++n) {
        free_array(i[n]);
        free_array(q[n]);
    }
    new_file_discard(written.file);
}

void held_samples::take(int n, std::int16_t*& i_samples, std::int16_t*& q_samples)
{
    if (n < 1 || n > iq_max_paths) return;
    free_array(i[n - 1]);
    free_array(q[n - 1]);
    i[n - 1] = i_samples;
    q[n - 1] = q_samples;
    i_samples = nullptr;
    q_samples = nullptr;
}

bool held_samples::complete(int npaths) const
{
    for (int n = 0; n < npaths && n < iq_max_paths; ++n)
        if (i[n] == nullptr || q[n] == nullptr) return false;
    return true;
}

bool packed_records::allocate(int npaths, std::int32_t points)
{
    ready = false;
    data.reset();
    if (npaths <= 0 || npaths > iq_max_paths || points <= 0) return false;
    data.reset(new (std::nothrow) unsigned char[4 * static_cast<std::size_t>(npaths) *
                                                static_cast<std::size_t>(points)]);
    for (int n = 0; n < iq_max_paths; ++n) {
        got[n] = n < npaths ? static_cast<std::size_t>(points) : 0;
        read_errno[n] = 0;
    }
    return data != nullptr;
}

void read_ahead(const std::string& base, const iq_header& header, packed_records& records)
{
    records.ready = false;
    const int npaths = paths_of(header);
    const std::int32_t points = header.data_samples_per_path;
    if (npaths <= 0 || points <= 0) return;
    const std::size_t per_path = 4 * static_cast<std::size_t>(points);
    std::vector<unsigned char> one;
    if (!records.allocate(npaths, points)) return;
    try {
        one.resize(per_path);
    } catch (const std::bad_alloc&) {
        records.data.reset();
        return;
    }
    for (int n = 0; n < npaths; ++n) {
        int fd = open_own_for_reading(path_file_name(base, n + 1).c_str());
        if (fd < 0) return;
        records.got[n] = read_fully(fd, one.data(), per_path) / 4;
        records.read_errno[n] = errno;
        close_file(fd);
        unsigned char* to = records.data.get() + 4 * static_cast<std::size_t>(n);
        for (std::size_t t = 0; t < records.got[n]; ++t)
            std::memcpy(to + 4 * static_cast<std::size_t>(npaths) * t, one.data() + 4 * t, 4);
    }
    records.ready = true;
}

std::int16_t pack_records(const char* directory, const char* base, iq_header& header, bool verbose,
                          const packed_records* ahead, held_samples* held)
{
    const int npaths = paths_of(header);
    held_samples::written_file* before = held != nullptr && held->written.ready ? &held->written
                                                                                : nullptr;
    if (held != nullptr && held->records.ready) {
        ahead = &held->records;
        held = nullptr;
    }
    if (ahead != nullptr && !ahead->ready) ahead = nullptr;
    if (held != nullptr && !held->complete(npaths)) held = nullptr;
    const std::int32_t points = header.data_samples_per_path;
    int fds[iq_max_paths];
    for (int n = 1; n <= npaths; ++n) {
        std::string name = path_file_name(base, n);
        fds[n - 1] = open_own_for_reading(name.c_str());
        if (fds[n - 1] < 0) {
            std::printf("  ERROR: %s couldn't be opened for read, %s\n", name.c_str(),
                        error_text());
            std::printf(
                "         Check FILES= setting in CONFIG.SYS.  It must be 17 or greater.\n");
            for (int k = 1; k < n; ++k) close_file(fds[k - 1]);
            return pack_path_open_failed;
        }
    }
    auto close_paths = [&] {
        for (int n = 1; n <= npaths; ++n) close_file(fds[n - 1]);
    };

    // The .IQ file is made without a name and takes its name only when
    // complete: a build that fails or is stopped, even by SIGKILL, leaves
    // nothing, and an old file of that name (-u) stays until then.
    const std::string iq_name = std::string(directory) + base + ".IQ";
    new_file iq_file;
    FILE* fp = nullptr;
    // The stream's buffer holds one block of records: each block then goes
    // out in one write, covering the very bytes of the file that the two
    // writes of a stream buffer of 4096 covered (a block is a whole number
    // of 4096 bytes, and the header is shorter), so that a write fails in
    // the same block either way.
    std::vector<char> stream_buffer(4 * static_cast<std::size_t>(npaths > 0 ? npaths : 1) * chunk);
    if (!new_file_create(iq_file, iq_name.c_str()) ||
        (fp = new_file_stream(iq_file, "wb")) == nullptr) {
        std::printf("  ERROR: Couldn't open %s for write,\r\n  Error= %s", iq_name.c_str(),
                    error_text());
        new_file_discard(iq_file);
        close_paths();
        return pack_iq_create_failed;
    }
    std::setvbuf(fp, stream_buffer.data(), _IOFBF, stream_buffer.size());
    remove_on_interrupt(new_file_temp_name(iq_file));
    auto discard = [&] {
        std::fclose(fp);
        new_file_discard(iq_file);
        remove_on_interrupt(nullptr);
    };

    if (verbose) {
        std::printf("\r");
        clear_to_eol();
        std::printf("\r           %s", iq_name.c_str());
    }
    // With every record in memory, the header and the records go out in
    // one write each, beside the stream; each block then does what its
    // write through the stream buffer would have done: that write covers
    // the file's bytes [k B, (k + 1) B) of block k (B the buffer's size)
    // once the header and the block's records fill the buffer, and the
    // rest of the file goes out at the close.
    // A file written beforehand that is this very file has every byte
    // written already.
    const std::size_t buffer_bytes = stream_buffer.size();
    const std::size_t data = 4 * static_cast<std::size_t>(npaths) *
                             static_cast<std::size_t>(points);
    std::string header_text;
    const bool all_in_memory = ahead != nullptr && complete_records(*ahead, npaths, points);
    const bool have_text = (before != nullptr || all_in_memory) &&
                           iq_header_text(header, header_text);
    if (before != nullptr &&
        !(have_text && before->target == iq_name && before->header == header_text &&
          new_file_same_file_system(iq_file, before->file)))
        before = nullptr;
    const bool at_once = have_text && (before != nullptr || all_in_memory);
    const std::uint64_t header_bytes = header_text.size();
    std::uint64_t accepted = 0;             // the file's bytes written (at_once)
    std::uint64_t produced = header_bytes;  // the bytes given to the stream so far
    int write_errno = 0;
    if (before != nullptr) {
        accepted = header_bytes + data;
    } else if (at_once) {
        accepted = write_fully(iq_file.fd, header_text.data(), header_text.size());
        if (accepted == header_bytes) accepted += write_fully(iq_file.fd, ahead->data.get(), data);
        write_errno = errno;
    } else {
        write_iq_header(fp, header);
    }

    record_source source;
    source.ahead = ahead;
    source.held = held;
    source.fds = fds;
    source.npaths = npaths;
    source.points = points;
    const std::size_t record = 4 * static_cast<std::size_t>(npaths);
    std::size_t got[iq_max_paths];
    int read_errno[iq_max_paths];
    bool interrupted = false;
    for (std::int32_t t0 = 0; t0 < points && !interrupted; t0 += chunk) {
        const std::int32_t m = points - t0 < chunk ? points - t0 : chunk;
        const unsigned char* records = nullptr;
        if (before != nullptr)
            for (int n = 0; n < npaths; ++n) {
                got[n] = static_cast<std::size_t>(m);
                read_errno[n] = 0;
            }
        else
            records = source.fill(t0, m, got, read_errno);
        std::size_t all_got = static_cast<std::size_t>(m);  // records every path has
        for (int n = 0; n < npaths; ++n)
            if (got[n] < all_got) all_got = got[n];
        std::size_t used = 0;
        for (std::int32_t j = 0; j < m; ++j) {
            const std::int32_t t = t0 + j;
            if (t % 1024 == 0 && verbose)
                std::printf("\r PACK:%3ld%%",
                            static_cast<long>(static_cast<std::int64_t>(t) * 100 / points));
            if (t % 100 == 0 && poll_escape() == -1) {
                if (verbose) {
                    clear_to_eol();
                    std::printf("\rWAIT-- Cleaning up...");
                }
                interrupted = true;
                break;
            }
            if (static_cast<std::size_t>(j) >= all_got) {
                // The first path whose file ran out here.
                int n = 0;
                while (got[n] > static_cast<std::size_t>(j)) ++n;
                errno = read_errno[n];
                std::printf("  ERROR: reading I/Q data from %s.%d: %s.", base, n + 1, error_text());
                close_paths();
                discard();
                return pack_path_read_failed;
            }
            used += record;
        }
        bool failed = false;
        if (at_once) {
            const std::uint64_t end = static_cast<std::uint64_t>(t0 / chunk + 1) * buffer_bytes;
            const std::uint64_t made = header_bytes + static_cast<std::uint64_t>(t0) * record +
                                       used;
            failed = used > 0 && end <= made && accepted < end;
            produced = made;
            errno = write_errno;
        } else {
            failed = used > 0 && std::fwrite(records, 1, used, fp) != used;
        }
        if (failed) {
            std::printf("  ERROR: while writing to %s, %s.", iq_name.c_str(), error_text());
            close_paths();
            discard();
            return pack_write_failed;
        }
    }

    for (int n = 1; n <= npaths; ++n) {
        if (close_file(fds[n - 1]) != 0) {
            std::printf("  ERROR: while closing %s.%d, %s.", base, n, error_text());
            for (int k = n + 1; k <= npaths; ++k) close_file(fds[k - 1]);
            discard();
            return pack_path_close_failed;
        }
    }
    // What the stream still held goes out at its close.
    const bool tail_failed = at_once && accepted < produced;
    if (std::fclose(fp) != 0 || tail_failed) {
        if (tail_failed) errno = write_errno;
        std::printf("  ERROR: while closing %s, %s.", iq_name.c_str(), error_text());
        new_file_discard(iq_file);
        remove_on_interrupt(nullptr);
        return pack_iq_close_failed;
    }
    if (interrupted) {
        new_file_discard(iq_file);
        remove_on_interrupt(nullptr);
        return -1;
    }
    // Only a complete file ever carries the .IQ name.
    new_file& complete = before != nullptr ? before->file : iq_file;
    if (before != nullptr) {
        new_file_discard(iq_file);
        before->ready = false;
    }
    if (!new_file_commit(complete, iq_name.c_str())) {
        std::printf("  ERROR: while closing %s, %s.", iq_name.c_str(), error_text());
        remove_on_interrupt(nullptr);
        return pack_iq_close_failed;
    }
    remove_on_interrupt(nullptr);
    if (verbose) std::printf("\r 100%% Done.");
    return 0;
}

}  // namespace chsim
