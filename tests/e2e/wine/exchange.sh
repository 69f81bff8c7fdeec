#!/bin/bash
# The Windows build's companion commands under Wine, where they differ from the Linux
# build's: NFC comes from the system's NormalizeString, and --transliterate turns no other
# script into Latin letters (there is no ICU in the statically linked programs), so a
# Cyrillic name stays a problem while O'Brien's apostrophe and Řím's Ř are folded as on Linux.
# $1 karvex-import.exe, $2 karvex-export.exe, $3 the producers' files.
set -u
IMPORT=$1 EXPORT=$2 P=$3
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
cd "$W" || exit 1
fail() { echo "FAIL: $*" >&2; exit 1; }
wine "$IMPORT" --transliterate "Z:$P/apple.vcf" 2>err.txt || fail "apple.vcf: $(cat err.txt)"
wine "$EXPORT" --format text >out.txt 2>>err.txt || fail "export: $(cat err.txt)"
tr -d '\r' <out.txt >got.txt
grep -qxF "$(printf "Aoife O'Brien\t0875550101\t12 Quay St, Galway, H91, Ireland")" got.txt || fail "Aoife: $(cat got.txt)"
grep -qxF "$(printf "Chlo\xc3\xa9 Duval\t04 72 00 00\t")" got.txt || fail "Chloé in NFD: $(cat got.txt)"
if wine "$IMPORT" --transliterate --file cyr.dat "Z:$P/android.vcf" 2>err.txt; then fail "Cyrillic was taken: $(cat err.txt)"; fi
grep -q 'has a character that code page 437 has not got' err.txt || fail "no problem told: $(cat err.txt)"
wine "$IMPORT" --transliterate --skip-invalid --file cyr.dat "Z:$P/android.vcf" 2>err.txt || fail "skip-invalid: $(cat err.txt)"
wine "$EXPORT" --file cyr.dat --format text 2>>err.txt | tr -d '\r' >got.txt
grep -qxF "$(printf "Jan Novak\t+420601555\tR\xc3\xadmsk\xc3\xa1 5, Praha, 110 00")" got.txt || fail "Jan: $(cat got.txt)"
echo "wine exchange: ok"
