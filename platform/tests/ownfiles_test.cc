// The files a build makes under names of its own, and the lock of a name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/filesys.h"
#include "platform/lockfile.h"
#include "testing/scratch.h"

namespace chsim {
namespace {

class OwnFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    void put(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string bytes_of(const std::string& name) const
    {
        std::ifstream f(path(name), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    bool is_link(const std::string& name) const
    {
        struct stat st;
        return lstat(path(name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    chsim::testing::scratch_folder scratch{"ownfiles"};
    std::string dir = scratch.path();
};

// True when a child process finds the lock of `name` held.
bool busy_for_another_process(const std::string& name)
{
    pid_t pid = fork();
    if (pid == 0) {
        file_lock other;
        _exit(take_lock(other, name.c_str()) == lock_state::busy ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(OwnFiles, MadeAnewNeverThroughALinkOrASecondName)
{
    // A leftover regular file is replaced by a new one; a hard link to it
    // elsewhere keeps the old bytes.
    put("RAY.1", "left over");
    ASSERT_EQ(link(path("RAY.1").c_str(), path("other").c_str()), 0);
    int fd = create_own_file(path("RAY.1").c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "new", 3), 3);
    close(fd);
    EXPECT_EQ(bytes_of("RAY.1"), "new");
    EXPECT_EQ(bytes_of("other"), "left over");

    // A link at the name, to a file or to nothing: an error, and the link
    // and its target stay as they were.
    put("victim", "victim's bytes");
    ASSERT_EQ(symlink(path("victim").c_str(), path("RAY.2").c_str()), 0);
    ASSERT_EQ(symlink(path("nowhere").c_str(), path("RAY.3").c_str()), 0);
    for (const char* name : {"RAY.2", "RAY.3"}) {
        errno = 0;
        EXPECT_EQ(create_own_file(path(name).c_str()), -1) << name;
        EXPECT_EQ(errno, EEXIST) << name;
        EXPECT_EQ(create_own_stream(path(name).c_str()), nullptr) << name;
        EXPECT_TRUE(is_link(name)) << name;
        EXPECT_EQ(open_own_for_reading(path(name).c_str()), -1) << name;
        EXPECT_EQ(open_own_for_rewriting(path(name).c_str()), -1) << name;
    }
    EXPECT_EQ(bytes_of("victim"), "victim's bytes");
    struct stat st;
    EXPECT_NE(stat(path("nowhere").c_str(), &st), 0);
    // A directory in the way is left alone too.
    ASSERT_EQ(mkdir(path("RAY.4").c_str(), 0755), 0);
    EXPECT_EQ(create_own_file(path("RAY.4").c_str()), -1);
    EXPECT_EQ(errno, EISDIR);

    fd = open_own_for_rewriting(path("RAY.1").c_str());
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(bytes_of("RAY.1"), "");
}

TEST_F(OwnFiles, SpaceOfAFileIsWhatItsRemovalGivesBack)
{
    put("one", std::string(10000, 'x'));
    EXPECT_GE(space_of_file(path("one").c_str()), 10000u);
    ASSERT_EQ(link(path("one").c_str(), path("two").c_str()), 0);
    EXPECT_EQ(space_of_file(path("one").c_str()), 0u);
    EXPECT_EQ(space_of_file(path("none").c_str()), 0u);
}

TEST_F(OwnFiles, LockIsHeldByOneRunAndLeavesNothing)
{
    const std::string name = path("RAY454.lock");
    file_lock lock;
    ASSERT_EQ(take_lock(lock, name.c_str()), lock_state::held);
    // Another process meets it held.
    EXPECT_TRUE(busy_for_another_process(name));
    release_lock(lock);
    struct stat st;
    EXPECT_NE(lstat(name.c_str(), &st), 0);
    release_lock(lock);

    // A lock file left by a run that died is taken over.
    put("RAY454.lock", "");
    ASSERT_EQ(take_lock(lock, name.c_str()), lock_state::held);
    release_lock(lock);
    EXPECT_NE(lstat(name.c_str(), &st), 0);

    // A file with something in it is no lock file: it serves as one, and
    // stays as it was.
    put("RAY454.lock", "notes");
    ASSERT_EQ(take_lock(lock, name.c_str()), lock_state::held);
    EXPECT_TRUE(busy_for_another_process(name));
    release_lock(lock);
    EXPECT_EQ(bytes_of("RAY454.lock"), "notes");
    ASSERT_EQ(unlink(name.c_str()), 0);

    // A link at the name is not followed.
    ASSERT_EQ(symlink(path("elsewhere").c_str(), name.c_str()), 0);
    EXPECT_EQ(take_lock(lock, name.c_str()), lock_state::failed);
    EXPECT_NE(stat(path("elsewhere").c_str(), &st), 0);
}

TEST_F(OwnFiles, ALockHandedOverIsTakenByItsNextTakerInThisProcess)
{
    const std::string name = path("RAY417.lock");
    struct stat st;
    file_lock lock;
    ASSERT_EQ(take_lock(lock, name.c_str()), lock_state::held);
    ASSERT_TRUE(hand_over_lock(lock));
    EXPECT_LT(lock.fd, 0);
    // Still held against other processes.
    EXPECT_TRUE(busy_for_another_process(name));
    // Taken under another name of the same file, then no longer handed
    // over: letting go of the handed lock leaves it to its taker.
    file_lock taken;
    ASSERT_EQ(take_lock(taken, (dir + "/./RAY417.lock").c_str()), lock_state::held);
    release_handed_lock(name.c_str());
    EXPECT_EQ(lstat(name.c_str(), &st), 0);
    file_lock again;
    EXPECT_EQ(take_lock(again, name.c_str()), lock_state::busy);
    release_lock(taken);
    EXPECT_NE(lstat(name.c_str(), &st), 0);

    // Handed over and never taken: letting go removes its file.
    ASSERT_EQ(take_lock(lock, name.c_str()), lock_state::held);
    ASSERT_TRUE(hand_over_lock(lock));
    release_handed_lock(name.c_str());
    EXPECT_NE(lstat(name.c_str(), &st), 0);
    ASSERT_EQ(take_lock(lock, name.c_str()), lock_state::held);
    release_lock(lock);
}

TEST_F(OwnFiles, ANewFileIsMadeOnlyWhereNothingHasItsName)
{
    put("RAY.1", "theirs");
    ASSERT_EQ(symlink(path("nowhere").c_str(), path("RAY.2").c_str()), 0);
    for (const char* name : {"RAY.1", "RAY.2"}) {
        errno = 0;
        EXPECT_EQ(create_new_file(path(name).c_str()), -1) << name;
        EXPECT_EQ(errno, EEXIST) << name;
    }
    EXPECT_EQ(bytes_of("RAY.1"), "theirs");
    EXPECT_TRUE(is_link("RAY.2"));
    const int fd = create_new_file(path("RAY.3").c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "new", 3), 3);
    close(fd);
    EXPECT_EQ(bytes_of("RAY.3"), "new");
}

TEST_F(OwnFiles, RemovingTheLockFileNeverLetsTwoHoldersIn)
{
    // Runs take and release the lock as fast as they can; one that gets it
    // marks the inside with a file made exclusively, which fails if
    // another holder is inside too.
    const std::string name = path("RAY454.lock");
    const std::string inside = path("inside");
    pid_t pids[4];
    for (pid_t& pid : pids) {
        pid = fork();
        if (pid == 0) {
            for (int i = 0; i < 2000; ++i) {
                file_lock lock;
                lock_state s = take_lock(lock, name.c_str());
                if (s == lock_state::failed) _exit(2);
                if (s != lock_state::held) continue;
                int fd = open(inside.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
                if (fd < 0) _exit(1);
                close(fd);
                unlink(inside.c_str());
                release_lock(lock);
            }
            _exit(0);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    }
    struct stat st;
    EXPECT_NE(lstat(name.c_str(), &st), 0);
}

}  // namespace
}  // namespace chsim
