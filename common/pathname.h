// Splitting a path at path_separator().  There are no drive letters: a path
// is a directory part and a file part.
#pragma once

#include <string>

namespace chsim {

// The text after the last separator; without one, the whole path.
std::string file_part(const std::string& path);

// The text before the last separator; the root separator itself when that is
// the first character ("/RAY" gives "/"); without a separator, empty.
std::string directory_part(const std::string& path);

}  // namespace chsim
