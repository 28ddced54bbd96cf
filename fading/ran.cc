#include "fading/ran.h"

#include <cstdio>

namespace chsim {

namespace {

// A seed outside 0..limit - 1 replaced by its remainder in that range.
std::int32_t corrected(std::int32_t seed, std::int32_t limit)
{
    seed %= limit;
    return seed < 0 ? seed + limit : seed;
}

}  // namespace

void ran_seed(ran_state& state, std::int16_t ij, std::int16_t kl)
{
    std::int32_t first = ij;
    std::int32_t second = kl;
    if (first < 0 || first > 31328) {
        std::fprintf(stderr,
                     "The first random number seed must have a value between 0 and 31328.\n");
        first = corrected(first, 31329);
        std::fprintf(stderr, "First random number seed changed to %d.\n", first);
    }
    if (second < 0 || second > 30081) {
        std::fprintf(stderr,
                     "The second random number seed must have a value between 0 and 30081.\n");
        second = corrected(second, 30082);
        std::fprintf(stderr, "Second random number seed changed to %d.\n", second);
    }
    ran_init(state, first, second);
}

namespace {

// The table of ran_init comes from two sequences, 24 x 97 steps long:
//   m' = (i x j mod 179) x k mod 179, then (i, j, k) = (j, k, m'), and
//   l' = (53 l + 1) mod 169,
// with one bit of the table per step: bit = ((l' x m') mod 64) >= 32.
// Taken one step after the other they form one long chain of dependent
// multiplications and remainders.  Both sequences have closed forms, so
// that every step can be computed for itself:
//   - 179 is prime and i, j, k start in 1..178, so every m is nonzero and
//     is g^L for a generator g of the multiplicative group mod 179; the
//     exponents follow L' = L(i) + L(j) + L(k) mod 178, a linear
//     recurrence, so the exponent of step n is a fixed combination
//     a_n L(i0) + b_n L(j0) + c_n L(k0) mod 178 of the starting exponents;
//   - l after n + 1 steps is (53^(n+1) l0 + 53^n + ... + 1) mod 169.
// The coefficients are computed once; the result is the same table, bit
// for bit, as the step-by-step loop.
constexpr int init_steps = 97 * 24;

struct init_tables {
    std::uint8_t power[178];                                   // g^e mod 179
    std::uint8_t log[179];                                     // e with g^e = v, for v = 1..178
    std::uint8_t a[init_steps], b[init_steps], c[init_steps];  // exponent of step n, mod 178
    std::uint8_t la[init_steps], lc[init_steps];               // l of step n = la l0 + lc, mod 169
};

init_tables make_init_tables()
{
    init_tables t{};
    // The smallest generator: g^2 and g^89 (178 = 2 x 89) are not 1.
    int g = 2;
    for (;; ++g) {
        int p2 = g * g % 179, p89 = 1;
        for (int e = 0; e < 89; ++e) p89 = p89 * g % 179;
        if (p2 != 1 && p89 != 1) break;
    }
    int v = 1;
    for (int e = 0; e < 178; ++e) {
        t.power[e] = static_cast<std::uint8_t>(v);
        t.log[v] = static_cast<std::uint8_t>(e);
        v = v * g % 179;
    }
    int ca[3] = {1, 0, 0}, cb[3] = {0, 1, 0}, cc[3] = {0, 0, 1};  // of i, j, k
    int la = 1, lc = 0;
    for (int n = 0; n < init_steps; ++n) {
        int na = (ca[0] + ca[1] + ca[2]) % 178;
        int nb = (cb[0] + cb[1] + cb[2]) % 178;
        int nc = (cc[0] + cc[1] + cc[2]) % 178;
        t.a[n] = static_cast<std::uint8_t>(na);
        t.b[n] = static_cast<std::uint8_t>(nb);
        t.c[n] = static_cast<std::uint8_t>(nc);
        ca[0] = ca[1], ca[1] = ca[2], ca[2] = na;
        cb[0] = cb[1], cb[1] = cb[2], cb[2] = nb;
        cc[0] = cc[1], cc[1] = cc[2], cc[2] = nc;
        la = 53 * la % 169;
        lc = (53 * lc + 1) % 169;
        t.la[n] = static_cast<std::uint8_t>(la);
        t.lc[n] = static_cast<std::uint8_t>(lc);
    }
    return t;
}

const init_tables& tables()
{
    static const init_tables t = make_init_tables();
    return t;
}

}  // namespace

void ran_init(ran_state& state, std::int32_t ij, std::int32_t kl)
{
    const init_tables& t = tables();
    const int i = (ij / 177) % 177 + 2;
    const int j = ij % 177 + 2;
    const int k = (kl / 169) % 178 + 1;
    const int l = kl % 169;
    const int li = t.log[i], lj = t.log[j], lk = t.log[k];
    for (int n = 1; n <= 97; ++n) {
        // The first step of an entry gives its bit 23, the last its bit 0.
        std::int32_t u = 0;
        for (int bit = 0; bit < 24; ++bit) {
            const int step = 24 * (n - 1) + bit;
            const int m = t.power[(t.a[step] * li + t.b[step] * lj + t.c[step] * lk) % 178];
            const int ls = (t.la[step] * l + t.lc[step]) % 169;
            u = 2 * u + ((ls * m) >> 5 & 1);
        }
        state.u[n] = u;
    }
    state.seq = 362436;
    state.i97 = 97;
    state.j97 = 33;
}

namespace {

// One draw from the table u and the cursors and sequence term given apart
// (so that a caller can keep them in registers); a negative difference
// gets its modulus added through its sign bits, without a branch.
inline std::int32_t ran_step(std::int32_t* u, std::int32_t& i, std::int32_t& j, std::int32_t& seq)
{
    std::int32_t r = u[i] - u[j];
    r += (r >> 31) & 16777216;
    u[i] = r;
    i = i == 1 ? 97 : i - 1;
    j = j == 1 ? 97 : j - 1;
    seq -= 7654321;
    seq += (seq >> 31) & 16777213;
    r -= seq;
    r += (r >> 31) & 16777216;
    return r;
}

}  // namespace

std::int32_t ran_next(ran_state& state)
{
    return ran_step(state.u, state.i97, state.j97, state.seq);
}

void ran_next_pairs(ran_state& state, std::int32_t* out, std::int32_t pairs)
{
    std::int32_t* const u = state.u;
    std::int32_t i = state.i97;
    std::int32_t j = state.j97;
    std::int32_t seq = state.seq;
    const auto next = [&]() { return ran_step(u, i, j, seq); };
    std::int32_t* to = out;
    for (std::int32_t k = 0; k < pairs; ++k, to += 2) {
        std::int32_t d = next();
        while (d == 0) d = next();
        to[0] = d;
        to[1] = next();
    }
    state.i97 = i;
    state.j97 = j;
    state.seq = seq;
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

void ran_seed_file_quietly(ran_state& state, std::int32_t random_seed)
{
    std::int16_t ij = 0;
    std::int16_t kl = 0;
    ran_file_seeds(random_seed, ij, kl);
    ran_init(state, corrected(ij, 31329), corrected(kl, 30082));
}

}  // namespace chsim
