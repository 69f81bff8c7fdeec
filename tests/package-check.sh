#!/usr/bin/env bash
# Checks a built Debian package of Karvex without installing it: unpacks it with dpkg -x
# into a temporary root, looks for the binaries, the manual pages, the copyright file and
# the changelog, runs lintian (no error, no warning), checks that it depends on the C and
# C++ runtime only (and ICU, which karvex-import takes its Unicode rules from), runs
# karvex-import, karvex-export and karvex-edit once, and
# runs the unpacked program once in an 80x25 tmux pane, to the menu and out by Exit, which
# must give status 0. Builds nothing.
#
#   bash tests/package-check.sh build/karvex_*.deb
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: package-check.sh PACKAGE.deb (one package; given: $*)" >&2; exit 2; }
deb=$1
# The version the package must carry: the project's, from project() in CMakeLists.txt.
version=$(sed -n 's/^project(karvex VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
[ -n "$version" ] || { echo "package-check: no project(karvex VERSION ...) in CMakeLists.txt" >&2; exit 2; }
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset TMUX TMUX_PANE

root=$(mktemp -d "${TMPDIR:-/tmp}/karvex-pkgcheck.XXXXXX")
tm() { tmux -u -L pkgcheck -f /dev/null "$@"; }
cleanup() {
    tm kill-server >/dev/null 2>&1 || true
    rm -rf "$root"
}
trap cleanup EXIT

fail() {
    echo "package-check: FAIL: $*" >&2
    if tm has-session -t pkg 2>/dev/null; then
        echo "--- pane:" >&2
        tm capture-pane -p -t pkg >&2 || true
    fi
    exit 1
}

# Polls every 100 ms until the command succeeds, for at most SECS seconds.
within() {
    local secs=$1 i
    shift
    for ((i = 0; i < secs * 10; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
pane_shows() { tm capture-pane -p -t pkg | grep -qF -- "$1"; }

[ -f "$deb" ] || fail "no package at $deb"

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = karvex ] || fail "package name is '$(field Package)', not karvex"
[ "$(field Version)" = "$version" ] || fail "version is '$(field Version)', not $version"
[ -n "$(field Maintainer)" ] || fail "no Maintainer field"
depends=$(field Depends)
[ -n "$depends" ] || fail "no Depends field: dependencies were not computed"
IFS=',' read -ra deps <<<"$depends"
for dep in "${deps[@]}"; do
    name=$(echo "$dep" | awk '{print $1}')
    case "$name" in
    libc6 | libstdc++6 | libgcc-s1) ;;
    libicu[0-9]*) ;;  # karvex-import: NFC and the transliteration of other scripts (ICU)
    *) fail "depends on $name (Depends: $depends)" ;;
    esac
done
[[ "$depends" == *libc6* ]] || fail "Depends lacks libc6: $depends"

# The files.
dpkg -x "$deb" "$root/fs"
bin="$root/fs/usr/bin/karvex"
[ -x "$bin" ] || fail "no executable usr/bin/karvex in the package"
man="$root/fs/usr/share/man/man1/karvex.1.gz"
[ -f "$man" ] || fail "no usr/share/man/man1/karvex.1.gz in the package"
gzip -dc "$man" | grep -q "^\.TH KARVEX 1 .*\"Karvex $version\"" || fail "the manual page has no .TH KARVEX 1 header of Karvex $version"

# The licence and the changelog where Debian has them; the copyright file holds LICENSE's
# copyright and every line of its text.
doc="$root/fs/usr/share/doc/karvex"
[ -f "$doc/copyright" ] || fail "no usr/share/doc/karvex/copyright in the package"
[ -f "$doc/changelog.gz" ] || fail "no usr/share/doc/karvex/changelog.gz in the package"
licence="$(dirname "$0")/../LICENSE"
holder=$(sed -n 's/^Copyright (c) //p' "$licence")
grep -qxF "Copyright: $holder" "$doc/copyright" || fail "the copyright file does not name $holder"
while IFS= read -r line; do
    [ -z "$line" ] || grep -qxF " $line" "$doc/copyright" || fail "the copyright file lacks LICENSE's line: $line"
done < <(sed '1,/^Copyright (c) /d' "$licence")
gzip -dc "$doc/changelog.gz" | head -1 | grep -q "^karvex ($version) " || fail "the changelog's first entry is not of $version"

# Debian's own checks: no error and no warning (what lintian says is shown either way).
command -v lintian >/dev/null || fail "lintian is missing (tests/packages lists it)"
lintian_out=$(lintian --fail-on error,warning "$deb" 2>&1) || {
    echo "$lintian_out" >&2
    fail "lintian reports errors or warnings"
}
[ -z "$lintian_out" ] || echo "$lintian_out" | grep -v 'running with root privileges' >&2 || true

# The companion commands, their manual pages, and one run of each from the package.
for cmd in karvex-export karvex-import karvex-edit; do
    [ -x "$root/fs/usr/bin/$cmd" ] || fail "no executable usr/bin/$cmd in the package"
    page="$root/fs/usr/share/man/man1/$cmd.1.gz"
    [ -f "$page" ] || fail "no usr/share/man/man1/$cmd.1.gz in the package"
    upper=$(echo "$cmd" | tr a-z A-Z)
    gzip -dc "$page" | grep -q "^\.TH $upper 1 .*\"Karvex $version\"" || fail "the manual page of $cmd has no .TH $upper 1 header of Karvex $version"
    [ "$("$root/fs/usr/bin/$cmd" --version | head -1)" = "$cmd (Karvex) $version" ] || fail "$cmd --version"
done
mkdir "$root/cmds"
printf 'name,phone,address\nAnn,555,1 Main St\n' >"$root/cmds/in.csv"
(cd "$root/cmds" && "$root/fs/usr/bin/karvex-import" in.csv && "$root/fs/usr/bin/karvex-export" --format text >out.txt) ||
    fail "the packaged karvex-import and karvex-export did not run"
[ "$(cat "$root/cmds/out.txt")" = "$(printf 'Ann\t555\t1 Main St')" ] || fail "the packaged commands' round trip gave: $(cat "$root/cmds/out.txt")"
(cd "$root/cmds" && EDITOR="sed -i s/555/556/" "$root/fs/usr/bin/karvex-edit" 2>/dev/null &&
    "$root/fs/usr/bin/karvex-export" --format text >out.txt) || fail "the packaged karvex-edit did not run"
[ "$(cat "$root/cmds/out.txt")" = "$(printf 'Ann\t556\t1 Main St')" ] || fail "the packaged karvex-edit gave: $(cat "$root/cmds/out.txt")"

# One run: the menu, then Enter on Exit, which is highlighted at start.
mkdir "$root/work"
tm kill-server >/dev/null 2>&1 || true
tm new-session -d -s pkg -x 80 -y 25 \
    bash -c 'cd "$1" && "$2"; echo $? >"$1/status.tmp" && mv "$1/status.tmp" "$1/status"; exec cat >/dev/null' \
    _ "$root/work" "$bin" || fail "tmux new-session failed"
within 10 pane_shows "Karvex by Mivesk from Zorund" || fail "the menu did not show"
tm send-keys -t pkg Enter
within 10 pane_shows "Thanx you for Using" || fail "no farewell after Exit"
within 10 test -s "$root/work/status" || fail "the program did not end"
status=$(cat "$root/work/status")
[ "$status" = 0 ] || fail "exit status $status after Exit, not 0"

echo "package-check: ok: $(basename "$deb") (Depends: $depends), lintian clean, menu and Exit with status 0, karvex-import, karvex-export and karvex-edit"
