#!/bin/bash
# The Windows build's store under Wine, beside the Linux build, on one directory file: the
# writers' lock is the same byte for both (a POSIX lock on it keeps the Windows programs
# waiting, and the Windows programs' lock shows as a POSIX lock on it); the Windows and the
# Linux imports, started together, wait for each other, so no entry is lost; Add in the
# Windows build waits for a lock the Linux side holds and adds once it is given back; a
# file of /proc is refused before anything is written; a rewrite through a symbolic link
# replaces its target; the file's edges are completed as on Linux.
#
#   store.sh KARVEX.EXE LINUX-KARVEX     (WINEPREFIX etc. from the environment)
set -u
exe=$1
linux=$2
wdir=$(dirname "$exe")
ldir=$(dirname "$linux")
wimp="$wdir/karvex-import.exe"
limp="$ldir/karvex-import"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset TMUX TMUX_PANE
tmp=$(mktemp -d "${TMPDIR:-/tmp}/karvex-wine-store.XXXXXX")
server="karvex-wine-store-$$"
t() { tmux -u -L "$server" -f /dev/null "$@"; }
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    t kill-server >/dev/null 2>&1
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    t capture-pane -p -t win >&2 2>/dev/null
    exit 1
}
now_ms() { date +%s%3N; }

# entries N PREFIX: N entries as Add writes them; csv N PREFIX: N contacts to import.
entries() {
    python3 - "$1" "$2" <<'PY'
import sys
n, p = int(sys.argv[1]), sys.argv[2]
out = bytearray()
for i in range(n):
    out += ("%s%d" % (p, i)).encode().ljust(15, b"\0") + b"1".ljust(12, b"\0") + b"x".ljust(40, b"\0") + b"\r\n"
sys.stdout.buffer.write(out)
PY
}
# imported N PREFIX: the entries an import of `csv N PREFIX` adds (a name alone).
imported() {
    python3 -c "import sys; n, p = int(sys.argv[1]), sys.argv[2]; sys.stdout.buffer.write(b''.join(('%s%d' % (p, i)).encode().ljust(67, b'\0') + b'\r\n' for i in range(n)))" "$1" "$2"
}
csv() { python3 -c "import sys; n, p = int(sys.argv[1]), sys.argv[2]; print('name'); [print('%s%d' % (p, i)) for i in range(n)]" "$1" "$2"; }

# hold FILE SECONDS: a POSIX record lock on the writers' byte, held that long (background);
# prints "locked" when it has it.
hold() {
    python3 -u -c '
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX, 1, 0x7FFFFFFFFFFFFFFE)
print("locked")
time.sleep(float(sys.argv[2]))' "$1" "$2"
}
# watch FILE SECONDS: whether another process held the writers' byte at some moment.
watch_lock() {
    python3 -c '
import fcntl, os, struct, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
end = time.time() + float(sys.argv[2])
seen = False
while time.time() < end and not seen:
    l = fcntl.fcntl(fd, fcntl.F_GETLK, struct.pack("hhxxxxqqixxxx", fcntl.F_WRLCK, 0, 0x7FFFFFFFFFFFFFFE, 1, 0))
    seen = struct.unpack("hhxxxxqqixxxx", l)[0] != fcntl.F_UNLCK
    time.sleep(0.002)
print("held" if seen else "free")' "$1" "$2"
}

# 1. A POSIX lock on the byte keeps the Windows import waiting; given back, it adds.
mkdir "$tmp/lock" && cd "$tmp/lock" || exit 1
entries 3 Old >karvex.dat
csv 2 Win >w.csv
hold karvex.dat 3 >held.out &
pids+=($!)
for _ in $(seq 50); do grep -q locked held.out 2>/dev/null && break; sleep 0.1; done
grep -q locked held.out || fail "the lock holder did not start"
start=$(now_ms)
wine "$wimp" w.csv 2>err || fail "karvex-import.exe failed: $(cat err)"
waited=$(($(now_ms) - start))
[ "$waited" -ge 1500 ] || fail "karvex-import.exe did not wait for the POSIX lock (done in $waited ms)"
grep -q "waiting for another writer" err || fail "karvex-import.exe did not say it waits: $(cat err)"
cmp karvex.dat <(entries 3 Old; imported 2 Win) || fail "the Windows import did not add behind the old entries"
echo "ok: a POSIX lock on the byte keeps karvex-import.exe waiting ($waited ms), then it adds"

# 2. Held for longer than the bound: the Windows import gives up after 10 seconds (contacts
# the directory does not hold yet: those it holds are passed over without a write).
csv 2 Later >w.csv
hold karvex.dat 14 >held2.out &
pids+=($!)
for _ in $(seq 50); do grep -q locked held2.out 2>/dev/null && break; sleep 0.1; done
before=$(md5sum <karvex.dat)
start=$(now_ms)
wine "$wimp" w.csv 2>err && fail "karvex-import.exe wrote while the lock was held"
waited=$(($(now_ms) - start))
[ "$waited" -ge 10000 ] || fail "karvex-import.exe gave up after $waited ms, before 10 s"
grep -q "another writer has held the writers' lock for 10 seconds" err || fail "no clear message: $(cat err)"
[ "$(md5sum <karvex.dat)" = "$before" ] || fail "the directory changed"
echo "ok: karvex-import.exe gives up after 10 s ($waited ms) with a clear message"
wait "${pids[@]}" 2>/dev/null
pids=()

# 3. The Windows import's lock shows as a POSIX lock on the byte.
entries 1000000 Big >karvex.dat
csv 50000 W >w.csv
watch_lock karvex.dat 30 >watch.out &
watcher=$!
wine "$wimp" w.csv 2>err || fail "karvex-import.exe failed: $(cat err)"
kill "$watcher" 2>/dev/null
wait "$watcher" 2>/dev/null
[ "$(cat watch.out 2>/dev/null)" = held ] || fail "the Windows import's lock was never seen on the byte from Linux"
echo "ok: the Windows build locks the same byte, seen from Linux"

# 4. The Windows and the Linux import started together: each waits for the other's rewrite,
# and every entry of both is in the file (without the lock one rewrite would lose the other's).
for round in 1 2 3; do
    entries 300000 Big >karvex.dat
    csv 1000 "W$round-" >w.csv
    csv 1000 "L$round-" >l.csv
    hold karvex.dat 2 >held.out &
    holder=$!
    for _ in $(seq 50); do grep -q locked held.out 2>/dev/null && break; sleep 0.1; done
    wine "$wimp" w.csv 2>werr &
    win=$!
    sleep 1  # Wine has started and waits for the lock
    "$limp" l.csv 2>lerr &
    lin=$!
    wait "$holder"
    wait "$win" || fail "round $round: karvex-import.exe failed: $(cat werr)"
    wait "$lin" || fail "round $round: karvex-import failed: $(cat lerr)"
    size=$(stat -c %s karvex.dat)
    [ "$size" -eq $(((300000 + 2000) * 69)) ] || fail "round $round: $size bytes: an import's entries were lost"
    python3 - "$round" <<'PY' || fail "round $round: the entries are not all there, each once"
import sys
r = sys.argv[1]
data = open("karvex.dat", "rb").read()
names = [data[i:i + 15].split(b"\0")[0].decode() for i in range(0, len(data), 69)]
want = {"W%s-%d" % (r, i) for i in range(1000)} | {"L%s-%d" % (r, i) for i in range(1000)}
got = set(n for n in names[300000:])
sys.exit(0 if got == want and len(names[300000:]) == 2000 else 1)
PY
done
echo "ok: the Windows and the Linux imports wait for each other (3 rounds, no entry lost)"

# 5. Add in the Windows build waits for a lock held on Linux, then adds.
entries 3 Old >karvex.dat
cat >"$tmp/wrap.sh" <<'W'
#!/bin/bash
cd "$1" || exit 99
export TERM=xterm-256color; unset COLORTERM
shift
"$@"
echo "STATUS $?"
sleep 600
W
cap() { t capture-pane -p -t win; }
wait_for() {
    local i
    for ((i = 0; i < ${2:-20} * 10; i++)); do cap | grep -qF -- "$1" && return 0; sleep 0.1; done
    fail "never showed: $1"
}
t new-session -d -s win -x 80 -y 25 bash "$tmp/wrap.sh" "$tmp/lock" wine "$exe"
wait_for "--->Exit<---" 60
hold karvex.dat 4 >held.out &
pids+=($!)
for _ in $(seq 50); do grep -q locked held.out 2>/dev/null && break; sleep 0.1; done
t send-keys -t win Down Enter
wait_for "Enter Name"
t send-keys -t win -l Ann; t send-keys -t win Enter
t send-keys -t win -l 555; t send-keys -t win Enter
t send-keys -t win -l "Main St"; t send-keys -t win Enter
sleep 2
cap | grep -q "Added Ann" && fail "Add in the Windows build did not wait for the lock"
wait_for "Added Ann phone number 555 Addres Main St" 15
cmp karvex.dat <(entries 3 Old; python3 -c "import sys; sys.stdout.buffer.write(b'Ann'.ljust(15, b'\0') + b'555'.ljust(12, b'\0') + b'Main St'.ljust(40, b'\0') + b'\r\n')") ||
    fail "the entry is not behind the old ones"
echo "ok: Add in the Windows build waits for the lock held on Linux, then adds"

# 6. A karvex.dat that leads to a file of /proc is refused before anything is written.
t send-keys -t win x
wait_for "Find   Phone"
mv karvex.dat kept.dat
ln -s /proc/self/comm karvex.dat
t send-keys -t win Enter
wait_for "Error Creating or Opening File!"
cap | grep -q "Enter Name" && fail "Add prompted for an entry on a file of /proc"
echo "ok: the Windows build refuses a file of /proc at once"
rm karvex.dat

# 7. Through a symbolic link: the target is written anew, the link stays.
entries 2 Old >real.dat
ln -s real.dat karvex.dat
printf 'name\nAnn\n' >a.csv
wine "$wimp" a.csv 2>err || fail "karvex-import.exe through a link failed: $(cat err)"
[ -L karvex.dat ] || fail "the link was replaced by a file"
cmp real.dat <(entries 2 Old; python3 -c "import sys; sys.stdout.buffer.write(b'Ann'.ljust(67, b'\0') + b'\r\n')") ||
    fail "the link's target does not hold the import"
echo "ok: a rewrite through a symbolic link replaces its target under Wine"

# 8. The edges as on Linux: a torn end completed, a Ctrl-Z end kept, data behind one refused.
rm karvex.dat
for tail in torn ctrlz behind; do
    entries 2 Old >win.dat
    case $tail in
        torn) printf 'Torn' >>win.dat ;;
        ctrlz) printf '\032' >>win.dat ;;
        behind) printf '\032Hidden' >>win.dat ;;
    esac
    cp win.dat lin.dat
    wine "$wimp" --file win.dat a.csv 2>werr; ws=$?
    "$limp" --file lin.dat a.csv 2>lerr; ls=$?
    [ "$ws" = "$ls" ] || fail "$tail: karvex-import.exe gave $ws, karvex-import $ls"
    cmp win.dat lin.dat || fail "$tail: the Windows import's bytes differ from the Linux one's"
done
echo "ok: the file's edges are completed, kept and refused as on Linux"
echo "PASS"
