#!/bin/bash
# The Windows build in Wine's own console window (wineconsole) under a virtual X server,
# resized while it runs: enlarged, the screen stands centred, exactly the picture it had;
# made smaller than 80x20, the notice stands alone on black (nothing of the screen left
# around it); back to its size, a Down key gives exactly the picture a Down key gave before
# the resizes. Screenshots (ImageMagick's import) are compared pixel for pixel, the
# cursor's cell aside.
#
#   console-window.sh KARVEX.EXE      (WINEDEBUG etc. from the environment)
#
# It has a Wine prefix of its own: Wine's desktop, and with it whether windows are shown on
# an X display, is settled by the first program of a prefix, which for the other tests runs
# without one.
set -u
exe=$(realpath "$1")
cell=$((8 * 16))
for tool in Xvfb wineconsole xdotool import compare convert xwininfo; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (see tests/packages)" >&2; exit 1; }
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/karvex-wineconsole.XXXXXX")
xpid=""
cleanup() {
    WINEPREFIX="$tmp/prefix" wineserver -k 2>/dev/null
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
    if [ -n "${KEEP:-}" ]; then echo "(pictures kept in $tmp)"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xpid=$!
for ((i = 0; i < 100; i++)); do
    [ -s "$tmp/display" ] && break
    sleep 0.05
done
[ -s "$tmp/display" ] || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
export DISPLAY=":$(cat "$tmp/display")"
for ((i = 0; i < 100; i++)); do
    xwininfo -root >/dev/null 2>&1 && break
    sleep 0.05
done

export WINEPREFIX="$tmp/prefix"
wineboot -i >/dev/null 2>&1 || fail "wineboot could not make a Wine prefix"

# wineconsole keeps each program's last window size for its next start: a copy of the
# program in a folder of its own starts with the defaults.
mkdir -p "$tmp/work"
cp "$exe" "$tmp/work/karvex.exe"
(cd "$tmp/work" && exec wineconsole karvex.exe >"$tmp/wineconsole.log" 2>&1) &
wid=""
for ((i = 0; i < 300; i++)); do
    wid=$(xdotool search --name 'karvex\.exe$' 2>/dev/null | head -n 1)
    [ -n "$wid" ] && break
    sleep 0.1
done
[ -n "$wid" ] || fail "no wineconsole window: $(cat "$tmp/wineconsole.log")"
size() { xwininfo -id "$wid" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }
shot() { timeout 10 import -window "$wid" "$tmp/$1.png" 2>/dev/null; }
keys() {
    xdotool windowfocus --sync "$wid" 2>/dev/null
    xdotool key --delay 50 "$@"
}
# Waits until two screenshots half a second apart agree, the last as NAME.png.
settle() {
    local i
    shot "$1"
    for ((i = 0; i < 40; i++)); do
        sleep 0.5
        mv "$tmp/$1.png" "$tmp/prev.png"
        shot "$1"
        [ "$(compare -metric AE "$tmp/prev.png" "$tmp/$1.png" /dev/null 2>&1)" = 0 ] && return 0
    done
}
# Pixels of the picture NAME, within the crop GEOMETRY, that are not black.
lit() {
    convert "$tmp/$1.png" -crop "$2" +repage -format %c histogram:info:- |
        awk '!/#000000/ { n += $1 } END { print n + 0 }'
}

# differs A B: how many pixels differ between the pictures.
differs() { compare -metric AE "$tmp/$1.png" "$tmp/$2.png" /dev/null 2>&1 | cut -d' ' -f1; }

for ((i = 0; i < 300; i++)); do
    [ "$(size)" != "x" ] && break
    sleep 0.1
done
cw=8 ch=16  # wineconsole's font
sb=17       # its scroll bars, where the window has them, at the right and the bottom
first=$(size)
echo "wineconsole: ${first} pixels"
sleep 2
# The screen's 80x25 cells from the window's top left.
screen_of() { convert "$tmp/$1.png" -crop "$((80 * cw))x$((25 * ch))+0+0" +repage "$tmp/$1.screen.png"; }
settle menu
keys Down
settle down
keys Up
settle menu_again
screen_of menu_again
screen_of down

# Enlarged: the screen stands centred (black margins alike on both sides, a cell more at
# most, the scroll bars aside), exactly the picture it had.
xdotool windowsize --sync "$wid" 1100 750 2>/dev/null
settle big
# Where the lit part of the screen stands in each picture gives where the screen stands.
lit_box() { convert "$1" -trim -format '%w %h %X %Y' info: | tr -d +; }
read -r mw mh mx my < <(lit_box "$tmp/menu_again.screen.png")
convert "$tmp/big.png" -crop "$((1100 - sb))x$((750 - sb))+0+0" +repage "$tmp/big.inner.png"
read -r bw bh bx by < <(lit_box "$tmp/big.inner.png")
[ "$bw" = "$mw" ] && [ "$bh" = "$mh" ] || fail "enlarged: the screen's picture is ${bw}x${bh} pixels, not ${mw}x${mh}"
left=$((bx - mx)) above=$((by - my))
right=$((1100 - left - 80 * cw)) below=$((750 - above - 25 * ch))
((left - right <= sb + cw && right - left <= sb + cw && above - below <= sb + ch && below - above <= sb + ch)) ||
    fail "enlarged: not centred (margins $left, $right, $above, $below pixels)"
convert "$tmp/big.png" -crop "$((80 * cw))x$((25 * ch))+$left+$above" +repage "$tmp/big.screen.png"
n=$(differs menu_again.screen big.screen)
[ "$n" -le "$cell" ] || fail "enlarged: the screen is not the picture it was ($n pixels differ)"
echo "ok: enlarged, the screen centred, exactly as it was"

# Smaller than 80x20: the notice alone, on black (the cursor's cell aside).
xdotool windowsize --sync "$wid" 500 300 2>/dev/null
settle small
rest=$(lit small "$((500 - sb))x$((300 - sb - 2 * ch))+0+$((2 * ch))")
[ "$rest" -le "$cell" ] || fail "smaller: something besides the notice stands in the window ($rest pixels)"
[ "$(lit small "$((500 - sb))x${ch}+0+0")" -gt 0 ] || fail "smaller: no notice"
echo "ok: smaller than 80x20, the notice alone"

# Back to 80x25 cells (without the scroll bars the window may have had at the start): Down
# gives the picture Down gave before.
xdotool windowsize --sync "$wid" $((80 * cw)) $((25 * ch)) 2>/dev/null
sleep 1
keys Down
settle down_again
screen_of down_again
n=$(differs down.screen down_again.screen)
[ "$n" -le "$cell" ] || fail "back to its size, Down: the picture differs from before the resizes ($n pixels)"
echo "ok: back to its size, Down exactly as before"

keys Up Return
for ((i = 0; i < 100; i++)); do
    xwininfo -id "$wid" >/dev/null 2>&1 || break
    sleep 0.1
done
echo "wineconsole window: all passed"
