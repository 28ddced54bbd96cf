// The common part of the libFuzzer targets: messages go to /dev/null (the
// fuzzer reports on standard error), and each target's entry gets the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz/entries.h"

#define CHSIM_FUZZ_TARGET(entry)                                                      \
    extern "C" int LLVMFuzzerInitialize(int*, char***)                                \
    {                                                                                 \
        if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;              \
        chsim::fuzz::prepare();                                                       \
        return 0;                                                                     \
    }                                                                                 \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) \
    {                                                                                 \
        entry(data, size);                                                            \
        return 0;                                                                     \
    }
