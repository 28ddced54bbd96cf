/*
 * Works out where an .IQ file would go, what it would be called and whether there is room to build
 * it. Both public planners call plan_file, which checks the base name, then the directory, then
 * the existing file, then free space, and returns at the first answer. Free space is only read,
 * not reserved, so the result describes the moment of the call.
 */
#include "fading/planning.h"

#include <cmath>
#include <limits>

#include "common/pathname.h"
#include "common/switch.h"
#include "fading/dirchk.h"
#include "platform/filesys.h"

namespace chsim {

namespace {

bool ends_with_separator(const std::string& path)
{
    return !path.empty() && path.back() == path_separator()[0];
}

std::string without_end_separator(const std::string& path)
{
    if (ends_with_separator(path)) return path.substr(0, path.size() - 1);
    return path;
}

// Runs before every return of plan_file, so even a refused plan has its non-empty directories
// ending in a separator; an empty one stays empty rather than turning into the root.
void close_directories(build_plan& plan)
{
    if (!plan.output_directory.empty() && !ends_with_separator(plan.output_directory))
        plan.output_directory += path_separator();
    if (!plan.current_directory.empty() && !ends_with_separator(plan.current_directory))
        plan.current_directory += path_separator();
}

}  // namespace

std::int32_t doppler_tenths(double hz)
{
    double product = hz * 10.0;
    // The cast below truncates toward zero, so the half is added away from zero first: 0.25 Hz
    // gives 2.5, then 3.0, then 3.
    product = product > 0.0 ? product + 0.5 : product - 0.5;
    // Out of range (or not a number): what the processor's conversion gives.
    if (!(std::fabs(product) < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(product);
}

std::int64_t iq_file_bytes(const iq_header& header)
{
    // Widened to 64 bits before multiplying, since 4 x N x P can pass the 32-bit range.
    std::int64_t n = header.data_samples_per_path;
    std::int64_t p = header.npaths;
    return 4 * n * p + 300 + 125 * p;
}

std::int64_t work_file_bytes(const iq_header& header)
{
    std::int64_t n = header.data_samples_per_path;
    std::int64_t p = header.npaths;
    return 4 * n * p + (4 * n) / 2;
}

namespace {

// replacing: the file that exists is to be replaced (-u): it counts as
// absent, and the space it holds as free in its directory.
int plan_file(const std::string& base_name, const std::string& current_directory,
              const iq_header& header, build_plan& plan, bool replacing)
{
    // Clears earlier results; the string arguments must therefore not refer to members of this
    // same plan.
    plan = build_plan();
    plan.current_directory = current_directory;
    double hz = header.paths != nullptr ? header.paths[0].doppler_hz : 0.0;
    int flags = 0;

    std::string path;
    std::string name;
    if (check_base_path(base_name, path) != 0) {
        flags = bad_base_name;
    } else {
        plan.output_directory = directory_part(path);
        name = file_part(path);
        // A minus sign uses up one of the name's characters, as in RAY-834.IQ.
        if (name.size() > 4 || (hz < 0.0 && name.size() > 3)) flags = bad_base_name;
    }
    if (flags != 0) {
        close_directories(plan);
        return flags;
    }

    plan.file_name = name + std::to_string(doppler_tenths(hz)) + ".IQ";

    // No directory in the base name: the current directory.
    if (plan.output_directory.empty()) {
        if (current_directory.empty()) {
            close_directories(plan);
            return bad_base_name;
        }
        plan.output_directory = current_directory;
    }

    std::string full_name = plan.output_directory;
    if (!ends_with_separator(full_name)) full_name += path_separator();
    full_name += plan.file_name;

    std::int64_t replaced = 0;
    if (replacing && file_exists(full_name.c_str()))
        replaced = static_cast<std::int64_t>(space_of_file(full_name.c_str()));
    if (!replacing && file_exists(full_name.c_str())) {
        flags = 0;
    } else if (!directory_exists(plan.output_directory.c_str())) {
        flags = bad_base_name;
    } else {
        std::int64_t iq_need = iq_file_bytes(header);
        std::int64_t work_need = work_file_bytes(header);
        std::int64_t output_free = disk_free_bytes(plan.output_directory);
        // A negative answer stays negative, so the old file's space cannot make it look like room.
        if (output_free >= 0) output_free += replaced;
        // In one directory the two needs are added together.
        if (without_end_separator(plan.output_directory) ==
            without_end_separator(current_directory)) {
            flags = output_free >= iq_need + work_need ? build_possible : no_disk_space;
        } else if (output_free < iq_need || disk_free_bytes(current_directory) < work_need) {
            flags = no_disk_space;
        } else {
            flags = build_possible;
        }
    }
    close_directories(plan);
    return flags;
}

}  // namespace

int plan_build(const std::string& base_name, const std::string& current_directory,
               const iq_header& header, build_plan& build)
{
    return plan_file(base_name, current_directory, header, build, false);
}

// Never returns 0, because an existing file does not end this plan.
int plan_rebuild(const std::string& base_name, const std::string& current_directory,
                 const iq_header& header, build_plan& build)
{
    return plan_file(base_name, current_directory, header, build, true);
}

}  // namespace chsim
