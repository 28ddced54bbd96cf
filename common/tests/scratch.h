// A test fixture with an empty temporary directory of its own, removed
// after the test, and a writer of files into it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace chsim_test {

class ScratchDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/chsim_scratch_XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes `bytes` as they stand into the file `name` of the directory.
    void write(const std::string& name, const std::string& bytes)
    {
        FILE* f = std::fopen((dir_ / name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

    std::filesystem::path dir_;
};

}  // namespace chsim_test
