// SYSTEM.CFG and the hardware configuration files.
#include "common/config.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/blanks.h"
#include "common/decimal.h"
#include "common/keyio.h"
#include "platform/filesys.h"
#include "platform/textfile.h"

namespace chsim {

namespace {

const char system_file_name[] = "SYSTEM.CFG";
constexpr int read_size = 90;  // at most 89 characters per read

// The name to open for a configuration file named `name`: inside
// `directory` unless the directory is empty or the name absolute.
std::string config_path(const char* directory, const char* name)
{
    // A null or empty directory, or a name that starts with a slash, leaves the name as it is. The
    // slash is added only when missing, so "cfg" and "cfg/" both give "cfg/SYSTEM.CFG". The test
    // for an empty directory has to come first, because back() needs a non-empty string.
    if (directory == nullptr || directory[0] == '\0' || name[0] == '/') return name;
    std::string path = directory;
    if (path.back() != '/') path += '/';
    return path + name;
}

// Declared here because read_system_config_in and read_hw_config call them before their bodies,
// which stand in the second unnamed namespace below.
int read_all_hw_configs_in(sys_config& cfg, const char* directory, std::uint16_t flags);
int read_hw_config_as(const char* path, const char* file_name, hw_config& hw, std::uint16_t flags);

sys_config default_system_config()
{
    sys_config cfg;
    init_system_config(cfg);
    return cfg;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal floating-point number at the start of `text` (leading blanks
// skipped): sign, digits, fraction, exponent.  Returns the end of the
// number, or nullptr when there is none.  `number` receives its text.
const char* decimal_number_text(const char* text, char* number, std::size_t size)
{
    // A zero length from decimal_number_length means no number. A number too long for the buffer
    // is cut in the copy, yet the returned end still lies past the whole number in `text`. `size`
    // must be at least 1, or size - 1 would wrap.
    const char* start = after_space(text);
    std::size_t length = decimal_number_length(start);
    if (length == 0) return nullptr;
    std::size_t len = length < size ? length : size - 1;
    std::memcpy(number, start, len);
    number[len] = '\0';
    return start + length;
}

// "double": unchanged when the value does not start with a number.
void scan_double(const char* text, double& field)
{
    char number[read_size];
    // strtod sees the copied number, not the line. On the line itself it would also accept forms
    // such as hexadecimal, which the decimal fields do not take. Without a number the field keeps
    // its default.
    if (decimal_number_text(text, number, sizeof number)) field = std::strtod(number, nullptr);
}

// "float": read straight into 32 bits.
void scan_float(const char* text, float& field)
{
    char number[read_size];
    // strtof rounds the decimal text once. Going through a double first could round twice and give
    // a different last bit.
    if (decimal_number_text(text, number, sizeof number)) field = std::strtof(number, nullptr);
}

// "integer": decimal, 0x hexadecimal or 0 octal, kept in 16 bits.
void scan_integer(const char* text, std::int16_t& field, int base = 0)
{
    char* end = nullptr;
    // With base 0 the prefix decides: "0x10" is 16, "010" is 8 and "10" is 10. Without digits,
    // strtol leaves `end` at `text` and the field is unchanged. A larger number keeps its low 16
    // bits, so 70000 is stored as 4464, and the callers' range checks see that stored value.
    long value = std::strtol(text, &end, base);
    if (end != text) field = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

void scan_integer32(const char* text, std::int32_t& field)
{
    char* end = nullptr;
    long value = std::strtol(text, &end, 0);
    // Goes through the unsigned type to keep the low 32 bits where long is wider than that.
    if (end != text) field = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// A decimal number truncated toward zero; `end` is where it stops (the
// start of `text` when there is none, which gives 0).
int truncated_number(const char* text, const char*& end)
{
    char number[read_size];
    const char* stop = decimal_number_text(text, number, sizeof number);
    if (stop == nullptr) {
        end = text;
        return 0;
    }
    end = stop;
    double value = std::trunc(std::strtod(number, nullptr));
    // The limits are tested before the cast, because converting a double outside the range of int
    // is undefined. For example, "2.9" gives 2 and "1e12" gives INT_MAX, which the callers then
    // refuse as out of range.
    if (value >= INT_MAX) return INT_MAX;
    if (value <= INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// The first blank-delimited word of `text`.
void first_word(const char* text, char* word, std::size_t size)
{
    // The loop stops one short of `size` to leave room for the NUL, so a longer word is cut. Text
    // of only white space gives an empty word, which matches none of the expected words.
    const char* p = after_space(text);
    std::size_t n = 0;
    while (*p != '\0' && !is_space(*p) && n + 1 < size) word[n++] = *p++;
    word[n] = '\0';
}

// `end` is the normal end of the file after its first two lines. A file that stops earlier gives
// syntax_error, with its message already printed unless quiet.
enum class line_result { keyword, end, syntax_error };

// The line grammar shared by SYSTEM.CFG and the hardware files.
struct line_reader {
    // The caller opens `in` and sets name, file_id and rev before the first next_keyword_line,
    // which uses them without a null test.
    text_in in;
    const char* name = nullptr;     // the file name of the messages
    const char* file_id = nullptr;  // the word of line 1
    bool quiet = false;
    bool hw_file = false;       // the line-1 message ends in CR LF
    float* rev = nullptr;       // REV of line 2 goes here
    // Counts reads, not physical lines. A line of 100 characters takes two reads, so the line
    // numbers in later messages run one ahead.
    int line = 0;               // number of the last read
    bool comment_tail = false;  // the next read continues a comment
    char buf[read_size] = {};
    // Includes the colon, so "REV:" has length 4 and the keywords in the comparisons are written
    // with theirs.
    std::size_t keyword_length = 0;  // of the keyword line returned
    // Points into buf, so it is good only until the next read.
    const char* value = nullptr;     // its text after the colon
};

void report(const line_reader& r, const char* format)
{
    // `format` must take the name as %s and then the line as %d. Messages that need more values
    // call printf themselves.
    if (!r.quiet) std::printf(format, r.name, r.line);
}

bool keyword_is(const line_reader& r, const char* keyword)
{
    // The whole keyword must match, in the same case. Leading blanks are not removed from the
    // line, so an indented keyword is not recognized.
    return r.keyword_length == std::strlen(keyword) &&
           std::memcmp(r.buf, keyword, r.keyword_length) == 0;
}

line_result missing_line(line_reader& r, int lines_read)
{
    r.line = lines_read + 1;
    if (lines_read == 0) {
        report(r, " ERROR: %s, line %d, Missing file ID.");
        return line_result::syntax_error;
    }
    if (lines_read == 1) {
        report(r, " ERROR: %s, line %d, Missing file revision.");
        return line_result::syntax_error;
    }
    return line_result::end;
}

// Reads up to the next keyword line of line 3 on; lines 1 and 2 are
// checked on the way.
line_result next_keyword_line(line_reader& r)
{
    for (;;) {
        int lines_read = r.line;
        int length = text_in_read(r.in, r.buf, read_size);
        if (length == 0) return missing_line(r, lines_read < 2 ? lines_read : 2);
        ++r.line;

        // A line longer than one read arrives in pieces.  Once a piece holds
        // a comment, the rest of that physical line is comment too.
        bool continues = r.buf[length - 1] != '\n';
        // Saved before comment_tail is updated below: it says whether this piece belongs to a
        // comment begun in an earlier one. The mark then carries on until a piece ends in a line
        // feed, so a '#' in the first piece of a 200-character line drops the second and third
        // pieces too.
        bool tail = r.comment_tail;
        char* hash = std::strchr(r.buf, '#');
        // The cut comes before any look at quotes, so a '#' inside a quoted string starts a
        // comment as well. MODEL: "A#1" is left without its closing quote and is refused by
        // take_quoted.
        if (hash != nullptr) *hash = '\0';
        if (tail) r.buf[0] = '\0';
        r.comment_tail = continues && (tail || hash != nullptr);

        // Trailing blanks go, but never the first character.
        std::size_t n = std::strlen(r.buf);
        while (n > 1 && is_space(r.buf[n - 1])) r.buf[--n] = '\0';

        if (r.buf[0] == '\0' || r.buf[0] == '\n') {
            if (r.line <= 2) return missing_line(r, r.line - 1);
            continue;
        }

        // The first colon ends the keyword. A second one, as in "LPTPORT:2:1", stays in the value
        // for system_record to deal with.
        char* colon = std::strchr(r.buf, ':');
        if (colon == nullptr) {
            report(r, "ERROR: %s, line %d, Keyword is missing a colon.\r\n");
            return line_result::syntax_error;
        }
        r.keyword_length = static_cast<std::size_t>(colon - r.buf) + 1;
        r.value = colon + 1;
        // Counts the colon, so the shortest keyword that passes has three characters before it, as
        // REV does.
        if (r.keyword_length < 4) {
            report(r, "ERROR: %s, line %d, Unrecognized keyword.\r\n");
            return line_result::syntax_error;
        }

        if (r.line == 1) {
            if (!keyword_is(r, "FILEID:")) {
                report(r, r.hw_file ? " ERROR: %s, line %d, Bad file ID syntax.\r\n"
                                    : " ERROR: %s, line %d, Bad file ID syntax.\n");
                if (!r.quiet) std::printf(" File ID must appear on line 1.");
                return line_result::syntax_error;
            }
            char word[read_size];
            first_word(r.value, word, sizeof word);
            if (std::strcmp(word, r.file_id) != 0) {
                report(r, " ERROR: %s, line %d, Incorrect file ID.");
                return line_result::syntax_error;
            }
            continue;
        }
        if (r.line == 2) {
            if (!keyword_is(r, "REV:")) {
                report(r, " ERROR: %s, line %d, Bad file ID syntax.\r\n");
                if (!r.quiet) std::printf(" File revision must appear on line 2.");
                return line_result::syntax_error;
            }
            // The revision is 0 after the init functions, so a REV line without a number fails the
            // test below like a wrong one. "1" and "1.00" both pass.
            scan_float(r.value, *r.rev);
            if (*r.rev != 1.0f) {
                report(r, " ERROR: %s, line %d, Incorrect revision code.\r\n");
                return line_result::syntax_error;
            }
            continue;
        }
        return line_result::keyword;
    }
}

// Quoting errors of a quoted-string value; true when the value was taken.
bool take_quoted(const line_reader& r, char* field, std::size_t size)
{
    // An overlong string is cut to the field without an error. On a missing closing quote the
    // field already holds the partial text, but both readers then put the whole record back to its
    // defaults.
    int result = extract_quoted(field, r.value, size);
    if (result == 1) {
        report(r, " ERROR: %s, line %d, Quoted string expected.\r\n");
        return false;
    }
    if (result == 2) {
        report(r, " ERROR: %s, line %d, no matching quote.\r\n");
        return false;
    }
    return true;
}

// Opens a configuration file, asking whether to try again when it cannot
// be opened.  0 opened; `failed` not opened and no retry; -1 ESC.
int open_config_file(text_in& in, const char* path, const char* name, const char* what,
                     std::uint16_t flags, int failed)
{
    for (;;) {
        if (text_in_open(in, path)) return config_read;
        // Tested before anything is printed or asked, so a quiet caller never waits for a key.
        // `failed` lets the two callers return different codes: 1 for SYSTEM.CFG and 4 for a
        // hardware file.
        if (flags & config_quiet) return failed;
        char why[256];
        // The text is copied before the printf calls below, so nothing they do to the error state
        // can change what is reported.
        std::snprintf(why, sizeof why, "%s", error_text());
        std::printf("  ---> Could not read the QV 40860 %s:\r\n", what);
        std::printf("             '%s'.\r\n", name);
        std::printf("       DOS reports \"%s\".\r\n", why);
        if (flags & config_no_retry) return failed;
        // 0 gives up, 1 goes round the loop to open the file again, and any other answer counts as
        // ESC.
        int answer = ask_yes_no("Try reading it again? ");
        if (answer == 0) return failed;
        if (answer != 1) return config_escape;
    }
}

// Kept apart from line_result because read_system_config_in returns a different code for a value
// out of range than for a syntax error.
enum class record_result { ok, syntax_error, range_error };

// One keyword line of SYSTEM.CFG.
record_result system_record(line_reader& r, sys_config& cfg, int& groupings)
{
    if (keyword_is(r, "NBOXES:")) {
        // The value is stored before it is checked. That is enough because the caller resets the
        // whole record on any error. Without a number the current value stays and passes.
        scan_integer(r.value, cfg.nboxes);
        if (cfg.nboxes < 1 || cfg.nboxes > 2) {
            report(r, "ERROR: %s, line %d, Number of boxes out of range.\r\n");
            return record_result::range_error;
        }
        return record_result::ok;
    }
    if (keyword_is(r, "LPTPORT:") || keyword_is(r, "HWCONFIG:")) {
        const char* end = nullptr;
        // A box number comes before the value. For "LPTPORT:2:1" the value starts as "2:1", box
        // becomes 2 and `end` stops at the second colon; skipping it leaves "1", which goes to
        // lptport[1]. A missing box number reads as 0 and is refused.
        int box = truncated_number(r.value, end);
        if (box < 1 || box > 2) {
            report(r, "ERROR: %s, line %d, box specifier is out of range.\r\n");
            return record_result::range_error;
        }
        // The test keeps the pointer from stepping over the terminating NUL when nothing follows
        // the box number.
        if (*end != '\0') ++end;  // the second colon
        r.value = end;
        if (keyword_is(r, "LPTPORT:")) {
            scan_integer(r.value, cfg.lptport[box - 1]);
            return record_result::ok;
        }
        return take_quoted(r, cfg.hwconfig[box - 1], hwconfig_name_size)
                   ? record_result::ok
                   : record_result::syntax_error;
    }
    if (keyword_is(r, "HARDDRIVE:")) {
        return take_quoted(r, cfg.harddrive, drive_text_size) ? record_result::ok
                                                              : record_result::syntax_error;
    }
    if (keyword_is(r, "FASTDRIVE:")) {
        return take_quoted(r, cfg.fastdrive, drive_text_size) ? record_result::ok
                                                              : record_result::syntax_error;
    }
    if (keyword_is(r, "HW_DETECT:")) {
        char word[read_size];
        first_word(r.value, word, sizeof word);
        if (std::strcmp(word, "TRUE") == 0) {
            cfg.hw_detect = 1;
        } else if (std::strcmp(word, "FALSE") == 0) {
            cfg.hw_detect = 0;
        } else {
            report(r, "ERROR: %s, line %d, invalid HW detect status.\r\n");
            return record_result::syntax_error;
        }
        return record_result::ok;
    }
    if (keyword_is(r, "QVIB_ADDR:")) {
        scan_integer(r.value, cfg.qvib_addr);
        // The lower bound also catches numbers that wrapped in 16 bits: 40000 arrives here as
        // -25536.
        if (cfg.qvib_addr < 0 || cfg.qvib_addr > 30) {
            report(r, "ERROR: %s, line %d, QV-IB address is out of range.\r\n");
            return record_result::range_error;
        }
        return record_result::ok;
    }
    if (keyword_is(r, "QVIB_SEL_CODE:")) {
        scan_integer(r.value, cfg.qvib_sel_code);
        if (cfg.qvib_sel_code < 0 || cfg.qvib_sel_code > 31) {
            report(r, "ERROR: %s, line %d, QV-IB interface select code is out of range.\r\n");
            return record_result::range_error;
        }
        return record_result::ok;
    }
    if (keyword_is(r, "CHAN_GROUPING:")) {
        // The 0-based number of this CHAN_GROUPING line, which is also the group it assigns. The
        // fifth line has record 4 and is refused.
        int record = groupings;
        if (record >= max_chan_groupings) {
            if (!r.quiet) {
                std::printf(
                    "ERROR: %s, line %d, %d is too many CHAN_GROUPINGs, only %d allowed.\r\n",
                    r.name, r.line, record + 1, max_chan_groupings);
            }
            return record_result::range_error;
        }
        // ngroups starts at 1 for the default group, so the first line does not add to it. Three
        // lines give 3 groups.
        if (record > 0) ++cfg.ngroups;
        // Anything that is not a digit separates channel numbers. A second line with "0, 2" puts
        // channels 0 and 2 in group 1; channels that no line names stay in group 0, and one named
        // twice keeps the last group.
        for (const char* p = r.value; *p != '\0';) {
            if (!is_digit(*p)) {
                ++p;
                continue;
            }
            const char* end = nullptr;
            int chan = truncated_number(p, end);
            // No lower bound is needed: a minus sign is skipped as a separator, so the number
            // starts with a digit and cannot be negative.
            if (chan >= max_system_chans) {
                if (!r.quiet) {
                    std::printf(
                        "ERROR: %s line %d, CHAN_GROUPING rec #%d, chan %d is beyond 0 to %d range.\r\n",
                        r.name, r.line, record, chan, max_system_chans - 1);
                }
                return record_result::range_error;
            }
            cfg.chan_grouping[chan] = static_cast<std::int16_t>(record);
            p = end;
        }
        groupings = record + 1;
        return record_result::ok;
    }
    report(r, "ERROR: %s, line %d, keyword not recognized.\r\n");
    return record_result::syntax_error;
}

// One keyword line of a hardware configuration file; false on an error.
bool hardware_record(line_reader& r, hw_config& hw)
{
    struct double_field {
        const char* keyword;
        double hw_config::*field;
    };
    struct float_field {
        const char* keyword;
        float hw_config::*field;
    };
    // Doubles and floats have separate tables because the member pointer types differ and each
    // needs its own scan function. A further limit of either type needs only a row here.
    static const double_field doubles[] = {
        {"DOPPLER_MAX:", &hw_config::doppler_max}, {"DCLOCK_MIN:", &hw_config::dclock_min},
        {"DCLOCK_MAX:", &hw_config::dclock_max},   {"DCLOCK_NOM:", &hw_config::dclock_nom},
        {"RFREQ_MAX:", &hw_config::rfreq_max},     {"RFREQ_MIN:", &hw_config::rfreq_min},
        {"IFREQ_MAX:", &hw_config::ifreq_max},     {"IFREQ_MIN:", &hw_config::ifreq_min},
    };
    static const float_field floats[] = {
        {"ATTEN_MAX:", &hw_config::atten_max},       {"ATTEN_MIN:", &hw_config::atten_min},
        {"HWUPDATE_MAX:", &hw_config::hwupdate_max}, {"HWUPDATE_MIN:", &hw_config::hwupdate_min},
        {"PHASE_MAX:", &hw_config::phase_max},       {"PHASE_MIN:", &hw_config::phase_min},
    };

    if (keyword_is(r, "HWCONFIG_ID:")) {
        scan_integer(r.value, hw.hwconfig_id);
        return true;
    }
    if (keyword_is(r, "MODEL:")) return take_quoted(r, hw.model, model_text_size);
    if (keyword_is(r, "NPATHS:")) {
        scan_integer(r.value, hw.npaths);
        return true;
    }
    if (keyword_is(r, "NCHANS:")) {
        // paths_per_chan divides by it: 0 or less is refused as well.
        scan_integer(r.value, hw.nchans);
        if (hw.nchans < 1 || hw.nchans > 2) {
            report(r, "ERROR: %s, line %d, Number of channels out of range.\r\n");
            return false;
        }
        return true;
    }
    if (keyword_is(r, "FIFO_MAX:")) {
        scan_integer32(r.value, hw.fifo_max);
        return true;
    }
    if (keyword_is(r, "PERSONALITY:")) {
        char word[read_size];
        first_word(r.value, word, sizeof word);
        if (std::strcmp(word, "MOBILE") == 0) {
            hw.personality = 0;
        } else if (std::strcmp(word, "VIDEO") == 0) {
            hw.personality = 1;
        } else {
            report(r, "ERROR: %s, line %d, invalid HW personality string.\r\n");
            return false;
        }
        return true;
    }
    if (keyword_is(r, "DOPCLK_DIV:")) {
        // Base 10 makes leading zeros harmless: "0596" is 596, while base 0 would read it as octal
        // and stop at the 9, giving 5.
        scan_integer(r.value, hw.dopclk_div, 10);
        return true;
    }
    for (const auto& d : doubles) {
        if (keyword_is(r, d.keyword)) {
            scan_double(r.value, hw.*d.field);
            return true;
        }
    }
    for (const auto& f : floats) {
        if (keyword_is(r, f.keyword)) {
            scan_float(r.value, hw.*f.field);
            return true;
        }
    }
    report(r, "ERROR: %s, line %d, keyword not recognized.\r\n");
    return false;
}

}  // namespace

// Starts at the defaults, so the mapping functions give sensible answers even if no file is ever
// read.
sys_config system_config = default_system_config();

void init_hw_config(hw_config& hw)
{
    hw.rev = 0.0f;
    hw.hwconfig_id = 1;
    std::memset(hw.model, 0, sizeof hw.model);
    hw.nchans = 1;
    hw.npaths = 6;
    // Must equal npaths / nchans above, because it is otherwise computed only after a hardware
    // file has been read.
    hw.paths_per_chan = 6;
    hw.fifo_max = 4080;
    hw.doppler_max = 425.0;
    hw.personality = 1;
    hw.dclock_min = 20000000.0;
    hw.dclock_nom = 22000000.0;
    hw.dclock_max = 28000000.0;
    hw.rfreq_max = 2700000000.0;
    hw.rfreq_min = 40000000.0;
    hw.ifreq_max = 9000000.0;
    hw.ifreq_min = 3000000.0;
    hw.atten_max = 50.0f;
    hw.atten_min = 0.0f;
    hw.hwupdate_max = 455.0f;
    hw.hwupdate_min = 400.0f;
    hw.phase_max = 360.0f;
    hw.phase_min = -360.0f;
    hw.dopclk_div = 596;
}

void init_system_config(sys_config& cfg)
{
    cfg.rev = 0.0f;
    cfg.nboxes = 1;
    // These two totals describe one box at the defaults of init_hw_config, 6 paths in 1 channel,
    // and must change along with them.
    cfg.total_paths = 6;
    cfg.total_chans = 1;
    cfg.ngroups = 1;
    // An empty name means that no hardware file is set. A SYSTEM.CFG without an HWCONFIG line for
    // a configured box therefore ends in config_hw_not_named.
    std::memset(cfg.hwconfig, 0, sizeof cfg.hwconfig);
    cfg.lptport[0] = 1;
    cfg.lptport[1] = 2;
    std::memset(cfg.harddrive, 0, sizeof cfg.harddrive);
    std::memset(cfg.fastdrive, 0, sizeof cfg.fastdrive);
    std::strcpy(cfg.harddrive, "C:\\RFBENCH");
    std::strcpy(cfg.fastdrive, "D:\\");
    cfg.hw_detect = 1;
    for (hw_config& hw : cfg.hw_configs) init_hw_config(hw);
    cfg.qvib_addr = 14;
    cfg.qvib_sel_code = 7;
    for (std::int16_t& group : cfg.chan_grouping) group = 0;
}

void init_system_config() { init_system_config(system_config); }

int extract_quoted(char* dest, const char* text, std::size_t dest_size)
{
    const char* p = std::strchr(text, '"');
    if (p == nullptr) return 1;
    ++p;
    std::size_t n = 0;
    while (*p != '\0' && *p != '"') {
        // When `dest` is full the scan still goes on to the closing quote, so cut text is not
        // mistaken for an unclosed string. "ABCDEF" with a dest_size of 4 gives ABC and result 0.
        if (n + 1 < dest_size) dest[n++] = *p;
        ++p;
    }
    if (dest_size > 0) dest[n] = '\0';
    return *p == '"' ? 0 : 2;
}

int read_system_config(sys_config& cfg, std::uint16_t flags)
{
    return read_system_config_in(cfg, "", flags);
}

int read_system_config_in(sys_config& cfg, const char* directory, std::uint16_t flags)
{
    // Must come before the reading, because keywords missing from the file, and values without a
    // number, leave their fields as they are.
    init_system_config(cfg);
    line_reader r;
    const std::string path = config_path(directory, system_file_name);
    int opened = open_config_file(r.in, path.c_str(), system_file_name, "system configuration file",
                                  flags, config_not_opened);
    if (opened != 0) return opened;

    r.name = system_file_name;
    r.file_id = "SYSCONFIG";
    r.quiet = (flags & config_quiet) != 0;
    r.hw_file = false;
    r.rev = &cfg.rev;

    // Lives outside the loop because it counts the CHAN_GROUPING lines of the whole file.
    int groupings = 0;
    for (;;) {
        line_result line = next_keyword_line(r);
        if (line == line_result::end) break;
        record_result record = line == line_result::syntax_error ? record_result::syntax_error
                                                                 : system_record(r, cfg, groupings);
        if (record != record_result::ok) {
            text_in_close(r.in);
            // Drops the values of the lines already accepted, so the caller gets pure defaults and
            // not a half-read file.
            init_system_config(cfg);
            return record == record_result::syntax_error ? config_syntax_error
                                                         : config_out_of_range;
        }
    }
    text_in_close(r.in);
    // The hardware files wait until SYSTEM.CFG is finished, since NBOXES and the HWCONFIG lines
    // may come in any order.
    return read_all_hw_configs_in(cfg, directory, flags);
}

int read_system_config(std::uint16_t flags) { return read_system_config(system_config, flags); }

int read_hw_config(const char* file_name, hw_config& hw, std::uint16_t flags)
{
    // Does not reset `hw` first, so a keyword absent from the file keeps the value the caller left
    // there. read_all_hw_configs_in sets the defaults beforehand.
    return read_hw_config_as(file_name, file_name, hw, flags);
}

namespace {

// read_hw_config of the file at `path`, named `file_name` in the messages.
int read_hw_config_as(const char* path, const char* file_name, hw_config& hw, std::uint16_t flags)
{
    line_reader r;
    int opened = open_config_file(r.in, path, file_name, "configuration file", flags,
                                  config_hw_not_opened);
    if (opened != 0) return opened;

    r.name = file_name;
    r.file_id = "HWCONFIG";
    r.quiet = (flags & config_quiet) != 0;
    r.hw_file = true;
    r.rev = &hw.rev;

    for (;;) {
        line_result line = next_keyword_line(r);
        if (line == line_result::end) break;
        if (line == line_result::syntax_error || !hardware_record(r, hw)) {
            text_in_close(r.in);
            init_hw_config(hw);
            return config_hw_error;
        }
    }
    text_in_close(r.in);
    // Computed after the last line because NPATHS and NCHANS may come in either order. The
    // division drops a remainder, 7 paths in 2 channels giving 3 each, so the channel mapping
    // counts on NPATHS being a multiple of NCHANS.
    hw.paths_per_chan = static_cast<std::int16_t>(hw.npaths / hw.nchans);
    return 0;
}

// read_all_hw_configs with the files taken in `directory`.
int read_all_hw_configs_in(sys_config& cfg, const char* directory, std::uint16_t flags)
{
    // Resets the boxes beyond NBOXES too, so no record keeps limits from an earlier read.
    for (hw_config& hw : cfg.hw_configs) init_hw_config(hw);
    // The totals are summed afresh in place of the defaults. On an early return they cover just
    // the boxes read before the failure.
    cfg.total_paths = 0;
    cfg.total_chans = 0;
    for (int box = 0; box < cfg.nboxes && box < max_boxes; ++box) {
        if (cfg.hwconfig[box][0] == '\0') {
            if (!(flags & config_quiet)) {
                std::printf("Error: no HW config file was specified in \"%s\" for box #%1d.\r\n",
                            system_file_name, box + 1);
            }
            return config_hw_not_named;
        }
        hw_config& hw = cfg.hw_configs[box];
        const std::string path = config_path(directory, cfg.hwconfig[box]);
        int result = read_hw_config_as(path.c_str(), cfg.hwconfig[box], hw, flags);
        if (result != 0) {
            // With the name gone, another read_all_hw_configs on this record returns
            // config_hw_not_named for the box and does not try the file again. Boxes before it
            // keep what was read.
            cfg.hwconfig[box][0] = '\0';
            init_hw_config(hw);
            return result;
        }
        cfg.total_paths = static_cast<std::int16_t>(cfg.total_paths + hw.npaths);
        cfg.total_chans = static_cast<std::int16_t>(cfg.total_chans + hw.nchans);
    }
    return 0;
}

}  // namespace

int read_all_hw_configs(sys_config& cfg, std::uint16_t flags)
{
    return read_all_hw_configs_in(cfg, "", flags);
}

void update_rate_limits(const sys_config& cfg, double& min, double& max)
{
    // DBL_MIN is the smallest positive normal double, not the most negative one, which suits rates
    // above zero. Boxes of 400 to 455 and 420 to 440 give 420 to 440. Ranges that do not overlap
    // leave min above max, which the caller has to check for.
    min = DBL_MIN;
    max = DBL_MAX;
    for (int b = 0; b < cfg.nboxes && b < max_boxes; ++b) {
        const hw_config& hw = cfg.hw_configs[b];
        if (hw.hwupdate_min > min) min = hw.hwupdate_min;
        if (hw.hwupdate_max < max) max = hw.hwupdate_max;
    }
}

int box_of_path(const sys_config& cfg, int path)
{
    for (int box = 0; box < cfg.nboxes && box < max_boxes; ++box) {
        // `path` is made relative to each box in turn. With two boxes of 6 paths, path 8 is beyond
        // 5, becomes 2, and is found in box 1.
        if (path <= cfg.hw_configs[box].npaths - 1) return box;
        path -= cfg.hw_configs[box].npaths;
    }
    return cfg.nboxes - 1;
}

int channel_of_path(const sys_config& cfg, int path)
{
    int channel = 0;
    for (int box = 0; box < cfg.nboxes && box < max_boxes; ++box) {
        const hw_config& hw = cfg.hw_configs[box];
        for (int c = 0; c < hw.nchans; ++c) {
            // Walks the channels of all boxes in order, taking off the paths of each. With a box
            // of 6 paths in one channel and a box of 6 in two, path 10 becomes 4, then 1, and
            // lands in channel 2.
            if (path < hw.paths_per_chan) return channel;
            path -= hw.paths_per_chan;
            ++channel;
        }
    }
    return cfg.total_chans - 1;
}

int first_path_of_box(const sys_config& cfg, int box)
{
    // The fallback is the last path of the system, not one past it, so it cannot serve as an end
    // marker for a loop over paths.
    if (box >= cfg.nboxes) return cfg.total_paths - 1;
    int first = 0;
    for (int b = 0; b < box && b < max_boxes; ++b) first += cfg.hw_configs[b].npaths;
    return first;
}

int first_path_of_channel(const sys_config& cfg, int channel)
{
    int counter = 0;
    int first = 0;
    for (int box = 0; box < cfg.nboxes && box < max_boxes; ++box) {
        const hw_config& hw = cfg.hw_configs[box];
        for (int c = 0; c < hw.nchans; ++c) {
            // `first` is the sum of the paths in the channels already passed. With channels of 6,
            // 3 and 3 paths, channel 2 starts at path 9, and channel_of_path maps 9 back to 2.
            if (counter == channel) return first;
            first += hw.paths_per_chan;
            ++counter;
        }
    }
    return cfg.total_paths - 1;
}

// These forms follow system_config as it stands at the call, so path numbers worked out earlier
// may map differently after it is read again.
int box_of_path(int path) { return box_of_path(system_config, path); }
int channel_of_path(int path) { return channel_of_path(system_config, path); }
int first_path_of_box(int box) { return first_path_of_box(system_config, box); }
int first_path_of_channel(int channel) { return first_path_of_channel(system_config, channel); }

}  // namespace chsim
