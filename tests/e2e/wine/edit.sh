#!/bin/bash
# karvex-edit.exe under Wine, with EDITOR a batch script: the script hands the text (CR LF
# line ends) to this test, which edits it with sed as the user's editor would and hands it
# back. The same text as the Linux build's, but for its line ends; an unchanged text leaves
# the old program's directory byte for byte; a change keeps every other entry's bytes and
# the Ctrl-Z end, and karvex.dat~ is the old file; a problem and the edit-again loop; an
# entry the Linux import adds while the editor is open is kept behind the edited ones; an
# editor that fails changes nothing.
#
#   edit.sh KARVEX.EXE LINUX-KARVEX     (WINEPREFIX etc. from the environment)
set -u
wdir=$(dirname "$1")
ldir=$(dirname "$2")
wedit="$wdir/karvex-edit.exe"
ledit="$ldir/karvex-edit"
limp="$ldir/karvex-import"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
tmp=$(mktemp -d "${TMPDIR:-/tmp}/karvex-wine-edit.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
cd "$tmp" || exit 1
win=$(winepath -w "$tmp") || fail "winepath"

# entry NAME PHONE ADDRESS [AT TAIL]: an entry's 69 bytes, TAIL written at byte AT.
entry() {
    python3 - "$@" <<'PY'
import sys
a = sys.argv[1:]
r = bytearray(67)
for off, text in ((0, a[0]), (15, a[1]), (27, a[2])):
    b = text.encode("cp437")
    r[off:off + len(b)] = b
if len(a) > 3:
    t = a[4].encode("cp437")
    r[int(a[3]):int(a[3]) + len(t)] = t
sys.stdout.buffer.write(bytes(r) + b"\r\n")
PY
}
{
    entry "Alexander" "555-0101" "12 Elm Road"
    entry "Bob" "555-0102" "1 Main St" 4 "ander"
    entry "Cid" "555-0103" "Harbour Lane 4"
    entry "Müller" "555-0104" "Hill 2"
    printf '\032'
} >old.dat

# The editor: the text goes out as text.txt; once go is there, text.txt comes back.
printf '@echo off\r\ncopy /y %%1 "%s\\text.txt" >nul\r\necho.>"%s\\open"\r\n:wait\r\nif not exist "%s\\go" goto wait\r\ndel "%s\\go"\r\ncopy /y "%s\\text.txt" %%1 >nul\r\n' \
    "$win" "$win" "$win" "$win" "$win" >editor.bat
# A look only, and an editor that fails.
printf '@echo off\r\ncopy /y %%1 "%s\\seen.txt" >nul\r\n' "$win" >look.bat
printf '@echo off\r\nexit /b 3\r\n' >fails.bat

# start ANSWERS: karvex-edit.exe in the background with the editor, answers on its input.
start() {
    rm -f open go text.txt
    printf '%s' "$1" >answers
    EDITOR="$win\\editor.bat" wine "$wedit" <answers >out 2>err &
    edit_pid=$!
}
# edit SED...: waits for the text, edits it with sed, gives it back.
edit() {
    local i
    for ((i = 0; i < 600; i++)); do [ -e open ] && break; sleep 0.1; done
    [ -e open ] || fail "the editor was not started: $(cat err)"
    rm -f open
    sed -i "$@" text.txt
    : >go
}
finish() {
    wait "$edit_pid"
    status=$?
}

# 1. The text is the Linux build's, line for line; left as it is, nothing changes.
cp old.dat karvex.dat
EDITOR="$win\\look.bat" wine "$wedit" 2>err || fail "karvex-edit.exe failed: $(cat err)"
grep -q "karvex-edit: no changes; karvex.dat is as it was" err || fail "no 'no changes': $(cat err)"
cmp -s karvex.dat old.dat || fail "an unchanged text changed the directory"
[ -e karvex.dat~ ] && fail "an unchanged text made karvex.dat~"
grep -q $'\r$' seen.txt || fail "the text has no CR LF line ends"
printf '#!/bin/sh\ncp "$1" seen-linux.txt\n' >look.sh
chmod +x look.sh
EDITOR=./look.sh "$ledit" 2>/dev/null || fail "the Linux karvex-edit failed"
cmp -s <(tr -d '\r' <seen.txt) seen-linux.txt || fail "the Windows text is not the Linux one: $(diff <(tr -d '\r' <seen.txt) seen-linux.txt)"
echo "ok: the text is the Linux build's (CR LF line ends); left as it is, nothing changes"

# 2. Bob changed, Cid removed, Zoë added: the others keep their bytes, the Ctrl-Z stays.
start ""
edit -e 's/^Bob .*/Bob | 555-0199 | 1 Main St/' -e '/^Cid /d' -e '$a Zoë | 0 | New St'
finish
[ "$status" = 0 ] || fail "karvex-edit.exe: status $status: $(cat err)"
cmp -s karvex.dat <(head -c 69 old.dat; entry "Bob" "555-0199" "1 Main St"; tail -c +208 old.dat | head -c 69
                    entry "Zoë" "0" "New St"; printf '\032') || fail "the directory is not as edited: $(od -c karvex.dat | head)"
cmp -s karvex.dat~ old.dat || fail "karvex.dat~ is not the old file"
grep -q "1 entry changed, 1 added, 1 removed, 2 entries as they were" err || fail "no count: $(cat err)"
echo "ok: a change keeps the other entries' bytes and the Ctrl-Z, karvex.dat~ is the old file"

# 3. A problem, then the text again, marked; fixed.
cp old.dat karvex.dat
start "e"$'\n'
edit -e 's/^Bob .*/Bob | 555-0102 x 9 | 1 Main St/'
edit -e 's/555-0102 x 9 |/555-0199 |/'
grep -q '^#! the line below: phone "555-0102 x 9" is 12 bytes; the field holds 11' text.txt ||
    fail "the second round's text has no mark: $(cat text.txt)"
finish
[ "$status" = 0 ] || fail "karvex-edit.exe after the second round: status $status: $(cat err)"
grep -q 'line 13: phone "555-0102 x 9" is 12 bytes; the field holds 11' err || fail "no problem said: $(cat err)"
cmp -s karvex.dat <(head -c 69 old.dat; entry "Bob" "555-0199" "1 Main St"; tail -c +139 old.dat) ||
    fail "not as edited in the second round: $(od -c karvex.dat | head)"
echo "ok: a problem, the question, the text again with the problem marked, then written"

# 4. The Linux import adds while the Windows editor is open: the entry stays, behind.
cp old.dat karvex.dat
start ""
for ((i = 0; i < 600; i++)); do [ -e open ] && break; sleep 0.1; done
printf 'name,phone\nLinux,7\n' >in.csv
"$limp" in.csv 2>ierr || fail "the Linux import failed: $(cat ierr)"
edit -e '/^Alexander /d'
finish
[ "$status" = 0 ] || fail "karvex-edit.exe: status $status: $(cat err)"
cmp -s karvex.dat <(tail -c +70 old.dat | head -c 207; entry "Linux" "7" ""; printf '\032') ||
    fail "the entry added meanwhile is not kept behind: $(od -c karvex.dat | tail -8)"
grep -q "1 entry that another writer added while you edited is kept, behind yours" err || fail "not told: $(cat err)"
echo "ok: an entry the Linux import added while the editor was open is kept, behind the edited ones"

# 5. An editor that fails changes nothing.
cp old.dat karvex.dat
rm -f karvex.dat~
EDITOR="$win\\fails.bat" wine "$wedit" 2>err && fail "karvex-edit.exe succeeded with a failed editor"
grep -q "exited with status 3; nothing changed" err || fail "no message: $(cat err)"
cmp -s karvex.dat old.dat || fail "a failed editor changed the directory"
echo "ok: an editor that fails changes nothing"
