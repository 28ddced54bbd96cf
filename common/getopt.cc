// The option scanner.
#include "common/getopt.h"

#include <cstdio>
#include <cstring>

namespace chsim {

std::int16_t opt_index = 1;
const char* opt_arg = nullptr;
std::int16_t opt_report = 1;
std::int16_t opt_pending = 0;

int find_option(const char* options, int letter)
{
    if (letter == '\0') return -1;  // the end of a text is no option letter
    const char* found = std::strchr(options, letter);
    if (found == nullptr) return -1;
    return found[1] == ':' ? 1 : 0;
}

int getopt(int argc, const char* const argv[], const char* options)
{
    if (opt_arg == nullptr && argc > 1) opt_arg = argv[1];
    if (opt_index >= argc || opt_arg == nullptr || *opt_arg == '\0') return -1;

    if (opt_pending) {
        // Move past the argument of the option returned last time.
        ++opt_index;
        opt_pending = 0;
        if (opt_index >= argc) return -1;
        opt_arg = argv[opt_index];
    }

    if (opt_arg == argv[opt_index]) {
        if (opt_arg[0] != '-') return -1;  // left for the caller
        if (opt_arg[1] == '-') {           // "--" ends the options
            ++opt_index;
            return -1;
        }
        ++opt_arg;
    }

    // A lone "-" leaves the scan position at the end of its text: the end
    // is taken as the letter, which is no option, and is never stepped over.
    int letter = static_cast<unsigned char>(*opt_arg);
    if (letter != '\0') ++opt_arg;

    int kind = find_option(options, letter);
    bool missing = false;
    if (kind != -1) {
        if (*opt_arg == '\0') {
            ++opt_index;
            if (opt_index < argc) {
                opt_arg = argv[opt_index];
            } else if (kind == 1) {
                missing = true;
            }
        }
        if (kind == 1) opt_pending = 1;
        if (!missing) return letter;
    }

    if (opt_report) {
        if (missing) {
            std::fprintf(stderr, "getopt: Error; no argument specified for -%c.\n", letter);
        } else {
            std::fprintf(stderr, "getopt: Error; illegal option '%c'.\n", letter);
        }
    }
    return '?';
}

}  // namespace chsim
