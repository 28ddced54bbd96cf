// read_dynamic_header: the reading side of the .DAT text header.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/blanks.h"
#include "common/config.h"
#include "dynamic/sigfile.h"

namespace chsim {

namespace {

// Compares only the start of text, so whatever follows the word in a value is tolerated. Keywords
// are matched in full by the lambda in read_header instead.
bool begins_with(const char* text, const char* word)
{
    return std::strncmp(text, word, std::strlen(word)) == 0;
}

// The first blank-delimited word of text, cut to size - 1 characters.
void first_word(char* dest, const char* text, std::size_t size)
{
    // A leading blank would give an empty word, so the caller skips blanks beforehand.
    std::size_t n = 0;
    while (text[n] && text[n] != ' ' && text[n] != '\t' && n < size - 1) {
        dest[n] = text[n];
        ++n;
    }
    dest[n] = '\0';
}

// Limits an index to 0..limit-1, unlike clamp_count in the writer, where the limit itself is
// allowed. A line with no path number arrives as -1 and so lands on entry 0.
int clamp_index(int i, int limit)
{
    if (i < 0) return 0;
    return i >= limit ? limit - 1 : i;
}

void read_float_list(const char* text, float* list, int count)
{
    char* end = nullptr;
    for (int k = 0; k < count; ++k) {
        list[k] = std::strtof(text, &end);
        // strtof leaves end at text when no further number is found. The entry just tried then
        // holds 0, and the ones after it keep their earlier values.
        if (end == text) break;
        text = end;
    }
}

// Where a message of the reader goes: standard output, or the caller's text.
struct read_report {
    // Null sends the messages to standard output.
    char* text;
    // Room in text including the terminator; not used when text is null.
    std::size_t size;
};

// The attribute lets the compiler check the arguments against the format, as it does for printf.
__attribute__((format(printf, 2, 3))) void report(const read_report& to, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (to.text)
        std::vsnprintf(to.text, to.size, format, args);
    else
        std::vprintf(format, args);
    va_end(args);
}

// Handles one line at a time, and a repeated keyword overwrites the earlier value. Lines with an
// unknown keyword are passed over. Fields already stored stay changed when a later line makes the
// header unacceptable.
long read_header(FILE* in, dynamic_header& header, sim_params* params, header_comments* comments,
                 const read_report& to)
{
    char line[512];
    int comment_index = 0;
    // Highest path number seen on a SPECTRUM line, the substitute for a missing NPATHS line.
    int largest_spectrum = 0;
    bool npaths_seen = false;
    while (std::fgets(line, sizeof line, in)) {
        std::size_t len = std::strlen(line);
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
        // Tested before anything else, so that no byte of the binary records behind this line is
        // read as text.
        if (begins_with(line, "DATA:")) {
            // SPECTRUM lines for paths 1 and 7 give NPATHS 7. With no such line it becomes 0,
            // which check_header_limits rejects.
            if (!npaths_seen) header.npaths = static_cast<std::int16_t>(largest_spectrum);
            // fgets has consumed the line end, so the position is that of the first record byte. A
            // failing ftell gives -1 as well.
            return std::ftell(in);
        }
        if (line[0] == '#') continue;

        // An optional 1-based path number before the keyword.
        const char* p = line;
        // 0 stands for a line without a path number.
        int n = 0;
        if (std::isdigit(static_cast<unsigned char>(*p))) {
            const char* q = p;
            while (std::isdigit(static_cast<unsigned char>(*q))) n = n * 10 + (*q++ - '0');
            // The digits count as a path number only when a colon follows directly: "7:FIFO
            // DEPTH:" gives n = 7 and leaves p at "FIFO DEPTH:".
            if (*q == ':')
                p = q + 1;
            else
                n = 0;
        }
        // The search starts at p, past the path number's colon, so it finds the one that ends the
        // keyword.
        const char* colon = std::strchr(p, ':');
        if (!colon) continue;
        // The length includes the colon because the keywords compared below carry theirs.
        std::size_t klen = static_cast<std::size_t>(colon - p) + 1;
        const char* value = after_blanks(colon + 1);
        // Length and text must both match, so a longer keyword with the same beginning is not
        // taken for a shorter one.
        auto is = [&](const char* keyword) {
            return klen == std::strlen(keyword) && std::strncmp(p, keyword, klen) == 0;
        };
        int path = clamp_index(n - 1, dynamic_max_paths);

        if (is("FILEID:")) {
            char word[32];
            // Only the first word counts, since the writer puts a remark after DYNAMIC on the same
            // line.
            first_word(word, value, sizeof word);
            if (std::strcmp(word, "DYNAMIC") != 0) {
                report(to, "ERROR: Incorrect file ID = %s.  Should be %s\n", word, "DYNAMIC");
                return -1;
            }
        } else if (is("REV:")) {
            header.rev = std::strtof(value, nullptr);
        } else if (is("TITLE:")) {
            // Both quotes are required, and the title ends at the first quote after the opening
            // one.
            const char* close = value[0] == '"' ? std::strchr(value + 1, '"') : nullptr;
            if (!close) {
                report(to, "ERROR: Incorrect file title = %s.\n", value);
                return -1;
            }
            // For "AB" in quotes, close is 3 characters past value, which gives a length of 2.
            std::size_t tlen = static_cast<std::size_t>(close - value - 1);
            if (tlen > sizeof header.title - 1) tlen = sizeof header.title - 1;
            std::memcpy(header.title, value + 1, tlen);
            header.title[tlen] = '\0';
        } else if (is("COMMENT:")) {
            // Texts beyond the sixth are dropped without an error.
            if (comments && comment_index < header_comment_count) {
                char* dest = comments->text[comment_index++];
                std::size_t clen = std::strlen(value);
                if (clen > header_comment_length) clen = header_comment_length;
                std::memcpy(dest, value, clen);
                dest[clen] = '\0';
            }
        } else if (is("NPATHS:")) {
            header.npaths = static_cast<std::int16_t>(std::atoi(value));
            // From now on the given number wins over the one derived from SPECTRUM lines, even if
            // it is 0.
            npaths_seen = true;
        } else if (is("UPDATE RATE:")) {
            header.update_rate = std::strtof(value, nullptr);
        } else if (is("NFRAMES:")) {
            header.nframes = static_cast<std::int32_t>(std::strtol(value, nullptr, 10));
        } else if (is("RF FREQ:")) {
            // The path number only selects the channel, so a line for any path of a channel sets
            // the shared value and the last one read stands.
            header.rf_freq[clamp_index(channel_of_path(n - 1), dynamic_max_chans)] =
                std::strtod(value, nullptr);
        } else if (is("LO FREQ:")) {
            header.lo_freq[clamp_index(channel_of_path(n - 1), dynamic_max_chans)] =
                std::strtod(value, nullptr);
        } else if (is("FIFO DEPTH:")) {
            // Here the path number selects the box in the same way.
            header.fifo_depth[clamp_index(box_of_path(n - 1), dynamic_max_boxes)] =
                static_cast<std::int32_t>(std::strtol(value, nullptr, 10));
        } else if (is("DELAY CLOCK NOM:")) {
            header.delay_clock_nom[clamp_index(box_of_path(n - 1), dynamic_max_boxes)] =
                std::strtod(value, nullptr);
        } else if (is("DELAY CLOCK MAX:")) {
            header.delay_clock_max[clamp_index(box_of_path(n - 1), dynamic_max_boxes)] =
                std::strtod(value, nullptr);
        } else if (is("SPECTRUM:")) {
            const char* word = nullptr;
            // No word is the beginning of another, so at most one can match and the loop needs no
            // break.
            for (const char* w : {"OFF", "DOPPLER", "PHASE"})
                if (begins_with(value, w)) word = w;
            if (!word) {
                report(to, "ERROR: Incorrect Spectrum type = %s.\n", value);
                return -1;
            }
            // Storing the matched word rather than the value drops trailing text, which the exact
            // comparisons in set_path_modes rely on. The longest, DOPPLER, takes 8 of the 9 bytes
            // with its terminator.
            std::strcpy(header.paths[path].spectrum, word);
            if (n > largest_spectrum) largest_spectrum = n;
        } else if (is("DELAY TYPE:")) {
            if (begins_with(value, "CLOCK"))
                header.paths[path].delay_type = delay_type_clock;
            else if (begins_with(value, "DEPTH"))
                header.paths[path].delay_type = delay_type_depth;
            else if (begins_with(value, "HIRES"))
                header.paths[path].delay_type = delay_type_hires;
            else {
                report(to, "ERROR: Incorrect Delay Type = %s.  Should be %s, %s, or %s\n", value,
                       "CLOCK", "DEPTH", "HIRES");
                return -1;
            }
        } else if (params) {
            // Without params these keywords are passed over like unknown ones.
            if (is("SIM_MODE:"))
                params->sim_mode = static_cast<std::int16_t>(std::atoi(value));
            else if (is("LENGTH:"))
                params->length = std::strtof(value, nullptr);
            else if (is("SPEED:"))
                params->speed = std::strtof(value, nullptr);
            else if (is("LOSS_EXP:"))
                params->loss_exp = std::strtof(value, nullptr);
            else if (is("GAIN_OFFSET:"))
                params->gain_offset = std::strtof(value, nullptr);
            else if (is("SIGMA:"))
                params->sigma = std::strtof(value, nullptr);
            else if (is("XLIST:"))
                read_float_list(value, params->xlist, sim_list_size);
            else if (is("YLIST:"))
                read_float_list(value, params->ylist, sim_list_size);
            else if (is("ZLIST:"))
                read_float_list(value, params->zlist, sim_list_size);
        }
    }
    // The input ended before a "DATA:" line; no message is reported for this.
    return -1;
}

}  // namespace

long read_dynamic_header(FILE* in, dynamic_header& header, sim_params* params,
                         header_comments* comments)
{
    return read_header(in, header, params, comments, read_report{nullptr, 0});
}

long read_dynamic_header(FILE* in, dynamic_header& header, sim_params* params,
                         header_comments* comments, char* error, std::size_t error_size)
{
    // Cleared first, so that an empty text after a result of -1 tells a missing "DATA:" line from
    // a reported error.
    if (error && error_size > 0) error[0] = '\0';
    return read_header(in, header, params, comments, read_report{error, error_size});
}

}  // namespace chsim
