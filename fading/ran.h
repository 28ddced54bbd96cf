// The RANMAR random number generator (Marsaglia and Zaman): a lagged
// Fibonacci generator with lags 97 and 33 combined with an arithmetic
// sequence, in integer arithmetic only.  Every draw is an integer in
// 0..16777215 (24 bits); a uniform number is a draw / 16777216.0.
//
// The state is a plain record passed by reference, so that the build can
// keep one generator for the whole file (seeded from RANDOM_SEED, re-seeded
// from its own output at the start of every half path).
#pragma once

#include <cstdint>

namespace chsim {

struct ran_state {
    std::int32_t u[98] = {};  // lagged Fibonacci table, u[1..97] used, each 0..16777215
    std::int32_t seq = 0;     // arithmetic-sequence term, 0..16777212
    std::int32_t i97 = 97;    // first lag cursor, 1..97
    std::int32_t j97 = 33;    // second lag cursor, 1..97
};

// Checks the seeds (ij 0..31328, kl 0..30081); an out-of-range seed is
// reported on standard error, replaced by its remainder (31329 or 30082)
// and the state is rebuilt with ran_init.
void ran_seed(ran_state& state, std::int16_t ij, std::int16_t kl);

// Builds a fresh state from ij in 0..31328 and kl in 0..30081.
void ran_init(ran_state& state, std::int32_t ij, std::int32_t kl);

// The next draw, 0..16777215; advances the state.
std::int32_t ran_next(ran_state& state);

// The draws of `pairs` spectrum bins, in order, exactly as ran_next makes
// them: for each bin a draw that is not 0 (a draw of 0 is passed over),
// then the next draw, into out[2k] and out[2k + 1].  The same state
// afterwards as the draws one by one; the state stays in registers.
void ran_next_pairs(ran_state& state, std::int32_t* out, std::int32_t pairs);

// The two seeds of a file with the given RANDOM_SEED: ij is its low 16 bits
// as a signed number (possibly out of range: ran_seed corrects it), kl is
// RANDOM_SEED x pi x 10000 in extended precision, truncated, its low 32
// bits as unsigned, modulo 30000.
void ran_file_seeds(std::int32_t random_seed, std::int16_t& ij, std::int16_t& kl);

// ran_seed with the seeds of ran_file_seeds (the start of every file build).
void ran_seed_file(ran_state& state, std::int32_t random_seed);

// The same state as ran_seed_file, without the reports of a corrected seed
// (for work done ahead of the build that reports them).
void ran_seed_file_quietly(ran_state& state, std::int32_t random_seed);

// The re-seeding at the start of a half path: two draws r1, r2 give the
// seeds trunc(r / 16777216.0 x 30000.0), both 0..29999.
void ran_seed_half_path(ran_state& state);

}  // namespace chsim
