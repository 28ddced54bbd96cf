// The banner.
#include "common/title.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace chsim {

namespace {

const char revision_control_text[] = "$Revision: 3.26 $";
const char instrument_name[] = "QV 40860[C/D] Channel Simulator";
const char copyright_line[] = "Copyright (c) the channel simulator tools developers.";

// Shared by all callers: a pointer returned earlier shows the newest text after the next call.
char revision_buffer[48];

}  // namespace

const char* format_revision(const char* rcs_text)
{
    double value = 2.01;
    char copy[80];
    std::snprintf(copy, sizeof copy, "%s", rcs_text);
    // Looks for the first digit; strtod then stops by itself at the first character that is not
    // part of the number, so "4.5 $" gives 4.5.
    for (const char* p = copy; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9') {
            value = std::strtod(p, nullptr);
            break;
        }
    }
    std::snprintf(revision_buffer, sizeof revision_buffer, "Rev %4.2f", value);
    return revision_buffer;
}

const char* program_revision() { return format_revision(revision_control_text); }

// Also overwrites the shared revision text, since it calls program_revision.
void print_banner(FILE* stream, const char* subtitle)
{
    std::fprintf(stream, "%s,  %s\r\n", instrument_name, program_revision());
    std::fprintf(stream, "%s\r\n", copyright_line);
    if (subtitle != nullptr) std::fprintf(stream, "%s\r\n", subtitle);
}

}  // namespace chsim
