// Planning one build: the .IQ file's name and directory, whether it exists,
// whether the base name can be used and whether there is room for it.
#pragma once

#include <cstdint>
#include <string>

#include "fading/iqfile.h"

namespace chsim {

// Result flags of plan_build: exactly one of them, or none when the .IQ file
// exists already.
constexpr int build_possible = 0x20;   // the file does not exist, both disks have room
constexpr int no_disk_space = 0x80;    // the file does not exist, a disk lacks room
constexpr int bad_base_name = 0x2000;  // the base name or its directory cannot be used

struct build_plan {
    std::string file_name;          // name + tenths of Hz + ".IQ", as RAY454.IQ
    std::string output_directory;   // where the .IQ file goes, ending with "/"
    std::string current_directory;  // where the intermediate files go, ending with "/"
};

// Ten times `hz`, rounded with halves away from zero: 45.4 gives 454, -83.4
// gives -834.
std::int32_t doppler_tenths(double hz);

// Bytes of the .IQ file: 4 x N x P + 300 + 125 x P (N samples per path, P
// paths of the header).
std::int64_t iq_file_bytes(const iq_header& header);

// Bytes of the intermediate files (always in the current directory):
// 4 x N x P + (4 x N) / 2.
std::int64_t work_file_bytes(const iq_header& header);

// Plans the build of the header's first DOPPLER_HZ from the -b base name and
// the current directory (as read, absolute, with or without a "/" at the
// end).  Returns the flags; `build` is filled as far as the checks got.
int plan_build(const std::string& base_name, const std::string& current_directory,
               const iq_header& header, build_plan& build);

// The same for a rebuild (-u) of a file that exists: it is planned as if
// absent, and the space the old file holds counts as free in its directory,
// since the new file takes its place only when complete (the old one stays
// until then).
int plan_rebuild(const std::string& base_name, const std::string& current_directory,
                 const iq_header& header, build_plan& build);

}  // namespace chsim
