#!/bin/bash
# The Windows build under Wine, in a tmux pane, beside the Linux build in another pane of
# the same size, driven by the same keys: each screen the same cell for cell (characters,
# and colours with bold taken as bright), the directory file byte for byte, a file written
# by one read by the other, Exit's farewell and status 0, and a working prompt afterwards;
# the companion commands' exports and imports the same bytes; Ctrl-C in the menu and in a
# line read.
#
#   karvex-wine.sh KARVEX.EXE LINUX-KARVEX     (WINEPREFIX etc. from the environment)
set -u
exe=$1
linux=$2
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset TMUX TMUX_PANE
tmp=$(mktemp -d "${TMPDIR:-/tmp}/karvex-wine.XXXXXX")
server="karvex-wine-$$"
t() { tmux -u -L "$server" -f /dev/null "$@"; }
cleanup() { t kill-server >/dev/null 2>&1; rm -rf "$tmp"; }
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for w in win lin; do echo "--- $w pane:" >&2; t capture-pane -p -t "$w" >&2 2>/dev/null; done
    exit 1
}

# Each pane runs the program in its own directory, then says its status and leaves a shell
# prompt. Ctrl-C reaches the program (as Wine's console event) without ending the wrapper.
cat >"$tmp/wrap.sh" <<'W'
#!/bin/bash
cd "$1" || exit 99
export TERM=xterm-256color; unset COLORTERM
shift
trap true INT
"$@"
echo "STATUS $?"
PS1='prompt$ ' exec bash --norc -i
W

# The directory both start from: 24 entries put there byte by byte, then one added by the
# Linux program (so the file Windows reads first was written on Linux).
entry() { printf '%-67s' "$1" | tr ' ' '\0'; printf '\r\n'; }
mkdir -p "$tmp/seed" "$tmp/win" "$tmp/lin" "$tmp/back"
for i in $(seq -w 1 24); do entry "Name$i"; done >"$tmp/seed/karvex.dat"

# tmux pane helpers: text, colours per cell, waiting for text or a still screen.
cap() { t capture-pane -p -t "$1"; }
shows() { cap "$1" | grep -qF -- "$2"; }
wait_for() {  # PANE TEXT [SECS]
    local i
    for ((i = 0; i < ${3:-20} * 10; i++)); do shows "$1" "$2" && return 0; sleep 0.1; done
    fail "$1 never showed: $2"
}
settle() {  # PANE: waits until two captures half a second apart agree
    local a b i
    a=$(t capture-pane -p -e -t "$1")
    for ((i = 0; i < 40; i++)); do
        sleep 0.5
        b=$(t capture-pane -p -e -t "$1")
        [ "$a" = "$b" ] && return 0
        a=$b
    done
}
cells() {  # PANE: one line per row of "character fg bg" cells, bold folded into bright; a
    # background left to the terminal's own colour is "d", not black (it is the terminal's
    # white in a light theme). The terminal's own foreground counts as light grey: Wine
    # sends light grey as SGR 0.
    t capture-pane -p -e -t "$1" | python3 -c '
import re, sys
fg, bg, bold = 7, -1, False  # capture-pane gives only the changes, across lines too
for line in sys.stdin.read().split("\n")[:25]:
    out = []
    for tok in re.findall(r"\x1b\[[0-9;]*m|[^\x1b]", line):
        if tok.startswith("\x1b["):
            ps = [int(p) if p else 0 for p in tok[2:-1].split(";")]
            i = 0
            while i < len(ps):
                p = ps[i]
                if p == 0: fg, bg, bold = 7, -1, False
                elif p == 1: bold = True
                elif p == 22: bold = False
                elif 30 <= p <= 37: fg = p - 30
                elif 90 <= p <= 97: fg = p - 90 + 8
                elif p == 39: fg = 7
                elif 40 <= p <= 47: bg = p - 40
                elif p == 49: bg = -1
                elif p in (38, 48): i += 4 if ps[i + 1:i + 2] == [5] else 4
                i += 1
        else:
            f = fg | 8 if bold else fg
            b = "d" if bg < 0 else "%x" % bg
            out.append("%s%x%s" % (tok, f, b) if tok != " " else " ." + b)
    while out and out[-1] in (" .0", " .d"):
        out.pop()  # blanks on black at the end of a row show as nothing does
    print("".join(out))
'
}
same_screen() {  # STEP: the two panes agree cell for cell
    settle win
    settle lin
    local a b
    a=$(cells win)
    b=$(cells lin)
    if [ "$a" != "$b" ]; then
        diff <(echo "$b") <(echo "$a") | head -20 >&2
        fail "$1: the Windows screen differs from the Linux one"
    fi
    echo "ok: $1"
}
keys() { t send-keys -t win "$@"; t send-keys -t lin "$@"; }

# The Linux program adds Ann to the seed.
t new-session -d -s lin0 -x 80 -y 25 bash "$tmp/wrap.sh" "$tmp/seed" "$linux"
t set -g remain-on-exit on
wait_for lin0 "--->Exit<---"
t send-keys -t lin0 Down Enter
wait_for lin0 "Enter Name"
t send-keys -t lin0 -l Ann; t send-keys -t lin0 Enter
t send-keys -t lin0 -l 555; t send-keys -t lin0 Enter
t send-keys -t lin0 -l "Main St"; t send-keys -t lin0 Enter
wait_for lin0 "Added Ann"
t send-keys -t lin0 Up Enter
wait_for lin0 "STATUS 0"
cp "$tmp/seed/karvex.dat" "$tmp/win/"
cp "$tmp/seed/karvex.dat" "$tmp/lin/"

t new-window -d -n win -t lin0 bash "$tmp/wrap.sh" "$tmp/win" wine "$exe"
t new-window -d -n lin -t lin0 bash "$tmp/wrap.sh" "$tmp/lin" "$linux"
t resize-window -t win -x 80 -y 25 2>/dev/null
wait_for win "--->Exit<---" 60
wait_for lin "--->Exit<---"
same_screen "start screen"

keys Up
same_screen "Up from Exit wraps to Informations"
keys Down
keys Down
same_screen "Down twice: Add Phone"

# Add with an accented letter: é is the code page byte 0x82 on both.
keys Enter
wait_for win "Enter Name"
for f in "Zoé" "0123" "Rue de l'Été"; do t send-keys -t win -l "$f"; t send-keys -t lin -l "$f"; keys Enter; done
wait_for win "Added Zo"
same_screen "Add with é"

# Find the entry the Linux program wrote.
keys Down Enter
wait_for win "Name for Seeking"
t send-keys -t win -l Ann; t send-keys -t lin -l Ann; keys Enter
wait_for win "User Found"
same_screen "Find on Windows of an entry written on Linux"
keys x

# View pauses after 22 lines.
keys Down Enter
wait_for win "Press any key to continue"
same_screen "View at its pause"
keys x y
wait_for win "Zo"
same_screen "View's end"
keys x

# Informations: the animated box.
keys Down Enter
wait_for win "Welcome to HomePage"
same_screen "Informations"
keys x

# Exit: up to Exit (wrapping past Informations), the farewell, status 0, the prompt.
keys Down Enter
wait_for win "STATUS" 30
wait_for lin "STATUS"
shows win "Thanx you for Using this Cool Programm!" || fail "no farewell on Windows"
shows win "Welcome to www.karvex.example" || fail "no second farewell line on Windows"
shows win "STATUS 0" || fail "Windows status: $(cap win | grep STATUS)"
echo "ok: Exit with the farewell and status 0"
wait_for win 'prompt$'
t send-keys -t win -l 'echo restored-$((40+2))'; t send-keys -t win Enter
wait_for win "restored-42" 10
echo "ok: a plain prompt works after the program"

cmp "$tmp/win/karvex.dat" "$tmp/lin/karvex.dat" || fail "karvex.dat differs between Windows and Linux"
echo "ok: karvex.dat byte for byte the same ($(wc -c <"$tmp/win/karvex.dat") bytes)"

# The Linux program reads the file written on Windows.
cp "$tmp/win/karvex.dat" "$tmp/back/"
t new-window -d -n back -t lin0 bash "$tmp/wrap.sh" "$tmp/back" "$linux"
wait_for back "--->Exit<---"
t send-keys -t back Down Down Enter
wait_for back "Name for Seeking"
t send-keys -t back -l "Zoé"; t send-keys -t back Enter
wait_for back "User Found"
shows back "Rue de l'Été" || fail "Linux did not read the address written on Windows"
echo "ok: Find on Linux of an entry written on Windows"

# The companion commands: the Windows and Linux exports of the same directory are the same
# bytes, and importing one export gives the same directory on both.
wexe_dir=$(dirname "$exe")
lexe_dir=$(dirname "$linux")
for fmt in vcard csv text; do
    (cd "$tmp/win" && wine "$wexe_dir/karvex-export.exe" --format=$fmt >"$tmp/export.win.$fmt" 2>"$tmp/err") ||
        fail "karvex-export.exe --format=$fmt failed: $(cat "$tmp/err")"
    (cd "$tmp/lin" && "$lexe_dir/karvex-export" --format=$fmt >"$tmp/export.lin.$fmt") || fail "karvex-export --format=$fmt failed"
    cmp "$tmp/export.win.$fmt" "$tmp/export.lin.$fmt" || fail "the $fmt export differs between Windows and Linux"
done
mkdir -p "$tmp/imp.win" "$tmp/imp.lin"
cp "$tmp/export.lin.vcard" "$tmp/imp.win/in.vcf"
cp "$tmp/export.lin.vcard" "$tmp/imp.lin/in.vcf"
(cd "$tmp/imp.win" && wine "$wexe_dir/karvex-import.exe" in.vcf >/dev/null 2>"$tmp/err") ||
    fail "karvex-import.exe failed: $(cat "$tmp/err")"
(cd "$tmp/imp.lin" && "$lexe_dir/karvex-import" in.vcf >/dev/null) || fail "karvex-import failed"
cmp "$tmp/imp.win/karvex.dat" "$tmp/imp.lin/karvex.dat" || fail "the imported directory differs between Windows and Linux"
echo "ok: karvex-export.exe and karvex-import.exe give the Linux commands' bytes"

# Other window sizes, as the console takes them from the terminal at the start: 100x30 with
# the screen centred, 80x24 with rows 1-24, 80x21 with rows 2-22, and 60x19 with the
# notice, behind which Enter does not act. (Wine's console on a terminal takes the
# terminal's size at the start only: a later resize does not reach the program.)
for size in 100x30 80x24 80x21 60x19; do
    mkdir -p "$tmp/size.$size.win" "$tmp/size.$size.lin"
    t new-session -d -s "win$size" -x "${size%x*}" -y "${size#*x}" bash "$tmp/wrap.sh" "$tmp/size.$size.win" wine "$exe"
    t new-session -d -s "lin$size" -x "${size%x*}" -y "${size#*x}" bash "$tmp/wrap.sh" "$tmp/size.$size.lin" "$linux"
done
for size in 100x30 80x24 80x21; do
    wait_for "win$size" "--->Exit<---" 60
    wait_for "lin$size" "--->Exit<---"
    settle "win$size"
    settle "lin$size"
    [ "$(cells "win$size")" = "$(cells "lin$size")" ] || {
        diff <(cells "lin$size") <(cells "win$size") | head -10 >&2
        fail "the start screen in $size differs"
    }
    echo "ok: the start screen in $size, cell for cell"
done
wait_for win60x19 "Karvex needs an 80x20 terminal; this one is 60x19." 60
[ "$(cap win60x19)" = "$(cap lin60x19)" ] || fail "the notice in 60x19 differs"
t send-keys -t win60x19 Enter
sleep 1
shows win60x19 "STATUS" && fail "Enter acted behind the notice"
shows win60x19 "this one is 60x19." || fail "the notice went"
echo "ok: 60x19 shows the notice and Enter does not act behind it"

# Ctrl-C: a plain key in the menu; in a line read it ends the program as Windows ends an
# interrupted one (0xC000013A, of which the shell sees the low byte, 58), nothing added, the
# console given back.
cp "$tmp/win/karvex.dat" "$tmp/win/before.dat"
t new-window -d -n cc -t lin0 bash "$tmp/wrap.sh" "$tmp/win" wine "$exe"
wait_for lin0:cc "--->Exit<---" 60
t send-keys -t lin0:cc C-c
sleep 1
t send-keys -t lin0:cc Down Enter
wait_for lin0:cc "Enter Name"
t send-keys -t lin0:cc -l Bo
t send-keys -t lin0:cc C-c
wait_for lin0:cc "STATUS" 30
shows lin0:cc "STATUS 58" || fail "Ctrl-C in a line read: $(cap lin0:cc | grep STATUS)"
cmp -s "$tmp/win/karvex.dat" "$tmp/win/before.dat" || fail "Ctrl-C in a line read changed the file"
wait_for lin0:cc 'prompt$'
t send-keys -t lin0:cc -l 'echo back-$((6*7))'; t send-keys -t lin0:cc Enter
wait_for lin0:cc "back-42" 10
echo "ok: Ctrl-C is a key in the menu and ends a line read with 0xC000013A, the console given back"
