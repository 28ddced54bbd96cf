// Names and printing for parameterized tests, so that a failure says which
// case it was: "Config/SystemFileTest.Reads/comment_mid_first_piece" and
// "GetParam() = comment_mid_first_piece" in place of an index and a dump
// of the case's bytes.
//
//   INSTANTIATE_TEST_SUITE_P(Config, SystemFileTest, ::testing::ValuesIn(cases),
//                            chsim::testing::case_name());
//   void PrintTo(const system_case& c, std::ostream* os) { *os << c.name; }
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace chsim::testing {

// `text` as a test name: letters and digits kept, every other run of
// characters one '_', none at either end ("-- before negative values"
// gives "before_negative_values").
inline std::string test_name(std::string_view text)
{
    std::string name;
    bool gap = false;
    for (char c : text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9');
        if (!keep) {
            gap = !name.empty();
            continue;
        }
        if (gap) name += '_';
        gap = false;
        name += c;
    }
    return name.empty() ? "unnamed" : name;
}

// The name generator of a suite whose cases have a `name` member.
struct case_name {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return test_name(info.param.name);
    }
};

}  // namespace chsim::testing
