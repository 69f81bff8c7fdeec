#!/bin/bash
# karvex-edit with a real vi (vim.tiny, Debian's vim-tiny) in a tmux pane, as a user runs
# it: the directory shows one entry a line; a phone made too long and saved gives the
# problem and the question; Enter opens vi again on the text as it was left, the problem
# marked above its line; fixed (and an entry removed, another added) and saved, the
# directory holds the new entries, the old program's entries that were left keep their
# bytes (a tail behind a NUL, the Ctrl-Z end), and karvex.dat~ is the old file. :q! and
# :cq change nothing. Then the export's text through grep into karvex-import --replace.
# $1 karvex, $2 karvex-export, $3 karvex-import, $4 karvex-edit.
. "$(dirname "$0")/../e2e/lib.sh"
EXPORT=$(realpath "$2")
IMPORT=$(realpath "$3")
EDIT=$(realpath "$4")
VI=$(command -v vim.tiny) || e2e_fail "vim.tiny is missing (tests/packages lists vim-tiny)"

# entry NAME PHONE ADDRESS [TAIL_AT TAIL]: the 69 bytes of an entry, optionally with TAIL
# written at byte TAIL_AT (behind a field's NUL, as the old program left them).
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

# 1. Edit, a problem, edit again, fix, save: in a pane that runs karvex-edit with vi on a
# copy of the old program's directory.
{
    entry "Alexander" "555-0101" "12 Elm Road" 40 "Lane 7"
    entry "Bob" "555-0102" "1 Main St" 4 "ander"
    entry "Cid" "555-0103" "Harbour Lane 4"
    entry "Müller" "555-0104" "Hill 2" 7 "s"
    printf '\032'
} >"$E2E_TMP/start.dat"
run_with() {
    E2E_SIZE=100x30 e2e_start bash -c 'cp "$1" karvex.dat && exec env EDITOR="$2 -u NONE -i NONE" "$3"' _ "$E2E_TMP/start.dat" "$VI" "$EDIT"
}
run_with
e2e_wait "Bob            | 555-0102    | 1 Main St"
e2e_wait "Müller         | 555-0104    | Hill 2"
e2e_keys "/^Bob" Enter
e2e_keys cc
e2e_keys -l "Bob | 555-0102 x 9 | 1 Main St"
e2e_keys Escape
e2e_keys ":wq" Enter
e2e_wait 'karvex-edit: line 13: phone "555-0102 x 9" is 12 bytes; the field holds 11'
e2e_wait 'karvex-edit: edit again with the problems marked (e), or quit (q)? [e]'
e2e_keys Enter
e2e_wait '#! the line below: phone "555-0102 x 9" is 12 bytes; the field holds 11'
e2e_wait 'Bob | 555-0102 x 9 | 1 Main St'
e2e_keys "/^Bob" Enter
e2e_keys ":s/555-0102 x 9/555-0199/" Enter
e2e_keys "/^Cid" Enter
e2e_keys dd
e2e_keys G o
e2e_keys -l "Zoë | 0 | New St"
e2e_keys Escape
e2e_keys ":wq" Enter
e2e_wait "karvex-edit: karvex.dat: 1 entry changed, 1 added, 1 removed, 2 entries as they were"
e2e_wait "karvex-edit: to go back to it: mv karvex.dat~ karvex.dat"
e2e_wait_exit 5
[ "$E2E_STATUS" = 0 ] || e2e_fail "karvex-edit's status is $E2E_STATUS, not 0"
dir=$E2E_RUN/work
want=$E2E_TMP/want.dat
{
    head -c 69 "$E2E_TMP/start.dat"
    entry "Bob" "555-0199" "1 Main St"
    tail -c +208 "$E2E_TMP/start.dat" | head -c 69
    entry "Zoë" "0" "New St"
    printf '\032'
} >"$want"
cmp -s "$dir/karvex.dat" "$want" || e2e_fail "the directory is not as edited: $(od -c "$dir/karvex.dat" | head -20)"
cmp -s "$dir/karvex.dat~" "$E2E_TMP/start.dat" || e2e_fail "karvex.dat~ is not the previous file"
ls "${TMPDIR:-/tmp}"/karvex-edit-* >/dev/null 2>&1 && e2e_fail "the text was left in ${TMPDIR:-/tmp}"

# 2. :q! and :cq change nothing.
for quit in ":q!" ":cq"; do
    run_with
    e2e_wait "Alexander      | 555-0101    | 12 Elm Road"
    e2e_keys dd
    e2e_keys "$quit" Enter
    e2e_wait_exit 5
    if [ "$quit" = ":q!" ]; then
        [ "$E2E_STATUS" = 0 ] || e2e_fail "$quit: status $E2E_STATUS, not 0"
        e2e_wait "karvex-edit: no changes; karvex.dat is as it was"
    else
        [ "$E2E_STATUS" = 1 ] || e2e_fail "$quit: status $E2E_STATUS, not 1"
        e2e_wait "exited with status 1; nothing changed"
    fi
    cmp -s "$E2E_RUN/work/karvex.dat" "$E2E_TMP/start.dat" || e2e_fail "$quit changed the directory"
    [ -e "$E2E_RUN/work/karvex.dat~" ] && e2e_fail "$quit made karvex.dat~"
done
e2e_check_modes_restored

# 3. The export's text, without Smith, as the whole directory.
cd "$E2E_TMP" || exit 1
{
    entry "Ann Smith" "1" "A"
    entry "Bob" "2" "B"
    entry "Cid Smith" "3" "C"
    entry "Dee" "4" "D"
} >karvex.dat
cp karvex.dat before.dat
"$EXPORT" --format text | grep -v Smith | "$IMPORT" --replace --format text - 2>replace.err ||
    e2e_fail "the pipeline failed: $(cat replace.err)"
{
    entry "Bob" "2" "B"
    entry "Dee" "4" "D"
} >want.dat
cmp -s karvex.dat want.dat || e2e_fail "karvex-import --replace gave: $(od -c karvex.dat | head)"
cmp -s karvex.dat~ before.dat || e2e_fail "karvex-import --replace did not keep karvex.dat~"
echo "edit: ok"
