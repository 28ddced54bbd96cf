// Spectra through FFTW and the statistics of the envelope.
#include "chaninfo/analysis.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>

namespace chsim {

namespace {

// |FFT(x - mean)|^2 over bins 0 .. n/2 of a real series, added into power.
void add_periodogram(std::int32_t n, const std::int16_t* x, const double* window,
                     std::vector<double>& power)
{
    // A real series of n points has a spectrum symmetric about its middle, so the transform gives
    // only bins 0 to n/2 and out needs n/2 + 1 complex values.
    double* in = fftw_alloc_real(static_cast<std::size_t>(n));
    fftw_complex* out = fftw_alloc_complex(static_cast<std::size_t>(n) / 2 + 1);
    // FFTW_ESTIMATE leaves the arrays alone; a measuring flag would overwrite them, so planning
    // stays ahead of the fill below.
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    double mean = 0.0;
    for (std::int32_t t = 0; t < n; ++t) mean += x[t];
    mean /= n;
    // The mean goes before the window is applied, as a windowed constant would leak into the bins
    // next to 0.
    for (std::int32_t t = 0; t < n; ++t) in[t] = (x[t] - mean) * (window ? window[t] : 1.0);
    fftw_execute(plan);
    // Adds to what is there, so the caller passes n/2 + 1 zeroed bins and may call again for Q or
    // for further segments.
    for (std::int32_t k = 0; k <= n / 2; ++k)
        power[static_cast<std::size_t>(k)] += out[k][0] * out[k][0] + out[k][1] * out[k][1];
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
}

}  // namespace

double estimate_doppler(std::int32_t n, const std::int16_t* i, const std::int16_t* q, double rate)
{
    if (n < 16 || rate <= 0) return 0.0;
    std::vector<double> power(static_cast<std::size_t>(n) / 2 + 1, 0.0);
    add_periodogram(n, i, nullptr, power);
    add_periodogram(n, q, nullptr, power);
    // Invalidates every FFTW plan in the process, so no caller may hold one across this call.
    fftw_cleanup();
    const std::int32_t half = n / 2;
    double total = 0.0;
    for (std::int32_t k = 1; k <= half; ++k) total += power[static_cast<std::size_t>(k)];
    if (total <= 0.0) return 0.0;
    // The edge: the lowest bin above which no more than 1e-4 of the power
    // lies.  The bins below the Doppler frequency carry the power; what
    // rounding and clipping spread beyond it stays far below that share.
    double tail = 0.0;
    std::int32_t edge = half;
    for (std::int32_t k = half; k >= 1; --k) {
        if (tail + power[static_cast<std::size_t>(k)] > 1e-4 * total) {
            edge = k;
            break;
        }
        tail += power[static_cast<std::size_t>(k)];
    }
    return (edge + 1) * rate / n;
}

// For 65536 pairs at 2380.95 Hz, fd = 5 needs 7619 points, so 4096 doubles to 8192; fd = 10 needs
// 3810 and stays at 4096.
int welch_segment(std::int32_t n, double rate, double fd)
{
    int segment = 4096;
    while (segment > n / 4 && segment > 64) segment /= 2;
    fd = std::fabs(fd);
    if (rate > 0 && fd > 0)
        while (segment < n && segment < 16.0 * rate / fd) segment *= 2;
    // Doubling can pass an n that is no power of two, and a path under 64 pairs is shorter than
    // the smallest segment; both end at n.
    return segment > n ? static_cast<int>(std::max<std::int32_t>(n, 0)) : segment;
}

std::vector<double> welch_spectrum(std::int32_t n, const std::int16_t* i, const std::int16_t* q,
                                   int segment)
{
    if (segment < 8 || segment > n) return {};
    std::vector<double> power(static_cast<std::size_t>(segment) / 2 + 1, 0.0);
    std::vector<double> window(static_cast<std::size_t>(segment));
    double energy = 0.0;
    for (int t = 0; t < segment; ++t) {
        // Dividing by segment, not segment - 1, makes the window periodic, which suits
        // half-overlapping segments.
        window[static_cast<std::size_t>(t)] = 0.5 -
                                              0.5 * std::cos(2.0 * 3.141592653589793 * t / segment);
        energy += window[static_cast<std::size_t>(t)] * window[static_cast<std::size_t>(t)];
    }
    int count = 0;
    // Only whole segments count: 65536 points in segments of 4096 start every 2048 points, which
    // makes 31.
    for (std::int32_t start = 0; start + segment <= n; start += segment / 2, ++count) {
        add_periodogram(segment, i + start, window.data(), power);
        add_periodogram(segment, q + start, window.data(), power);
    }
    fftw_cleanup();
    for (double& p : power) p /= energy * (count > 0 ? count : 1);
    return power;
}

// An ideal Rayleigh envelope gives about 0.095 at db = 10, that is 1 - exp(-0.1). A path of zeros
// gives 0, as no power is below a level of 0.
double fade_fraction(std::int32_t n, const std::int16_t* i, const std::int16_t* q, double db)
{
    if (n <= 0) return 0.0;
    double mean = 0.0;
    for (std::int32_t t = 0; t < n; ++t)
        mean += static_cast<double>(i[t]) * i[t] + static_cast<double>(q[t]) * q[t];
    mean /= n;
    double level = mean * std::pow(10.0, -db / 10.0);
    std::int32_t below = 0;
    for (std::int32_t t = 0; t < n; ++t)
        if (static_cast<double>(i[t]) * i[t] + static_cast<double>(q[t]) * q[t] < level) ++below;
    return static_cast<double>(below) / n;
}

double rayleigh_ks(std::int32_t n, const std::int16_t* i, const std::int16_t* q)
{
    if (n <= 0) return 0.0;
    // Powers stand in for envelopes: squaring keeps their order, so the distance is the same
    // without any square root.
    std::vector<std::int32_t> p(static_cast<std::size_t>(n));
    double mean = 0.0;
    for (std::int32_t t = 0; t < n; ++t) {
        p[static_cast<std::size_t>(t)] = static_cast<std::int32_t>(i[t]) * i[t] +
                                         static_cast<std::int32_t>(q[t]) * q[t];
        mean += p[static_cast<std::size_t>(t)];
    }
    mean /= n;
    // A path of zeros has no distribution to compare with and gets the largest distance.
    if (mean <= 0.0) return 1.0;
    std::sort(p.begin(), p.end());
    // With ties the steps of the empirical CDF are taken at their ends:
    // F - k/n at the first of equal values and (k+1)/n - F at the last.
    double d = 0.0;
    for (std::int32_t k = 0; k < n; ++k) {
        double f = 1.0 - std::exp(-static_cast<double>(p[static_cast<std::size_t>(k)]) / mean);
        d = std::max({d, f - static_cast<double>(k) / n, static_cast<double>((k + 1)) / n - f});
    }
    return d;
}

}  // namespace chsim
