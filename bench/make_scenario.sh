#!/bin/sh
# Writes a valid scenario of about N setting lines (default 10 million) on
# standard output, for the default hardware limits (no SYSTEM.CFG): three
# paths (DOPPLER with a CLOCK delay, PHASE with a DEPTH delay, DOPPLER with a
# HIRES delay), every frame changing all of them: nine setting lines and
# one S: line per frame.
n=${1:-10000000}
awk -v n="$n" 'BEGIN {
  printf "FILEID:        ASCII     # generated load scenario\r\n"
  printf "REV:           1.00\r\n"
  printf "TITLE:         \"Generated load scenario\"\r\n"
  printf "NPATHS:        3\r\n"
  printf "UPDATE RATE:   400.0\r\n"
  printf "1:RF FREQ:     900000000.0\r\n"
  printf "1:LO FREQ:     894654321.0\r\n"
  printf "1:SPECTRUM:    DOPPLER\r\n"
  printf "1:DELAY TYPE:  CLOCK\r\n"
  printf "2:SPECTRUM:    PHASE\r\n"
  printf "2:DELAY TYPE:  DEPTH\r\n"
  printf "3:SPECTRUM:    DOPPLER\r\n"
  printf "3:DELAY TYPE:  HIRES\r\n"
  printf "DATA:\r\n"
  lines = 0
  for (f = 0; lines < n; f++) {
    a = f % 51; d = (f % 90) / 10.0; fd = (f % 400) - 200; ph = (f * 7) % 360
    printf "1:A:           %d\r\n1:D:           %.1f\r\n1:F:           %d\r\n", a, d, fd
    printf "2:A:           %d\r\n2:D:           %.1f\r\n2:P:           %d\r\n", 50 - a, d + 1, ph
    printf "3:A:           %d\r\n3:D:           %.2f\r\n3:F:           %d\r\n", a / 2, d / 3, -fd
    printf "S:\r\n"
    lines += 9
  }
}'
