#!/bin/bash
# Windows of other sizes than 80x25: 80x24 (rows 1-24, rows 2-25 while the cursor is on the
# last row), every screen in windows of 20 to 25 rows, 80x24 under tmux's own status bar and
# an 80x24 window's pane under it (80x23), 132x43 with the screen centred and staying
# centred on resize; below 80x20 the notice stands and keys do not act behind it; blank cells
# never blink; a terminal that cannot move its cursor is refused.
# $1: the karvex binary.
. "$(dirname "$0")/lib.sh"
KARVEX=$(realpath "$1")

title="Karvex by Mivesk from Zorund"

# Row N (1-based) of the pane's text.
row() { e2e_capture | sed -n "${1}p"; }
rows_are() { [ "$(row "$1")" = "$2" ]; }
expect_row() {
    e2e_poll 3 rows_are "$1" "$2" || e2e_fail "$3: row $1 is '$(row "$1")', not '$2'"
}
frame_top="┌$(printf '─%.0s' {1..78})┐"
frame_bottom="└$(printf '─%.0s' {1..78})┘"

# 30 entries E01..E30 in the working directory: 67 bytes each (fields zero-filled) and CR LF.
write_entries() {
    local i
    for ((i = 1; i <= 30; i++)); do
        printf 'E%02d' "$i"; head -c 12 /dev/zero
        printf '555-%04d' "$i"; head -c 4 /dev/zero
        printf 'Street %02d' "$i"
        head -c 31 /dev/zero
        printf '\r\n'
    done >"$E2E_RUN/work/karvex.dat"
}

# ---- 80x24: rows 1-24 at the menu, rows 2-25 while View's listing runs at the bottom.
E2E_SIZE=80x24 e2e_start "$KARVEX"
write_entries
e2e_wait "$title"
expect_row 2 "$frame_top" "80x24 menu"
expect_row 24 "$frame_bottom" "80x24 menu"
e2e_wait "│--->Exit<---│"
e2e_keys Down Down Down Enter
e2e_wait "Press any key to continue..."
# The prompt, then the cursor below it on the screen's row 25, the window's last.
expect_row 23 "Press any key to continue..." "80x24 listing"
e2e_check 'e2e_shows "E21"' "80x24 listing: the last entry of the page is not in sight"
[ "$(e2e_tmux display -p -t "$E2E_TARGET" '#{cursor_y}')" = 23 ] ||
    e2e_fail "80x24 listing: the cursor is not on the window's last row"
e2e_keys x x
e2e_wait "E30"
e2e_keys x
e2e_wait "$title"
expect_row 2 "$frame_top" "80x24 back at the menu"
e2e_keys Up Up Up Enter
e2e_wait_exit
e2e_check '[ "$E2E_STATUS" = 0 ]' "80x24: status $E2E_STATUS, not 0"
e2e_check_modes_restored

# Every screen, each of its lines that matter in sight: the menu, Add's three prompts and
# the confirmation, Find's prompt, its result and "Press any key", View's first page up to
# its last entry and prompt and its end, Informations. Runs in the pane PANE_ROWS high.
walk_screens() {
    local what=$1
    e2e_wait "│--->Exit<---│"
    e2e_keys Down Enter
    e2e_wait "Enter Name  - "
    e2e_keys -l Zed; e2e_keys Enter
    e2e_wait "Enter Phone - "
    e2e_keys -l 555; e2e_keys Enter
    e2e_wait "Enter Adres - "
    e2e_keys -l "Main St"; e2e_keys Enter
    e2e_wait "Added Zed phone number 555 Addres Main St"
    e2e_keys x Down Enter
    e2e_wait "Name for Seeking:"
    e2e_keys -l E07; e2e_keys Enter
    e2e_wait "User Found:"
    e2e_wait "Phone : 555-0007"
    e2e_wait "Press any key to continue..."
    e2e_keys x Down Enter
    e2e_wait "Press any key to continue..."
    e2e_wait "E22"
    e2e_keys x x
    e2e_wait "Zed"
    e2e_wait "E30"
    e2e_keys x Down Enter
    e2e_wait "Welcome to HomePage:"
    e2e_wait "www.karvex.example"
    e2e_wait "Marlovin  University"
    e2e_keys x
    e2e_wait_gone "Welcome to HomePage:"
    e2e_keys Down
    e2e_wait "│--->Exit<---│"
    e2e_keys Enter
    e2e_wait_exit
    e2e_check '[ "$E2E_STATUS" = 0 ]' "$what: status $E2E_STATUS, not 0"
    echo "ok: every screen in $what"
}

for rows in 20 21 22 23 24 25; do
    E2E_SIZE=80x$rows e2e_start "$KARVEX"
    write_entries
    walk_screens "80x$rows"
    e2e_check_modes_restored
done

# ---- An 80x24 window with tmux's status line: the pane is 80x23, every screen in sight.
E2E_SIZE=80x24 e2e_start "$KARVEX"
write_entries
outer="$E2E_BASE-outer"
tmux -u -L "$outer" -f /dev/null new-session -d -x 80 -y 24 \
    "tmux -u -L $E2E_SERVER -f /dev/null attach -t e2e" || e2e_fail "outer tmux failed"
trap 'tmux -L "$outer" kill-server >/dev/null 2>&1; e2e_cleanup' EXIT
e2e_poll 5 eval '[ "$(e2e_tmux display -p -t "$E2E_TARGET" "#{pane_height}")" = 23 ]' ||
    e2e_fail "80x24 with a status line: the inner pane is not 23 rows"
outer_row() { tmux -L "$outer" capture-pane -p -t 0 | sed -n "${1}p"; }
e2e_poll 5 eval 'outer_row 2 | grep -qF "$title"' || e2e_fail "80x24 with a status line: row 2 is '$(outer_row 2)'"
outer_row 24 | grep -q "e2e" || e2e_fail "80x24 with a status line: no status line below: '$(outer_row 24)'"
walk_screens "80x23 (tmux's status line in an 80x24 window)"
tmux -L "$outer" kill-server >/dev/null 2>&1

# ---- 80x25 under tmux's status bar: an outer tmux shows the inner one's client, whose
# window is then 80x24, with the status line below it.
E2E_SIZE=80x25 e2e_start "$KARVEX"
e2e_wait "$title"
outer="$E2E_BASE-outer"
tmux -u -L "$outer" -f /dev/null new-session -d -x 80 -y 25 \
    "tmux -u -L $E2E_SERVER -f /dev/null attach -t e2e" || e2e_fail "outer tmux failed"
trap 'tmux -L "$outer" kill-server >/dev/null 2>&1; e2e_cleanup' EXIT
e2e_poll 5 eval '[ "$(e2e_tmux display -p -t "$E2E_TARGET" "#{pane_height}")" = 24 ]' ||
    e2e_fail "status bar: the inner pane is not 24 rows"
outer_row() { tmux -L "$outer" capture-pane -p -t 0 | sed -n "${1}p"; }
e2e_poll 5 eval '[ "$(outer_row 2)" = "$frame_top" ]' || e2e_fail "status bar: row 2 is '$(outer_row 2)'"
e2e_poll 5 eval '[ "$(outer_row 24)" = "$frame_bottom" ]' || e2e_fail "status bar: row 24 is '$(outer_row 24)'"
outer_row 25 | grep -q "e2e" || e2e_fail "status bar: no status line below: '$(outer_row 25)'"
outer_row 3 | grep -qF "$title" || e2e_fail "status bar: no title on row 3"
e2e_keys Enter
e2e_wait_exit
e2e_check '[ "$E2E_STATUS" = 0 ]' "status bar: status $E2E_STATUS, not 0"
tmux -L "$outer" kill-server >/dev/null 2>&1

# ---- 132x43: centred (26 columns and 9 rows before it), again after a resize.
E2E_SIZE=132x43 e2e_start "$KARVEX"
e2e_wait "$title"
expect_row 11 "$(printf '%26s' '')$frame_top" "132x43"
expect_row 33 "$(printf '%26s' '')$frame_bottom" "132x43"
for r in 1 5 10 34 43; do expect_row "$r" "" "132x43 outside the screen"; done
e2e_tmux resize-window -t e2e -x 100 -y 30
expect_row 4 "$(printf '%10s' '')$frame_top" "resized to 100x30"
expect_row 1 "" "resized to 100x30"
row 5 | grep -qE "^ {10}│ {13}$title" || e2e_fail "resized to 100x30: title row is '$(row 5)'"
e2e_keys Enter
e2e_wait_exit
e2e_check '[ "$E2E_STATUS" = 0 ]' "132x43: status $E2E_STATUS, not 0"

# ---- Below 80x20: keys typed behind the notice do nothing; grown back, the menu takes them.
e2e_start "$KARVEX"
e2e_wait "$title"
e2e_tmux resize-window -t e2e -x 80 -y 19
e2e_wait "this one is 80x19"
e2e_wait "80x20"
e2e_keys Enter Down Enter
sleep 0.5
e2e_check '[ ! -e "$E2E_RUN/status" ]' "keys behind the notice: the program ended (status $(cat "$E2E_RUN/status" 2>/dev/null))"
e2e_tmux resize-window -t e2e -x 80 -y 25
e2e_wait "$title"
e2e_wait "│--->Exit<---│"
e2e_check 'e2e_not_shows "Enter Name"' "keys behind the notice: Add was started"
e2e_keys Enter
e2e_wait_exit
e2e_check '[ "$E2E_STATUS" = 0 ]' "after the notice: status $E2E_STATUS, not 0"

# ---- After Informations, the box's cells are blanked in blinking white: blank cells must
# not carry the blink (urxvt shows blinking blanks as a grey block).
e2e_start "$KARVEX"
e2e_wait "│--->Exit<---│"
e2e_keys Up Enter
e2e_wait "Technical College of"
sleep 1.5
e2e_keys Space
e2e_wait_gone "Technical College of"
blink=$'\e[5m'
no_blink() { ! e2e_capture_color | grep -qF "$blink"; }
e2e_poll 3 no_blink ||
    e2e_fail "Informations: blank cells left blinking: $(e2e_capture_color | grep -nF "$blink" | cat -v | cut -c1-120)"
e2e_keys Down Enter
e2e_wait_exit

# ---- A terminal that cannot move its cursor: one line on stderr, status 1, no sequences.
for term in dumb ""; do
    e2e_start env TERM="$term" "$KARVEX"
    e2e_wait_exit
    e2e_check '[ "$E2E_STATUS" = 1 ]' "TERM='$term': status $E2E_STATUS, not 1"
    e2e_wait "karvex: "
    e2e_check '[ "$(e2e_capture | grep -c "karvex:")" = 1 ]' "TERM='$term': not one line: $(e2e_capture)"
    e2e_check '! e2e_capture_color | grep -q $'"'"'\e\[?1049'"'"'' "TERM='$term': the screen was taken"
    e2e_check_modes_restored
done

echo "windows: all passed"
