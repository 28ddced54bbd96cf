// The readers, driven from bytes: one entry per fuzz target.  The libFuzzer
// targets (built with clang) and the replay test of the ordinary suite
// (built with any compiler) call the same entries, so that every input of
// the regression corpus runs the code exactly as the fuzzer ran it.
//
// The entries work in a scratch directory of their own: the first call
// creates it in the current directory and makes it the current directory
// for the rest of the process (removing it at exit).  Keys never come: standard input is emptied,
// and the keys are taken from the remote control source, which delivers none.  Messages go to
// standard output as in the programs; the targets send it to /dev/null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace chsim::fuzz {

// The input of a target made of several files: the files one after the
// other, separated by a line "--8<--" (ended by LF or CR LF), at most
// max_parts of them (further separators belong to the last file).  Missing
// parts are files that do not exist; an empty part is an empty file.
std::vector<std::string> split_parts(const std::uint8_t* data, std::size_t size,
                                     std::size_t max_parts);

// A scenario, then SYSTEM.CFG, HW1.CFG and HW2.CFG: the whole translator
// run "scenconv -o S.ASC S.DAT" (with -v when the input's length is odd).
void scenario(const std::uint8_t* data, std::size_t size);

// SYSTEM.CFG, HW1.CFG and HW2.CFG: the configuration readers, quiet and
// with their messages, and the path mapping of what they read.
void config(const std::uint8_t* data, std::size_t size);

// An .IQ file header (or anything): the header reader, quiet and echoing.
void iq_header_text(const std::uint8_t* data, std::size_t size);

// An ASCII I/Q file: its header as fadgen's -f reads it, then the import
// into path files, which are removed again.
void iq_import(const std::uint8_t* data, std::size_t size);

// Makes the scratch directory current and stops keys and terminal use
// (done by every entry on its first call).
void prepare();

}  // namespace chsim::fuzz
