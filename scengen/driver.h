// scengen's driver: the command line, the configuration, the plan, the
// file (written under a temporary name and renamed when complete) and the
// summary.
//
// Exit statuses: 0 written (or list, --help, --version); 1 command line;
// 2 the configuration cannot be read, or the hardware cannot play the
// condition (a refusal naming the limit, the box and the value); 3 the
// output file exists (without --force) or cannot be written.
#pragma once

namespace chsim {

constexpr int scengen_status_usage = 1;
constexpr int scengen_status_refused = 2;
constexpr int scengen_status_file = 3;

int run_scengen(int argc, char** argv);

}  // namespace chsim
