#include "fading/progress.h"

#include <cstdarg>
#include <cstdio>

#include "platform/console.h"

namespace chsim {

namespace {

void sink_vprintf(console_sink* sink, const char* format, va_list args)
{
    if (sink == nullptr) {
        std::vprintf(format, args);
        return;
    }
    va_list copy;
    va_copy(copy, args);
    char small[256];
    int len = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (len < 0) return;
    console_piece piece;
    if (static_cast<std::size_t>(len) < sizeof small) {
        piece.text.assign(small, static_cast<std::size_t>(len));
    } else {
        piece.text.resize(static_cast<std::size_t>(len) + 1);
        std::vsnprintf(piece.text.data(), piece.text.size(), format, args);
        piece.text.resize(static_cast<std::size_t>(len));
    }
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
