// Where the console text of a half path goes, and how its stages ask
// whether to stop.
//
// A half path on the main thread of a build prints at once and stops on
// ESC; a half path on a worker keeps its text in a console_sink, which the
// main thread shows when the path's turn comes, and stops when the build's
// stop flag is set.  The stages take this as a stage_context and know
// nothing of keyboards or threads.
#pragma once

#include <string>
#include <vector>

namespace chsim {

// Console text kept in order to be shown later with console_show().  A
// null sink means "print now, on standard output".
struct console_piece {
    bool clear = false;  // clear to the end of the line (no text)
    std::string text;
};

struct console_sink {
    std::vector<console_piece> pieces;
};

void sink_printf(console_sink* sink, const char* format, ...) __attribute__((format(printf, 2, 3)));
void sink_clear(console_sink* sink);
// Prints what a sink holds and empties it.
void console_show(console_sink& sink);

struct stage_context {
    console_sink* sink = nullptr;        // nullptr: standard output, at once
    bool verbose = false;                // progress labels ("\r RAND:    " ...)
    bool (*stop)(void* data) = nullptr;  // asked at each poll point; nullptr: never
    void* data = nullptr;                // for stop
};

// True when the stage is to stop (its poll point says so).
inline bool stage_stop(const stage_context& c) { return c.stop != nullptr && c.stop(c.data); }

// A progress label: shown when verbose (and flushed when printed at once).
void stage_label(const stage_context& c, const char* text);

// A message, shown whether verbose or not.
void stage_printf(const stage_context& c, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace chsim
