#include "fuzz/entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/config.h"
#include "common/getopt.h"
#include "common/keyio.h"
#include "fadgen/driver.h"
#include "fading/import.h"
#include "fading/iqfile.h"
#include "platform/filesys.h"
#include "scenconv/driver.h"

namespace chsim::fuzz {

namespace {

std::string scratch;

void remove_scratch()
{
    if (!scratch.empty()) std::system(("rm -rf '" + scratch + "'").c_str());
}

// Writes a part as the named file; a missing part removes the file.
void put(const std::vector<std::string>& parts, std::size_t index, const char* name)
{
    if (index >= parts.size()) {
        delete_file(name);
        return;
    }
    // Made anew, not emptied: emptying a file with data makes some file
    // systems write it out at its close, and the fuzzer would wait for disks.
    delete_file(name);
    FILE* fp = std::fopen(name, "wb");
    if (fp == nullptr) std::abort();
    if (!parts[index].empty()) std::fwrite(parts[index].data(), 1, parts[index].size(), fp);
    std::fclose(fp);
}

// Nothing but the input files may stay behind a run: a stray file (a
// temporary, a path file) is a finding.
void expect_only_inputs()
{
    static const char* const inputs[] = {"S.ASC", "SYSTEM.CFG", "HW1.CFG", "HW2.CFG", "IQ.TXT"};
    DIR* d = ::opendir(".");
    if (d == nullptr) std::abort();
    while (dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        bool known = false;
        for (const char* input : inputs) known = known || std::strcmp(name, input) == 0;
        if (!known) {
            std::fprintf(stderr, "stray file left behind: %s\n", name);
            std::abort();
        }
    }
    ::closedir(d);
}

}  // namespace

void prepare()
{
    if (!scratch.empty()) return;
    // Beside whatever the process was started in (fuzz/run.sh starts each
    // target in a folder of the build that it removes afterwards, so that
    // not even a run that aborts on a finding leaves anything elsewhere).
    char tmpl[] = "chsim_fuzz_XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    char* made = ::realpath(tmpl, nullptr);
    if (made == nullptr || ::chdir(made) != 0) std::abort();
    scratch = made;
    std::free(made);
    std::atexit(remove_scratch);
    // No keyboard and no terminal: standard input is empty, and keys come
    // from a source that never has one.
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
    key_source = 1;
}

std::vector<std::string> split_parts(const std::uint8_t* data, std::size_t size,
                                     std::size_t max_parts)
{
    std::vector<std::string> parts;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    std::size_t line = 0;
    while (parts.size() + 1 < max_parts) {
        std::size_t eol = text.find('\n', line);
        if (eol == std::string::npos) break;
        const std::string_view l(text.data() + line, eol - line);
        if (l == "--8<--" || l == "--8<--\r") {
            parts.push_back(text.substr(start, line - start));
            start = eol + 1;
        }
        line = eol + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

void scenario(const std::uint8_t* data, std::size_t size)
{
    prepare();
    std::vector<std::string> parts = split_parts(data, size, 4);
    put(parts, 0, "S.ASC");
    put(parts, 1, "SYSTEM.CFG");
    put(parts, 2, "HW1.CFG");
    put(parts, 3, "HW2.CFG");
    // The scanner's state is the program's: a new run starts it afresh.
    opt_index = 1;
    opt_arg = nullptr;
    opt_pending = 0;
    describe_mode = false;
    const char* argv[] = {"scenconv", size % 2 == 1 ? "-vo" : "-o", "S.ASC", "S.DAT", nullptr};
    run_scenconv(4, argv);
    std::fflush(stdout);
    delete_file("S.DAT");
    expect_only_inputs();
}

void config(const std::uint8_t* data, std::size_t size)
{
    prepare();
    std::vector<std::string> parts = split_parts(data, size, 3);
    put(parts, 0, "SYSTEM.CFG");
    put(parts, 1, "HW1.CFG");
    put(parts, 2, "HW2.CFG");
    sys_config cfg;
    init_system_config(cfg);
    read_system_config(cfg, config_quiet);
    // What the translator asks of the configuration read.
    volatile int sink = 0;
    for (int p = 0; p < cfg.total_paths; ++p)
        sink = sink + box_of_path(cfg, p) + channel_of_path(cfg, p);
    for (int b = 0; b < cfg.nboxes && b < max_boxes; ++b) sink = sink + first_path_of_box(cfg, b);
    for (int c = 0; c < cfg.total_chans; ++c) sink = sink + first_path_of_channel(cfg, c);
    init_system_config(cfg);
    read_system_config(cfg, config_no_retry);
    hw_config hw;
    init_hw_config(hw);
    read_hw_config("HW1.CFG", hw, config_no_retry);
    std::fflush(stdout);
    expect_only_inputs();
}

namespace {

// fadgen's working header before the options.
struct working_header {
    iq_path paths[iq_max_paths];
    iq_header header;
    working_header()
    {
        header.rev = 3.1f;
        std::snprintf(header.title, sizeof header.title, "%s", default_title);
        header.npaths = 12;
        header.data_samples_per_path = 64 * 1024;
        header.output_rate = default_output_rate;
        header.random_seed = no_seed;
        header.paths = paths;
    }
};

FILE* file_of(const std::uint8_t* data, std::size_t size)
{
    delete_file("IQ.TXT");
    FILE* fp = std::fopen("IQ.TXT", "wb");
    if (fp == nullptr) std::abort();
    if (size > 0) std::fwrite(data, 1, size, fp);
    std::fclose(fp);
    fp = std::fopen("IQ.TXT", "rb");
    if (fp == nullptr) std::abort();
    return fp;
}

}  // namespace

void iq_header_text(const std::uint8_t* data, std::size_t size)
{
    prepare();
    FILE* fp = file_of(data, size);
    working_header quiet;
    read_iq_header(fp, quiet.header, 1, 1, 0);
    working_header loud;
    read_iq_header(fp, loud.header, 0, 0, 1);
    std::fclose(fp);
    std::fflush(stdout);
}

void iq_import(const std::uint8_t* data, std::size_t size)
{
    prepare();
    FILE* fp = file_of(data, size);
    working_header w;
    // As fadgen -f does: a rejected header or a path count the table cannot
    // hold stops the run before any build.
    std::int32_t result = read_iq_header(fp, w.header, 0, 0, 0);
    if (result != -1 && w.header.npaths >= 1 && w.header.npaths <= iq_max_paths) {
        import_ascii_iq(w.header, fp, "RAY232", true);
        for (int n = 1; n <= w.header.npaths; ++n)
            delete_file(("RAY232." + std::to_string(n)).c_str());
    }
    std::fclose(fp);
    std::fflush(stdout);
    expect_only_inputs();
}

}  // namespace chsim::fuzz
