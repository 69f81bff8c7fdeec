#!/bin/bash
# The console given back on a crash, under Wine: the helper takes the console, shows a line
# and crashes on a key, by an access violation and by abort(). Afterwards its screen must
# be gone (Wine shows the user's buffer again only where it is written, so a console not
# given back leaves the line standing) and a shell prompt must work.
#
#   crash.sh WINE_CRASH.EXE     (WINEPREFIX etc. from the environment)
set -u
exe=$1
export LANG=C.UTF-8 LC_ALL=C.UTF-8
# No debugger on the crash: it would write its report over the pane.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winedbg.exe=d"
unset TMUX TMUX_PANE
tmp=$(mktemp -d "${TMPDIR:-/tmp}/karvex-crash.XXXXXX")
server="karvex-crash-$$"
t() { tmux -u -L "$server" -f /dev/null "$@"; }
cleanup() { t kill-server >/dev/null 2>&1; rm -rf "$tmp"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; t capture-pane -p -t "$pane" >&2 2>/dev/null; exit 1; }
cat >"$tmp/wrap.sh" <<'W'
#!/bin/bash
trap true INT
wine "$@"
echo "STATUS $?"
PS1='prompt$ ' exec bash --norc -i
W
shows() { t capture-pane -p -t "$pane" | grep -qF -- "$1"; }
wait_for() {
    local i
    for ((i = 0; i < ${2:-30} * 10; i++)); do shows "$1" && return 0; sleep 0.1; done
    fail "never showed: $1"
}
for how in violation abort; do
    pane="crash-$how"
    t new-session -d -s "$pane" -x 80 -y 25 bash "$tmp/wrap.sh" "$exe" "$how"
    wait_for "Before the crash" 60
    t send-keys -t "$pane" x
    wait_for "STATUS"
    shows "STATUS 0" && fail "$how: the helper did not crash"
    shows "Before the crash" && fail "$how: the console was not given back"
    wait_for 'prompt$'
    t send-keys -t "$pane" -l 'echo after-$((6*7))'
    t send-keys -t "$pane" Enter
    wait_for "after-42" 10
    echo "ok: a crash by $how gives the console back"
done
