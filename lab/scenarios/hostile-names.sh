# hostile-names: 'direct' plus local processes whose names (which any user
# can choose) carry terminal control sequences, a direction override, HTML
# and quotes, each listening on a loopback port; and an idle clash stand-in
# whose command line plants secrets in the forms credential removal once let
# through: a controller address with credentials, a quoted secret holding a
# blank, a secret option after a value-less flag, an '@' in a URL's query.
HOSTILE_XRAY=$'xray\e[31m\a'             # colour switch and bell
HOSTILE_TROJAN=$'trojan\xe2\x80\xaeexe' # right-to-left override, as UTF-8 bytes under any locale
HOSTILE_HTML=$'<b>"it\'s"</b>'           # markup and both quotes

scenario_build() {
    campus_network
    spawn_py laptop xray-hostile "" -- tcpsink --name "$HOSTILE_XRAY" --listen 127.0.0.1:10808
    spawn_py laptop trojan-hostile "" -- tcpsink --name "$HOSTILE_TROJAN" --listen 127.0.0.1:10443
    spawn_py laptop html-hostile "" -- tcpsink --name "$HOSTILE_HTML" --listen 127.0.0.1:8123
    expect_listen laptop tcp 127.0.0.1:10808
    expect_listen laptop tcp 127.0.0.1:10443
    expect_listen laptop tcp 127.0.0.1:8123
    spawn_py laptop clash clash -- clash -ext-ctl "http://ctl:lab-ctlpw-8e21@203.0.113.9:9090" \
        -secret "lab-q1-4b7d lab-q2-90ce" -k --token lab-tok-5a3f \
        --sub "http://203.0.113.7/x?token=lab-qs-71c2@lab-qs-2d90&y=1" -d /nonexistent
    LAB_WAITS+=(check_hostile_names)   # queued checks are split at blanks: no arguments
}

# check_hostile_names: every stand-in has renamed itself.
check_hostile_names() {
    local p want seen=()
    for p in $(ip netns pids "$(ns laptop)"); do
        seen+=("$(cat "/proc/$p/comm" 2>/dev/null)")
    done
    for want in "$HOSTILE_XRAY" "$HOSTILE_TROJAN" "$HOSTILE_HTML" clash; do
        printf '%s\n' "${seen[@]}" | grep -qxF -- "$want" || return 1
    done
}
