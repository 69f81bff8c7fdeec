# Helpers for end-to-end tests: the real binary runs in an 80x25 pane of a private tmux
# server, under a wrapper that records its pid, its exit status and `stty -a` before and
# after. Source it from a test script; the server and the temporary files go at exit.
#
#   e2e_start [--ignore-hup] CMD [ARGS...]
#                             fresh server and pane running CMD in a new working directory;
#                             --ignore-hup: CMD and the wrapper start with SIGHUP ignored;
#                             the pane is E2E_SIZE (default 80x25)
#   e2e_keys KEYS...          tmux send-keys to the pane (Enter, Down, C-c, -l text, ...)
#   e2e_wait TEXT [SECS]      waits until the pane shows TEXT (fails after SECS, default 5)
#   e2e_wait_gone TEXT [SECS] waits until the pane no longer shows TEXT
#   e2e_wait_modes V [SECS]   waits until "#{alternate_on} #{cursor_flag} #{keypad_flag}" is V
#   e2e_wait_exit [SECS]      waits for the program's end; its exit status in E2E_STATUS
#   e2e_capture / e2e_capture_color   the pane's text, without and with SGR sequences
#   e2e_pid, e2e_modes, e2e_tty_modes, e2e_check_modes_restored
#   e2e_check COND MESSAGE..., e2e_fail MESSAGE...
set -u

export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset TMUX TMUX_PANE

E2E_BASE="karvex-e2e-$$-$RANDOM"
E2E_SERVER="$E2E_BASE-0"  # a new server for each run: a killed one may still be going
E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/karvex-e2e.XXXXXX")
E2E_RUN=""      # the current run's directory: pid, status, stty.before, stty.after
E2E_RUNS=0
E2E_STATUS=""
E2E_TARGET="e2e:0.0"

e2e_tmux() { tmux -u -L "$E2E_SERVER" -f /dev/null "$@"; }

e2e_cleanup() {
    e2e_tmux kill-server >/dev/null 2>&1
    rm -rf "$E2E_TMP"
}
trap e2e_cleanup EXIT

e2e_fail() {
    echo "FAIL: $*" >&2
    if [ -n "$E2E_RUN" ]; then
        echo "--- pane:" >&2
        e2e_capture >&2 2>/dev/null
        echo "--- modes: $(e2e_modes 2>/dev/null)" >&2
    fi
    exit 1
}

# e2e_check 'test expression' message...: fails the test when the expression is false.
e2e_check() {
    local cond=$1
    shift
    eval "$cond" || e2e_fail "$*"
}

# The wrapper the pane runs: it records the modes, runs the program with its own pid in
# the pid file, records its status and the modes after, and leaves a prompt on the pane.
e2e_write_wrapper() {
    cat >"$E2E_TMP/wrap.sh" <<'EOF'
#!/bin/bash
run=$1
shift
[ -e "$run/ignore-hup" ] && trap '' HUP
cd "$run/work" || exit 99
ulimit -c 0
stty -a >"$run/stty.before"
bash -c 'echo $$ >"$0/pid.tmp" && mv "$0/pid.tmp" "$0/pid" && exec "$@"' "$run" "$@"
st=$?
stty -a >"$run/stty.after"
echo "$st" >"$run/status.tmp" && mv "$run/status.tmp" "$run/status"
printf 'e2e$ '
exec cat >/dev/null  # ends when the pane goes
EOF
}

e2e_start() {
    e2e_tmux kill-server >/dev/null 2>&1
    [ -f "$E2E_TMP/wrap.sh" ] || e2e_write_wrapper
    E2E_RUNS=$((E2E_RUNS + 1))
    E2E_SERVER="$E2E_BASE-$E2E_RUNS"
    E2E_RUN="$E2E_TMP/run$E2E_RUNS"
    mkdir -p "$E2E_RUN/work"
    if [ "${1:-}" = --ignore-hup ]; then
        touch "$E2E_RUN/ignore-hup"
        shift
    fi
    local want=${E2E_SIZE:-80x25}
    e2e_tmux new-session -d -s e2e -x "${want%x*}" -y "${want#*x}" bash "$E2E_TMP/wrap.sh" "$E2E_RUN" "$@" ||
        e2e_fail "tmux new-session failed"
    local size
    size=$(e2e_tmux display -p -t "$E2E_TARGET" '#{pane_width}x#{pane_height}')
    [ "$size" = "$want" ] || e2e_fail "pane is $size, not $want"
    local i
    for ((i = 0; i < 100; i++)); do
        [ -s "$E2E_RUN/pid" ] && return 0
        sleep 0.05
    done
    e2e_fail "the program did not start"
}

e2e_pid() { cat "$E2E_RUN/pid"; }
e2e_keys() { e2e_tmux send-keys -t "$E2E_TARGET" "$@"; }
e2e_capture() { e2e_tmux capture-pane -p -t "$E2E_TARGET"; }
e2e_capture_color() { e2e_tmux capture-pane -p -e -t "$E2E_TARGET"; }
e2e_modes() { e2e_tmux display -p -t "$E2E_TARGET" '#{alternate_on} #{cursor_flag} #{keypad_flag}'; }
# The pane terminal's modes as seen from outside, while the program runs or is stopped.
e2e_tty_modes() { stty -a -F "$(e2e_tmux display -p -t "$E2E_TARGET" '#{pane_tty}')"; }

# Polls every 50 ms until the command succeeds, for at most SECS seconds.
e2e_poll() {
    local secs=$1
    shift
    local i n=$((secs * 20))
    for ((i = 0; i < n; i++)); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

e2e_shows() { e2e_capture | grep -qF -- "$1"; }
e2e_not_shows() { ! e2e_shows "$1"; }
e2e_modes_are() { [ "$(e2e_modes)" = "$1" ]; }

e2e_wait() { e2e_poll "${2:-5}" e2e_shows "$1" || e2e_fail "the pane does not show '$1'"; }
e2e_wait_gone() { e2e_poll "${2:-5}" e2e_not_shows "$1" || e2e_fail "the pane still shows '$1'"; }
e2e_wait_modes() {
    e2e_poll "${2:-5}" e2e_modes_are "$1" || e2e_fail "modes are '$(e2e_modes)', not '$1'"
}

e2e_wait_exit() {
    e2e_poll "${1:-5}" test -s "$E2E_RUN/status" || e2e_fail "the program did not end"
    E2E_STATUS=$(cat "$E2E_RUN/status")
}

# After the end: terminal modes as before the start, normal screen, cursor shown, the keypad
# in its numeric mode.
e2e_check_modes_restored() {
    cmp -s "$E2E_RUN/stty.before" "$E2E_RUN/stty.after" ||
        e2e_fail "stty -a differs after the end: $(diff "$E2E_RUN/stty.before" "$E2E_RUN/stty.after")"
    e2e_wait_modes "0 1 0" 2
}
