#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <string>

#include "scengen/conditions.h"
#include "scengen/generate.h"

namespace chsim {
namespace {

TEST(Conditions, EveryNameOnceWithItsPaths)
{
    std::set<std::string> names;
    for (const condition& c : all_conditions()) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        EXPECT_EQ(find_condition(c.name), &c);
        EXPECT_FALSE(c.taps.empty()) << c.name;
        EXPECT_LE(std::string(c.title).size(), 30u) << c.name;
    }
    EXPECT_EQ(names.size(), 20u);
    EXPECT_EQ(find_condition("EVA"), nullptr);
    EXPECT_EQ(find_condition("lte-moving-1")->taps.size(), 9u);  // the ETU profile
    EXPECT_NEAR(condition_period(*find_condition("hst-ue")), 7.2, 1e-12);
    EXPECT_NEAR(condition_period(*find_condition("lte-moving-2")), 2 * M_PI / 0.13, 1e-12);
}

// The train's pass: +fd far before the station, 0 abreast of it, -fd far
// after, and the same again every 2 Ds / v.
TEST(Conditions, TrainCosineAndItsPeriod)
{
    const double v = 300 / 3.6;
    EXPECT_NEAR(train_cos_theta(300, 2, v, 0.0), 150 / std::sqrt(4.0 + 150 * 150), 1e-15);
    EXPECT_NEAR(train_cos_theta(300, 2, v, 150 / v), 0.0, 1e-12);
    EXPECT_NEAR(train_cos_theta(300, 2, v, 300 / v), -150 / std::sqrt(4.0 + 150 * 150), 1e-12);
    EXPECT_NEAR(train_cos_theta(300, 2, v, 450 / v), 0.0, 1e-12);
    for (double t : {0.1, 1.3, 3.7, 6.9})
        EXPECT_NEAR(train_cos_theta(300, 2, v, t + 7.2), train_cos_theta(300, 2, v, t), 1e-12) << t;
    // The tunnel's flip: from +0.9 to -0.9 of fd in about 0.1 s.
    const double x = 0.9 * 2 / std::sqrt(1 - 0.81);
    EXPECT_NEAR(2 * x / v, 0.099, 0.001);
    EXPECT_NEAR(doppler_of_speed(350, 900e6), 350 / 3.6 * 900e6 / 299792458.0, 1e-12);
}

// The text of a setting reads back, through strtod as scenconv reads it,
// exactly as the value the generator computes its words from.
TEST(SettingText, ReadsBackAsTheValueUsed)
{
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> any(-2000.0, 2000.0);
    for (int d : {3, 5, 7}) {
        for (int i = 0; i < 20000; ++i) {
            const double v = any(gen) / (i % 3 == 0 ? 1000.0 : 1.0);
            const std::string text = fixed_text(v, d);
            ASSERT_EQ(std::strtod(text.c_str(), nullptr), fixed_value(v, d)) << text;
            ASSERT_LE(std::fabs(fixed_value(v, d) - v), 0.5000001 * std::pow(10.0, -d)) << text;
        }
    }
    EXPECT_EQ(fixed_text(0.03, 7), "0.03");
    EXPECT_EQ(fixed_text(5.0, 7), "5");
    EXPECT_EQ(fixed_text(-0.00004, 3), "0");
    EXPECT_EQ(fixed_text(-399.964449, 5), "-399.96445");
    EXPECT_EQ(fixed_text(20.8, 3), "20.8");
}

}  // namespace
}  // namespace chsim
