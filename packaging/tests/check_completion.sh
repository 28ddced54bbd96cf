#!/bin/bash
# check_completion.sh COMPLETION_DIR PROGRAM...: loads bash-completion and
# the completion of every PROGRAM, then completes a table of command lines
# in a scratch directory and compares the candidates offered.
set -u
dir=$1
shift
library=/usr/share/bash-completion/bash_completion
if [[ ! -r $library ]]; then
  echo "skipped: bash-completion is not installed (.ci/deps installs it)"
  exit 77
fi
# shellcheck disable=SC1090
source "$library"

status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}
# A program that has no completion yet is only named; the install tree
# check follows the same files.
checked=""
for program; do
  if [[ -r $dir/$program ]]; then
    # shellcheck disable=SC1090
    source "$dir/$program"
    complete -p "$program" >/dev/null 2>&1 || fail "$dir/$program defines no completion for $program"
    checked="$checked $program"
  else
    echo "note: no completion file $dir/$program"
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch a.ASC b.txt c.DAT d.dat e.IQ f.iq other.c
mkdir sub

# candidates LINE: the sorted candidates for the last word of LINE (a LINE
# ending in a blank completes an empty word), on one line.
candidates() {
  local line=$1
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  local registered function
  registered=$(complete -p "${COMP_WORDS[0]}")
  function=${registered#*-F }
  function=${function%% *}
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

# expect LINE CANDIDATES
expect() {
  local got
  got=$(candidates "$1")
  [[ $got == "$2" ]] || fail "'$1': offered '$got', expected '$2'"
}

has() {
  local p
  for p in "$@"; do
    complete -p "$p" >/dev/null 2>&1 || return 1
  done
}

if has scenconv; then
  expect "scenconv -" "-d -o -p -v"
  expect "scenconv " "a.ASC b.txt sub"
  expect "scenconv -o " "a.ASC b.txt sub"
  expect "scenconv a.ASC " "c.DAT d.dat sub"
  expect "scenconv -op a.ASC " "c.DAT d.dat sub"
  expect "scenconv -- a.ASC " "c.DAT d.dat sub"
  expect "scenconv a.ASC c.DAT " ""
  expect "scenconv a.ASC -" ""
fi
if has fadgen; then
  expect "fadgen -" "-- -b -c -d -f -h -i -k -n -o -p -r -s -t -u"
  expect "fadgen -k " "1 16 2 32 4 64 8"
  expect "fadgen -nK " "1 16 2 32 4 64 8"
  expect "fadgen -p 1" "1 10 11 12"
  expect "fadgen -b " "sub"
  expect "fadgen -f " "a.ASC b.txt c.DAT d.dat e.IQ f.iq other.c sub"
  expect "fadgen -r " ""
  expect "fadgen -r 900e6 -" "-- -b -c -d -f -h -i -k -n -o -p -r -s -t -u"
  expect "fadgen -t -b " ""
  expect "fadgen -k16 -" "-- -b -c -d -f -h -i -k -n -o -p -r -s -t -u"
  expect "fadgen 45.4 -" ""
  expect "fadgen -- -" ""
fi
if has chaninfo; then
  expect "chaninfo " "c.DAT d.dat e.IQ f.iq sub"
  expect "chaninfo --json " "c.DAT d.dat e.IQ f.iq sub"
  expect "chaninfo --s" "--sigmf --svg"
  expect "chaninfo --config " "sub"
  expect "chaninfo --frames " ""
  expect "chaninfo --svg " "sub"
fi
if has scengen; then
  expect "scengen " "bu6 epa etu eva hst-1 hst-3 hst-ue ht6 list lte-moving-1 lte-moving-2 ped-a ped-b ra tdla30 tdlb100 tdlc300 tu6 utra-moving veh-a veh-b"
  expect "scengen hst" "hst-1 hst-3 hst-ue"
  expect "scengen eva " "a.ASC b.txt sub"
  expect "scengen --fd 70 eva " "a.ASC b.txt sub"
  expect "scengen eva --config " "sub"
  expect "scengen eva --normalise " "strongest total"
  expect "scengen eva --delay-type h" "hires"
  expect "scengen eva --rf " ""
  expect "scengen list " ""
  expect "scengen eva out.txt " ""
  expect "scengen --up" "--update-rate"
fi
[[ $status -eq 0 ]] && echo "completions checked:$checked"
exit $status
