/*
 * Gives tests temporary folders under one root per test program, with helpers that read, write,
 * list and remove what is in them. The first request makes the root and exports its path, so that
 * child processes inherit it and use the same one. Root and folders remember the process that made
 * them, and their destructors delete them just in that process, so a forked copy of the object
 * leaves the files alone. A folder that could not be made has an empty path.
 */
#include "testing/scratch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace chsim::testing {

namespace {

constexpr const char* root_variable = "CHSIM_TEST_SCRATCH_ROOT";

// The root of this test program's folders; removed at exit by the process
// that made it.
struct scratch_root {
    std::string path;
    // Stays 0 for an inherited root, which matches no process id of ours, so that root is left to
    // its maker.
    long owner = 0;
    ~scratch_root()
    {
        if (!path.empty() && owner == static_cast<long>(::getpid())) remove_tree(path);
    }
};

std::string real_path(const std::string& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    std::string result = real != nullptr ? real : path;
    std::free(real);
    return result;
}

bool is_directory(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

const std::string& root_path()
{
    static scratch_root root;
    // A failed attempt leaves the path empty, so the next call tries again.
    if (root.path.empty()) {
        const char* inherited = std::getenv(root_variable);
        if (inherited != nullptr && is_directory(inherited)) {
            root.path = inherited;
        } else {
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
                                  "/chsim_test.XXXXXX";
            if (::mkdtemp(pattern.data()) != nullptr) {
                root.path = real_path(pattern);
                root.owner = static_cast<long>(::getpid());
                ::setenv(root_variable, root.path.c_str(), 1);
            }
        }
    }
    return root.path;
}

}  // namespace

std::string read_file(const std::string& path)
{
    std::string bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened and an empty one both give an empty string.
    if (f == nullptr) return bytes;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}

bool write_file(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose() comes first so that the file is closed even after a short write; it also reports
    // bytes that failed to flush.
    return std::fclose(f) == 0 && written;
}

void remove_tree(const std::string& path)
{
    namespace fs = std::filesystem;
    // Errors land in `ec` instead of being thrown, since destructors call this.
    std::error_code ec;
    // Folders a test made read-only or unreadable get their owner's rights
    // back first, so that their contents can go.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        // Rights are given before increment(), which is what opens the folder. Links are skipped
        // because permissions() would follow them and could change something outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path, ec);
}

std::vector<std::string> folder_names(const std::string& path)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        found.push_back(it->path().filename().string());
    // Directory order is unspecified; sorting makes the lists comparable.
    std::sort(found.begin(), found.end());
    return found;
}

std::string make_scratch_path(const std::string& prefix)
{
    const std::string& root = root_path();
    if (root.empty()) return root;
    std::string pattern = root + "/" + prefix + ".XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return std::string();
    return pattern;
}

scratch_folder::scratch_folder(const std::string& prefix)
    : path_(make_scratch_path(prefix)), owner_(static_cast<long>(::getpid()))
{
}

scratch_folder::~scratch_folder()
{
    if (!path_.empty() && owner_ == static_cast<long>(::getpid())) remove_tree(path_);
}

bool scratch_folder::write(const std::string& name, const std::string& bytes) const
{
    return write_file(file(name), bytes);
}

std::string scratch_folder::read(const std::string& name) const { return read_file(file(name)); }

void scratch_folder::put(const file_map& files) const
{
    for (const auto& [name, bytes] : files) write(name, bytes);
}

file_map scratch_folder::files() const
{
    file_map found;
    for (const std::string& name : names()) {
        struct stat st;
        // lstat() does not follow links, so links, like subfolders, are left out.
        if (::lstat(file(name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) found[name] = read(name);
    }
    return found;
}

std::vector<std::string> scratch_folder::names() const { return folder_names(path_); }

}  // namespace chsim::testing
