// What chaninfo prints about a file: a text report, one JSON document, or
// CSV tables.  Each takes the facts read from the file and the part of it
// the user chose (frames and paths).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chaninfo/datinfo.h"
#include "chaninfo/iqinfo.h"

namespace chsim {

// The part of a file to show.  Paths are 0-based; an empty list is every
// path (of a .DAT file) or path 1 only where one path is drawn.
struct view_choice {
    long first_frame = 1;           // 1-based, inclusive
    long last_frame = 0x7FFFFFFFL;  // 1-based, inclusive
    std::vector<int> paths;         // chosen paths in the order given
    bool paths_given = false;
};

// The paths to show of a file with `npaths` paths: the chosen ones that
// exist, or all of them.
std::vector<int> shown_paths(const view_choice& view, int npaths);

nlohmann::ordered_json dat_json(const dat_file& dat, const std::string& file,
                                const std::string& config, const view_choice& view);
void print_dat_text(FILE* out, const dat_file& dat, const std::string& file,
                    const std::string& config, const view_choice& view);
// One row per frame and chosen path: the path's state after the frame.
void print_dat_csv(FILE* out, const dat_file& dat, const view_choice& view);

nlohmann::ordered_json iq_json(const iq_file& iq, const std::string& file, const view_choice& view);
void print_iq_text(FILE* out, const iq_file& iq, const std::string& file, const view_choice& view);
// One row per chosen path.
void print_iq_csv(FILE* out, const iq_file& iq, const view_choice& view);

}  // namespace chsim
