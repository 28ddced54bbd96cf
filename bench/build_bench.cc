// One default IQ data file (12 paths of 65536 points at 45.4 Hz) built from
// start to end, and the packing of its path files alone.  Console output
// goes to /dev/null while a build runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fading/iqfile.h"
#include "fading/raygen.h"

namespace {

// Measures the wall time of a whole build on 1, 2 and 4 threads, and separately the packing of
// ready-made path files. Both benchmarks first move the process into a fresh temporary directory,
// so files opened by bare name and the directory string handed to the library mean the same place.
// Inside the timed loop a scoped object points descriptor 1 at /dev/null and restores it when the
// iteration ends, so the redirection is part of the measured time.
struct quiet_stdout {
    int saved;
    quiet_stdout()
    {
        // Text already buffered must leave before the descriptor changes, or it would end up in
        // /dev/null.
        std::fflush(stdout);
        saved = ::dup(STDOUT_FILENO);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~quiet_stdout()
    {
        // Flushed while descriptor 1 still means /dev/null; otherwise buffered build output would
        // appear after the restore.
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
    }
};

struct bench_dir {
    std::string path;
    std::string old;
    bench_dir()
    {
        // mkdtemp overwrites the X's in place, so this has to be a writable array.
        char pattern[] = "/tmp/chsim_bench_XXXXXX";
        path = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        char cwd[4096];
        old = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/tmp";
        if (::chdir(path.c_str()) != 0) path = old;
    }
    ~bench_dir()
    {
        if (::chdir(old.c_str()) != 0) return;
        std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0) return;
    }
};

struct default_header {
    chsim::iq_path table[chsim::iq_max_paths];
    chsim::iq_header header;
    default_header()
    {
        header.rev = 3.1f;
        std::strcpy(header.title, "Standard Rayleigh spectrum.");
        header.npaths = 12;
        header.data_samples_per_path = 65536;
        header.output_rate = 2380.9523809523807;
        header.random_seed = 454;
        // Points into this same object: a copied default_header would still refer to the table of
        // the original.
        header.paths = table;
        for (auto& p : table) {
            std::strcpy(p.spectrum, "Rayleigh");
            p.doppler_hz = 45.4;
        }
    }
};

void BM_BuildDefaultFile(benchmark::State& state)
{
    bench_dir dir;
    default_header h;
    const std::string directory = dir.path + "/";
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        quiet_stdout quiet;
        std::int16_t r = chsim::build_iq_file(directory.c_str(), "RAY454.IQ", h.header, 0, nullptr,
                                              threads);
        if (r != 0) state.SkipWithError("build failed");
    }
    state.SetItemsProcessed(state.iterations() * 12 * 65536);
}
// Wall time is reported because the CPU time of the calling thread would leave out work done on
// other threads.
BENCHMARK(BM_BuildDefaultFile)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PackDefaultFile(benchmark::State& state)
{
    bench_dir dir;
    default_header h;
    std::vector<unsigned char> path(std::size_t{65536} * 4);
    for (std::size_t k = 0; k < path.size(); ++k) path[k] = static_cast<unsigned char>(k * 7);
    // Written once, outside the timing; the loop does not write them again, so it relies on each
    // packing leaving them in place.
    for (int n = 1; n <= 12; ++n) {
        std::string name = "RAY454." + std::to_string(n);
        FILE* fp = std::fopen(name.c_str(), "wb");
        if (fp == nullptr) {
            state.SkipWithError("cannot write the path files");
            return;
        }
        std::fwrite(path.data(), 1, path.size(), fp);
        std::fclose(fp);
    }
    const std::string directory = dir.path + "/";
    for (auto _ : state) {
        quiet_stdout quiet;
        if (chsim::pack_iq_file(directory.c_str(), "RAY454", h.header, 1) != 0)
            state.SkipWithError("packing failed");
    }
    state.SetItemsProcessed(state.iterations() * 12 * 65536);
    // Path data only: 12 x 65536 x 4 = 3,145,728 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * 12 * 65536 * 4);
}
BENCHMARK(BM_PackDefaultFile)->Unit(benchmark::kMillisecond);

}  // namespace
