// A test fixture with a scratch folder of its own (testing/scratch.h),
// removed after the test, a writer of files into it, and children run in it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testing/process.h"
#include "testing/scratch.h"

namespace chsim::testing {

class ScratchFolderTest : public ::testing::Test {
protected:
    // Writes `bytes` as they stand into the file `name` of the folder.
    void write(const std::string& name, const std::string& bytes)
    {
        ASSERT_TRUE(dir_.write(name, bytes)) << name;
    }

    // run_child with the folder as the child's working directory.
    run_result run_in_folder(const std::string& input, const std::function<int()>& body) const
    {
        run_options options;
        options.dir = dir_.path();
        return run_child(input, body, options);
    }

    scratch_folder dir_{"test"};
};

}  // namespace chsim::testing
