#!/bin/bash
# The directory as a new user meets it: add two entries (one with an accented name), find
# one, list them, exit; then the file's bytes are checked.
# $1: the karvex binary.
. "$(dirname "$0")/lib.sh"
KARVEX=$(realpath "$1")

e2e_start "$KARVEX"
e2e_wait "│--->Exit<---│"

# View before any entry: the file cannot be opened, the error shows under the highlight.
e2e_keys Down Down Down Enter
e2e_wait "Error Reading/Opening File!"
e2e_keys Up Up

add() {
    e2e_keys Enter
    e2e_wait "Enter Name  - "
    e2e_keys -l "$1"; e2e_keys Enter
    e2e_wait "Enter Phone - "
    e2e_keys -l "$2"; e2e_keys Enter
    e2e_wait "Enter Adres - "
    e2e_keys -l "$3"; e2e_keys Enter
    e2e_wait "Added $1 phone number $2 Addres $3"
}
e2e_wait "│Add    Phone│"
add "Ann" "555-123" "1 Main St"
add "Renée" "0171 2345" "Rue de la Paix 2"   # Enter again at once: a second Add

# Find the second one by its accented name.
e2e_keys Down
e2e_wait "│Find   Phone│"
e2e_keys Enter
e2e_wait "Name for Seeking:"
e2e_keys -l "Renée"; e2e_keys Enter
e2e_wait "User Found:"
e2e_wait "Name  : Renée"
e2e_wait "Phone : 0171 2345"
e2e_wait "Adres : Rue de la Paix 2"
e2e_wait "Press any key to continue..."
e2e_keys x
e2e_wait_gone "User Found:"

# A name nobody has.
e2e_keys Enter
e2e_wait "Name for Seeking:"
e2e_keys -l "ann"; e2e_keys Enter
e2e_wait "Name not Found in Base!"
e2e_keys x
e2e_wait_gone "Name not Found in Base!"

# List them.
e2e_keys Down
e2e_wait "│View  Phones│"
e2e_keys Enter
e2e_wait "Phones in DataBase:"
e2e_wait "Ann            555-123     1 Main St"
e2e_wait "Renée          0171 2345   Rue de la Paix 2"
e2e_keys x
e2e_wait_gone "Phones in DataBase:"
e2e_keys Up Up Up
e2e_wait "│--->Exit<---│"
e2e_keys Enter
e2e_wait_exit
e2e_check '[ "$E2E_STATUS" = 0 ]' "Exit: status $E2E_STATUS"
e2e_check_modes_restored

# The bytes: two 69-byte entries, é stored as the code page 437 byte 0x82.
dat="$E2E_RUN/work/karvex.dat"
e2e_check '[ "$(stat -c %s "$dat")" = 138 ]' "karvex.dat is $(stat -c %s "$dat") bytes, not 138"
want="$E2E_TMP/want.dat"
# field TEXT NULS: the text's bytes, then that many NULs.
field() { printf '%b' "$1"; head -c "$2" /dev/zero; }
{
    field 'Ann' 12; field '555-123' 5; field '1 Main St' 31; printf '\r\n'
    field 'Ren\x82e' 10; field '0171 2345' 3; field 'Rue de la Paix 2' 24; printf '\r\n'
} >"$want"
e2e_check 'cmp -s "$want" "$dat"' "karvex.dat holds other bytes: $(od -c "$dat")"
echo "directory: ok"
