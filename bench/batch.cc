// A batch of IQ data files in one run: the values FIRST, FIRST + STEP, ...
// up to LAST Hz (by default 0.5 to 30.0 in steps of 0.5: 60 files), each
// built as fadgen builds a value with the default settings (12 paths of
// 65536 points, the seed from the tenths of Hz), into the current
// directory, on the cores of the program's CPU affinity.  The command line
// of fadgen takes at most 20 values; this program takes any number, so that
// bench/run.sh can time a long run of one process.
//   chsim_batch [FIRST LAST STEP]
// Prints the build's console output and, on standard error, the files built;
// exit status 0 when every file was built.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fading/iqfile.h"
#include "fading/planning.h"
#include "fading/raygen.h"
#include "platform/filesys.h"
#include "platform/memory.h"

int main(int argc, char** argv)
{
    double first = 0.5, last = 30.0, step = 0.5;
    if (argc == 4) {
        first = std::atof(argv[1]);
        last = std::atof(argv[2]);
        step = std::atof(argv[3]);
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: chsim_batch [FIRST LAST STEP]\n");
        return 2;
    }
    if (!(step > 0.0)) {
        std::fprintf(stderr, "chsim_batch: STEP must be above 0\n");
        return 2;
    }

    // The current file's header and the next three's, as fadgen's run keeps
    // them: every build is told the next values (and their directory, this
    // one), whose paths and files it may make ahead.
    constexpr int ahead = 3;
    chsim::iq_path tables[1 + ahead][chsim::iq_max_paths];
    chsim::iq_header headers[1 + ahead];
    for (int k = 0; k <= ahead; ++k) {
        chsim::iq_header& header = headers[k];
        header.rev = 3.1f;
        std::strcpy(header.title, "Standard Rayleigh spectrum.");
        header.npaths = chsim::iq_max_paths;
        header.data_samples_per_path = 65536;
        header.output_rate = 1e6 / 420;
        header.paths = tables[k];
    }
    auto set_value = [](chsim::iq_header& header, double hz) {
        for (int p = 0; p < chsim::iq_max_paths; ++p) {
            std::strcpy(header.paths[p].spectrum, "Rayleigh");
            header.paths[p].doppler_hz = hz;
        }
        header.random_seed = chsim::doppler_tenths(hz);
    };

    std::vector<double> values;
    for (int k = 0; first + k * step <= last + step / 1000; ++k) values.push_back(first + k * step);
    chsim::use_one_heap();  // as fadgen does
    const int threads = chsim::build_thread_count();
    int built = 0, failed = 0;
    const std::string directory = chsim::current_directory() + "/";
    for (std::size_t k = 0; k < values.size(); ++k) {
        set_value(headers[0], values[k]);
        chsim::next_iq_file next[ahead];
        std::string next_names[ahead];
        std::size_t told = 0;
        for (; told < ahead && k + 1 + told < values.size(); ++told) {
            const double hz = values[k + 1 + told];
            set_value(headers[1 + told], hz);
            next_names[told] = "RAY" + std::to_string(chsim::doppler_tenths(hz)) + ".IQ";
            next[told].file_name = next_names[told].c_str();
            next[told].directory = directory.c_str();
            next[told].header = &headers[1 + told];
            if (told > 0) next[told - 1].then = &next[told];
        }
        const std::string name = "RAY" + std::to_string(chsim::doppler_tenths(values[k])) + ".IQ";
        if (chsim::build_iq_file(directory.c_str(), name.c_str(), headers[0], 0, nullptr, threads,
                                 told > 0 ? &next[0] : nullptr) == 0)
            ++built;
        else
            ++failed;
    }
    chsim::drop_iq_file_ahead();
    std::fflush(stdout);
    std::fprintf(stderr, "chsim_batch: %d files built on %d threads, %d failed\n", built, threads,
                 failed);
    return failed == 0 ? 0 : 1;
}
