/*
 * Formats the console text of a build's stages and either prints it at once or keeps it as pieces
 * in a console_sink. A null sink selects immediate printing. Otherwise text and line clears queue
 * in call order until console_show replays them on standard output and empties the sink.
 */
#include "fading/progress.h"

#include <cstdarg>
#include <cstdio>

#include "platform/console.h"
#include "platform/format.h"

namespace chsim {

namespace {

void sink_vprintf(console_sink* sink, const char* format, va_list args)
{
    if (sink == nullptr) {
        std::vprintf(format, args);
        return;
    }
    console_piece piece;
    // When vformat_text returns false no piece is added, and the caller is not told.
    if (!vformat_text(piece.text, format, args)) return;
    sink->pieces.push_back(std::move(piece));
}

}  // namespace

void sink_printf(console_sink* sink, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    sink_vprintf(sink, format, args);
    va_end(args);
}

void sink_clear(console_sink* sink)
{
    if (sink == nullptr) {
        clear_to_eol();
        return;
    }
    console_piece piece;
    piece.clear = true;
    sink->pieces.push_back(std::move(piece));
}

void console_show(console_sink& sink)
{
    for (const console_piece& piece : sink.pieces) {
        if (piece.clear)
            clear_to_eol();
        else
            std::fputs(piece.text.c_str(), stdout);
    }
    sink.pieces.clear();
}

void stage_label(const stage_context& c, const char* text)
{
    if (!c.verbose) return;
    if (c.sink != nullptr) {
        sink_printf(c.sink, "%s", text);
        return;
    }
    std::fputs(text, stdout);
    // A label such as "\r RAND:    " has no newline, so a line-buffered stdout would hold it back.
    std::fflush(stdout);
}

void stage_printf(const stage_context& c, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    sink_vprintf(c.sink, format, args);
    va_end(args);
}

}  // namespace chsim
