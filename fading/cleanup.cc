/*
 * Names a build's intermediate files and removes them, guided by the flags in the caller's
 * build_record. create_scratch sets the scratch flag and the deletions clear flags as they go, so
 * a repeated call skips files already dealt with. Path flags are only read and cleared here, so
 * the code that creates a path file has to set its entry.
 */
#include "fading/cleanup.h"

#include <cstdio>

#include "platform/console.h"
#include "platform/filesys.h"

namespace chsim {

namespace {

constexpr std::size_t base_length = 19;

void print_cleared(const char* text)
{
    std::fputs(text, stdout);
    clear_to_eol();
}

}  // namespace

std::string base_of(const char* file_name)
{
    std::string base;
    for (const char* p = file_name; *p != '\0' && *p != '.' && base.size() < base_length; ++p)
        base.push_back(*p);
    return base;
}

std::string path_file_name(const std::string& base, int n)
{
    return base + "." + std::to_string(n);
}

bool create_scratch(const std::string& base, build_record& record)
{
    const std::string name = base + ".I";
    int fd = create_own_file(name.c_str());
    if (fd < 0) {
        std::printf("\r\nOPEN %s ERROR: %s\r\n", name.c_str(), error_text());
        return false;
    }
    // Noted before the close, so that a file whose close fails is still on record for
    // delete_scratch.
    record.scratch_created = true;
    if (close_file(fd) != 0) {
        std::printf("\r\nCLOSE %s ERROR: %s\r\n", name.c_str(), error_text());
        return false;
    }
    return true;
}

void delete_scratch(const std::string& base, build_record& record)
{
    if (!record.scratch_created) return;
    delete_file((base + ".I").c_str());
    record.scratch_created = false;
}

void delete_phase(const std::string& base, int npaths, build_record& record)
{
    print_cleared("\r\nDeleting Intermediate Files-- ");
    print_cleared("\r\n");
    for (int m = 1; m <= 2 * npaths; ++m) {
        std::string name = path_file_name(base, m);
        std::printf("\r  %s", name.c_str());
        clear_to_eol();
        // The name is already printed when this stops the loop: with npaths 2 and both files
        // present, BASE.3 is shown but not touched.
        if (m > npaths || !file_exists(name.c_str())) break;
        if (record.path_created[m]) {
            // A failed removal leaves the flag set, so the quiet loop below tries that file once
            // more.
            if (delete_file(name.c_str()) != 0) break;
            record.path_created[m] = false;
        }
        // A file this build did not make is left alone.
    }
    print_cleared("\r");
    print_cleared("  Done.\n");
    // Whatever of its own the loop did not reach goes quietly.
    for (int m = 1; m <= iq_max_paths; ++m) {
        if (!record.path_created[m]) continue;
        delete_file(path_file_name(base, m).c_str());
        record.path_created[m] = false;
    }
    delete_scratch(base, record);
}

}  // namespace chsim
