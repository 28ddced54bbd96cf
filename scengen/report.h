// What scengen tells: the list of conditions, and the summary of a written
// scenario (what the hardware will play) as text or as one JSON document.
#pragma once

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "scengen/generate.h"

namespace chsim {

// Every condition with its source, its paths and its parameters.
void print_condition_list(FILE* out);

// The summary of a written scenario, for a person.
void print_summary(FILE* out, const scengen_result& r, const std::string& file);

// The same facts for scripts.
nlohmann::json summary_json(const scengen_result& r, const std::string& file);

}  // namespace chsim
