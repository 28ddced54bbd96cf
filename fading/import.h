// The ASCII I/Q import of -f: one point per text line (I and Q of path 1,
// I and Q of path 2, ...), expanded to all paths, written into the path
// files BASE.1 .. BASE.NPATHS with each path's relative power measured.
#pragma once

#include <cstdint>
#include <cstdio>

#include "fading/iqfile.h"

namespace chsim {

// One read of an ASCII I/Q line: at most 179 characters, its line end
// included.
constexpr int iq_line_length = 179;

// An ASCII I/Q stream as the import reads it.  in_comment_tail: the line
// being read is longer than one read and its first piece held a "#", so
// its further pieces are not data.
struct iq_text_stream {
    FILE* fp = nullptr;
    bool in_comment_tail = false;
};

// Reads one line (one piece of a long line) and its values, each limited
// to -2047..2047, into values[0..]: I of path 1, Q of path 1, I of path 2,
// ... at most 2 x npaths.  0 with the count in `count` (possibly 0), or 1
// at the end of the file.
int read_iq_line(iq_text_stream& in, std::int16_t* values, int npaths, int& count);

// Reads the next point: values[2(p-1)] and values[2(p-1)+1] are I and Q of
// path p, p = 1..NPATHS, expanded as the count of values on the line asks.
// 0 with a point, non-zero at the end of the file.
int read_iq_point(iq_text_stream& in, std::int16_t* values, const iq_header& header);

// Imports the whole file from its start (after its header, if it has one)
// into the path files named "<base>.<n>" in the current directory.  Sets
// each path's REL_POWER and DATA_SAMPLES_PER_PATH (also after ESC).
// show_progress: the "SAVED POINTS:" count.  0 at the end of the file, -1
// on ESC, 3 when a path file cannot be created.  The stream stays open.
// created, when given (12 entries): created[n - 1] tells whether path file
// n was created, so that a stopped build removes exactly the files it made.
std::int16_t import_ascii_iq(iq_header& header, FILE* input, const char* base, bool show_progress,
                             bool* created = nullptr);

}  // namespace chsim
