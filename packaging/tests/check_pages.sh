#!/bin/sh
# check_pages.sh MAN_DIR: every manual page in MAN_DIR passes mandoc's lint,
# groff's warnings (with and without tbl) and man-db's rendering at 80
# columns (the check lintian makes) without a single message, has the
# sections a page of its section needs, and refers only to pages that exist
# among its neighbours when it names one of this package's pages.
set -u
dir=$1
for tool in mandoc groff man; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (.ci/deps installs it)"
    exit 77
  fi
done

status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}
# quiet NAME COMMAND...: COMMAND must print nothing at all and succeed.
quiet() {
  what=$1
  shift
  if ! out=$("$@" 2>&1) || [ -n "$out" ]; then
    fail "$page: $what:"
    printf '%s\n' "$out" >&2
  fi
}

ours="scenconv fadgen chaninfo scengen chsim-files"
found=0
for page in "$dir"/*.[1-8]; do
  [ -e "$page" ] || continue
  found=$((found + 1))
  name=$(basename "$page")
  section=${name##*.}
  quiet "mandoc -T lint" mandoc -T lint "$page"
  quiet "groff -man -ww -z" groff -man -ww -z "$page"
  quiet "groff -t -man -ww -z" groff -t -man -ww -z "$page"
  quiet "man --warnings" sh -c 'MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$1" >/dev/null' sh "$page"

  case $section in
  1) needed="NAME|SYNOPSIS|DESCRIPTION|OPTIONS|EXIT STATUS|FILES|ENVIRONMENT|EXAMPLES|SEE ALSO" ;;
  *) needed="NAME|DESCRIPTION|SEE ALSO" ;;
  esac
  sections=$(sed -n 's/^\.SH  *//p' "$page" | tr -d '"')
  old_ifs=$IFS
  IFS='|'
  for s in $needed; do
    printf '%s\n' "$sections" | grep -qx "$s" || fail "$page: no $s section"
  done
  IFS=$old_ifs

  # A reference to one of this package's pages must name an existing page.
  refs=$(sed -n 's/^\.BR  *\([a-z\\-]*\) (\([1-8]\)).*/\1.\2/p' "$page" | sed 's/\\-/-/g')
  for ref in $refs; do
    base=${ref%.*}
    case " $ours " in
    *" $base "*) [ -e "$dir/$ref" ] || fail "$page: refers to $ref, which is not in $dir" ;;
    esac
  done
done
[ "$found" -gt 0 ] || fail "no manual page in $dir"
[ $status -eq 0 ] && echo "$found pages checked"
exit $status
