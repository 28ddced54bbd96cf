/*
 * Checks how a path is split at its last slash into a file name and a directory.
 */
#include "common/pathname.h"

#include <gtest/gtest.h>

namespace chsim {
namespace {

// The dividing slash belongs to neither part, except that the root keeps it as its directory. A
// drive prefix such as "C:" does not divide: it stays in the file name.
TEST(PathName, FileAndDirectoryParts)
{
    struct {
        const char* path;
        const char* file;
        const char* directory;
    } cases[] = {
        {"RAY", "RAY", ""},
        {"out/RAY", "RAY", "out"},
        {"/data/RAY", "RAY", "/data"},
        {"/RAY", "RAY", "/"},
        {"/", "", "/"},
        {"a/b/", "", "a/b"},
        {"C:RAY", "C:RAY", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_part(c.path), c.file) << c.path;
        EXPECT_EQ(directory_part(c.path), c.directory) << c.path;
    }
}

}  // namespace
}  // namespace chsim
