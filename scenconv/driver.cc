/*
 * Runs the whole conversion from a command line to a finished .DAT file. run_scenconv takes the
 * steps in a fixed order: options, scenario file, output file, configuration, header, header
 * check, text header, reopening, data section. The first one that fails picks the scenconv_result
 * value that is returned, and discard_dat_file then clears up. The output is shared through
 * dat_file: a new file that gets its name in finish_dat_file, written first as translated text and
 * then, after reopen_dat_file, as raw binary records. Preview mode makes no output file and skips
 * the writing steps.
 */
#include "scenconv/driver.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/config.h"
#include "common/getopt.h"
#include "common/keyio.h"
#include "common/title.h"
#include "dynamic/sigfile.h"
#include "platform/filesys.h"
#include "platform/interrupts.h"
#include "scenconv/datasect.h"
#include "scenconv/header.h"
#include "scenconv/lineparse.h"

namespace chsim {

bool describe_mode = false;
bool overwrite_mode = false;
// At most one of the streams text.fp and records is open at a time, because reopen_dat_file closes
// the first before it opens the second. The file member outlives both until it is committed or
// discarded.
dat_output dat_file;

namespace {

// Prints text followed by `blanks` blanks and a line feed.
void padded(const char* text, int blanks) { std::printf("%s%*s\n", text, blanks, ""); }

// The description lines, each padded with blanks to 77 columns on the
// screen, as the usage text is.
const char* const description_lines[] = {
    "SCENCONV.EXE provides a way to supply user specified data to the",
    "QV 40860 Channel Simulator.  SCENCONV converts a file of ASCII numbers into",
    "QV 40860 formatted binary Dynamic Test .DAT file.  This file may then be",
    "used by the QV 40860 Channel Simulator Dynamic Test to program the QV 40860",
    "paths during a simulation.",
    "\t\t\t\t\t\t\t\t\t     ",
    "Please see the QV 40860 Operating manual for details on the format for the",
    "ascii file.  A brief example file for one path might look like this:",
    "",
    "FILEID:        ASCII     # QV 40860 (C | D) Dynamic data file.",
    "REV:           1.00",
    "TITLE:         \"PosIF, DOPpaths, CLOCK dlytype\"",
    "COMMENT:       Misc documentation text; this is only a",
    "COMMENT:       collection of up to 5 lines of comment text which gets copied",
    "COMMENT:       from the ASCII file into the header of the .DAT file.  It is",
    "COMMENT:       not read or used by the QV 40860 Dynamic test simulation.",
    "NPATHS:        3           # 3 paths total are used, but path 2 will be off.",
    "UPDATE RATE:   10.000000   # Sets of path parameters are updated at 10 Hz.",
    "3:RF FREQ:     900000000.0 # The RF will be operated at 900 MHz during test.",
    "3:LO FREQ:     894654321.0 # The LO will be 894.654321 MHz during simulation.",
    "1:SPECTRUM:    DOPPLER     # Path one is \"on\", set to DOPPLER spectrum type",
    "3:SPECTRUM:    PHASE       # Path 2 left off; this sets path 3 to PHASE mode",
    "#\t\t\t   # Comments may be put anywere using the \"#\" char",
    "DATA:          # This denotes when the data settings part of the file begins.",
    "1:A:           10          # Path 1 attenuation in dB",
    "1:D:           20          # Note that delay is in microseconds",
    "1:F:           -20         # Doppler freq shift for path 1, in Hz.",
    "3:A:           12          # Path 3 attenuation in dB",
    "3:D:           15          # Path 3 uSec delay",
    "3:P:           32          # Phase shift for path 3, in Hz.",
    "S:                         # Demark the end of one simulation time interval.",
    "",
    "The first two lines should always appear as shown, or the this",
    "translator program may not recognize the file as valid.  The Title is",
    "optional, and it will be posted on the chart during simulation if it is",
    "provided.  There may be up to 5 comment lines which get copied over to",
    "the .DAT file, but these lines are not used or displayed during the",
    "actual simulation.  NPATHS specifies the path number of the largest",
    "declared path.  In the above case path 2 is unused, but it is counted",
    "when determining NPATHS since the largest path number in SPECTRUM",
    "declarations is 3.  The update rate declares the number of updates of a",
    "\"frame\" of hardware settings to the QV 40860 Simulator per second.",
    "",
    "The numbers in column one are path numbers.  The RF & LO frequencies for",
    "path 3 are specified in Hz so the phase may be correctly set.  Path 1",
    "spectrum type allows a Doppler shift, path 3 only allows static phase to",
    "be set.  DATA demarks the end of the declaration header and the",
    "beginning of the path parameter settings.  \"S:\" shows the end of the",
    "first & only frame of parameter settings.",
    "",
    "Lines with a # in the first column are ignored, and may be used for",
    "comments.  Each line should be terminated with <cr><nl> (ASCII 13 and",
    "ASCII 10).  The field names in column 1 (or after the path number) are",
    "for attenuation, delay, Doppler frequency, and phase (as indicated).",
};
constexpr int description_width = 77;

bool dat_suffix_ok(const char* name)
{
    // The search starts after the last slash, so a dot in a directory name does not count:
    // "out.DAT/run" has the base "run" and is refused. Just the two spellings .DAT and .dat pass;
    // "x.Dat" does not.
    const char* base = std::strrchr(name, '/');
    base = base != nullptr ? base + 1 : name;
    const char* dot = std::strrchr(base, '.');
    return dot != nullptr && (std::strcmp(dot, ".DAT") == 0 || std::strcmp(dot, ".dat") == 0);
}

// The name SYSTEM.CFG gives to the hardware configuration file of a 0-based
// box (the reader forgets the name of a file it could not use); empty when
// none is found.
void hwconfig_name_of_box(int box, char* name, std::size_t size)
{
    // Emptied first, so a missing file or entry leaves the empty string that use_configuration
    // tests for.
    name[0] = '\0';
    text_in in;
    if (!text_in_open(in, "SYSTEM.CFG")) return;
    char line[90];
    int number = 0;
    while (text_in_gets(in, line, sizeof line) != nullptr) {
        if (++number < 3) continue;
        // Cutting at # keeps remarks, and entries that are commented out, from being read as
        // values.
        line[std::strcspn(line, "#")] = '\0';
        if (std::strncmp(line, "HWCONFIG:", 9) != 0) continue;
        char* end = nullptr;
        double which = std::strtod(line + 9, &end);
        // Without a number, strtod leaves end at its starting point. A number that runs up to the
        // terminator is skipped too, because end + 1 would then point past the string.
        if (end == line + 9 || *end == '\0') continue;
        // The file counts boxes from 1: HWCONFIG: 2 "B.CFG" gives 2, which matches box 1, and end
        // + 1 then points at the opening quote.
        if (static_cast<int>(which) != box + 1) continue;
        char found[hwconfig_name_size] = "";
        if (extract_quoted(found, end + 1, sizeof found) == 0) {
            // The loop goes on after a match, so the last usable entry for the box wins.
            std::snprintf(name, size, "%s", found);
        }
    }
    text_in_close(in);
}

// A configuration that is present but cannot be used is reported, and the
// complete built-in configuration replaces whatever was read of it.
void use_configuration(int result)
{
    // The result codes are compared by their order: up to config_not_opened nothing is reported
    // and the settings in force stay as they are.
    if (result <= config_not_opened) return;
    int box = 0;
    // The box at fault is taken to be the first one without a file name, or the last box when the
    // ones before it all have names. With nboxes 2 and a name for box 0, the loop ends at 1 and
    // the messages say #2.
    while (box < system_config.nboxes - 1 && box < max_boxes - 1 &&
           system_config.hwconfig[box][0] != '\0')
        ++box;
    char name[hwconfig_name_size];
    const char* tail = "; the built-in configuration is used.\n";
    switch (result) {
    case config_syntax_error: std::printf("WARNING: SYSTEM.CFG has a syntax error%s", tail); break;
    case config_out_of_range:
        std::printf("WARNING: SYSTEM.CFG has a value out of range%s", tail);
        break;
    case config_hw_not_named:
        std::printf("WARNING: SYSTEM.CFG names no hardware configuration file for box #%d%s",
                    box + 1, tail);
        break;
    default:
        hwconfig_name_of_box(box, name, sizeof name);
        if (name[0] == '\0')
            std::printf("WARNING: The hardware configuration file of box #%d %s%s", box + 1,
                        result == config_hw_not_opened ? "could not be opened" : "has an error",
                        tail);
        else
            std::printf("WARNING: The hardware configuration file '%s' %s%s", name,
                        result == config_hw_not_opened ? "could not be opened" : "has an error",
                        tail);
        break;
    }
    // This comes last, because the search for the box above still needs the names left in
    // system_config.
    init_system_config();
}

// Closes and removes whatever this run created of the .DAT file.
void discard_dat_file()
{
    // Called after any failed step, even before a file exists, so either stream may be null.
    // text_out_close resets its own fp; records has to be reset here.
    if (dat_file.text.fp != nullptr) text_out_close(dat_file.text);
    if (dat_file.records != nullptr) std::fclose(dat_file.records);
    dat_file.records = nullptr;
    new_file_discard(dat_file.file);
    remove_on_interrupt(nullptr);
}

// Closes the finished .DAT file and puts it in place.  False when a write,
// the flush, the close or the final naming failed.
bool finish_dat_file(const char* name)
{
    FILE* fp = dat_file.records;
    // Taken out of dat_file before closing, so that a discard_dat_file after a failure does not
    // close the stream a second time.
    dat_file.records = nullptr;
    bool ok = fp != nullptr;
    if (fp != nullptr) {
        // Buffered data may fail to reach the disk as late as the flush or the close, so both
        // results count before the file is given its name.
        if (std::fflush(fp) != 0 || std::ferror(fp)) ok = false;
        if (std::fclose(fp) != 0) ok = false;
    }
    if (ok && !new_file_commit(dat_file.file, name)) ok = false;
    // After a failure the registration made in open_dat_file stays; run_scenconv then calls
    // discard_dat_file, which removes the file and withdraws it.
    if (ok) remove_on_interrupt(nullptr);
    return ok;
}

// Step 5: the configuration, read quietly.  False only on a negative result.
bool read_configuration()
{
    int result = read_system_config(config_quiet);
    if (result < 0) return false;
    use_configuration(result);
    return true;
}

// Result 3 for a .DAT file that cannot be made, with errno's reason.
void print_create_error(const char* name)
{
    std::printf("ERROR: The .DAT file '%s' cannot be written: %s.\n", name, error_text());
}

void print_write_error(const char* name)
{
    std::printf("ERROR: No more space on disk, or some other %s write error.\n", name);
}

}  // namespace

// The numbers fill the lines to 77 columns on the screen: the first text has 53 characters and
// gets 24 blanks. They are counted by hand, with a leading tab as 8 columns, so a changed text
// needs a new number.
void print_usage()
{
    padded("USAGE:   SCENCONV [-o] [-w] AsciiFileName DatfileName", 24);
    padded(" -or- SCENCONV -d | more", 53);
    padded(" -or- SCENCONV -p AsciiFileName DatfileName | more", 27);
    padded("where:", 71);
    padded("     'AsciiFileName' names the DOS ASCII Text file which contains numbers", 4);
    padded("\t\t     that are to be converted into a binary DAT file.", 8);
    padded("     'DatfileName' is the DAT file where the converted data is to be", 9);
    padded("\t\t  written.  This should end with a .DAT suffix.", 14);
    padded("     -d ..Print a full description of this utility.", 26);
    padded("     -p ..Preview parsing without writing; also shows all possible errors.", 3);
    padded("     -o ..Overwrite the .DAT file if it already exists, without asking.", 6);
    padded("          The default action is to ask for confirmation before overwriting.", 2);
    padded("     -w ..Supresses warnings that would otherwise be printed to the monitor.", 1);
    padded("--> Type:", 68);
    padded("\tSCENCONV -d | more", 51);
    std::printf("    for a full description of this utility.\n");
}

void print_description()
{
    for (const char* line : description_lines) {
        // The width on the screen, with tab stops every 8 columns.
        int width = 0;
        // A tab moves to the next multiple of 8: over "#\t\t\t" the width goes 1, 8, 16, 24. A
        // line that already reaches 77 columns gets no padding.
        for (const char* p = line; *p != '\0'; ++p)
            width = *p == '\t' ? (width / 8 + 1) * 8 : width + 1;
        padded(line, width < description_width ? description_width - width : 0);
    }
}

int parse_command_line(int argc, const char* const argv[])
{
    overwrite_mode = false;
    verbose_mode = false;
    preview_mode = false;
    for (;;) {
        int c = chsim::getopt(argc, argv, "dDvVoOpP");
        if (c == -1) break;
        if (c == '?') {
            print_usage();
            std::printf("Command line options must be one of -d, -o, or -p.\n");
            return -1;
        }
        switch (std::tolower(c)) {
        case 'd': describe_mode = true; break;
        case 'o': overwrite_mode = true; break;
        case 'p': preview_mode = true; break;
        case 'v': verbose_mode = true; break;
        default: break;
        }
    }
    const int n = argc - opt_index;
    // Tested before the file names are counted, so -d works without them.
    if (describe_mode) {
        print_description();
        return -1;
    }
    if (argc <= 1) {
        print_usage();
        return -1;
    }
    if (n > 2) {
        std::printf("ERROR: Extra filename(s) found.\n");
        std::printf("There should only be two file names on the command line.\n");
        return -1;
    }
    // Preview needs both names as well, although it writes nothing.
    if (n < 2) {
        std::printf("ERROR: .DAT files name was not specified after the ASCII filename.\n");
        return -1;
    }
    if (verbose_mode) {
        std::printf("Reading ASCII numbers from the file '%s'.\n", argv[opt_index]);
        if (preview_mode)
            std::printf("Previewing parse of %s, no writing will be done.\n", argv[opt_index]);
        else if (overwrite_mode)
            std::printf(
                "If the .DAT filename names an existing file, that file will be automatically\n"
                "overwritten (because the -o option was specified).\n");
    }
    return opt_index;
}

bool open_scenario_file(text_in& in, const char* name)
{
    if (text_in_open(in, name)) return true;
    std::printf("ERROR: The ASCII file '%s' couldn't be opened for read.\n", name);
    std::printf("Please check the filename, use the DIR command to make sure the file is there.\n");
    return false;
}

text_out* open_dat_file(const char* name, const char* scenario_name)
{
    // The suffix is checked before the preview return, so preview reports a bad one too. Null
    // means a refusal or preview; run_scenconv looks at preview_mode to tell them apart.
    if (!dat_suffix_ok(name)) {
        std::printf("ERROR: The second filename (the output file) must end in .DAT.\n");
        return nullptr;
    }
    if (preview_mode) return nullptr;
    // Tested before the overwrite question and regardless of -o, because replacing this file would
    // destroy the input being read.
    if (same_file(scenario_name, name)) {
        std::printf(
            "ERROR: The .DAT file '%s' is the ASCII file '%s' itself; it was not overwritten.\n",
            name, scenario_name);
        return nullptr;
    }
    if (file_exists(name)) {
        if (!overwrite_mode) {
            char question[64 + 4096];
            std::snprintf(question, sizeof question, "The '%s' file already exists.  Overwrite?",
                          name);
            std::fflush(stdout);
            int answer = ask_yes_no(question);
            // Any answer but 1 keeps the existing file; for a negative one the "No" is printed
            // here.
            if (answer != 1) {
                if (answer < 0) std::printf(" No\n");
                std::printf("No data translation was done.  %s was not overwritten.\n", name);
                return nullptr;
            }
        }
        // A file without any write bit, or a directory, cannot be created
        // over.
        const bool directory = directory_exists(name);
        if (directory || is_read_only(name)) {
            // No call has failed at this point, so errno is set by hand to give print_create_error
            // a reason to print.
            errno = directory ? EISDIR : EACCES;
            print_create_error(name);
            return nullptr;
        }
    }
    FILE* fp = nullptr;
    // The stream is asked for only once the file has been created. The message is printed before
    // the discard, whose own calls could change errno.
    if (!new_file_create(dat_file.file, name) ||
        (fp = new_file_stream(dat_file.file, "wb")) == nullptr) {
        print_create_error(name);
        new_file_discard(dat_file.file);
        return nullptr;
    }
    // The temporary name stays registered until finish_dat_file succeeds or discard_dat_file has
    // run.
    remove_on_interrupt(new_file_temp_name(dat_file.file));
    text_out_attach(dat_file.text, fp);
    return &dat_file.text;
}

// The records go to the file actually written, which has no name yet.
int reopen_dat_file(dat_output& dat, const char* /* name */, std::int32_t count)
{
    // The text stream must be closed first, so that the header is completely in the file before
    // records are appended behind it. Binary mode matters: a record byte 0x0A has to stay one
    // byte, while text_out_puts would write 0x0D 0x0A.
    bool closed = dat.text.fp == nullptr || text_out_close(dat.text);
    if (closed) dat.records = new_file_stream(dat.file, "ab+");
    if (!closed || dat.records == nullptr) {
        std::printf("ERROR: The output .DAT file could not be re-opened to write binary data.\n");
        report_line_error(count, 31);
        return -1;
    }
    return 0;
}

int check_header_setup()
{
    int box = 0;
    const char* message = check_header_limits(scenario_header, box);
    if (message == nullptr) return 0;
    // Box and path numbers are printed from 1: box 1 with first path 6 and 6 paths reads "#2 (path
    // 7 thru path 12)".
    const int first = first_path_of_box(box);
    std::printf(
        "ERROR: The setup parameters for QV 40860 #%d (path %d thru path %d)\n"
        "       in the header of the ascii file can not be used.\n"
        "       %s.\n",
        box + 1, first + 1, first + system_config.hw_configs[box].npaths, message);
    return 1;
}

int run_scenconv(int argc, const char* const argv[])
{
    print_banner(stdout, "SCENCONV Translator");
    std::printf("- - - - - - \n");

    scenconv_result result = scenconv_result::done;
    text_in scenario;
    // Set inside the condition chain below, by the branch that opens the scenario; the clean-up at
    // the end relies on it.
    bool scenario_open = false;
    const char* dat_name = nullptr;
    line_count = 0;
    reset_line_reader();

    const int first = parse_command_line(argc, argv);
    // Most conditions in this chain carry out a step themselves, so the order of the branches is
    // the order of the work, and the first failure skips the rest. The configuration must be read
    // before the header check and the data section, which take limits from system_config.
    if (first < 0) {
        result = scenconv_result::command_line;
    } else if (!(scenario_open = open_scenario_file(scenario, argv[first]))) {
        result = scenconv_result::scenario_file;
    } else {
        dat_name = argv[first + 1];
        text_out* out = open_dat_file(dat_name, argv[first]);
        if (out == nullptr && !preview_mode) {
            result = scenconv_result::dat_creation;
        } else if (!read_configuration()) {
            result = scenconv_result::configuration;
        } else if (parse_header_section(scenario, line_count) != 0) {
            result = scenconv_result::header_section;
        } else if (check_header_setup() != 0) {
            result = scenconv_result::header_check;
        } else if (!preview_mode &&
                   (write_dynamic_header(*out, scenario_header, nullptr, &scenario_comments) != 0 ||
                    std::fflush(out->fp) != 0 || std::ferror(out->fp) || out->failed)) {
            // The flush in the condition brings a full disk to light here, under text_header,
            // rather than at the reopening. The !preview_mode test in front also guards *out,
            // which is null in preview.
            print_write_error(dat_name);
            report_line_error(line_count, 30);
            result = scenconv_result::text_header;
        } else if (!preview_mode && reopen_dat_file(dat_file, dat_name, line_count) != 0) {
            result = scenconv_result::reopening;
        } else if (parse_data_section(line_count, dat_file.records, scenario) != 0) {
            result = scenconv_result::data_section;
        } else if (verbose_mode || preview_mode) {
            std::printf("%ld lines read from input.\n", static_cast<long>(line_count));
        }
    }

    // The file is put in place only after all steps succeeded. A failure there turns done into
    // data_section, which is why result is tested again below.
    if (result == scenconv_result::done) {
        text_in_close(scenario);
        if (!preview_mode && !finish_dat_file(dat_name)) {
            print_write_error(dat_name);
            result = scenconv_result::data_section;
        }
    }
    if (result == scenconv_result::done) {
        std::printf("Translation completed.\n");
    } else {
        // fp is already null when the scenario was closed above and finish_dat_file failed
        // afterwards.
        if (scenario_open && scenario.fp != nullptr) text_in_close(scenario);
        discard_dat_file();
        std::printf("Translation terminated in an incomplete state (%d).\n",
                    static_cast<int>(result));
    }
    return static_cast<int>(result);
}

}  // namespace chsim
