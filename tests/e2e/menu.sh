#!/bin/bash
# The menu as a new user meets it: the start screen, the highlight moved with Up, Down, H
# and P (wrapping at both ends), the information box opened and closed, and Exit.
# $1: the karvex binary.
. "$(dirname "$0")/lib.sh"
KARVEX=$(realpath "$1")

# The highlighted item: the row whose box text is the highlight, in yellow on cyan.
highlighted() { e2e_capture_color | grep -F $'\e[46m' | grep -oE '(--->Exit<---|Add    Phone|Find   Phone|View  Phones|Informations)' | head -n 1; }
expect_highlight() {
    local got="" i
    for ((i = 0; i < 40; i++)); do
        got=$(highlighted)
        [ "$got" = "$1" ] && return 0
        sleep 0.05
    done
    e2e_fail "highlight on '$got', not '$1' after $2"
}

e2e_start "$KARVEX"
e2e_wait "Karvex by Mivesk from Zorund"
e2e_wait "Version 0.95"
e2e_wait "│--->Exit<---│"
e2e_wait "│Informations│"
expect_highlight "--->Exit<---" "start"

steps=(
    "Down:Add    Phone"
    "Down:Find   Phone"
    "P:View  Phones"
    "Down:Informations"
    "Down:--->Exit<---"
    "Up:Informations"
    "H:View  Phones"
    "h:View  Phones"
    "p:View  Phones"
    "Up:Find   Phone"
    "Up:Add    Phone"
    "Up:--->Exit<---"
    "H:Informations"
)
for step in "${steps[@]}"; do
    key=${step%%:*}
    e2e_keys "$key"
    expect_highlight "${step#*:}" "key $key"
done

# The information box grows in about 0.8 s, then its lines and the home page show.
e2e_keys Enter
e2e_wait "Welcome to HomePage:" 3
e2e_wait "www.karvex.example"
e2e_wait "Marlovin  University"
e2e_check 'e2e_capture_color | grep -q $'"'"'\e\[5m'"'"'' "the home page does not blink"
e2e_keys x
e2e_wait_gone "Welcome to HomePage:"
e2e_check '! e2e_shows "Informations"' "the menu is back before the next key"
e2e_keys x
e2e_wait "│Informations│"
expect_highlight "Informations" "the key after the box"

e2e_keys Down
expect_highlight "--->Exit<---" "Down from Informations"
e2e_keys Enter
e2e_wait_exit
e2e_check '[ "$E2E_STATUS" = 0 ]' "Exit: status $E2E_STATUS"
e2e_check_modes_restored
e2e_wait "Thanx you for Using this Cool Programm!"
echo "menu: ok"
