// The .IQ header: writer and reader.
#include "fading/iqfile.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/format.h"

namespace chsim {

namespace {

// Formats one header line and writes its bytes as they stand.
void write_line(FILE* fp, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The text is built in memory first, so no fixed buffer limits a line's length; when formatting
// fails or gives nothing, no bytes reach the file.
void write_line(FILE* fp, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text;
    if (vformat_text(text, format, args) && !text.empty())
        std::fwrite(text.data(), 1, text.size(), fp);
    va_end(args);
}

// One read of a header line: at most 89 characters.
constexpr int line_size = 90;

// The test also ends words in first_word, so a CR before the line feed never becomes part of a
// value. Comparing characters directly keeps the result independent of the locale.
bool is_trailing_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Copies the first white-space separated word of `text` (at most
// size-1 characters).  False when there is none.
bool first_word(const char* text, char* word, std::size_t size)
{
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\v' || *text == '\f' ||
           *text == '\r')
        ++text;
    // The word is emptied as well as false returned, because the FILEID: check looks only at the
    // word.
    if (*text == '\0') {
        word[0] = '\0';
        return false;
    }
    std::size_t n = 0;
    // The bound n + 1 < size keeps one place for the closing zero, so a longer word is cut.
    while (text[n] != '\0' && !is_trailing_space(text[n]) && n + 1 < size) {
        word[n] = text[n];
        ++n;
    }
    word[n] = '\0';
    return true;
}

// The line (`length` characters, its line end included) is
// classical_comment followed by white space only.
bool is_classical_comment(const char* line, std::size_t length)
{
    // The caller passes the line untrimmed, so the CR LF left after the match is accepted by the
    // loop; any other character there makes it an ordinary comment.
    const std::size_t n = std::strlen(classical_comment);
    if (length < n || std::strncmp(line, classical_comment, n) != 0) return false;
    for (std::size_t i = n; i < length; ++i)
        if (!is_trailing_space(line[i])) return false;
    return true;
}

}  // namespace

// Each line carries its own CR LF, so a stream that translates line ends would alter the bytes.
// Numbers are written in forms the reader's sscanf calls take back.
void write_iq_header(FILE* fp, const iq_header& header)
{
    write_line(fp, "%s        %s   # QV 40860 (C | D) IQ data file.\r\n", "FILEID:", "IQDATA");
    write_line(fp, "%s           %.2f\r\n", "REV:", static_cast<double>(header.rev));
    write_line(fp, "%s         \"%.30s\"\r\n", "TITLE:", header.title);
    write_line(fp, "%s        %d\r\n", "NPATHS:", static_cast<int>(header.npaths));
    write_line(fp, "%s  %ld\r\n",
               "DATA_SAMPLES_PER_PATH:", static_cast<long>(header.data_samples_per_path));
    write_line(fp, "%s   %.20f\r\n", "OUTPUT_RATE:", header.output_rate);
    write_line(fp, "%s   %ld\r\n", "RANDOM_SEED:", static_cast<long>(header.random_seed));
    if (header.shape == doppler_shape::classical) write_line(fp, "%s\r\n", classical_comment);
    // The table has 12 entries; NPATHS never reaches past them.
    int groups = header.npaths;
    if (groups > iq_max_paths) groups = iq_max_paths;
    // Without a table the header is still complete, only without path lines; a zero or negative
    // count likewise skips the loop.
    if (header.paths == nullptr) groups = 0;
    for (int n = 1; n <= groups; ++n) {
        const iq_path& path = header.paths[n - 1];
        write_line(fp, "%d:%s    %.8s\r\n", n, "SPECTRUM:", path.spectrum);
        write_line(fp, "%d:%s  %.20f\r\n", n, "DOPPLER_HZ:", path.doppler_hz);
        write_line(fp, "%d:%s   %.20f\r\n", n, "REL_POWER:", path.rel_power);
    }
    write_line(fp, "%s\r\n", "END_IQ_FILE_HEADER:");
}

// Running the real writer on a memory stream makes the text match the file byte for byte, which
// pack_records relies on when it compares headers.
bool iq_header_text(const iq_header& header, std::string& text)
{
    char* bytes = nullptr;
    std::size_t size = 0;
    FILE* memory = ::open_memstream(&bytes, &size);
    if (memory == nullptr) return false;
    write_iq_header(memory, header);
    // The buffer pointer and size are only settled once the stream is closed, so fclose must come
    // before they are used. The buffer belongs to the caller and is freed on failure too.
    const bool ok = std::fclose(memory) == 0 && bytes != nullptr;
    if (ok) text.assign(bytes, size);
    std::free(bytes);
    return ok;
}

// Each piece read is first tested as comment, then as end line, then split at its colon into
// keyword and value. Values go straight into the header, so those read before a -1 return remain
// there.
std::int32_t read_iq_header(FILE* in, iq_header& header, int rewind, int quiet, int echo)
{
    std::fseek(in, 0L, SEEK_SET);
    std::int32_t result = 0;
    int path_number = 1;        // 1-based
    bool comment_tail = false;  // the pieces that follow a long comment line
    char line[line_size];

    while (std::fgets(line, line_size, in) != nullptr) {
        if (echo == 1) std::fputs(line, stdout);
        std::size_t length = std::strlen(line);
        // Also false for a last line that ends at the end of the file without a line feed.
        bool whole = length > 0 && line[length - 1] == '\n';

        // A line longer than one read arrives in pieces, each a line of its
        // own; but the tail of a long comment line is comment too, so that
        // it never becomes a keyword line.
        if (comment_tail) {
            comment_tail = !whole;
            continue;
        }
        if (line[0] == '#') {
            comment_tail = !whole;
            // The marker has 77 characters, 79 with CR LF, so it fits in one read of 89; a line
            // that arrives in pieces cannot be the marker.
            if (whole && is_classical_comment(line, length))
                header.shape = doppler_shape::classical;
            continue;
        }
        while (length > 1 && is_trailing_space(line[length - 1])) line[--length] = '\0';
        // Trimming leaves at least one character, so a blank line passes this test and is dropped
        // below for lack of a colon. Zero length means the piece began with a zero byte.
        if (length == 0) continue;

        if (std::strncmp(line, "END_IQ_FILE_HEADER:", 19) == 0) {
            // Taken right after the line was read, the position is where the samples begin.
            result = static_cast<std::int32_t>(std::ftell(in));
            break;
        }

        char* colon = std::strchr(line, ':');
        if (colon == nullptr) continue;
        const char* keyword = line;
        std::size_t keyword_length = static_cast<std::size_t>(colon - line) + 1;
        bool path_line = false;
        // The length counts the colon: "1:" gives 2 and "12:" gives 3, while the shortest file
        // keyword, "REV:", gives 4. So a colon among the first three characters marks a path line.
        if (keyword_length <= 3) {
            path_line = true;
            int number = 0;
            // When no number precedes the colon, path_number keeps its last value, so the line
            // belongs to the path named before it, or to path 1 at the start.
            if (std::sscanf(line, "%d", &number) == 1) path_number = number;
            // A path outside the table: the line is ignored, and so are the
            // path lines without a number that follow it.
            if (path_number < 1 || path_number > iq_max_paths) continue;
            keyword = colon + 1;
            char* second = std::strchr(colon + 1, ':');
            if (second == nullptr) continue;
            // For "12:DOPPLER_HZ: 5.0" the keyword now starts after "12:" and is 11 characters
            // long, its own colon included.
            keyword_length = static_cast<std::size_t>(second - keyword) + 1;
        }
        const char* value = keyword + keyword_length;
        // The key keeps its colon and must match exactly, case included; unknown keywords fall
        // through and are ignored.
        std::string key(keyword, keyword_length);

        if (!path_line) {
            if (key == "FILEID:") {
                char word[line_size];
                // A missing word leaves an empty string, which fails the comparison and refuses
                // the file.
                first_word(value, word, sizeof word);
                if (std::strcmp(word, "IQDATA") != 0) {
                    if (!quiet)
                        std::printf("ERROR: Incorrect file ID = %s.  Should be %s\n", word,
                                    "IQDATA");
                    return -1;
                }
            } else if (key == "REV:") {
                float rev;
                // The value is parsed into a local first, so text that is not a number leaves the
                // header's field as it was. The other numeric fields work the same way.
                if (std::sscanf(value, "%f", &rev) == 1) header.rev = rev;
            } else if (key == "TITLE:") {
                const char* open = std::strchr(value, '"');
                const char* close = open != nullptr ? std::strchr(open + 1, '"') : nullptr;
                if (close == nullptr) {
                    if (!quiet) std::printf("ERROR: Incorrect file title = %s.\n", line);
                    return -1;
                }
                // The title is what stands between the first two quotes, spaces included: "Run 1"
                // gives 5. Anything beyond 30 characters is cut.
                std::size_t n = static_cast<std::size_t>(close - open - 1);
                if (n > sizeof header.title - 1) n = sizeof header.title - 1;
                std::memcpy(header.title, open + 1, n);
                header.title[n] = '\0';
            } else if (key == "NPATHS:") {
                short npaths;
                // The count is stored without a range check; write_iq_header and pack_records each
                // limit it before indexing the table.
                if (std::sscanf(value, "%hd", &npaths) == 1) header.npaths = npaths;
            } else if (key == "DATA_SAMPLES_PER_PATH:") {
                std::int32_t samples;
                if (std::sscanf(value, "%" SCNd32, &samples) == 1)
                    header.data_samples_per_path = samples;
            } else if (key == "OUTPUT_RATE:") {
                double rate;
                if (std::sscanf(value, "%lf", &rate) == 1) header.output_rate = rate;
            } else if (key == "RANDOM_SEED:") {
                std::int32_t seed;
                if (std::sscanf(value, "%" SCNd32, &seed) == 1) header.random_seed = seed;
            }
        } else if (header.paths != nullptr) {
            // The number was checked to be 1..12 above, not against NPATHS, so the caller's table
            // needs all 12 entries even for a file with fewer paths.
            iq_path& path = header.paths[path_number - 1];
            if (key == "SPECTRUM:") {
                char word[line_size];
                if (first_word(value, word, sizeof word)) {
                    std::size_t n = std::strlen(word);
                    if (n > sizeof path.spectrum - 1) n = sizeof path.spectrum - 1;
                    std::memcpy(path.spectrum, word, n);
                    path.spectrum[n] = '\0';
                }
            } else if (key == "DOPPLER_HZ:") {
                double hz;
                if (std::sscanf(value, "%lf", &hz) == 1) path.doppler_hz = hz;
            } else if (key == "REL_POWER:") {
                double power;
                if (std::sscanf(value, "%lf", &power) == 1) path.rel_power = power;
            }
        }
    }

    // The result was fixed before this seek, so it still holds the data offset. Without the seek,
    // the stream is left at the first sample byte once the end line was found.
    if (rewind == 1) std::fseek(in, 0L, SEEK_SET);
    return result;
}

}  // namespace chsim
