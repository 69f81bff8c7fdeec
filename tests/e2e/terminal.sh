#!/bin/bash
# The terminal is given back on every way out: the menu's Exit, termination signals, Ctrl-C
# in a line read, a stop and continue, a hangup; a too-small terminal gets a notice and the screen
# back when it grows; a program without a terminal refuses to start.
# $1: the karvex binary.
. "$(dirname "$0")/lib.sh"
KARVEX=$(realpath "$1")

title="Karvex by Mivesk from Zorund"

start_menu() {
    e2e_start "$@" "$KARVEX"
    e2e_wait "$title"
    e2e_wait "--->Exit<---"
    e2e_wait_modes "1 1 1"
}

# Exit from the menu: status 0, the farewell in yellow on the normal screen above the prompt.
# Yellow is SGR 93 where the terminal has 16 colours (tmux's own TERM), bold 33 on an
# 8-colour one.
for case in "tmux:"$'\e\[93m\e\[40mThanx' "vt100:"$'\e\[1m\e\[33m\e\[40mThanx'; do
    term=${case%%:*}
    if [ "$term" = tmux ]; then start_menu; else start_menu env TERM="$term"; fi
    e2e_keys Enter
    e2e_wait_exit
    e2e_check '[ "$E2E_STATUS" = 0 ]' "Exit ($term): status $E2E_STATUS, not 0"
    e2e_check_modes_restored
    e2e_wait 'e2e$'
    text=$(e2e_capture)
    e2e_check '[ "$(sed -n 1,3p <<<"$text")" = "Thanx you for Using this Cool Programm!
Welcome to www.karvex.example
e2e\$" ]' "Exit ($term): the farewell lines are not above the prompt"
    color=$(e2e_capture_color | head -n 1)
    e2e_check 'grep -qE "^${case#*:}" <<<"$color"' \
        "Exit ($term): the farewell is not yellow as expected: $(cat -v <<<"$color")"
done

# Termination signals and a crash: the program dies of the signal, the terminal restored.
for sig in TERM:143 HUP:129 QUIT:131 INT:130 SEGV:139; do
    start_menu
    kill -"${sig%%:*}" "$(e2e_pid)"
    e2e_wait_exit
    e2e_check '[ "$E2E_STATUS" = "${sig##*:}" ]' "SIG${sig%%:*}: status $E2E_STATUS"
    e2e_check_modes_restored
done

# Ctrl-C in a line read ends the program as an interrupt.
start_menu
e2e_keys Down Enter
e2e_wait "Enter Name  - "
e2e_keys C-c
e2e_wait_exit
e2e_check '[ "$E2E_STATUS" = 130 ]' "Ctrl-C: status $E2E_STATUS, not 130"
e2e_check_modes_restored

# A stop gives the terminal back while stopped; continuing takes it again, screen and all.
start_menu
before=$(e2e_capture)
kill -TSTP "$(e2e_pid)"
e2e_wait_modes "0 1 0"
e2e_check 'e2e_tty_modes | cmp -s - "$E2E_RUN/stty.before"' "stopped: terminal modes not restored"
kill -CONT "$(e2e_pid)"
e2e_wait_modes "1 1 1"
e2e_wait "$title"
e2e_poll 2 eval '[ "$(e2e_capture)" = "$before" ]' || e2e_fail "continued: the screen is not back"
e2e_check '! e2e_tty_modes | cmp -s - "$E2E_RUN/stty.before"' "continued: not in raw mode"
e2e_keys Enter
e2e_wait_exit
e2e_check '[ "$E2E_STATUS" = 0 ]' "after stop: status $E2E_STATUS, not 0"
e2e_check_modes_restored

# Too small a terminal: a notice with the sizes; grown back, the whole screen returns.
start_menu
before=$(e2e_capture)
e2e_tmux resize-window -t e2e -x 60 -y 20
e2e_wait "this one is 60x20"
e2e_wait "80x20"
e2e_check 'e2e_not_shows "$title"' "too small: the screen is still drawn"
e2e_tmux resize-window -t e2e -x 70 -y 30
e2e_wait "this one is 70x30"
e2e_tmux resize-window -t e2e -x 80 -y 25
e2e_wait "$title"
e2e_poll 2 eval '[ "$(e2e_capture)" = "$before" ]' ||
    e2e_fail "grown back: the screen is not the same as before"
e2e_keys Enter
e2e_wait_exit
e2e_check '[ "$E2E_STATUS" = 0 ]' "after resize: status $E2E_STATUS, not 0"
e2e_check_modes_restored

# A hangup with SIGHUP ignored: the program finds its terminal gone and ends with status 1.
e2e_start --ignore-hup "$KARVEX"
e2e_wait "$title"
e2e_tmux kill-server
e2e_wait_exit
e2e_check '[ "$E2E_STATUS" = 1 ]' "hangup: status $E2E_STATUS, not 1"

# Without a terminal the program refuses to start.
out="$E2E_TMP/notty.out"
err="$E2E_TMP/notty.err"
(cd "$E2E_TMP" && "$KARVEX" </dev/null >"$out" 2>"$err")
st=$?
e2e_check '[ "$st" = 1 ]' "no terminal: status $st, not 1"
e2e_check 'grep -q "terminal" "$err"' "no terminal: no message on stderr: $(cat "$err")"
e2e_check '[ ! -s "$out" ]' "no terminal: output written: $(cat -v "$out")"

echo "terminal: all passed"
