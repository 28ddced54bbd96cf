// The clean-up record of a build: which intermediate files this build made,
// so that its end removes exactly these and no file it did not make.
#pragma once

#include <string>

#include "fading/iqfile.h"

namespace chsim {

struct build_record {
    bool path_created[iq_max_paths + 1] = {};  // [n] for path file n
    bool scratch_created = false;              // the I scratch file BASE.I
};

// BASE: the file name up to its first '.', at most 19 characters.
std::string base_of(const char* file_name);

// "BASE.n".
std::string path_file_name(const std::string& base, int n);

// Creates the I scratch file "BASE.I" empty and notes it.  False after
// its OPEN or CLOSE message.
bool create_scratch(const std::string& base, build_record& record);

// Removes the I scratch file, if this build made it.
void delete_scratch(const std::string& base, build_record& record);

// The deletion phase at the end of every build: "Deleting Intermediate
// Files--", a line for each path file name from BASE.1 until the first
// that does not exist (the files this build made are removed), "Done.";
// then, quietly, whatever else of its own the record still holds.
void delete_phase(const std::string& base, int npaths, build_record& record);

}  // namespace chsim
