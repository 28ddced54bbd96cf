// Command-line option scanner shared by both programs.
//
// The scanner walks the argument list one option letter at a time.  Index 0
// of the list is the program name and is never scanned.  An option string is
// a text of option letters; a letter followed by ':' takes an argument.
//
// Typical use:
//   int c;
//   while ((c = chsim::getopt(argc, argv, "dDvVoOpP")) != -1) { ... }
//   // remaining arguments: argv[chsim::opt_index] ...
//
// POSIX <unistd.h> declares ::getopt too: always call this one as
// chsim::getopt, never unqualified under a using-directive.
#pragma once

#include <cstdint>

namespace chsim {

// Scanner state, one set for the whole program, never reset.
//   opt_index   index of the argument being scanned (starts at 1); after the
//               options have ended, the index of the first argument that is
//               not an option.
//   opt_arg     the scan position (nullptr until the first call); right after
//               an option that takes an argument was returned, that
//               argument's text.
//   opt_report  non-zero (the start value 1): errors are printed on stderr.
//   opt_pending set while the option just returned takes an argument, so that
//               the next call first moves past that argument.
extern std::int16_t opt_index;
extern const char* opt_arg;
extern std::int16_t opt_report;
extern std::int16_t opt_pending;

// Returns the next option letter; '?' (63) after an error (message on stderr
// when opt_report is set); -1 when the options have ended.  A lone "-" is an
// illegal option; "--" ends the options and is used up.
int getopt(int argc, const char* const argv[], const char* options);

// -1 when `letter` is not in `options` (the end of a text, 0, is never in
// it), 1 when it is and the character after its first occurrence is ':',
// otherwise 0.
int find_option(const char* options, int letter);

}  // namespace chsim
