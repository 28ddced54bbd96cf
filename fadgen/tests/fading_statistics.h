// Statistics of the fading paths of an .IQ file, for the tests that tell
// the Doppler spectra apart: the envelope distribution, the normalised
// autocorrelation of the complex envelope and the level-crossing rate.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace fadgen_test {

// The paths of an .IQ file as complex envelopes z = I + jQ, one vector per
// path; empty when the file has no complete header and data section.
inline std::vector<std::vector<std::complex<double>>> iq_paths(const std::string& iq, int npaths,
                                                               std::size_t points)
{
    std::vector<std::vector<std::complex<double>>> paths;
    const std::string end = "END_IQ_FILE_HEADER:\r\n";
    std::size_t at = iq.find(end);
    if (at == std::string::npos || iq.size() != at + end.size() + 4 * points * npaths) return paths;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(iq.data()) + at + end.size();
    auto sample = [&](std::size_t k) {
        return static_cast<std::int16_t>(
            static_cast<std::uint16_t>(data[2 * k] | (data[2 * k + 1] << 8)));
    };
    paths.assign(static_cast<std::size_t>(npaths), std::vector<std::complex<double>>(points));
    for (std::size_t t = 0; t < points; ++t)
        for (int p = 0; p < npaths; ++p) {
            std::size_t k = 2 *
                            (t * static_cast<std::size_t>(npaths) + static_cast<std::size_t>(p));
            paths[static_cast<std::size_t>(p)][t] = {static_cast<double>(sample(k)),
                                                     static_cast<double>(sample(k + 1))};
        }
    return paths;
}

// The RMS envelope of one path, sqrt(mean |z|^2).
inline double rms_envelope(const std::vector<std::complex<double>>& z)
{
    double sum = 0.0;
    for (const auto& v : z) sum += std::norm(v);
    return std::sqrt(sum / static_cast<double>(z.size()));
}

// The largest distance between the distribution of the envelopes |z| / rms
// of all paths and the Rayleigh distribution 1 - exp(-rho^2), taken at the
// levels rho = 0.02, 0.04, ... 3.
inline double rayleigh_distance(const std::vector<std::vector<std::complex<double>>>& paths)
{
    constexpr int levels = 150;
    constexpr double step = 0.02;
    // first_level[l]: the envelopes whose first level at or above them is l.
    std::vector<double> first_level(levels + 2, 0.0);
    double count = 0.0;
    for (const auto& z : paths) {
        const double rms = rms_envelope(z);
        for (const auto& v : z) {
            int l = static_cast<int>(std::ceil(std::abs(v) / rms / step));
            if (l < 1) l = 1;
            if (l > levels + 1) l = levels + 1;
            first_level[static_cast<std::size_t>(l)] += 1.0;
            count += 1.0;
        }
    }
    double worst = 0.0;
    double below = 0.0;
    for (int l = 1; l <= levels; ++l) {
        below += first_level[static_cast<std::size_t>(l)];
        const double rho = step * l;
        const double d = std::fabs(below / count - (1.0 - std::exp(-rho * rho)));
        if (d > worst) worst = d;
    }
    return worst;
}

// The normalised autocorrelation of the complex envelope at lags 0..max_lag
// samples, over all paths: Re sum z(t) z*(t + m) / sum |z(t)|^2, t taken
// round the file (the instrument plays it in a loop).
inline std::vector<double> envelope_autocorrelation(
    const std::vector<std::vector<std::complex<double>>>& paths, int max_lag)
{
    std::vector<double> r(static_cast<std::size_t>(max_lag) + 1, 0.0);
    double power = 0.0;
    for (const auto& z : paths) {
        const std::size_t n = z.size();
        for (int m = 0; m <= max_lag; ++m) {
            double sum = 0.0;
            for (std::size_t t = 0; t < n; ++t) {
                const std::complex<double>& a = z[t];
                const std::complex<double>& b = z[(t + static_cast<std::size_t>(m)) % n];
                sum += a.real() * b.real() + a.imag() * b.imag();
            }
            r[static_cast<std::size_t>(m)] += sum;
        }
        for (const auto& v : z) power += std::norm(v);
    }
    for (double& v : r) v /= power;
    return r;
}

// The level-crossing rate (upward crossings per second, per path) of the
// envelope at rho = 10^(db / 20) times each path's RMS envelope.
inline double level_crossing_rate(const std::vector<std::vector<std::complex<double>>>& paths,
                                  double db, double output_rate)
{
    const double rho = std::pow(10.0, db / 20.0);
    double crossings = 0.0;
    double seconds = 0.0;
    for (const auto& z : paths) {
        const std::size_t n = z.size();
        const double level = rho * rms_envelope(z);
        for (std::size_t t = 0; t < n; ++t)
            if (std::abs(z[t]) < level && std::abs(z[(t + 1) % n]) >= level) crossings += 1.0;
        seconds += static_cast<double>(n) / output_rate;
    }
    return crossings / seconds;
}

// The level-crossing rate of a Rayleigh envelope whose complex envelope
// has the classical Doppler spectrum: sqrt(2 pi) fd rho exp(-rho^2).
inline double classical_crossing_rate(double fd, double db)
{
    const double rho = std::pow(10.0, db / 20.0);
    return std::sqrt(2.0 * 3.141592653589793) * fd * rho * std::exp(-rho * rho);
}

}  // namespace fadgen_test
