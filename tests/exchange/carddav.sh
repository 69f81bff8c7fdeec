#!/bin/bash
# The way to a phone and back through a real sync engine and server: karvex-export
# --format vdir, vdirsyncer (Debian package) to a Radicale CardDAV server that this test
# starts on 127.0.0.1 alone, on a free port, and stops at its end; a contact changed on the
# server's side as a phone changes it (a PUT of the card with its ETag); vdirsyncer back;
# karvex-import --update of the folder; and Find in the real program shows the new number.
# $1 karvex, $2 karvex-export, $3 karvex-import.
. "$(dirname "$0")/../e2e/lib.sh"
KARVEX=$(realpath "$1")
EXPORT=$(realpath "$2")
IMPORT=$(realpath "$3")
PY=/usr/bin/python3  # Debian's, which runs radicale and vdirsyncer

for tool in vdirsyncer radicale; do
    command -v "$tool" >/dev/null || e2e_fail "$tool is missing (tests/packages lists it)"
done

W=$E2E_TMP/w
mkdir -p "$W"
cd "$W" || exit 1
export HOME=$W/home XDG_CONFIG_HOME=$W/home/.config
mkdir -p "$HOME"

# ---- The server: Radicale on 127.0.0.1, a free port, its own folder, no passwords ----
PORT=$("$PY" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >radicale.conf <<EOF
[server]
hosts = 127.0.0.1:$PORT
[auth]
type = none
[storage]
filesystem_folder = $W/server
[logging]
level = warning
EOF
radicale --config "$W/radicale.conf" >radicale.log 2>&1 &
RADICALE=$!
stop_server() {
    kill "$RADICALE" 2>/dev/null
    wait "$RADICALE" 2>/dev/null
    e2e_cleanup
}
trap stop_server EXIT

# The address book on the server, once the server answers.
"$PY" - "$PORT" <<'PYEOF' || e2e_fail "Radicale did not start: $(cat radicale.log)"
import base64, http.client, sys, time
port = int(sys.argv[1])
auth = {"Authorization": "Basic " + base64.b64encode(b"karvex:x").decode()}
for _ in range(100):
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        c.request("PROPFIND", "/karvex/", "", dict(auth, Depth="0"))
        c.getresponse().read()
        break
    except OSError:
        time.sleep(0.1)
else:
    sys.exit("no answer on port %d" % port)
body = ('<?xml version="1.0" encoding="utf-8"?><mkcol xmlns="DAV:" xmlns:CR="urn:ietf:params:xml:ns:carddav">'
        '<set><prop><resourcetype><collection/><CR:addressbook/></resourcetype>'
        '<displayname>Karvex</displayname></prop></set></mkcol>')
c.request("MKCOL", "/karvex/book/", body, dict(auth, **{"Content-Type": "application/xml"}))
r = c.getresponse()
r.read()
assert r.status == 201, r.status
print("radicale: 127.0.0.1:%d, address book /karvex/book/" % port)
PYEOF

# ---- The directory, exported as a vdir and synced up ----
"$PY" - <<'PYEOF' || e2e_fail "could not make the directory"
entries = [("Ann Lee", "555 0100", "1 Main St"), ("Bob", "555 0200", ""), ("Ann Lee", "555 0300", "2 High St"),
           ("Zoë", "", "Rue 5")]
out = b""
for name, phone, address in entries:
    r = bytearray(67)
    for off, text in ((0, name), (15, phone), (27, address)):
        b = text.encode("cp437")
        r[off:off + len(b)] = b
    out += bytes(r) + b"\r\n"
open("karvex.dat", "wb").write(out)
PYEOF
"$EXPORT" --format vdir book || e2e_fail "karvex-export --format vdir failed"
ls book/*.vcf >first.list
e2e_check '[ "$(wc -l <first.list)" = 4 ]' "one file an entry: $(cat first.list)"
"$EXPORT" --force --format vdir book || e2e_fail "a second export into the vdir failed"
ls book/*.vcf | cmp -s - first.list || e2e_fail "the UIDs changed from one export to the next: $(ls book)"

mkdir -p status
cat >vdirsyncer.conf <<EOF
[general]
status_path = "$W/status/"

[pair karvex]
a = "karvex_local"
b = "karvex_server"
collections = null

[storage karvex_local]
type = "filesystem"
path = "$W/book/"
fileext = ".vcf"

[storage karvex_server]
type = "carddav"
url = "http://127.0.0.1:$PORT/karvex/book/"
username = "karvex"
password = "x"
EOF
vdirsyncer -c vdirsyncer.conf discover >discover.log 2>&1 || e2e_fail "vdirsyncer discover: $(cat discover.log)"
vdirsyncer -c vdirsyncer.conf sync >sync1.log 2>&1 || e2e_fail "vdirsyncer sync up: $(cat sync1.log)"
cat sync1.log

# ---- On the server's side, as a phone does it: Bob's number changed ----
"$PY" - "$PORT" <<'PYEOF' || e2e_fail "the change on the server failed"
import base64, http.client, re, sys
port = int(sys.argv[1])
auth = {"Authorization": "Basic " + base64.b64encode(b"karvex:x").decode()}
c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
c.request("PROPFIND", "/karvex/book/", '<?xml version="1.0"?><propfind xmlns="DAV:"><prop><getetag/></prop></propfind>',
          dict(auth, Depth="1", **{"Content-Type": "application/xml"}))
listing = c.getresponse().read().decode()
hrefs = [h for h in re.findall(r"<href>([^<]+)</href>", listing) if h.endswith(".vcf")]
assert len(hrefs) == 4, hrefs
changed = 0
for h in hrefs:
    c.request("GET", h, headers=auth)
    r = c.getresponse()
    card = r.read().decode()
    if "FN:Bob" not in card:
        continue
    new = re.sub(r"\r\nTEL[^\r\n]*", "\r\nTEL;TYPE=cell:555 0299", card)
    c.request("PUT", h, new.encode(), dict(auth, **{"Content-Type": "text/vcard; charset=utf-8", "If-Match": r.getheader("ETag")}))
    r = c.getresponse()
    r.read()
    assert r.status in (201, 204), r.status
    changed += 1
assert changed == 1, changed
print("server: Bob's card changed to 555 0299")
PYEOF
vdirsyncer -c vdirsyncer.conf sync >sync2.log 2>&1 || e2e_fail "vdirsyncer sync down: $(cat sync2.log)"
cat sync2.log
grep -q '555 0299' book/*.vcf || e2e_fail "vdirsyncer did not bring the change down: $(cat book/*.vcf)"

# ---- The folder imported with --update: Bob's entry takes the new number ----
"$IMPORT" --update book/ 2>import.err || e2e_fail "karvex-import --update of the folder: $(cat import.err)"
cat import.err
"$EXPORT" --format text >after.txt
e2e_check '[ "$(grep -c "^Bob	" after.txt)" = 1 ]' "one Bob: $(cat after.txt)"
e2e_check 'grep -qxF "$(printf "Bob\t555 0299\t")" after.txt' "Bob's new number: $(cat after.txt)"
e2e_check '[ "$(wc -l <after.txt)" = 4 ]' "no entry added or lost: $(cat after.txt)"

# ---- Find in the real program shows the new number ----
e2e_start bash -c 'cp "$0" karvex.dat && exec "$1"' "$W/karvex.dat" "$KARVEX"
e2e_wait "│--->Exit<---│"
e2e_keys Down Down
e2e_wait "│Find   Phone│"
e2e_keys Enter
e2e_wait "Name for Seeking:"
e2e_keys -l "Bob"
e2e_keys Enter
e2e_wait "Press any key to continue..."
e2e_shows "555 0299" || e2e_fail "Find did not show Bob's new number"
e2e_keys x
e2e_wait_gone "Press any key to continue..."
e2e_keys Up Up Enter
e2e_wait_exit
echo "Find: Bob 555 0299"
echo "carddav: ok"
