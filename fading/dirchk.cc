/*
 * Checks a base path on a normalised copy, and reports free disk space as a signed count.
 */
#include "fading/dirchk.h"

#include <limits>

#include "common/switch.h"
#include "platform/console.h"
#include "platform/filesys.h"

namespace chsim {

int check_base_path(const std::string& base_name, std::string& normalised)
{
    const char separator = path_separator()[0];
    std::string path = base_name;
    for (char& c : path)
        if (c == '/' || c == '\\') c = separator;

    // Only the part after the last separator is searched for a dot: "runs.old/a" passes,
    // "runs/a.b" gives -2.
    std::size_t last = path.rfind(separator);
    std::string last_part = last == std::string::npos ? path : path.substr(last + 1);
    if (last_part.find('.') != std::string::npos) {
        console_write("  ---> Pathname can not include a file name extension.\r\n");
        return -2;
    }
    if (path.find_first_of("*?") != std::string::npos) {
        console_write("  ---> Pathname can not include wildcards.\r\n");
        return -3;
    }
    if (path.size() > 1 && path.back() == separator) path.pop_back();
    // Reached only when both checks pass, so a refusal leaves the caller's string unchanged.
    normalised = path;
    return 0;
}

std::int64_t disk_free_bytes(const std::string& directory)
{
    std::uint64_t bytes = 0;
    if (!disk_free_space(directory.c_str(), bytes)) return -1;
    // Larger counts are capped, since converting them could give a negative number that reads as a
    // failure.
    constexpr std::uint64_t most = static_cast<std::uint64_t>(
        std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(bytes > most ? most : bytes);
}

}  // namespace chsim
