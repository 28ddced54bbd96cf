// Golden checks of built files: a SHA-256 digest of any bytes, and a
// comparison of two .IQ files (or any two texts) that names the first
// difference in the terms of the file: the header line, or the sample time,
// path and component, with both values.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace chsim::test {

// SHA-256 of `bytes` as 64 lower-case hex digits (FIPS 180-4).
inline std::string sha256_hex(const std::string& bytes)
{
    static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };

    std::string m = bytes;
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
    m.push_back(static_cast<char>(0x80));
    while (m.size() % 64 != 56) m.push_back('\0');
    for (int i = 7; i >= 0; --i) m.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));

    for (std::size_t block = 0; block < m.size(); block += 64) {
        std::uint32_t w[64];
        for (int t = 0; t < 16; ++t) {
            w[t] = 0;
            for (int b = 0; b < 4; ++b)
                w[t] = (w[t] << 8) |
                       static_cast<unsigned char>(
                           m[block + 4 * static_cast<std::size_t>(t) + static_cast<std::size_t>(b)]);
        }
        for (int t = 16; t < 64; ++t) {
            std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6],
                      hh = h[7];
        for (int t = 0; t < 64; ++t) {
            std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            std::uint32_t ch = (e & f) ^ (~e & g);
            std::uint32_t t1 = hh + s1 + ch + k[t] + w[t];
            std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            std::uint32_t t2 = s0 + maj;
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
    std::string hex;
    char buf[9];
    for (std::uint32_t v : h) {
        std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(v));
        hex += buf;
    }
    return hex;
}

// The length of an .IQ header: up to and including the line end after
// "END_IQ_FILE_HEADER:", or npos when there is none.
inline std::size_t iq_header_size(const std::string& bytes)
{
    const std::string end = "END_IQ_FILE_HEADER:\r\n";
    std::size_t at = bytes.find(end);
    return at == std::string::npos ? at : at + end.size();
}

// The NPATHS value of an .IQ header, or 0.
inline int iq_header_paths(const std::string& bytes)
{
    std::size_t at = bytes.find("\r\nNPATHS:");
    if (at == std::string::npos) return 0;
    int n = 0;
    if (std::sscanf(bytes.c_str() + at + 9, "%d", &n) != 1) return 0;
    return n;
}

// Empty when `expected` and `actual` are the same bytes; otherwise where
// they first differ: "offset O, header line L: <expected line> | <actual
// line>", or "offset O, sample time T path P I|Q: E | A", or the lengths.
inline std::string first_iq_difference(const std::string& expected, const std::string& actual)
{
    if (expected == actual) return std::string();
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    std::string where = "offset " + std::to_string(at);
    if (at == expected.size() || at == actual.size())
        return where + ": lengths " + std::to_string(expected.size()) + " | " +
               std::to_string(actual.size());

    const std::size_t header = iq_header_size(expected);
    if (header == std::string::npos || at < header) {
        // A text line: the one holding the offset, in both.
        const std::size_t start = expected.rfind('\n', at) == std::string::npos
                                      ? 0
                                      : expected.rfind('\n', at) + 1;
        int line = 1;
        for (std::size_t p = 0; p < start; ++p)
            if (expected[p] == '\n') ++line;
        auto line_at = [start](const std::string& s) {
            std::size_t end = s.find('\n', start);
            std::string text = s.substr(start, end == std::string::npos ? end : end - start);
            if (!text.empty() && text.back() == '\r') text.pop_back();
            return text;
        };
        return where + ", " + (header == std::string::npos ? "line " : "header line ") +
               std::to_string(line) + ": " + line_at(expected) + " | " + line_at(actual);
    }
    const int paths = iq_header_paths(expected) > 0 ? iq_header_paths(expected) : 1;
    const std::size_t sample = (at - header) / 2;
    const std::size_t first = header + 2 * sample;
    auto value = [first](const std::string& s) {
        if (first + 1 >= s.size()) return std::string("(none)");
        auto lo = static_cast<unsigned char>(s[first]);
        auto hi = static_cast<unsigned char>(s[first + 1]);
        return std::to_string(
            static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8))));
    };
    const std::size_t time = sample / (2 * static_cast<std::size_t>(paths));
    const std::size_t path = sample / 2 % static_cast<std::size_t>(paths) + 1;
    return where + ", sample time " + std::to_string(time) + " path " + std::to_string(path) +
           (sample % 2 == 0 ? " I: " : " Q: ") + value(expected) + " | " + value(actual);
}

// Empty when both sets of files (name -> bytes) are the same; otherwise
// the first name found in one set only, or the first file that differs and
// where (first_iq_difference).
inline std::string first_files_difference(const std::map<std::string, std::string>& expected,
                                          const std::map<std::string, std::string>& actual)
{
    for (const auto& [name, bytes] : expected) {
        auto other = actual.find(name);
        if (other == actual.end()) return name + ": missing";
        std::string d = first_iq_difference(bytes, other->second);
        if (!d.empty()) return name + ": " + d;
    }
    for (const auto& [name, bytes] : actual)
        if (expected.count(name) == 0) return name + ": not expected";
    return std::string();
}

}  // namespace chsim::test
