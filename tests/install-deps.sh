#!/bin/sh
# Tests of tests/install-deps with stand-ins for dpkg-query, apt-get, sudo and id on PATH:
# nothing is installed when every package is there; what is missing is installed with
# apt-get (update first, non-interactive) as root or through sudo -n; without either it
# names the packages and fails, having run nothing.
set -u
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0

mkdir "$tmp/bin"
# Installed packages are those named in $tmp/installed.
cat >"$tmp/bin/dpkg-query" <<'STUB'
#!/bin/sh
for last; do :; done
if grep -qx "$last" "$STUB_DIR/installed"; then printf installed; else printf not-installed; exit 1; fi
STUB
# Each call on a line of $tmp/apt.log: who ran it, the frontend it saw, its arguments.
cat >"$tmp/bin/apt-get" <<'STUB'
#!/bin/sh
who=${STUB_AS:-}
[ -n "$who" ] || { [ "$STUB_UID" = 0 ] && who=root || who=user; }
echo "$who frontend=${DEBIAN_FRONTEND:-unset} $*" >>"$STUB_DIR/apt.log"
STUB
# sudo -n runs the command as root, with the environment reset as sudo's env_reset does;
# it refuses when $STUB_SUDO is not "yes".
cat >"$tmp/bin/sudo" <<'STUB'
#!/bin/sh
[ "$1" = -n ] || exit 1
shift
[ "$STUB_SUDO" = yes ] || { echo "sudo: a password is required" >&2; exit 1; }
exec env -i PATH="$PATH" STUB_DIR="$STUB_DIR" STUB_AS=root "$@"
STUB
cat >"$tmp/bin/id" <<'STUB'
#!/bin/sh
echo "$STUB_UID"
STUB
chmod +x "$tmp/bin/"*

printf 'cmake       the build\nlibfoo-dev  a library  # and a comment\n# only a comment\n' >"$tmp/packages"

# run LABEL UID SUDO INSTALLED-PACKAGES: runs install-deps; its status, output and apt calls
# are in $status, $tmp/out, $tmp/err, $tmp/apt.log.
run() {
    label=$1
    printf '%s\n' $4 >"$tmp/installed"
    : >"$tmp/apt.log"
    PATH="$tmp/bin:$PATH" STUB_DIR="$tmp" STUB_UID=$2 STUB_SUDO=$3 STUB_AS="" \
        sh "$here/install-deps" "$tmp/packages" >"$tmp/out" 2>"$tmp/err"
    status=$?
}

fail() {
    echo "FAIL [$label]: $*"
    echo "  stdout: $(cat "$tmp/out")"
    echo "  stderr: $(cat "$tmp/err")"
    echo "  apt-get calls: $(cat "$tmp/apt.log")"
    fails=$((fails + 1))
}

expect_installed_by() {
    [ "$status" = 0 ] || fail "exit status $status"
    [ "$(sed -n 1p "$tmp/apt.log" | cut -d' ' -f1-4)" = "$1 frontend=noninteractive -o DPkg::Lock::Timeout=600" ] &&
        sed -n 1p "$tmp/apt.log" | grep -q ' update' || fail "apt-get update did not come first, as $1, non-interactive"
    sed -n 2p "$tmp/apt.log" | grep -q "^$1 frontend=noninteractive .*install -y .* libfoo-dev\$" ||
        fail "libfoo-dev alone not installed as $1, non-interactive"
    [ "$(wc -l <"$tmp/apt.log")" = 2 ] || fail "apt-get called other than twice"
    grep -q 'installing.*libfoo-dev' "$tmp/out" || fail "it does not say what it installs"
}

run "all there" 1000 no "cmake libfoo-dev"
[ "$status" = 0 ] && [ ! -s "$tmp/apt.log" ] && [ ! -s "$tmp/out" ] && [ ! -s "$tmp/err" ] ||
    fail "something was run or said although every package is there"

run "root" 0 no "cmake"
expect_installed_by root
grep -q sudo "$tmp/apt.log" && fail "sudo used as root"

run "sudo -n" 1000 yes "cmake"
expect_installed_by root

run "neither root nor sudo" 1000 no "cmake"
[ "$status" = 1 ] || fail "exit status $status, not 1"
[ ! -s "$tmp/apt.log" ] || fail "apt-get was run"
grep -qx 'make test needs these Debian packages: libfoo-dev' "$tmp/err" || fail "the message naming the package is missing"

run "two missing" 0 no ""
[ "$status" = 0 ] && sed -n 2p "$tmp/apt.log" | grep -q ' install .* cmake libfoo-dev$' ||
    fail "not both installed in one apt-get call"

[ "$fails" = 0 ] && echo "install-deps: all cases pass"
[ "$fails" = 0 ]
