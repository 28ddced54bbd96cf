/*
 * The compute floor of one default fading file (12 paths of 65536 points),
 * written the plain way: the arithmetic no build of such a file can skip,
 * without any of the file's own tricks.
 *   fft  24 inverse transforms of 65536 complex single-precision points
 *        (one per I or Q half path): bit-reversal, then the radix-2
 *        decimation-in-time stages with a table of twiddle factors;
 *   iir  the output filter model over 12 paths x 65536 pairs x 16 steps for
 *        each of I and Q (25,165,824 steps), in double precision, summing
 *        the squares of the outputs.
 * Each part is timed in-process on the monotonic clock and printed as
 * "NAME: ... X.XX ms"; "all" (the default) runs both and then their total.
 * A checksum of the results keeps the compiler from dropping the work.
 *
 *   cc -O2 -o floor_compute floor_compute.c -lm && ./floor_compute all
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { POINTS = 65536, STAGES = 16, PATHS = 12, HALVES = 2 * PATHS, STEPS = 16, BINS = 1250 };

struct cfloat { float re, im; };

static double seconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* A small linear congruential source of test values in -0.5 .. 0.5. */
static unsigned lcg = 2024u;
static float noise(void)
{
    lcg = lcg * 1103515245u + 12345u;
    return (float)((lcg >> 8) & 0xffffffu) / 16777216.0f - 0.5f;
}

static void transform(struct cfloat *x, const struct cfloat *w, const unsigned *rev)
{
    for (unsigned i = 0; i < POINTS; ++i) {
        unsigned j = rev[i];
        if (i < j) {
            struct cfloat t = x[i];
            x[i] = x[j];
            x[j] = t;
        }
    }
    for (unsigned half = 1; half < POINTS; half *= 2) {
        unsigned stride = POINTS / (2 * half);
        for (unsigned block = 0; block < POINTS; block += 2 * half) {
            for (unsigned k = 0; k < half; ++k) {
                struct cfloat f = w[k * stride];
                struct cfloat *a = x + block + k, *b = a + half;
                float tr = f.re * b->re - f.im * b->im;
                float ti = f.re * b->im + f.im * b->re;
                b->re = a->re - tr;
                b->im = a->im - ti;
                a->re = a->re + tr;
                a->im = a->im + ti;
            }
        }
    }
}

static double time_fft(double *check)
{
    struct cfloat *x = malloc(sizeof *x * POINTS);
    struct cfloat *w = malloc(sizeof *w * POINTS / 2);
    unsigned *rev = malloc(sizeof *rev * POINTS);
    if (x == NULL || w == NULL || rev == NULL) {
        fputs("floor_compute: out of memory\n", stderr);
        exit(1);
    }
    for (unsigned k = 0; k < POINTS / 2; ++k) {
        double angle = 2.0 * 3.141592653589793 * k / POINTS; /* inverse: e^(+i...) */
        w[k].re = (float)cos(angle);
        w[k].im = (float)sin(angle);
    }
    for (unsigned i = 0; i < POINTS; ++i) {
        unsigned r = 0;
        for (unsigned b = 0; b < STAGES; ++b) r |= ((i >> b) & 1u) << (STAGES - 1 - b);
        rev[i] = r;
    }
    double start = seconds(), sum = 0.0;
    for (int h = 0; h < HALVES; ++h) {
        memset(x, 0, sizeof *x * POINTS);
        for (int i = 1; i < BINS; ++i) {
            x[i].re = noise();
            x[i].im = noise();
        }
        transform(x, w, rev);
        sum += x[h].re - x[POINTS - 1 - h].re;
    }
    double elapsed = seconds() - start;
    *check = sum;
    free(x);
    free(w);
    free(rev);
    return elapsed;
}

static double time_iir(double *check)
{
    const double r1 = 3480, r2 = 10000, r3 = 51100, r4 = 13300, r5 = 10000, r6 = 5850;
    const double c1 = 2.2e-8, c2 = 1e-7;
    const double pole = (r5 + r6) / (c2 * r5 * r6);
    const double den = c1 * c2 * r1 * r2 * r3;
    const double sigma = (c1 * r1 * r3 + c1 * r2 * r3 - c2 * r1 * r4) / den / 2.0;
    const double wd = sqrt(r3 / den - sigma * sigma);
    const double t = 1.0 / (1e6 / 420) / STEPS;
    const double k1 = exp(-sigma * t) * sin(wd * t), k2 = -2.0 * exp(-sigma * t) * cos(wd * t);
    const double k3 = exp(-2.0 * sigma * t), k4 = -exp(-pole * t);
    const double gain = (1.0 + k1) / (1.0 + k2 + k3) / (1.0 + k4);

    short *pairs = malloc(sizeof *pairs * 2 * POINTS);
    if (pairs == NULL) {
        fputs("floor_compute: out of memory\n", stderr);
        exit(1);
    }
    for (int i = 0; i < 2 * POINTS; ++i) pairs[i] = (short)(noise() * 4094.0f);

    double start = seconds(), total = 0.0;
    for (int p = 0; p < PATHS; ++p) {
        double si1 = 0, si2 = 0, ri1 = 0, sq1 = 0, sq2 = 0, rq1 = 0, sum = 0.0;
        for (int n = 0; n < POINTS; ++n) {
            const double ui = pairs[2 * n], uq = pairs[2 * n + 1];
            for (int step = 0; step < STEPS; ++step) {
                /* the I and the Q channel side by side: two independent chains */
                double si = ui - k2 * si1 - k3 * si2;
                double sq = uq - k2 * sq1 - k3 * sq2;
                double ri = si - k4 * ri1 + k1 * si1;
                double rq = sq - k4 * rq1 + k1 * sq1;
                double oi = ri / gain, oq = rq / gain;
                si2 = si1;
                si1 = si;
                ri1 = ri;
                sq2 = sq1;
                sq1 = sq;
                rq1 = rq;
                sum = sum + oi * oi + oq * oq;
            }
        }
        total += 10.0 * log10(sum / POINTS / 3873024.0 / STEPS);
    }
    double elapsed = seconds() - start;
    *check = total;
    free(pairs);
    return elapsed;
}

int main(int argc, char **argv)
{
    const char *what = argc > 1 ? argv[1] : "all";
    int all = strcmp(what, "all") == 0;
    double check, sum = 0.0;
    if (!all && strcmp(what, "fft") != 0 && strcmp(what, "iir") != 0) {
        fputs("usage: floor_compute [fft|iir|all]\n", stderr);
        return 2;
    }
    if (all || strcmp(what, "fft") == 0) {
        double t = time_fft(&check) * 1e3;
        printf("fft: %d transforms of %d points: %.2f ms (check %g)\n", HALVES, POINTS, t, check);
        sum += t;
    }
    if (all || strcmp(what, "iir") == 0) {
        double t = time_iir(&check) * 1e3;
        printf("iir: %d filter steps: %.2f ms (check %g)\n", PATHS * POINTS * STEPS * 2, t, check);
        sum += t;
    }
    if (all) printf("total: %.2f ms\n", sum);
    return 0;
}
