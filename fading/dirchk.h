// Checks of a -b base name and the free space of a directory's file system.
// Whether a directory exists is platform directory_exists (platform/filesys.h).
#pragma once

#include <cstdint>
#include <string>

namespace chsim {

// Turns every '/' and '\' of `base_name` into the path separator and checks
// it: 0 with the normalised path in `normalised` (one separator at the end
// dropped, unless the path is the root "/"); -2 when its last part has an
// extension (a '.'), -3 when it holds '*' or '?'.  The two refusals print
// their message straight to the console.
int check_base_path(const std::string& base_name, std::string& normalised);

// Bytes available on the file system that holds `directory`; -1 when it
// cannot be asked (smaller than any need).
std::int64_t disk_free_bytes(const std::string& directory);

}  // namespace chsim
