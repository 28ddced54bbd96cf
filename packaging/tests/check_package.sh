#!/bin/sh
# check_package.sh PACKAGE.deb: installs the Debian package with dpkg into a
# scratch root (its own dpkg database, nothing of this machine touched),
# runs the installed fadgen, opens every installed manual page with man,
# removes the package again and checks that it leaves nothing, and runs
# lintian on the package, which must report no error (its warnings are
# shown).
set -u
deb=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM HUP
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
# The libraries the package depends on are this machine's, not the root's.
dpkg="dpkg --root=$root --force-not-root --force-depends --force-script-chrootless --log=/dev/null"

package=$(dpkg-deb -f "$deb" Package)
echo "== dpkg --root -i $(basename "$deb")"
$dpkg -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg -i failed"; }
dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}\n' "$package" | grep -q 'install ok installed' ||
  fail "$package is not installed in the scratch root"

echo "== fadgen -n -d"
mkdir "$scratch/work"
if (cd "$scratch/work" && "$root/usr/bin/fadgen" -n -d </dev/null >"$scratch/fadgen.out" 2>&1); then
  grep -q "Would build $scratch/work/RAY2168.IQ" "$scratch/fadgen.out" || fail "fadgen -n -d reported no build"
  grep -c 'Would build' "$scratch/fadgen.out"
else
  cat "$scratch/fadgen.out" >&2
  fail "fadgen -n -d failed"
fi

pages=$(dpkg-query --admindir="$root/var/lib/dpkg" -L "$package" | grep '^/usr/share/man/man[1-8]/.*\.gz$')
[ -n "$pages" ] || fail "the package has no manual page"
for page in $pages; do
  echo "== man -l $page"
  if ! out=$(MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 "$root$page" 2>&1 >"$scratch/page.txt") ||
    [ -n "$out" ] || [ ! -s "$scratch/page.txt" ]; then
    printf '%s\n' "$out" >&2
    fail "man -l $page"
  fi
  head -n 1 "$scratch/page.txt"
done

echo "== dpkg --root -r $package"
$dpkg -r "$package" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg -r failed"; }
left=$(cd "$root" && find usr -type f 2>/dev/null)
[ -z "$left" ] || fail "files left after removal: $left"

echo "== lintian $(basename "$deb")"
if command -v lintian >/dev/null 2>&1; then
  # lintian says it would rather not run as root; that line is not a finding.
  lintian --fail-on error "$deb" >"$scratch/lintian.out" 2>&1 || fail "lintian found errors"
  grep -v 'running with root privileges is not recommended' "$scratch/lintian.out" || true
else
  fail "lintian is not installed (.ci/deps installs it)"
fi

[ $status -eq 0 ] && echo "package checked: $(basename "$deb")"
exit $status
