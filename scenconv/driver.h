// SCENCONV's driver: banner, command line, the two files, the configuration,
// the translation steps in their fixed order, and the result code that is
// also the exit status.
//
// The .DAT file is written as a new file without a name (or under a short
// temporary name where the file system cannot do that) and put in place
// under the .DAT name only when the whole run succeeded, so that a failed,
// interrupted or killed run leaves no partial file and destroys no file the
// user had.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/newfile.h"
#include "platform/textfile.h"

namespace chsim {

// -d, -o given (preview_mode and verbose_mode are with the parser).
extern bool describe_mode;
extern bool overwrite_mode;

// The .DAT file being written.
struct dat_output {
    text_out text;            // the text header, in text mode
    FILE* records = nullptr;  // the same file reopened for the binary records
    new_file file;            // the file written; fd -1 when nothing was created
};
extern dat_output dat_file;

// The result of a run, which is also the exit status: the first step that
// failed.
enum class scenconv_result : int {
    done = 0,
    command_line = 1,    // options or file names
    scenario_file = 2,   // the scenario cannot be opened
    dat_creation = 3,    // the .DAT file cannot be made
    configuration = 4,   // SYSTEM.CFG or a hardware file
    header_section = 5,  // a record of the scenario's header
    header_check = 6,    // the header does not fit the hardware
    text_header = 7,     // the .DAT file's text header cannot be written
    reopening = 8,       // the .DAT file cannot be reopened for the records
    data_section = 9,    // a setting line, or the final write of the file
};

// One whole run; returns the result as an int, the exit status.
int run_scenconv(int argc, const char* const argv[]);

// Scans the options and checks the file names.  The index of the scenario
// name in argv, or -1 when the run must stop with result 1.
int parse_command_line(int argc, const char* const argv[]);

// Opens the scenario for reading in text mode.  False after the two-line
// message.
bool open_scenario_file(text_in& in, const char* name);

// Checks the .DAT name and creates the file, asking before an existing file
// is replaced (unless -o).  The text stream of dat_file, or nullptr (always
// in preview mode).  A file that cannot be created is reported with the
// system's reason.
text_out* open_dat_file(const char* name, const char* scenario_name);

// Closes the text header and opens the same file again for appending
// without translation, into dat_file.records.  0, or -1 after the message
// and the line report (ERROR 31).
int reopen_dat_file(dat_output& dat, const char* name, std::int32_t count);

// 0 when the header fits the configured hardware, 1 after the setup error.
int check_header_setup();

void print_usage();
void print_description();

}  // namespace chsim
