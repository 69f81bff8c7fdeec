#!/bin/bash
# Every example of the companion commands' manual pages (man/karvex-export.1 and
# man/karvex-import.1, EXAMPLES) runs as printed and succeeds: each in a new folder of its
# own, with HOME there, a directory file of a few entries and the files the examples name
# (phone.vcf, outlook.csv, abook's ~/.abook/addressbook), the built commands first on PATH.
# $1 karvex, $2 karvex-export, $3 karvex-import.
. "$(dirname "$0")/../e2e/lib.sh"
BIN=$(cd "$(dirname "$2")" && pwd)
MAN=$(cd "$(dirname "$0")/../../man" && pwd)
command -v abook >/dev/null || e2e_fail "abook is missing (tests/packages lists it)"

# The example lines: those between .nf and .fi under .SH EXAMPLES, groff's \- as -.
examples() {
    awk '/^\.SH EXAMPLES/ { on = 1; next } /^\.SH/ { on = 0 } on && /^\.nf/ { nf = 1; next } on && /^\.fi/ { nf = 0 }
         on && nf { gsub(/\\-/, "-"); print }' "$1"
}

sandbox() {
    local d=$1
    mkdir -p "$d/.abook"
    /usr/bin/python3 - "$d" <<'PYEOF'
import sys
d = sys.argv[1]
out = b""
for name, phone, address in [("Ann Smith", "555 0100", "1 Main St"), ("Bob Jones", "555 0200", ""), ("Zo\u00eb", "", "Rue 5")]:
    r = bytearray(67)
    for off, text in ((0, name), (15, phone), (27, address)):
        b = text.encode("cp437")
        r[off:off + len(b)] = b
    out += bytes(r) + b"\r\n"
open(d + "/karvex.dat", "wb").write(out)
open(d + "/phone.vcf", "wb").write(b"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cy Young\r\nTEL;TYPE=cell:555 0300\r\nEND:VCARD\r\n")
open(d + "/outlook.csv", "wb").write(b'"First Name","Last Name","Company","Business Phone","Home Street","Home City"\r\n'
                                     b'"Dee","Smith","","555 0400","2 High St","Leeds"\r\n')
open(d + "/.abook/addressbook", "w").write("# abook addressbook file\n\n[format]\nprogram=abook\nversion=0.6.1\n\n\n"
                                           "[0]\nname=Eve Stone\nemail=eve@example.org\nphone=555 0500\n")
PYEOF
}

n=0
for page in "$MAN/karvex-export.1" "$MAN/karvex-import.1"; do
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        n=$((n + 1))
        d=$E2E_TMP/example-$n
        sandbox "$d"
        (cd "$d" && HOME=$d PATH=$BIN:$PATH bash -o pipefail -c "$line") >"$d.out" 2>"$d.err" </dev/null ||
            e2e_fail "$(basename "$page"): the example \`$line\` failed (status $?): $(cat "$d.err")"
        echo "$(basename "$page"): ok: $line"
    done < <(examples "$page")
done
e2e_check '[ "$n" -ge 8 ]' "only $n examples found"
# What they gave: the pipeline from abook added Eve, the text pipeline left Smith out.
grep -q "Eve Stone" <("$2" --file "$E2E_TMP/example-$n/karvex.dat" --format text) ||
    e2e_fail "abook's pipeline added nothing: $("$2" --file "$E2E_TMP/example-$n/karvex.dat" --format text)"
echo "manpages: ok"
