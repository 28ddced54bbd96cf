#!/usr/bin/env python3
"""Rayleigh fading .IQ files the way an engineer would write them with numpy.

The comparison program of the benchmarks: it does the work of a fadgen build
with the usual numpy/scipy recipe, not bit for bit.  For every Doppler
frequency given, each of the P paths gets an I and a Q component:

  * complex Gaussian noise on the spectrum bins below the Doppler frequency,
  * shaped by the Doppler spectrum 1/sqrt(1 - (f/fd)^2), held at 3 near fd,
    and divided by sinc(f/rate) against the droop of the sample-and-hold
    output; no DC,
  * an inverse real FFT of N = 1024 * K points,
  * scaled to an RMS of 2047/4.5 and clipped to +-2047;

the relative power of each path is measured through the three-pole model of
the output filter at 16 times the output rate (scipy.signal.lfilter), and
the file is a CR LF text header followed by little-endian int16 I/Q pairs,
one record of all paths per sample time.  0 Hz gives the steady level 455.

usage: peer_fading.py [-k K] [-p P] [-s SEED] [-o RATE] FD [FD ...]
Needs numpy and scipy (Debian: apt-get install python3-numpy python3-scipy).
"""
import argparse
import sys

import numpy as np
from scipy import signal

FULL_SCALE = 1968.0
LIMIT = 2047
RMS = LIMIT / 4.5
HOLD_STEPS = 16


def filter_model(rate):
    """(b, a) of the output filter sampled at 16 x rate, unity gain at DC."""
    r1, r2, r3, r4, r5, r6 = 3480.0, 10000.0, 51100.0, 13300.0, 10000.0, 5850.0
    c1, c2 = 2.2e-8, 1e-7
    pole = (r5 + r6) / (c2 * r5 * r6)
    den = c1 * c2 * r1 * r2 * r3
    w0_sq = r3 / den
    sigma = (c1 * r1 * r3 + c1 * r2 * r3 - c2 * r1 * r4) / den / 2
    wd = np.sqrt(w0_sq - sigma ** 2)
    t = 1 / (rate * HOLD_STEPS)
    k1 = np.exp(-sigma * t) * np.sin(wd * t)
    k2 = -2 * np.exp(-sigma * t) * np.cos(wd * t)
    k3 = np.exp(-2 * sigma * t)
    k4 = -np.exp(-pole * t)
    a = np.polymul([1, k2, k3], [1, k4])
    b = np.array([1, k1])
    return b * (a.sum() / b.sum()), a


def relative_power(i, q, b, a):
    """dB of the filtered I/Q power against a constant magnitude of 1968."""
    held = np.repeat(np.vstack([i, q]).astype(float), HOLD_STEPS, axis=1)
    out = signal.lfilter(b, a, held, axis=1)
    total = np.sum(out ** 2)
    if total <= 0:
        return -100.0
    return 10 * np.log10(total / i.size / HOLD_STEPS / FULL_SCALE ** 2)


def components(rng, count, n, fd, rate):
    """`count` independent fading components of n samples each, int16."""
    x = n * fd / rate
    bins = int(np.floor(x + 0.5))
    if not 2 <= bins <= 16384:
        raise ValueError(f"{bins} spectrum bins, need 2..16384")
    f = np.arange(bins) / x                       # frequency / fd
    with np.errstate(divide="ignore", invalid="ignore"):
        shape = np.where(f < 1, 1 / np.sqrt(1 - f ** 2), 3.0)
    shape = np.minimum(shape, 3.0) / np.sinc(np.arange(bins) / n)
    shape[0] = 0
    noise = rng.normal(size=(count, bins)) + 1j * rng.normal(size=(count, bins))
    spectrum = np.zeros((count, n // 2 + 1), complex)
    spectrum[:, :bins] = noise * shape
    y = np.fft.irfft(spectrum, n)
    y *= RMS / y.std(axis=1, ddof=1, keepdims=True)
    return np.clip(np.round(y), -LIMIT, LIMIT).astype(np.int16)


def header_text(args, n, fd, seed, powers):
    lines = ["FILEID:        IQDATA   # numpy peer",
             "REV:           3.10",
             'TITLE:         "Standard Rayleigh spectrum."',
             f"NPATHS:        {args.p}",
             f"DATA_SAMPLES_PER_PATH:  {n}",
             f"OUTPUT_RATE:   {args.o:.20f}",
             f"RANDOM_SEED:   {seed}"]
    for p, power in enumerate(powers, 1):
        lines += [f"{p}:SPECTRUM:    Rayleigh",
                  f"{p}:DOPPLER_HZ:  {fd:.20f}",
                  f"{p}:REL_POWER:   {power:.20f}"]
    lines.append("END_IQ_FILE_HEADER:")
    return "".join(line + "\r\n" for line in lines).encode("ascii")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("-k", type=int, default=64, choices=[1, 2, 4, 8, 16, 32, 64])
    ap.add_argument("-p", type=int, default=12, choices=range(1, 13))
    ap.add_argument("-s", type=int, default=None, help="seed (default: tenths of Hz)")
    ap.add_argument("-o", type=float, default=1e6 / 420, help="output rate, Hz")
    ap.add_argument("fd", type=float, nargs="+")
    args = ap.parse_args()
    n = 1024 * args.k
    b, a = filter_model(args.o)
    status = 0
    for fd in args.fd:
        tenths = int(np.trunc(fd * 10 + (0.5 if fd > 0 else -0.5)))
        seed = tenths if args.s is None else args.s
        rng = np.random.default_rng(abs(seed))
        if fd == 0:
            comp = np.full((2 * args.p, n), 455, np.int16)
        else:
            try:
                comp = components(rng, 2 * args.p, n, abs(fd), args.o)
            except ValueError as err:
                print(f"{fd} Hz: {err}", file=sys.stderr)
                status = 2
                continue
        i, q = comp[0::2], comp[1::2]
        powers = [relative_power(i[p], q[p], b, a) for p in range(args.p)]
        records = np.stack([i.T, q.T], axis=2).astype("<i2")   # time, path, I/Q
        name = f"PEER{tenths}.IQ"
        with open(name, "wb") as out:
            out.write(header_text(args, n, fd, seed, powers))
            out.write(records.tobytes())
        print(f"{name}: {args.p} paths of {n} points, mean REL_POWER {np.mean(powers):.2f} dB")
    return status


if __name__ == "__main__":
    sys.exit(main())
