// Scratch folders for tests: a fresh folder of its own for each test, with
// its files read and written as bytes.
//
// Every folder lives under one root per test program (TMPDIR or /tmp,
// "chsim_test.XXXXXX"), which the program removes when it ends.  A child
// process (forked, or a death test run anew) puts its folders under its
// parent's root and removes none: whatever it leaves, also when it ends
// early, goes with the root.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace chsim::testing {

using file_map = std::map<std::string, std::string>;

// The bytes of a file; empty when it cannot be read.
std::string read_file(const std::string& path);
// Writes `bytes` as they stand; false when the file cannot be written.
bool write_file(const std::string& path, const std::string& bytes);
// Removes a folder and everything in it, read-only parts too.
void remove_tree(const std::string& path);
// Every name in a folder, sorted.
std::vector<std::string> folder_names(const std::string& path);
// A new empty folder "<prefix>.XXXXXX" under the root, by its real absolute
// path, for a caller that removes it itself (remove_tree); the root goes at
// exit in any case.  Empty when it cannot be made.
std::string make_scratch_path(const std::string& prefix);

class scratch_folder {
public:
    // A new empty folder "<prefix>.XXXXXX" under the root; path() is empty
    // when it cannot be made.
    explicit scratch_folder(const std::string& prefix = "scratch");
    // Removes the folder, in the process that made it only.
    ~scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    // The folder, by its real absolute path.
    const std::string& path() const { return path_; }
    // The path of `name` in the folder.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    bool write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    // Writes every file of `files`.
    void put(const file_map& files) const;
    // Every regular file of the folder with its bytes (FIFOs and folders are
    // not read).
    file_map files() const;
    // Every name in the folder, sorted.
    std::vector<std::string> names() const;

private:
    std::string path_;
    long owner_ = 0;  // the process that made it
};

}  // namespace chsim::testing
