#!/bin/bash
# karvex-export and karvex-import against the address books people have: Python's vobject
# and csv modules, khard and abook (all Debian packages, tests/packages), and the real
# Karvex finding what was imported.
#   exports: vobject parses every card and reads back FN, TEL and ADR; csv reads every
#     field back; khard lists every entry by name and phone over a vdir made from the
#     export; abook --convert reads the vCard export;
#   imports: abook's own vCard and CSV exports, and khard's (its vdir files and
#     `khard show --format vcard`) of a small address book made with those tools; Find in
#     the real program then finds each name.
# $1 karvex, $2 karvex-export, $3 karvex-import.
. "$(dirname "$0")/../e2e/lib.sh"
KARVEX=$(realpath "$1")
EXPORT=$(realpath "$2")
IMPORT=$(realpath "$3")
PY=/usr/bin/python3  # Debian's, which has python3-vobject

for tool in khard abook; do
    command -v "$tool" >/dev/null || e2e_fail "$tool is missing (tests/packages lists it)"
done
"$PY" -c 'import vobject' 2>/dev/null || e2e_fail "python3-vobject is missing (tests/packages lists it)"

W=$E2E_TMP/w
mkdir -p "$W"
cd "$W" || exit 1

# ---- The directory: entries of every awkward kind, written as Add writes them ----
cat >entries.py <<'PYEOF'
# name, phone, address as Unicode text; all in code page 437 and within 14, 11, 39.
ENTRIES = [
    ("José Müller", "+33 1 23", "1 Rue de la Paix, Paris"),
    ("Ann", "", ""),
    ("Mañana; \"Q\"", "12,34;5", "£5 Main St, Flat 2; \"x\" \\ y ^z"),
    ("NNNNNNNNNNNNNN", "11111111111", "ü" * 39),
    ("Back\\slash ", "555 0100", "trailing  "),
    ("Zoë", "0", "a:b,c;d\\e\"f^g"),
    ("ÉÆ box ╔═╗", "07700 900", "─" * 39),
]
def record(name, phone, address):
    r = bytearray(67)
    for off, text in ((0, name), (15, phone), (27, address)):
        b = text.encode("cp437")
        r[off:off + len(b)] = b
    return bytes(r) + b"\r\n"
PYEOF
"$PY" -c '
from entries import *
open("karvex.dat", "wb").write(b"".join(record(*e) for e in ENTRIES))' || e2e_fail "could not make the directory"

"$EXPORT" out.vcf || e2e_fail "export to vCard failed"
"$EXPORT" out.csv || e2e_fail "export to CSV failed"

# ---- vobject parses every card: FN, TEL, ADR as they were ----
"$PY" - <<'PYEOF' || e2e_fail "vobject did not read the export back"
import vobject
from entries import ENTRIES
cards = list(vobject.readComponents(open("out.vcf", encoding="utf-8").read()))
assert len(cards) == len(ENTRIES), (len(cards), len(ENTRIES))
for card, (name, phone, address) in zip(cards, ENTRIES):
    assert card.fn.value == name, (card.fn.value, name)
    got_phone = card.tel.value if hasattr(card, "tel") else ""
    assert got_phone == phone, (got_phone, phone)
    got_street = card.adr.value.street if hasattr(card, "adr") else ""
    assert got_street == address, (got_street, address)
print("vobject: %d cards, FN/TEL/ADR as they were" % len(cards))
PYEOF

# ---- Python's csv reads every field back ----
"$PY" - <<'PYEOF' || e2e_fail "csv did not read the export back"
import csv
from entries import ENTRIES
rows = list(csv.reader(open("out.csv", encoding="utf-8", newline="")))
assert rows[0] == ["name", "phone", "address"], rows[0]
assert [tuple(r) for r in rows[1:]] == ENTRIES, rows[1:]
print("csv: %d rows field for field" % (len(rows) - 1))
PYEOF

# ---- khard lists every entry by name and phone, over a vdir made from the export ----
export HOME=$W/home XDG_CONFIG_HOME=$W/home/.config
mkdir -p "$XDG_CONFIG_HOME/khard" vdir
cat >"$XDG_CONFIG_HOME/khard/khard.conf" <<KEOF
[addressbooks]
[[karvex]]
path = $W/vdir
[[made]]
path = $W/made
[general]
default_action = list
editor = /bin/true
merge_editor = /bin/true
KEOF
mkdir -p made
"$PY" -c '
cards = open("out.vcf", "rb").read().split(b"BEGIN:VCARD\r\n")[1:]
for i, c in enumerate(cards):
    open("vdir/%03d.vcf" % i, "wb").write(b"BEGIN:VCARD\r\n" + c)'
khard list -a karvex -p >khard.list 2>khard.err || e2e_fail "khard list failed: $(cat khard.err)"
khard phone -a karvex -p >khard.phone 2>>khard.err || e2e_fail "khard phone failed: $(cat khard.err)"
"$PY" - <<'PYEOF' || e2e_fail "khard did not list every entry: $(cat khard.list khard.phone khard.err)"
from entries import ENTRIES
names = [l.split("\t")[1] for l in open("khard.list", encoding="utf-8").read().splitlines()]
phones = {(l.split("\t")[1], l.split("\t")[0]) for l in open("khard.phone", encoding="utf-8").read().splitlines()}
for name, phone, _ in ENTRIES:
    assert name in names, (name, names)
    if phone:
        assert (name, phone) in phones, (name, phone, phones)
print("khard: %d entries listed by name, every phone by its name" % len(ENTRIES))
PYEOF

# ---- abook reads the vCard export ----
abook --convert --informat vcard --infile out.vcf --outformat abook --outfile abook.out 2>abook.err ||
    e2e_fail "abook --convert failed: $(cat abook.err)"
"$PY" - <<'PYEOF' || e2e_fail "abook did not read every card: $(cat abook.out)"
from entries import ENTRIES
items = open("abook.out", encoding="utf-8").read().split("\n[")[1:]
items = [i for i in items if not i.startswith("format]")]
assert len(items) == len(ENTRIES), (len(items), len(ENTRIES))
# abook undoes no vCard escapes: names and phones without , ; \ come through as they are.
for item, (name, phone, _) in zip(items, ENTRIES):
    lines = item.splitlines()
    if not any(c in name for c in ",;\\"):
        assert "name=" + name in lines, (name, lines)
    if phone and not any(c in phone for c in ",;\\"):
        assert "phone=" + phone in lines, (phone, lines)
print("abook: %d cards read" % len(items))
PYEOF

# ---- abook reads the abook export: by --convert, and on its own screen (--datafile) ----
"$EXPORT" out.abook || e2e_fail "export to abook's format failed"
# abook's vCard output writes the values as they are (it escapes nothing): each
# card's FN, TEL and ADR lines must hold the entry's fields exactly (abook itself keeps
# no more than 80 bytes of a field: a longer UTF-8 address is checked for its first ones).
abook --convert --informat abook --infile out.abook --outformat vcard --outfile abook-own.vcf 2>abook.err ||
    e2e_fail "abook --convert of the abook export failed: $(cat abook.err)"
"$PY" - <<'PYEOF' || e2e_fail "abook did not read the abook export: $(cat abook-own.vcf)"
from entries import ENTRIES
cards = open("abook-own.vcf", encoding="utf-8", errors="surrogateescape", newline="").read().split("BEGIN:VCARD\r\n")[1:]
assert len(cards) == len(ENTRIES), (len(cards), len(ENTRIES))
for card, (name, phone, address) in zip(cards, ENTRIES):
    lines = card.split("\r\n")
    assert "FN:" + name in lines, (name, lines)
    if phone:
        assert "TEL;HOME:" + phone in lines, (phone, lines)
    raw = address.encode("utf-8")
    if raw and len(raw) <= 80:
        assert "ADR:;;" + address + ";;;;" in lines, (address, lines)
    elif raw:
        got = [l for l in lines if l.startswith("ADR:;;")]
        assert got and got[0].encode("utf-8", "surrogateescape").startswith(b"ADR:;;" + raw[:78]), (address, got)
print("abook: the abook export's %d items read, every field as it was" % len(cards))
PYEOF
e2e_start abook --datafile "$W/out.abook"
e2e_wait "José Müller"
e2e_wait "Mañana"
e2e_keys q
e2e_wait_exit
echo "abook --datafile: the abook export opens, its names on the screen"

# ---- The other way: a small address book made with abook and with khard ----
cat >book.abook <<'AEOF'
# abook addressbook file

[format]
program=abook
version=0.6.1


[0]
name=Olga Petrova
email=olga@example.org
address=12 Birch Rd
city=Leeds
phone=0113 4960

[1]
name=François
mobile=06 11 22
address=8 Quai Nord
city=Nantes
zip=44000
AEOF
abook --convert --informat abook --infile book.abook --outformat vcard --outfile abook.vcf || e2e_fail "abook vcard export"
abook --convert --informat abook --infile book.abook --outformat csv --outfile abook.csv || e2e_fail "abook csv export"
cat >r.yaml <<'YEOF'
First name : Renée
Last name  : Dubois
Phone :
    cell : 06 12 34
Address :
    home :
        Street : 3 Rue Bleue
        City : Lyon
YEOF
cat >k.yaml <<'YEOF'
Formatted name : Kai Nakamura
First name : Kai
Last name  : Nakamura
Phone :
    work : 03 5555
YEOF
khard new -a made -i r.yaml >/dev/null 2>&1 || e2e_fail "khard new (4.0) failed"
khard new -a made --vcard-version 3.0 -i k.yaml >/dev/null 2>&1 || e2e_fail "khard new (3.0) failed"
{ khard show --format vcard Renée; khard show --format vcard Kai; } >khard.vcf 2>/dev/null || e2e_fail "khard show --format vcard"

"$IMPORT" --file abook-vcf.dat abook.vcf || e2e_fail "import of abook's vCard export"
"$IMPORT" --file abook-csv.dat --columns name,,phone abook.csv || e2e_fail "import of abook's CSV export"
"$IMPORT" --file khard.dat khard.vcf made/*.vcf || e2e_fail "import of khard's export and files"
"$EXPORT" --file abook-vcf.dat --format text >abook-vcf.txt
"$EXPORT" --file khard.dat --format text >khard.txt
e2e_check 'grep -qxF "$(printf "Olga Petrova\t0113 4960\t12 Birch Rd, Leeds")" abook-vcf.txt' \
    "abook's vCard: $(cat abook-vcf.txt)"
e2e_check 'grep -qxF "$(printf "François\t06 11 22\t8 Quai Nord, Nantes, 44000")" abook-vcf.txt' \
    "abook's vCard: $(cat abook-vcf.txt)"
e2e_check 'grep -qxF "$(printf "Renée Dubois\t06 12 34\t3 Rue Bleue, Lyon")" khard.txt' "khard: $(cat khard.txt)"
e2e_check 'grep -qxF "$(printf "Kai Nakamura\t03 5555\t")" khard.txt' "khard: $(cat khard.txt)"

# ---- Files as other address books write them (tests/exchange/producers) ----
# The real clients read each one, and what they take for each contact's name is what the
# import gives: vobject for the vCards (FN, else ORG), Python's csv for the CSV files (the
# producer's own name columns), khard over a vdir of the cards, abook --convert.
P=$(cd "$(dirname "$0")/producers" && pwd)
for f in google.csv google-new.csv thunderbird.csv outlook.vcf classic-mac.vcf; do
    "$IMPORT" --file "prod-$f.dat" "$P/$f" 2>"prod-$f.err" || e2e_fail "import of $f: $(cat "prod-$f.err")"
    "$EXPORT" --file "prod-$f.dat" --format text >"prod-$f.txt"
done
"$IMPORT" --file prod-excel-unicode.txt.dat --format csv "$P/excel-unicode.txt" 2>prod-excel.err ||
    e2e_fail "import of excel-unicode.txt: $(cat prod-excel.err)"
"$EXPORT" --file prod-excel-unicode.txt.dat --format text >prod-excel-unicode.txt.txt
"$PY" - "$P" <<'PYEOF' || e2e_fail "the real clients and the import disagree on the producers' files"
import csv, io, sys, unicodedata, vobject
P = sys.argv[1]
def ours(f):
    return [l.split("\t") for l in open("prod-%s.txt" % f, encoding="utf-8").read().splitlines()]
def full(*parts):
    return " ".join(p for p in parts if p)
names = {
    "google.csv": ("utf-8", ",", lambda r: r["Name"] or r["Organization 1 - Name"]),
    "google-new.csv": ("utf-8", ",", lambda r: full(r["First Name"], r["Middle Name"], r["Last Name"]) or r["Organization Name"]),
    "thunderbird.csv": ("utf-8", ",", lambda r: r["Display Name"] or full(r["First Name"], r["Last Name"])),
    "excel-unicode.txt": ("utf-16", "\t", lambda r: r["Name"]),
}
for f, (enc, sep, name_of) in names.items():
    rows = list(csv.DictReader(io.open("%s/%s" % (P, f), encoding=enc, newline=""), delimiter=sep))
    got = [e[0] for e in ours(f)]
    want = [name_of(r).strip() for r in rows]
    assert got == want, (f, got, want)
    print("csv: %s: %d contacts, the same names" % (f, len(rows)))
for f in ("outlook.vcf", "classic-mac.vcf"):
    text = open("%s/%s" % (P, f), encoding="utf-8", newline="").read().replace("\r\n", "\n").replace("\r", "\n")
    text = text.replace("=\n", "")  # vobject does not join 2.1's quoted-printable soft breaks
    cards = list(vobject.readComponents(text))
    want = [(c.fn.value if hasattr(c, "fn") and c.fn.value else c.org.value[0]) for c in cards]
    got = [e[0] for e in ours(f)]
    assert got == want, (f, got, want)
    print("vobject: %s: %d cards, the same names" % (f, len(cards)))
for f in ("apple.vcf", "android.vcf", "nextcloud.vcf"):
    cards = list(vobject.readComponents(open("%s/%s" % (P, f), encoding="utf-8").read()))
    assert cards and all(hasattr(c, "fn") for c in cards), f
    print("vobject: %s: %d cards read" % (f, len(cards)))
PYEOF
mkdir -p prodvdir
"$PY" - "$P" <<'PYEOF' || e2e_fail "could not make the producers' vdir"
import sys
P = sys.argv[1]
n = 0
for f in ("apple.vcf", "android.vcf", "nextcloud.vcf"):  # khard (vobject) reads no 2.1 soft breaks
    data = open("%s/%s" % (P, f), "rb").read()
    for card in data.split(b"BEGIN:VCARD")[1:]:
        open("prodvdir/%03d.vcf" % n, "wb").write(b"BEGIN:VCARD" + card)
        n += 1
PYEOF
cat >>"$XDG_CONFIG_HOME/khard/khard.conf.new" <<KEOF
[addressbooks]
[[producers]]
path = $W/prodvdir
[general]
default_action = list
editor = /bin/true
merge_editor = /bin/true
KEOF
KHARD_CONF=$XDG_CONFIG_HOME/khard/khard.conf.new
khard -c "$KHARD_CONF" list -p >prod-khard.list 2>prod-khard.err || e2e_fail "khard list of the producers' cards: $(cat prod-khard.err)"
# khard lists only cards with a UID (of these, Nextcloud's; phones' exports have none).
grep -qF "Σοφία Ντούρη" prod-khard.list || e2e_fail "khard did not list Nextcloud's card: $(cat prod-khard.list)"
echo "khard: the producers' cards with a UID listed"
# (abook refuses outlook.vcf whole: its one card has an empty FN, where the import takes ORG;
# and it reads no CR line ends, which classic-mac.vcf has.)
for f in apple.vcf android.vcf nextcloud.vcf; do
    abook --convert --informat vcard --infile "$P/$f" --outformat abook --outfile "prod-$f.abook" 2>/dev/null ||
        e2e_fail "abook --convert of $f"
    grep -q '^name=' "prod-$f.abook" || e2e_fail "abook took no name from $f"
done
echo "abook: the producers' cards converted"

# Find in the real program finds each name in each imported directory.
find_all() {
    local dat=$1
    shift
    e2e_start bash -c 'cp "$0" karvex.dat && exec "$1"' "$W/$dat" "$KARVEX"
    e2e_wait "│--->Exit<---│"
    e2e_keys Down Down
    e2e_wait "│Find   Phone│"
    local name
    for name in "$@"; do
        e2e_keys Enter
        e2e_wait "Name for Seeking:"
        e2e_keys -l "$name"
        e2e_keys Enter
        e2e_wait "Press any key to continue..."
        e2e_shows "Name  : $name" || e2e_fail "Find did not find '$name' in $dat"
        e2e_keys x
        e2e_wait_gone "Press any key to continue..."
    done
    e2e_keys Up Up Enter
    e2e_wait_exit
    echo "Find: every name of $dat found: $*"
}
find_all abook-vcf.dat "Olga Petrova" "François"
find_all abook-csv.dat "Olga Petrova" "François"
find_all khard.dat "Renée Dubois" "Kai Nakamura"
echo "clients: ok"
