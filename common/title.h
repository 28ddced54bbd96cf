// The banner that opens every run.
#pragma once

#include <cstdio>

namespace chsim {

// "Rev 3.26": the revision of the programs.  The text lives in one
// program-wide buffer that each call overwrites.
const char* program_revision();

// The revision text made from a revision-control text: "Rev %4.2f" of the
// number at its first digit, or of 2.01 when it has no digit.  Same buffer.
const char* format_revision(const char* rcs_text);

// Prints the instrument name with the revision, the copyright line and, when
// `subtitle` is not nullptr, the subtitle; every line ends with CR LF.
void print_banner(FILE* stream, const char* subtitle);

}  // namespace chsim
