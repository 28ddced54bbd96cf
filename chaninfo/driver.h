// chaninfo: shows what is inside a Dynamic data file (.DAT) or an IQ data
// file (.IQ), as a text report, JSON or CSV, with SVG plots and a SigMF copy
// of the fading data on request.
//
// Exit status: 0 the file is sound; 1 the file was read and has problems
// (damaged, or values that disagree with its header); 2 a bad argument, a
// file that cannot be read or is neither kind, or an output that could not
// be written.
#pragma once

namespace chsim {

int chaninfo_main(int argc, char** argv);

}  // namespace chsim
