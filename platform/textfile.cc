/*
 * Translates between DOS text files and plain LF text on top of raw binary stdio streams. Reading
 * goes through text_in_getc, which the line reads call character by character; writing goes
 * through text_out_puts, which the printf forms reach after formatting. Write failures are
 * gathered in out.failed and come out in the result of text_out_close.
 */
#include "platform/textfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/filesys.h"
#include "platform/format.h"

namespace chsim {

namespace {

constexpr int ctrl_z = 0x1A;

}  // namespace

bool text_in_open(text_in& in, const char* path)
{
    // (A directory opens on Linux but is no file to read: refused.)
    in.fp = open_stream(path, "rb");
    in.ended = false;
    return in.fp != nullptr;
}

int text_in_getc(text_in& in)
{
    if (in.ended || in.fp == nullptr) return EOF;
    int c = getc_unlocked(in.fp);
    // ended latches the end: bytes after a 0x1A stay unread, and later calls return EOF without
    // touching the stream.
    if (c == EOF || c == ctrl_z) {
        in.ended = true;
        return EOF;
    }
    if (c == '\r') {
        // CR LF is one line end; a lone CR stays in the text.
        int next = getc_unlocked(in.fp);
        if (next == '\n') return '\n';
        // The byte after a lone CR is pushed back, so the next call translates it afresh: CR CR LF
        // reads as CR, then LF.
        if (next != EOF) ungetc(next, in.fp);
    }
    return c;
}

int text_in_read(text_in& in, char* buf, int size)
{
    if (size <= 0) return 0;
    int n = 0;
    // One place is kept for the final NUL, so size 1 gives an empty string and 0, which
    // text_in_gets reports like the end of the text.
    while (n < size - 1) {
        int c = text_in_getc(in);
        if (c == EOF) break;
        buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[n] = '\0';
    return n;
}

char* text_in_gets(text_in& in, char* buf, int size)
{
    return text_in_read(in, buf, size) > 0 ? buf : nullptr;
}

void text_in_close(text_in& in)
{
    if (in.fp != nullptr) std::fclose(in.fp);
    in.fp = nullptr;
    in.ended = true;
}

bool text_out_open(text_out& out, const char* path, const char* mode)
{
    const char* raw = (mode != nullptr && mode[0] == 'a') ? "ab" : "wb";
    out.fp = open_stream(path, raw);
    out.failed = false;
    return out.fp != nullptr;
}

void text_out_attach(text_out& out, FILE* fp)
{
    out.fp = fp;
    out.failed = false;
}

void text_out_puts(text_out& out, const char* text)
{
    if (out.fp == nullptr) {
        out.failed = true;
        return;
    }
    // Text between LFs goes out in one write: "ab\ncd" is written as "ab", then CR LF, then "cd"
    // after the loop.
    const char* start = text;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '\n') continue;
        std::size_t len = static_cast<std::size_t>(p - start);
        if (len > 0 && std::fwrite(start, 1, len, out.fp) != len) out.failed = true;
        if (std::fwrite("\r\n", 1, 2, out.fp) != 2) out.failed = true;
        start = p + 1;
    }
    std::size_t len = std::strlen(start);
    if (len > 0 && std::fwrite(start, 1, len, out.fp) != len) out.failed = true;
}

void text_out_vprintf(text_out& out, const char* format, va_list args)
{
    std::string text;
    if (!vformat_text(text, format, args)) {
        out.failed = true;
        return;
    }
    text_out_puts(out, text.c_str());
}

void text_out_printf(text_out& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    text_out_vprintf(out, format, args);
    va_end(args);
}

bool text_out_close(text_out& out)
{
    if (out.fp == nullptr) return false;
    bool ok = !out.failed;
    // Each step runs even after an earlier failure, so the stream is closed whatever the result.
    if (std::fflush(out.fp) != 0) ok = false;
    if (std::ferror(out.fp)) ok = false;
    if (std::fclose(out.fp) != 0) ok = false;
    out.fp = nullptr;
    return ok;
}

}  // namespace chsim
