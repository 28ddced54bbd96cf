#include "fading/ran.h"

#include <cstdio>

namespace chsim {

void ran_seed(ran_state& state, std::int16_t ij, std::int16_t kl)
{
    std::int32_t first = ij;
    std::int32_t second = kl;
    if (first < 0 || first > 31328) {
        std::fprintf(stderr, "The first random number seed must have a value between 0 and 31328.\n");
        first %= 31329;
        if (first < 0) first += 31329;
        std::fprintf(stderr, "First random number seed changed to %d.\n", first);
    }
    if (second < 0 || second > 30081) {
        std::fprintf(stderr, "The second random number seed must have a value between 0 and 30081.\n");
        second %= 30082;
        if (second < 0) second += 30082;
        std::fprintf(stderr, "Second random number seed changed to %d.\n", second);
    }
    ran_init(state, first, second);
}

void ran_init(ran_state& state, std::int32_t ij, std::int32_t kl)
{
    std::int32_t i = (ij / 177) % 177 + 2;
    std::int32_t j = ij % 177 + 2;
    std::int32_t k = (kl / 169) % 178 + 1;
    std::int32_t l = kl % 169;
    for (int n = 1; n <= 97; ++n) {
        double s = 0.0;
        double t = 0.5;
        for (int bit = 0; bit < 24; ++bit) {
            std::int32_t m = ((i * j) % 179 * k) % 179;
            i = j;
            j = k;
            k = m;
            l = (53 * l + 1) % 169;
            if ((l * m) % 64 >= 32) s += t;
            t *= 0.5;
        }
        state.u[n] = static_cast<std::int32_t>(s * 16777216.0);
    }
    state.seq = 362436;
    state.i97 = 97;
    state.j97 = 33;
}

std::int32_t ran_next(ran_state& state)
{
    std::int32_t r = state.u[state.i97] - state.u[state.j97];
    if (r < 0) r += 16777216;
    state.u[state.i97] = r;
    if (--state.i97 == 0) state.i97 = 97;
    if (--state.j97 == 0) state.j97 = 97;
    state.seq -= 7654321;
    if (state.seq < 0) state.seq += 16777213;
    r -= state.seq;
    if (r < 0) r += 16777216;
    return r;
}

void ran_file_seeds(std::int32_t random_seed, std::int16_t& ij, std::int16_t& kl)
{
    ij = static_cast<std::int16_t>(static_cast<std::uint16_t>(random_seed & 0xFFFF));
    // The product is taken in extended precision and truncated toward zero;
    // its low 32 bits count as unsigned.
    long double product = static_cast<long double>(random_seed) * 3.141592653589793 * 10000.0;
    auto whole = static_cast<std::int64_t>(product);
    auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole));
    kl = static_cast<std::int16_t>(low % 30000u);
}

void ran_seed_file(ran_state& state, std::int32_t random_seed)
{
    std::int16_t ij = 0;
    std::int16_t kl = 0;
    ran_file_seeds(random_seed, ij, kl);
    ran_seed(state, ij, kl);
}

void ran_seed_half_path(ran_state& state)
{
    std::int32_t r1 = ran_next(state);
    std::int32_t r2 = ran_next(state);
    auto ij = static_cast<std::int16_t>(r1 / 16777216.0 * 30000.0);
    auto kl = static_cast<std::int16_t>(r2 / 16777216.0 * 30000.0);
    ran_seed(state, ij, kl);
}

}  // namespace chsim
