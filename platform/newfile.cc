#include "platform/newfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/disk.h"
#include "platform/filesys.h"

namespace chsim {

namespace {

bool unnamed_allowed = true;

// The directory part of a target ("." when it has none) and its last
// component.
void split_target(const char* target, std::string& dir, std::string& leaf)
{
    const char* slash = std::strrchr(target, '/');
    if (slash == nullptr) {
        dir = ".";
        leaf = target;
    } else {
        dir = slash == target ? std::string("/") : std::string(target, slash);
        leaf = slash + 1;
    }
}

// A name beside the target that does not grow with it: dir/chsim-XXXXXX.tmp.
std::string temp_pattern(const std::string& dir)
{
    if (dir == ".") return "chsim-XXXXXX.tmp";
    return (dir == "/" ? std::string() : dir) + "/chsim-XXXXXX.tmp";
}
constexpr std::size_t temp_suffix_length = 4;  // ".tmp"

// Fills the six X of a pattern with letters and digits.
void fill_random(std::string& name)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static unsigned long long state = 0;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    state = state * 6364136223846793005ULL + 1442695040888963407ULL +
            static_cast<unsigned long long>(now.tv_nsec) +
            static_cast<unsigned long long>(::getpid());
    std::size_t at = name.size() - temp_suffix_length - 6;
    unsigned long long bits = state;
    for (std::size_t i = 0; i < 6; ++i) {
        name[at + i] = letters[bits % 62];
        bits /= 62;
    }
}

// A file system without unnamed files says so in one of these ways.
bool unnamed_unsupported(int err)
{
    return err == EOPNOTSUPP || err == ENOTSUP || err == EISDIR || err == EINVAL;
}

// The named form: a new file of the temporary pattern, X's filled in.
int open_named(const std::string& dir, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = temp_pattern(dir);
        fill_random(name);
        int fd = disk().open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    name.clear();
    return -1;
}

// Holds back the signals that end a run (the scope of a commit).
class held_signals {
public:
    held_signals()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&set, sig);
        ::sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~held_signals() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    held_signals(const held_signals&) = delete;
    held_signals& operator=(const held_signals&) = delete;

private:
    sigset_t old_;
};

}  // namespace

bool new_file_create(new_file& f, const char* target)
{
    f.fd = -1;
    f.temp_name.clear();
    std::string dir, leaf;
    split_target(target, dir, leaf);
    if (leaf.empty()) {
        errno = EISDIR;
        return false;
    }
    errno = 0;
    long name_max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    if (name_max > 0 && leaf.size() > static_cast<std::size_t>(name_max)) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (unnamed_allowed) {
        f.fd = disk().open_unnamed(target, 0666);
        if (f.fd >= 0) return true;
        if (!unnamed_unsupported(errno)) return false;
    }
    f.fd = open_named(dir, f.temp_name);
    return f.fd >= 0;
}

bool new_file_create_unnamed(new_file& f, const char* target)
{
    f.fd = -1;
    f.temp_name.clear();
    if (!unnamed_allowed) {
        errno = EOPNOTSUPP;
        return false;
    }
    f.fd = disk().open_unnamed(target, 0666);
    return f.fd >= 0;
}

bool new_file_same_file_system(const new_file& a, const new_file& b)
{
    struct stat sa, sb;
    return a.fd >= 0 && b.fd >= 0 && ::fstat(a.fd, &sa) == 0 && ::fstat(b.fd, &sb) == 0 &&
           sa.st_dev == sb.st_dev;
}

const char* new_file_temp_name(const new_file& f)
{
    return f.temp_name.empty() ? nullptr : f.temp_name.c_str();
}

FILE* new_file_stream(new_file& f, const char* mode)
{
    if (f.fd < 0) {
        errno = EBADF;
        return nullptr;
    }
    int fd = disk().duplicate(f.fd);
    if (fd < 0) return nullptr;
    FILE* fp = disk().stream(fd, mode);
    if (fp == nullptr) {
        int saved = errno;
        disk().close(fd);
        errno = saved;
    }
    return fp;
}

namespace {

// Gives the complete file the name `target`; `replace` whether a file that
// has that name already may be replaced (in one step).  False, errno set.
bool put_in_place(new_file& f, const char* target, bool replace)
{
    if (!replace) {
        // A link never replaces what has the name already.
        return f.temp_name.empty() ? disk().link_unnamed(f.fd, target) == 0
                                   : rename_file_no_replace(f.temp_name.c_str(), target) == 0;
    }
    if (!f.temp_name.empty()) return disk().rename(f.temp_name.c_str(), target) == 0;
    if (disk().link_unnamed(f.fd, target) == 0) return true;
    if (errno != EEXIST) return false;
    // An existing file is replaced in one step: the file gets a name of its
    // own beside the target first.
    std::string dir, leaf;
    split_target(target, dir, leaf);
    std::string name = temp_pattern(dir);
    for (int attempt = 0; attempt < 100; ++attempt) {
        fill_random(name);
        if (disk().link_unnamed(f.fd, name.c_str()) == 0) {
            if (disk().rename(name.c_str(), target) == 0) return true;
            int saved = errno;
            disk().unlink(name.c_str());
            errno = saved;
            return false;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool commit(new_file& f, const char* target, bool replace)
{
    if (f.fd < 0) {
        errno = EBADF;
        return false;
    }
    held_signals held;
    if (put_in_place(f, target, replace)) {
        disk().close(f.fd);
        f.fd = -1;
        f.temp_name.clear();
        return true;
    }
    int saved = errno;
    new_file_discard(f);
    errno = saved;
    return false;
}

}  // namespace

bool new_file_commit(new_file& f, const char* target) { return commit(f, target, true); }

bool new_file_commit_new(new_file& f, const char* target) { return commit(f, target, false); }

void new_file_discard(new_file& f)
{
    if (f.fd >= 0) disk().close(f.fd);
    f.fd = -1;
    if (!f.temp_name.empty()) disk().unlink(f.temp_name.c_str());
    f.temp_name.clear();
}

void new_file_use_unnamed(bool use) { unnamed_allowed = use; }

}  // namespace chsim
