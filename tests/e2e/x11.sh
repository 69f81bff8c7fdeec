#!/bin/bash
# The real program in real terminal emulators under a virtual X server (Xvfb): xterm, st,
# mlterm (24-bit colours) and urxvt at 80x25 (urxvt also through the information box), xterm
# at 80x24 and 132x43 (then resized), GNU screen inside an xterm with a white background at
# 80x25 and 80x24 (the window the terminal's own again after Exit), an xterm in a Latin-1
# locale, tmux with its status line in an 80x24 xterm; and in each of xterm, urxvt, st,
# mlterm, alacritty and kitty (the last two drawn by Mesa's software renderer; where one
# cannot start here it is skipped with a message): the menu, the cursor's cell while typing
# (light themes: urxvt's own black on white, xterm, mlterm, alacritty and kitty given one),
# Alt with a letter in a field (xterm as it comes, Meta as the eighth bit), the keypad's
# Enter, a resize (centred), 80x23, and the window given back after Exit. Keys are typed
# with xdotool; screenshots (ImageMagick's import) are checked by the pixels of chosen
# cells: the frame's line and background, the title, the highlight, a blank cell inside the
# frame, the window outside the screen, the cursor. Every colour is the exact CGA one
# (mlterm's grey and yellow in 24-bit colours aside): xterm and mlterm-light are given the
# CGA palette, the others are sent 24-bit colours (COLORTERM=truecolor).
# $1: the karvex binary. With KEEP_GOING=1 every failed check is reported and the run goes
# on (to see all that is wrong with a build); the status is still 1.
set -u
KARVEX=$(realpath "$1")
CONVERT=/usr/bin/convert  # ImageMagick's own, whatever else PATH holds

FAILED=0
fail() {
    echo "FAIL: $*" >&2
    FAILED=1
    [ -n "${KEEP_GOING:-}" ] && return 1
    [ -n "${SHOT:-}" ] && [ -f "$SHOT" ] && cp "$SHOT" "${TMPDIR:-/tmp}/karvex-x11-failed.png" &&
        echo "(the last screenshot: ${TMPDIR:-/tmp}/karvex-x11-failed.png)" >&2
    exit 1
}

for tool in Xvfb xterm st urxvt mlterm screen xdotool import xwininfo localedef "$CONVERT"; do
    command -v "$tool" >/dev/null || fail "$tool is missing (see tests/packages)"
done

TMP=$(mktemp -d "${TMPDIR:-/tmp}/karvex-x11.XXXXXX")
XPID=""
cleanup() {
    [ -n "$XPID" ] && kill "$XPID" 2>/dev/null
    rm -rf "$TMP"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it to fd 3. -noreset: without
# it the server resets when the last window closes, and refuses the next one meanwhile.
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp -noreset 3>"$TMP/display" 2>"$TMP/xvfb.log" &
XPID=$!
for ((i = 0; i < 100; i++)); do
    [ -s "$TMP/display" ] && break
    sleep 0.05
done
[ -s "$TMP/display" ] || fail "Xvfb did not start: $(cat "$TMP/xvfb.log")"
export DISPLAY=":$(cat "$TMP/display")"
# It has told its number; wait until it also answers.
for ((i = 0; i < 100; i++)); do
    xwininfo -root >/dev/null 2>&1 && break
    sleep 0.05
done
xwininfo -root >/dev/null 2>&1 || fail "Xvfb on $DISPLAY does not answer: $(cat "$TMP/xvfb.log")"

# The CGA palette as hex, and as xterm's 16 colours.
CGA=(000000 0000AA 00AA00 00AAAA AA0000 AA00AA AA5500 AAAAAA 555555 5555FF 55FF55 55FFFF FF5555 FF55FF FFFF55 FFFFFF)
ANSI_OF_CGA=(0 4 2 6 1 5 3 7)
XTERM_PALETTE=()
for ((c = 0; c < 16; c++)); do
    a=$((ANSI_OF_CGA[c & 7] + (c & 8)))
    XTERM_PALETTE+=(-xrm "XTerm*color$a: #${CGA[c]}")
done

# A Latin-1 locale for the 8-bit run.
localedef -i en_US -f ISO-8859-1 "$TMP/en_US.ISO-8859-1" >/dev/null 2>&1 || fail "localedef en_US.ISO-8859-1"

GREY=555555          # dark grey and light yellow as the terminal shows them
YELLOW=FFFF55
RUN=0
RUN_DIR=""
WID=""
SHOT=""
B=2                  # both terminals' inner border, in pixels
CW=0 CH=0            # a cell, in pixels
OC=0 OR=0 FIRST=1    # window column and row of the screen's column 1 and first shown row

# alacritty's settings: the window's size in cells, no padding, a light theme.
ALACRITTY_CONFIG="$TMP/alacritty.yml"
alacritty_config() {
    printf '%s\n' "window:" "  dimensions:" "    columns: ${1%x*}" "    lines: ${1#*x}" \
        "  padding:" "    x: 0" "    y: 0" "font:" "  size: 11" "colors:" "  primary:" \
        "    background: '#ffffff'" "    foreground: '#000000'" >"$ALACRITTY_CONFIG"
}
# mlterm's palette, the CGA colours, from its settings in a home of its own (its names are
# the ANSI colours').
mkdir -p "$TMP/mlterm-home/.mlterm"
ANSI_NAMES=(black red green yellow blue magenta cyan white)
for ((c = 0; c < 16; c++)); do
    echo "$( ((c >= 8)) && echo hl_)${ANSI_NAMES[ANSI_OF_CGA[c & 7]]} = #${CGA[c]}"
done >"$TMP/mlterm-home/.mlterm/color"

# alacritty and kitty need OpenGL: Mesa's software renderer gives it under Xvfb.
export LIBGL_ALWAYS_SOFTWARE=1

# start NAME TERMINAL COLSxROWS ENV... -- the terminal runs the program (under screen when
# TERMINAL is screen-xterm, in tmux with its status line for tmux-xterm) in a fresh
# directory, with ENV. The window stays a moment after the program (to be looked at after
# Exit), then closes.
start() {
    local name=$1 term=$2 size=$3
    shift 3
    RUN=$((RUN + 1))
    RUN_DIR="$TMP/run$RUN"
    mkdir -p "$RUN_DIR/work" "$RUN_DIR/screens"
    chmod 700 "$RUN_DIR/screens"
    {
        echo "#!/bin/bash"
        echo "cd '$RUN_DIR/work' || exit 99"
        printf 'export %q\n' "$@"
        echo "'$KARVEX'"
        echo "echo \$? >'$RUN_DIR/status'"
        echo "sleep 1.5"
    } >"$RUN_DIR/inner.sh"
    chmod +x "$RUN_DIR/inner.sh"
    local cmd="$RUN_DIR/inner.sh" title="karvex-x11-$RUN"
    case $term in
    xterm)
        xterm -T "$title" -geometry "$size+0+0" -fn 9x15 -bg white -fg black "${XTERM_PALETTE[@]}" \
            -e "$cmd" 2>"$RUN_DIR/term.log" &
        ;;
    latin1-xterm)
        LANG=en_US.ISO-8859-1 LC_ALL=en_US.ISO-8859-1 LOCPATH="$TMP" \
            xterm -T "$title" -geometry "$size+0+0" -fn 9x15 -bg white -fg black "${XTERM_PALETTE[@]}" \
            -e "$cmd" 2>"$RUN_DIR/term.log" &
        ;;
    screen-xterm)
        SCREENDIR="$RUN_DIR/screens" xterm -T "$title" -geometry "$size+0+0" -fn 9x15 -bg white -fg black \
            "${XTERM_PALETTE[@]}" -e screen -c /dev/null -q "$cmd" 2>"$RUN_DIR/term.log" &
        ;;
    urxvt)
        urxvt -title "$title" -geometry "$size+0+0" +sb -fn "xft:DejaVu Sans Mono:pixelsize=15:antialias=false" \
            -e "$cmd" 2>"$RUN_DIR/term.log" &
        ;;
    mlterm)
        mlterm -T "$title" -g "$size+0+0" -O none -w 15 -A false -e "$cmd" 2>"$RUN_DIR/term.log" &
        ;;
    st)
        st -t "$title" -g "$size+0+0" -f "DejaVu Sans Mono:pixelsize=15:antialias=false" -e "$cmd" \
            2>"$RUN_DIR/term.log" &
        ;;
    tmux-xterm)
        xterm -T "$title" -geometry "$size+0+0" -fn 9x15 -bg white -fg black "${XTERM_PALETTE[@]}" \
            -e tmux -L "karvex-x11-$$-$RUN" -f /dev/null new-session "$cmd" 2>"$RUN_DIR/term.log" &
        ;;
    mlterm-light)
        HOME="$TMP/mlterm-home" mlterm --title "$title" -g "$size+0+0" --sb=false --border=0 -w 15 -A false \
            -b '#ffffff' -f '#000000' -e "$cmd" 2>"$RUN_DIR/term.log" &
        ;;
    alacritty)
        alacritty_config "$size"
        alacritty --title "$title" --config-file "$ALACRITTY_CONFIG" -e "$cmd" >"$RUN_DIR/term.log" 2>&1 &
        ;;
    kitty)
        kitty --title "$title" -o remember_window_size=no -o initial_window_width="${size%x*}c" \
            -o initial_window_height="${size#*x}c" -o window_padding_width=0 -o font_size=11 \
            -o background='#ffffff' -o foreground='#000000' -o cursor_blink_interval=0 \
            "$cmd" >"$RUN_DIR/term.log" 2>&1 &
        ;;
    esac
    for ((i = 0; i < 100; i++)); do
        WID=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1)
        [ -n "$WID" ] && break
        sleep 0.1
    done
    if [ -z "$WID" ]; then
        [ -n "${MAY_FAIL:-}" ] && return 1
        fail "$name: no $term window: $(cat "$RUN_DIR/term.log") (X server: $(tail -n 5 "$TMP/xvfb.log"))"
    fi
    xdotool windowfocus --sync "$WID" 2>/dev/null
    geometry "$size"
    echo "$name: ${CW}x${CH} cells"
}

# The cell size from the window's size (inner border B on each side).
geometry() {
    local cols=${1%x*} rows=${1#*x} w h
    w=$(xwininfo -id "$WID" | awk '/Width:/ { print $2 }')
    h=$(xwininfo -id "$WID" | awk '/Height:/ { print $2 }')
    CW=$(((w - 2 * B) / cols))
    CH=$(((h - 2 * B) / rows))
}

shot() {
    SHOT="$RUN_DIR/shot.png"
    xwininfo -id "$WID" >/dev/null 2>&1 || return 1
    timeout 10 import -window "$WID" "$SHOT" 2>/dev/null  # a window gone would wait for a click
}

# The colours of window cell (col, row), 1-based: "count hex" lines, most pixels first.
window_cell() {
    local x=$((B + ($1 - 1) * CW)) y=$((B + ($2 - 1) * CH))
    "$CONVERT" "$SHOT" -crop "${CW}x${CH}+$x+$y" +repage -format %c histogram:info:- 2>/dev/null |
        sed -E 's/^ *([0-9]+):.*#([0-9A-Fa-f]{6}).*/\1 \2/' | sort -rn
}

# cell_is COL ROW BG FG: the screen's cell (col, row) shows background BG (most of its
# pixels) and foreground FG (some pixels), or only BG when FG is "-" (a blank).
cell_is() {
    local colours
    colours=$(window_cell $(($1 + OC)) $(($2 - FIRST + 1 + OR)))
    [ "$(head -n 1 <<<"$colours" | cut -d' ' -f2)" = "$3" ] || return 1
    if [ "$4" = - ]; then
        [ "$(wc -l <<<"$colours")" = 1 ]
    else
        # Glyphs drawn with antialiasing (alacritty, kitty, mlterm) hold the colour only
        # nearly: within 8 of each channel.
        awk -v want="$4" 'function h(x) { x = toupper(x); return (index("0123456789ABCDEF", substr(x, 1, 1)) - 1) * 16 + index("0123456789ABCDEF", substr(x, 2, 1)) - 1 }
            function d(a, b) { a = h(a); b = h(b); return a > b ? a - b : b - a }
            { if (d(substr($2, 1, 2), substr(want, 1, 2)) <= 8 && d(substr($2, 3, 2), substr(want, 3, 2)) <= 8 &&
                  d(substr($2, 5, 2), substr(want, 5, 2)) <= 8) found = 1 }
            END { exit !found }' <<<"$colours"
    fi
}

# expect LABEL COL ROW BG FG: polls the screenshots for up to about ten seconds.
expect() {
    local label=$1
    shift
    for ((i = 0; i < 60; i++)); do
        shot && cell_is "$@" && return 0
        sleep 0.15
    done
    fail "$label: cell $1,$2 is $(window_cell $(($1 + OC)) $(($2 - FIRST + 1 + OR)) | tr '\n' ' '), not bg $3 fg $4"
}

# expect_cursor LABEL COL ROW BG: the cursor shows on the blank cell (col, row) of
# background BG: a fifth of its pixels at least are of another colour (a block, or the
# outline of an unfocused window's cursor), polled as expect does.
expect_cursor() {
    local label=$1 colours other
    shift
    for ((i = 0; i < 40; i++)); do
        shot || continue
        colours=$(window_cell $(($1 + OC)) $(($2 - FIRST + 1 + OR)))
        other=$(awk -v bg="$3" '$2 != bg { n += $1 } END { print n + 0 }' <<<"$colours")
        ((other * 5 >= CW * CH)) && return 0
        sleep 0.15
    done
    fail "$label: cell $1,$2 is $(tr '\n' ' ' <<<"$colours"): no cursor to be seen"
}

# Keys go to the focused window: the run's window gets the focus again first (a window that
# closed may have taken it away).
keys() {
    xdotool windowfocus --sync "$WID" 2>/dev/null
    xdotool key --delay 30 "$@"
}

# The menu screen: frame line and background, a blank inside the frame, the title, the
# version, a menu item, the highlight moving from Exit to Add Phone.
check_menu() {
    local n=$1
    expect "$n title" 15 3 000000 5555FF            # K of the title, light blue
    expect "$n frame line" 40 2 000000 "$GREY"      # the frame's top line, dark grey on black
    expect "$n frame corner" 1 24 000000 "$GREY"
    expect "$n blank inside" 10 12 000000 -         # black, not the terminal's white
    expect "$n blank in the title band" 50 3 000000 -
    expect "$n version" 66 3 000000 00AAAA          # V, cyan
    expect "$n menu item" 34 12 000000 FF55FF       # F of Find, light magenta
    expect "$n highlight" 38 10 00AAAA "$YELLOW"     # the E of Exit, yellow on cyan
    keys Down
    expect "$n highlight moved" 35 11 00AAAA "$YELLOW"
    expect "$n old highlight" 38 10 000000 "$YELLOW"
}

# Exit (Up, then Enter, or the key KEY), status 0. With BG, the terminal's own background:
# a cell below the farewell shows it once the program has ended.
exit_menu() {
    keys Up "${KEY:-Return}"
    for ((i = 0; i < 50; i++)); do
        [ -s "$RUN_DIR/status" ] && break
        sleep 0.1
    done
    [ "$(cat "$RUN_DIR/status" 2>/dev/null)" = 0 ] || fail "$1: status '$(cat "$RUN_DIR/status" 2>/dev/null)', not 0"
    if [ -n "${BG:-}" ]; then
        local oc=$OC or=$OR first=$FIRST
        OC=0 OR=0 FIRST=1
        expect "$1: the window after Exit" 40 12 "$BG" -
        OC=$oc OR=$or FIRST=$first
    fi
    # The terminal closes with the program; the next run starts once its window is gone.
    for ((i = 0; i < 50; i++)); do
        xwininfo -id "$WID" >/dev/null 2>&1 || break
        sleep 0.1
    done
}

# Informations, then a key: the box is blanked in the blinking white it was drawn in; the
# blanks must show black (urxvt draws a blank with blink set as a grey block).
check_info() {
    keys Up Up Return  # from Add Phone up to Informations (the highlight wraps)
    expect "$1 information box" 31 10 0000AA AAAAAA   # "This is my Project", light grey on blue
    sleep 1.2
    keys space
    expect "$1 box blanked, row 12" 35 12 000000 -
    expect "$1 box blanked, row 17" 40 17 000000 -
    keys Down Down  # back to Add Phone
}

# Add Renée, typed: the entry reaches the file in code page 437.
add_renee() {
    keys Return
    sleep 0.3
    xdotool windowfocus --sync "$WID" 2>/dev/null
    xdotool type --delay 40 "Renée"
    keys Return 5 Return 6 Return
    for ((i = 0; i < 50; i++)); do
        [ -s "$RUN_DIR/work/karvex.dat" ] && break
        sleep 0.1
    done
    head -c 5 "$RUN_DIR/work/karvex.dat" | cmp -s - <(printf 'Ren\x82e') ||
        fail "$1: karvex.dat begins $(head -c 8 "$RUN_DIR/work/karvex.dat" | od -An -c)"
    expect "$1 confirmation" 3 23 000000 AA0000     # "Added" in red
    keys x
}

# ---- xterm, 80x25, 16 colours, white default background; Add with an accented name.
OC=0 OR=0 FIRST=1
start "xterm 80x25" xterm 80x25 TERM=xterm-256color LANG=C.UTF-8
check_menu "xterm 80x25"
add_renee "xterm 80x25"
exit_menu "xterm 80x25"

# ---- st, 80x25, 24-bit colours.
start "st 80x25" st 80x25 COLORTERM=truecolor LANG=C.UTF-8
check_menu "st 80x25"
exit_menu "st 80x25"

# ---- mlterm, 80x25, 24-bit colours: it takes ten parameters in one SGR sequence and loses the
# colours of a longer one. It shows dark grey and light yellow as the nearest colours of its
# own table.
GREY=585858 YELLOW=FFFF5F
start "mlterm 80x25" mlterm 80x25 COLORTERM=truecolor LANG=C.UTF-8
check_menu "mlterm 80x25"
exit_menu "mlterm 80x25"
GREY=555555 YELLOW=FFFF55

# ---- urxvt, 80x25, 24-bit colours; the information box blanked.
start "urxvt 80x25" urxvt 80x25 COLORTERM=truecolor LANG=C.UTF-8
check_menu "urxvt 80x25"
check_info "urxvt 80x25"
exit_menu "urxvt 80x25"

# ---- xterm 80x24: rows 1-24 at the menu.
start "xterm 80x24" xterm 80x24 TERM=xterm-256color LANG=C.UTF-8
check_menu "xterm 80x24"
exit_menu "xterm 80x24"

# ---- xterm 132x43: centred on black; resized to 100x30, centred again.
OC=26 OR=9
start "xterm 132x43" xterm 132x43 TERM=xterm-256color LANG=C.UTF-8
check_menu "xterm 132x43"
OC=0 OR=0
expect "132x43 outside, top left" 1 1 000000 -
expect "132x43 outside, right" 120 20 000000 -
expect "132x43 outside, bottom" 60 42 000000 -
xdotool windowsize --sync "$WID" $((2 * B + 100 * CW)) $((2 * B + 30 * CH)) 2>/dev/null
OC=10 OR=2
expect "resized to 100x30: title" 15 3 000000 5555FF
expect "resized to 100x30: frame" 1 2 000000 555555
OC=0 OR=0
expect "resized to 100x30: outside" 95 15 000000 -
OC=10 OR=2
exit_menu "xterm 132x43"

# ---- GNU screen (no background colour erase) in an xterm with a white background.
OC=0 OR=0
start "screen in xterm 80x25" screen-xterm 80x25 LANG=C.UTF-8
check_menu "screen 80x25"
BG=FFFFFF exit_menu "screen 80x25"

start "screen in xterm 80x24" screen-xterm 80x24 LANG=C.UTF-8
check_menu "screen 80x24"
exit_menu "screen 80x24"

# ---- xterm in a Latin-1 locale: lines through the line-drawing set, é typed in ISO 8859-1.
start "Latin-1 xterm 80x25" latin1-xterm 80x25 TERM=xterm LANG=en_US.ISO-8859-1 LOCPATH="$TMP"
check_menu "Latin-1 xterm"
add_renee "Latin-1 xterm"
exit_menu "Latin-1 xterm"

# ---- Each emulator, in a light theme where it has one: the menu; the cursor's cell while
# typing a field (light grey, the colour the program gives it); Alt with letters in the
# field (no letters: the file gets only the plain ones); Exit by the keypad's Enter; the
# window the terminal's own after Exit; a resize (centred); and 80x23 (the frame whole).
# emulator KIND BG ENV...: BG the theme's background ("" for a dark one).
emulator() {
    local kind=$1 bg=$2
    shift 2
    if ! command -v "${kind%%-*}" >/dev/null; then
        echo "SKIP: ${kind%%-*} is not installed (tests/packages)"
        return
    fi
    B=2
    case $kind in mlterm-light | alacritty | kitty) B=0 ;; esac
    OC=0 OR=0 FIRST=1
    if ! MAY_FAIL=1 start "$kind 80x25" "$kind" 80x25 "$@"; then
        echo "SKIP: $kind does not start under Xvfb here: $(tail -n 3 "$RUN_DIR/term.log")"
        return
    fi
    check_menu "$kind"
    keys Return  # Add Phone
    expect "$kind Add" 20 7 000000 00AAAA
    xdotool type --delay 40 "Ab"
    expect_cursor "$kind: the cursor after Ab" 36 7 000000
    keys alt+e alt+x Z Return 5 Return 6 Return
    for ((i = 0; i < 50; i++)); do
        [ -s "$RUN_DIR/work/karvex.dat" ] && break
        sleep 0.1
    done
    head -c 4 "$RUN_DIR/work/karvex.dat" | cmp -s - <(printf 'AbZ\0') ||
        fail "$kind Alt with letters: karvex.dat begins $(head -c 8 "$RUN_DIR/work/karvex.dat" | od -An -c)"
    keys x
    expect "$kind back at the menu" 35 11 00AAAA FFFF55
    if [ "$kind" = alacritty ]; then
        # alacritty (0.11) sends its keypad's Enter as a line feed in either keypad mode.
        echo "SKIP: alacritty's keypad Enter is a line feed, Ctrl-J, in every keypad mode"
        BG=$bg exit_menu "$kind, Exit"
    else
        KEY=KP_Enter BG=$bg exit_menu "$kind, Exit by the keypad's Enter"
    fi

    # Resized while running: centred in 100x30.
    start "$kind resized" "$kind" 80x25 "$@"
    expect "$kind before the resize" 15 3 000000 5555FF
    xdotool windowsize --sync "$WID" $((2 * B + 100 * CW)) $((2 * B + 30 * CH)) 2>/dev/null
    OC=10 OR=2
    expect "$kind resized to 100x30: title" 15 3 000000 5555FF
    expect "$kind resized to 100x30: frame" 1 2 000000 555555
    keys Down
    exit_menu "$kind resized"
    OC=0 OR=0

    # 80x23: the screen's rows 2-24 at the menu.
    FIRST=2
    start "$kind 80x23" "$kind" 80x23 "$@"
    check_menu "$kind 80x23"
    exit_menu "$kind 80x23"
    FIRST=1 B=2
}

emulator xterm FFFFFF TERM=xterm-256color LANG=C.UTF-8
emulator urxvt FFFFFF COLORTERM=truecolor LANG=C.UTF-8
emulator st "" COLORTERM=truecolor LANG=C.UTF-8
emulator mlterm-light FFFFFF LANG=C.UTF-8
emulator alacritty FFFFFF LANG=C.UTF-8
emulator kitty FFFFFF LANG=C.UTF-8

# ---- tmux with its status line in an 80x24 xterm: the pane is 80x23, the frame whole.
OC=0 OR=0 FIRST=2
start "tmux in xterm 80x24" tmux-xterm 80x24 LANG=C.UTF-8
check_menu "tmux 80x23"
exit_menu "tmux 80x23"
FIRST=1

[ "$FAILED" = 0 ] || exit 1
echo "x11: all passed"
