// The output filter of many paths at once, in every form, against the
// measurement of one pair at a time, bit for bit: lengths that leave every
// tail of the eight-sample blocks the vector forms take their inputs in,
// every number of paths up to two batches and more, inputs over the whole
// 16-bit range with runs of zeros and of the extremes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fading/simd.h"
#include "fading/tests/capped_forms.h"
#include "fading/stages.h"

namespace chsim {
namespace {

std::uint64_t bits(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

TEST(FilterForms, ManyPathsAreEachOnePairAtATimeBitForBit)
{
    const output_filter f = output_filter_coefficients(2380.9523809523807);
    constexpr int most = 27;
    std::uint32_t s = 99991u;
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    for (std::int32_t n : {1, 7, 8, 9, 15, 17, 1001, 3003}) {
        std::vector<std::vector<std::int16_t>> is(most), qs(most);
        for (int p = 0; p < most; ++p) {
            for (auto* channel : {&is[p], &qs[p]}) {
                channel->resize(static_cast<std::size_t>(n));
                for (std::int16_t& v : *channel) {
                    const std::uint32_t r = next();
                    const int kind = static_cast<int>(r % 16);
                    v = kind == 0   ? std::int16_t{0}
                        : kind == 1 ? std::int16_t{32767}
                        : kind == 2
                            ? std::int16_t{-32768}
                            : static_cast<std::int16_t>(static_cast<int>(r >> 4) % 4095 - 2047);
                }
            }
            // A run of zeros in the middle, and a path all zero but for one sample.
            for (std::int32_t t = n / 3; t < n / 2; ++t) is[p][t] = qs[p][t] = 0;
            if (p == 5) {
                std::fill(is[p].begin(), is[p].end(), std::int16_t{0});
                std::fill(qs[p].begin(), qs[p].end(), std::int16_t{0});
                qs[p][n - 1] = -1;
            }
        }
        std::vector<double> one_at_a_time(most);
        const std::int16_t* ip[most];
        const std::int16_t* qp[most];
        for (int p = 0; p < most; ++p) {
            filter_power state;
            filter_power_start(state);
            for (std::int32_t t = 0; t < n; ++t) filter_power_feed(state, f, is[p][t], qs[p][t]);
            one_at_a_time[p] = filter_power_finish(state, n);
            ip[p] = is[p].data();
            qp[p] = qs[p].data();
        }
        for (simd_form form : every_form) {
            capped_forms forms(form);
            for (int count = 1; count <= most; ++count) {
                std::vector<double> powers(static_cast<std::size_t>(count), 1.0);
                output_filter_power_paths(f, n, count, ip, qp, powers.data());
                for (int p = 0; p < count; ++p)
                    ASSERT_EQ(bits(powers[p]), bits(one_at_a_time[p]))
                        << n << " " << count << " " << p << " form " << static_cast<int>(form);
            }
        }
    }
}

}  // namespace
}  // namespace chsim
