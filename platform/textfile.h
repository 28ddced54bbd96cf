// Text-mode files as DOS kept them.
//
// Reading: CR LF arrives as one LF, a lone LF is also a line end, a lone CR
// stays in the text, and a byte 0x1A (Ctrl-Z) ends the file.  Length limits
// of a read count the characters after this translation.
// Writing: every LF becomes CR LF (so "\r\n" in a format becomes CR CR LF).
//
// Typical use:
//   text_in in;
//   if (!text_in_open(in, "SYSTEM.CFG")) { ... error_text() ... }
//   while (text_in_gets(in, buf, 90)) { ... }
//   text_in_close(in);
#pragma once

#include <cstdarg>
#include <cstdio>

namespace chsim {

struct text_in {
    FILE* fp = nullptr;
    bool ended = false;  // Ctrl-Z or end of file seen
};

// Opens `path` for reading in text mode.  False (errno set) when it cannot.
bool text_in_open(text_in& in, const char* path);

// fgets() on the translated text: reads at most size-1 characters, stopping
// after a LF.  Returns buf, or nullptr at the end of the text.
char* text_in_gets(text_in& in, char* buf, int size);

// The same, giving the number of characters read (0 at the end of the
// text), which also counts NUL bytes inside the piece.
int text_in_read(text_in& in, char* buf, int size);

// Next translated character, or EOF.
int text_in_getc(text_in& in);

void text_in_close(text_in& in);

struct text_out {
    FILE* fp = nullptr;
    bool failed = false;  // some write failed
};

// Opens `path` in text mode; mode is "w" (create or empty) or "a" (append).
bool text_out_open(text_out& out, const char* path, const char* mode);

// Takes over an open stream (for example a temporary file).
void text_out_attach(text_out& out, FILE* fp);

void text_out_printf(text_out& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void text_out_vprintf(text_out& out, const char* format, va_list args);
void text_out_puts(text_out& out, const char* text);

// Flushes and closes.  False when any write, the flush or the close failed
// (a full disk is often reported only here).
bool text_out_close(text_out& out);

}  // namespace chsim
