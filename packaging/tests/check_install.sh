#!/bin/sh
# check_install.sh BUILD_DIR SOURCE_DIR PROGRAM...: installs the build into a
# scratch DESTDIR under the prefix /usr and checks the tree: the PROGRAMs,
# their gzipped manual pages and completions, the file format pages, the
# examples and the package documents, and nothing else; then runs the
# installed programs on the installed examples.  A second install under
# /opt/chsim checks that every directory follows the prefix.
set -u
build=$1
src=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM HUP
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

# The completion directory the build chose, relative to the prefix.
completions=$(sed -n 's/^CHSIM_BASH_COMPLETION_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
case $completions in
/*) fail "completion directory $completions does not follow the prefix" ;;
"") fail "no CHSIM_BASH_COMPLETION_DIR in $build/CMakeCache.txt" ;;
esac
doc=share/doc/chsim-tools

# check_tree ROOT: ROOT is the installed prefix.
check_tree() {
  root=$1
  shift
  expected=$scratch/expected
  : >"$expected"
  for program; do
    echo "bin/$program" >>"$expected"
    [ -x "$root/bin/$program" ] || fail "$root/bin/$program is missing or not executable"
    if [ -e "$src/docs/man/$program.1" ]; then
      echo "share/man/man1/$program.1.gz" >>"$expected"
    fi
    if [ -e "$src/packaging/bash-completion/$program" ]; then
      echo "$completions/$program" >>"$expected"
      cmp -s "$src/packaging/bash-completion/$program" "$root/$completions/$program" ||
        fail "$root/$completions/$program differs from its source"
    fi
  done
  for page in "$src"/docs/man/*.5; do
    echo "share/man/man5/$(basename "$page").gz" >>"$expected"
  done
  for page in $(sed -n 's|^share/man/|'"$src"'/docs/man/|p' "$expected"); do
    page=${page%.gz}
    page=$(dirname "$(dirname "$page")")/$(basename "$page")
    gz=$root/share/man/man${page##*.}/$(basename "$page").gz
    if ! gzip -dc "$gz" 2>/dev/null | cmp -s - "$page"; then
      fail "$gz is not $page gzipped"
    elif [ "$(od -An -tu1 -j4 -N4 "$gz" | tr -d ' ')" != 0000 ]; then
      fail "$gz carries a time stamp"
    fi
  done
  (cd "$src/examples" && find . -type f | sed "s|^\./|$doc/examples/|") >>"$expected"
  for f in $(cd "$src/examples" && find . -type f); do
    cmp -s "$src/examples/$f" "$root/$doc/examples/$f" || fail "example $f differs from its source"
    if [ -x "$src/examples/$f" ] && [ ! -x "$root/$doc/examples/$f" ]; then
      fail "example $f lost its execute permission"
    fi
  done
  printf '%s\n' "$doc/copyright" "$doc/changelog.gz" >>"$expected"
  gzip -t "$root/$doc/changelog.gz" 2>/dev/null || fail "$doc/changelog.gz is not gzipped"

  sort -u "$expected" >"$expected.sorted"
  (cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort) >"$scratch/found"
  if ! cmp -s "$expected.sorted" "$scratch/found"; then
    fail "the installed tree under $root is not the expected one (< expected, > installed):"
    diff "$expected.sorted" "$scratch/found" >&2
  fi
}

DESTDIR=$scratch/root cmake --install "$build" --prefix /usr >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "cmake --install --prefix /usr failed"; exit 1; }
check_tree "$scratch/root/usr" "$@"

# The installed programs run, on the installed examples.
usr=$scratch/root/usr
mkdir "$scratch/run"
for program; do
  case $program in
  fadgen)
    if ! (cd "$scratch/run" && "$usr/bin/fadgen" -n -d </dev/null >fadgen.out 2>&1) ||
      ! grep -q "Would build $scratch/run/RAY2168.IQ" "$scratch/run/fadgen.out"; then
      fail "the installed fadgen -n -d did not report its builds"
    fi
    ;;
  scenconv)
    if ! sh "$usr/$doc/examples/scenconv/run.sh" "$usr/bin/scenconv" "$scratch/run/dat" \
      </dev/null >"$scratch/run/scenconv.out" 2>&1 ||
      [ ! -s "$scratch/run/dat/DRIVE.DAT" ]; then
      cat "$scratch/run/scenconv.out" >&2
      fail "the installed scenconv did not convert the installed examples"
    fi
    ;;
  chaninfo)
    # The converted example, against the example's own hardware.
    if [ -s "$scratch/run/dat/DRIVE.DAT" ]; then
      if ! (cd "$usr/$doc/examples/scenconv" &&
        "$usr/bin/chaninfo" --json "$scratch/run/dat/DRIVE.DAT" </dev/null >"$scratch/run/chaninfo.out" 2>&1) ||
        ! grep -q '"kind": "dat"' "$scratch/run/chaninfo.out"; then
        cat "$scratch/run/chaninfo.out" >&2
        fail "the installed chaninfo did not read the converted example"
      fi
    fi
    ;;
  scengen)
    # The two-box example hardware, read from the example's own directory.
    if ! (cd "$usr/$doc/examples/scengen" &&
      "$usr/bin/scengen" eva "$scratch/run/EVA.TXT" </dev/null >"$scratch/run/scengen.out" 2>&1) ||
      ! grep -q 'fadgen' "$scratch/run/scengen.out" || [ ! -s "$scratch/run/EVA.TXT" ]; then
      cat "$scratch/run/scengen.out" >&2
      fail "the installed scengen did not write EVA for the installed example hardware"
    fi
    ;;
  esac
done

# The picture script finds the installed programs on the PATH.
pictures=yes
for program in scenconv fadgen chaninfo; do
  case " $* " in *" $program "*) ;; *) pictures=no ;; esac
done
if [ $pictures = yes ]; then
  if ! PATH=$usr/bin:$PATH sh "$usr/$doc/examples/chaninfo/pictures.sh" "$scratch/run/pictures" \
    </dev/null >"$scratch/run/pictures.out" 2>&1 ||
    [ ! -s "$scratch/run/pictures/drive-dat.svg" ] || [ ! -s "$scratch/run/pictures/fading-iq.svg" ]; then
    cat "$scratch/run/pictures.out" >&2
    fail "the installed picture script did not draw with the installed programs"
  fi
fi

# The changelog's trailer names the maintainer: " -- NAME <ADDRESS>  DATE".
trailer=$(gzip -dc "$usr/$doc/changelog.gz" | tail -n 1)
printf '%s\n' "$trailer" | grep -Eq '^ -- [^ <][^<]* <[^>]+>  [A-Z][a-z][a-z], ' ||
  fail "the changelog's last line names no maintainer: '$trailer'"

DESTDIR=$scratch/opt cmake --install "$build" --prefix /opt/chsim >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "cmake --install --prefix /opt/chsim failed"; exit 1; }
[ "$(ls "$scratch/opt")" = opt ] || fail "an install under /opt/chsim wrote outside it: $(ls "$scratch/opt")"
check_tree "$scratch/opt/opt/chsim" "$@"

[ $status -eq 0 ] && echo "install tree checked: $*"
exit $status
