// Packing: the path files BASE.1 .. BASE.NPATHS interleaved behind the
// header into the .IQ file, one record (4 bytes per path) per sample time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fading/iqfile.h"
#include "platform/newfile.h"

namespace chsim {

// The records of the packed file made beforehand, in its order: read whole
// from the path files (read_ahead), or interleaved from the samples a
// threaded build holds, by its workers while the main thread writes the
// path files (fading/pool.h).  The packing then takes them as its own
// reads would have given them.
struct packed_records {
    bool ready = false;
    std::unique_ptr<unsigned char[]> data;  // 4 bytes per path per sample time
    std::size_t got[iq_max_paths] = {};     // records each path file gave
    int read_errno[iq_max_paths] = {};      // errno after each file's read

    // Room for the records of `npaths` paths of `points` samples (not
    // cleared), each path giving them all; false when there is none.
    bool allocate(int npaths, std::int32_t points);
};

// The limited samples of every path as the build wrote them into the path
// files, held until the packing (and released with the record): the
// packing makes its records from them instead of reading the files back.
// A path file that another program changes between its writing and the
// packing is then not noticed.
struct held_samples {
    std::int16_t* i[iq_max_paths] = {};  // [n - 1]: the I samples of path n
    std::int16_t* q[iq_max_paths] = {};
    packed_records records;  // the same samples as records, when a threaded build made them
    // The packed file itself, written from these samples beforehand by a
    // worker (a file shaped ahead, fading/pool.h): unnamed, made for
    // `target`, the header's bytes `header`, then every record.  The
    // packing takes it for its own file when it is that very file.
    struct written_file {
        bool ready = false;
        new_file file;
        std::string target;
        std::string header;
    } written;

    held_samples() = default;
    held_samples(const held_samples&) = delete;
    held_samples& operator=(const held_samples&) = delete;
    ~held_samples();

    // Takes over both halves of path n (1-based).
    void take(int n, std::int16_t*& i_samples, std::int16_t*& q_samples);
    // True when every path 1..npaths is held.
    bool complete(int npaths) const;
};

// The records of sample times t0 .. t1-1 of `npaths` paths into `to` (the
// record of t0 first): 4 bytes per path, I then Q as little-endian 16-bit
// words, as the path files hold them; i[n] and q[n] are the limited
// samples of path n + 1.
void interleave_samples(unsigned char* to, int npaths, const std::int16_t* const* i,
                        const std::int16_t* const* q, std::int32_t t0, std::int32_t t1);

// Reads the path files whole.  Not ready (and the packing reads for
// itself) when a file cannot be opened or there is no room.
void read_ahead(const std::string& base, const iq_header& header, packed_records& records);

// A packed file written ahead, in two steps (fading/pool.h): its records
// first, into fd behind room for a header of `room` bytes, while the
// header's powers are still to come; then the header `text` at the start,
// where its length is not `room` after the records go again behind it
// (the file then cut to its size).  i[n] and q[n] are the limited samples
// of path n + 1.  Both false when a write failed or `stop` was set.
bool write_records_behind(int fd, std::size_t room, int npaths, std::int32_t points,
                          const std::int16_t* const* i, const std::int16_t* const* q,
                          const std::atomic<bool>& stop);
bool write_header_before(int fd, const std::string& text, std::size_t room, int npaths,
                         std::int32_t points, const std::int16_t* const* i,
                         const std::int16_t* const* q, const std::atomic<bool>& stop);

// Interleaves the path files behind the header into `directory` + `base`
// + ".IQ", taking the records from `held` when it holds every path (its
// records when they are ready), else from `ahead` when it is ready, else
// from the files; or, when `held` has the file written already (for this
// target, with this header's bytes, on the file system where the .IQ file
// is made), taking that file whole.  The path files are opened and closed,
// the .IQ file made, ESC polled and the labels shown in every case, with
// the same results.  0, -1 (ESC),
// or 3 (a path file cannot be opened), 4 (the .IQ file cannot be created),
// 5 (a path file read failed), 7 (a write failed), 8 (a path file close
// failed), 9 (the .IQ close failed).  The data are written into a
// temporary file beside the .IQ file, which takes the .IQ name only when
// everything has been written and closed.
std::int16_t pack_records(const char* directory, const char* base, iq_header& header, bool verbose,
                          const packed_records* ahead, held_samples* held = nullptr);

}  // namespace chsim
