/*
 * Cuts a path in two at its last separator, found with rfind.
 */
#include "common/pathname.h"

#include "common/switch.h"

namespace chsim {

std::string file_part(const std::string& path)
{
    std::size_t last = path.rfind(path_separator()[0]);
    if (last == std::string::npos) return path;
    // A path ending in the separator gives an empty name, as substr accepts a start equal to the
    // length.
    return path.substr(last + 1);
}

std::string directory_part(const std::string& path)
{
    std::size_t last = path.rfind(path_separator()[0]);
    if (last == std::string::npos) return std::string();
    if (last == 0) return path.substr(0, 1);
    return path.substr(0, last);
}

}  // namespace chsim
