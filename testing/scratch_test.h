// A test fixture with a scratch folder of its own (testing/scratch.h),
// removed after the test, and a writer of files into it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "testing/scratch.h"

namespace chsim::testing {

class ScratchFolderTest : public ::testing::Test {
protected:
    // Writes `bytes` as they stand into the file `name` of the folder.
    void write(const std::string& name, const std::string& bytes)
    {
        ASSERT_TRUE(dir_.write(name, bytes)) << name;
    }

    scratch_folder dir_{"test"};
};

}  // namespace chsim::testing
