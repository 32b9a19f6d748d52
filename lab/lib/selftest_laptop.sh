# Run on the lab laptop by lab/selftest: checks one scenario from the inside.
# Prints one line per check, "ok NAME" or "FAIL NAME: details".
#   bash selftest_laptop.sh SCENARIO
set -u
scenario=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PY=${LAB_PYTHON:-/usr/bin/python3}
[[ -x $PY ]] || PY=python3
probe() { "$PY" "$here/probe.py" "$@"; }

# expect NAME CMD...: CMD must succeed.   refuse NAME CMD...: CMD must fail.
expect() {
    local name=$1 out
    shift
    if out=$("$@" 2>&1); then echo "ok $name"; else echo "FAIL $name: $(tail -n 2 <<<"$out" | tr '\n' ' ')"; fi
}
# A refusal is the command's own "no" (exit status 1, or 2 as ping gives for
# an unreachable network), never a crash: a signal, a missing program, a
# Python traceback or a usage error would otherwise count as the expected
# failure.
refused_cleanly() { # STATUS OUTPUT
    (($1 == 1 || $1 == 2)) && ! grep -qE 'Traceback \(most recent call last\)|^usage: ' <<<"$2"
}
refuse() {
    local name=$1 out status=0
    shift
    out=$("$@" 2>&1) || status=$?
    if ((status == 0)); then
        echo "FAIL $name: unexpectedly succeeded: $(tail -n 1 <<<"$out")"
    elif ! refused_cleanly "$status" "$out"; then
        echo "FAIL $name: crashed (exit $status): $(tail -n 2 <<<"$out" | tr '\n' ' ')"
    else
        echo "ok $name"
    fi
}
# within SECONDS NAME CMD...: CMD must fail, and within SECONDS.
refuse_within() {
    local limit=$1 name=$2 t0 t1 out
    shift 2
    local status=0
    t0=${EPOCHREALTIME/./}
    out=$("$@" 2>&1) || status=$?
    t1=${EPOCHREALTIME/./}
    if ((status == 0)); then
        echo "FAIL $name: unexpectedly succeeded: $(tail -n 1 <<<"$out")"
        return
    fi
    if ! refused_cleanly "$status" "$out"; then
        echo "FAIL $name: crashed (exit $status): $(tail -n 2 <<<"$out" | tr '\n' ' ')"
        return
    fi
    if (((t1 - t0) / 1000 > limit * 1000)); then
        echo "FAIL $name: took $(((t1 - t0) / 1000)) ms"
    else
        echo "ok $name"
    fi
}
has() { grep -q -- "$2" <<<"$1"; }
resolv=$(cat /etc/resolv.conf)

expect "hostname is campus-laptop" test "$(hostname)" = campus-laptop
expect "loopback up" sh -c 'ip -br addr show lo | grep -q "127.0.0.1/8"'

# foreign_processes: processes in /proc that are not on the laptop's network
# (vanishing ones are skipped).
foreign_processes() {
    local mine p n
    mine=$(readlink /proc/self/ns/net)
    for p in /proc/[0-9]*; do
        n=$(readlink "$p/ns/net" 2>/dev/null) || continue
        [[ $n == "$mine" ]] || echo "${p#/proc/}:$(cat "$p/comm" 2>/dev/null)"
    done
}
expect "own pid namespace: pid 1 is init" test "$(cat /proc/1/comm)" = init
expect "own pid namespace: small pids" test "$$" -lt 100
expect "own /proc: only laptop processes" test -z "$(foreign_processes)"
# (resolved, resolved-silent and wg-quick run a stub resolver, a dnsmasq, on
# the laptop.)
[[ $scenario == resolved || $scenario == resolved-silent || $scenario == wg-quick ]] || refuse "own /proc: the net namespace's dnsmasq is invisible" pgrep -x dnsmasq
expect "/sys shows the laptop's interfaces" test "$(ls /sys/class/net | sort | tr '\n' ' ')" = \
    "$(ip -o link show | awk -F': ' '{sub(/@.*/, "", $2); print $2}' | sort | tr '\n' ' ')"

direct_probes() {
    expect "ping gateway" ping -c1 -W2 192.168.50.1
    expect "ping gateway link-local fe80::1%enp3s0" ping -c1 -W2 fe80::1%enp3s0
    expect "ping 223.5.5.5" ping -c1 -W2 223.5.5.5
    expect "ping 2400:3200::1" ping -c1 -W2 2400:3200::1
    expect "DNS 10.0.32.32" probe dns 10.0.32.32 --expect-a 203.0.113.80
    expect "DNS 10.0.32.33" probe dns 10.0.32.33 --expect-a 203.0.113.80
    expect "DNS 223.5.5.5" probe dns 223.5.5.5 --expect-a 203.0.113.80
    expect "DNS 2400:3200::1" probe dns 2400:3200::1 --expect-a 203.0.113.80
    expect "portal title" probe http http://10.0.0.55/ --status 200 --contains "<title>Campus Network Portal</title>"
    expect "portal login status" probe http http://10.0.0.55/cgi-bin/rad_user_info --status 200 \
        --contains 'jQuery1124({"error":"ok","user_name":"20230001","online_ip":"192.168.50.10"'
    expect "portal unknown path 404" probe http http://10.0.0.55/nope --status 404
    expect "self-service 10.0.0.54:8800" probe http http://10.0.0.54:8800/ --status 200 --contains "<title>"
    expect "TCP 1.1.1.1:443" probe tcp 1.1.1.1 443
    refuse "ping 10.9.9.9 fails" ping -c1 -W1 10.9.9.9
}

wired_layout() {
    local r4 r6
    r4=$(ip route)
    r6=$(ip -6 route)
    expect "enp3s0 has 192.168.50.10/24 and 2001:db8:50::10/64" sh -c \
        'ip -br addr show enp3s0 | grep -q "192.168.50.10/24 2001:db8:50::10/64"'
    expect "wlp2s0 down" sh -c 'ip -br link show wlp2s0 | grep -q DOWN'
    expect "IPv4 default via 192.168.50.1 metric 100" has "$r4" "^default via 192.168.50.1 dev enp3s0 .*metric 100"
    expect "IPv6 default via fe80::1 metric 100" has "$r6" "^default via fe80::1 dev enp3s0 .*metric 100"
    expect "resolv.conf has campus resolvers" has "$resolv" "^nameserver 10.0.32.32"
}

case $scenario in
    direct)
        wired_layout
        direct_probes
        expect "route get 223.5.5.5 via enp3s0" has "$(ip route get 223.5.5.5)" "via 192.168.50.1 dev enp3s0"
        ;;
    offline)
        wired_layout
        # all at once: each must fail by its 2 s time-out (8 s allows for a loaded machine), not hang
        {
            refuse_within 8 "offline: ping gateway fails" ping -c1 -W2 192.168.50.1 &
            refuse_within 8 "offline: ping fe80::1 fails" ping -c1 -W2 fe80::1%enp3s0 &
            refuse_within 8 "offline: ping 223.5.5.5 fails" ping -c1 -W2 223.5.5.5 &
            refuse_within 8 "offline: ping 2400:3200::1 fails" ping -c1 -W2 2400:3200::1 &
            refuse_within 8 "offline: DNS 10.0.32.32 fails" probe dns 10.0.32.32 &
            refuse_within 8 "offline: DNS 223.5.5.5 fails" probe dns 223.5.5.5 &
            refuse_within 8 "offline: portal fails" probe http http://10.0.0.55/ &
            refuse_within 8 "offline: 10.0.0.54:8800 fails" probe http http://10.0.0.54:8800/ &
            refuse_within 8 "offline: TCP 1.1.1.1:443 fails" probe tcp 1.1.1.1 443 &
            wait
        }
        ;;
    bare)
        expect "bare: only loopback" test "$(ip -br link | awk '{print $1}')" = lo
        expect "bare: no IPv4 routes" test -z "$(ip route)"
        expect "bare: no IPv6 routes" test -z "$(ip -6 route)"
        expect "bare: resolv.conf is the stub" has "$resolv" "^nameserver 127.0.0.53"
        refuse "bare: ping 223.5.5.5 fails" ping -c1 -W1 223.5.5.5
        refuse "bare: DNS 127.0.0.53 fails" probe --timeout 1 dns 127.0.0.53
        ;;
    tun)
        wired_layout
        expect "tun: resolv.conf lists 198.18.0.2 first" test "$(grep -m1 '^nameserver' /etc/resolv.conf)" = "nameserver 198.18.0.2"
        expect "tun: route get 223.5.5.5 says dev tun0" has "$(ip route get 223.5.5.5)" "dev tun0"
        expect "tun: tun0 has carrier" sh -c 'ip -br link show tun0 | grep -q LOWER_UP'
        expect "tun: default dev tun0 metric 10" has "$(ip route)" "^default dev tun0 .*metric 10"
        expect "tun: gateway still answers on enp3s0" ping -c1 -W2 192.168.50.1
        refuse "tun: ping 223.5.5.5 is swallowed by tun0" ping -c1 -W1 223.5.5.5
        expect "tun: mihomo listens on 127.0.0.1:7890" has "$(ss -Htlnp)" '127.0.0.1:7890 .*"mihomo"'
        expect "tun: mixed port answers a SOCKS5 greeting" probe socks5 127.0.0.1 7890
        expect "tun: mixed port answers HTTP CONNECT" probe connect 127.0.0.1 7890 example.org:443
        expect "tun: controller 401 without secret" probe http http://127.0.0.1:9090/version --status 401
        expect "tun: controller 401 with a wrong secret" probe http http://127.0.0.1:9090/connections --status 401 \
            --header "Authorization: Bearer wrong"
        expect "tun: controller /version with secret" probe http http://127.0.0.1:9090/version --status 200 \
            --header "Authorization: Bearer lab-secret-7f3a9c" --contains '{"meta":true,"version":"v1.18.5"}'
        sport=$(ss -Htnp state established '( dport = :7890 )' | awk '/"firefox"/ {n=split($3, a, ":"); print a[n]; exit}')
        expect "tun: firefox holds an ESTAB socket to 7890" test -n "$sport"
        expect "tun: /connections shows firefox's tunnel" probe http http://127.0.0.1:9090/connections --status 200 \
            --header "Authorization: Bearer lab-secret-7f3a9c" --contains "\"sourcePort\":\"$sport\""
        expect "tun: /connections names the process" probe http http://127.0.0.1:9090/connections \
            --header "Authorization: Bearer lab-secret-7f3a9c" --contains '"process":"firefox"'
        expect "tun: mihomo comm" test "$(cat /proc/"$(pgrep -x mihomo)"/comm)" = mihomo
        expect "tun: pgrep finds mihomo, firefox and clash" sh -c 'pgrep -x mihomo && pgrep -x firefox && pgrep -x clash'
        ;;
    explicit)
        wired_layout
        expect "explicit: HTTP_PROXY set" test "${HTTP_PROXY:-}" = "http://labuser:lab-pw-http-9d1e@127.0.0.1:8888"
        expect "explicit: tinyproxy answers CONNECT" probe connect 127.0.0.1 8888 1.1.1.1:443
        expect "explicit: microsocks answers SOCKS5" probe socks5 127.0.0.1 1080
        expect "explicit: v2ray socks answers SOCKS5" probe socks5 127.0.0.1 10808
        expect "explicit: v2ray http answers CONNECT" probe connect 127.0.0.1 10809 1.1.1.1:443
        expect "explicit: web server 127.0.0.1:8080" probe http http://127.0.0.1:8080/ --status 200 --contains "<title>"
        expect "explicit: GET through tinyproxy reaches the portal" "$PY" -c '
import urllib.request
o = urllib.request.build_opener(urllib.request.ProxyHandler({"http": "http://127.0.0.1:8888"}))
assert b"online_ip" in o.open("http://10.0.0.55/cgi-bin/rad_user_info", timeout=3).read()'
        expect "explicit: pgrep finds tinyproxy, microsocks and v2ray" sh -c 'pgrep -x tinyproxy && pgrep -x microsocks && pgrep -x v2ray'
        expect "explicit: process names" sh -c 'ss -Htlnp | grep -q "\"tinyproxy\"" && ss -Htlnp | grep -q "\"microsocks\"" && ss -Htlnp | grep -q "\"v2ray\""'
        ;;
    many)
        wired_layout
        expect "many: pgrep finds xray" pgrep -x xray
        expect "many: 300 listeners on 127.0.0.1:20000-20299" test "$(ss -Htln | awk '$4 ~ /^127\.0\.0\.1:20[0-2][0-9][0-9]$/' | wc -l)" = 300
        expect "many: even port answers SOCKS5" probe socks5 127.0.0.1 20000
        expect "many: odd port answers 407" probe http http://127.0.0.1:20001/ --status 407
        ;;
    dead-proxy)
        wired_layout
        direct_probes
        expect "dead-proxy: HTTP_PROXY names 127.0.0.1:7890" test "${HTTP_PROXY:-}" = "http://127.0.0.1:7890"
        refuse "dead-proxy: nothing listens on 127.0.0.1:7890" probe tcp 127.0.0.1 7890
        ;;
    stale-tun)
        wired_layout
        expect "stale-tun: resolv.conf lists 198.18.0.2 first" test "$(grep -m1 '^nameserver' /etc/resolv.conf)" = "nameserver 198.18.0.2"
        expect "stale-tun: route get 223.5.5.5 says dev tun0" has "$(ip route get 223.5.5.5)" "dev tun0"
        expect "stale-tun: tun0 has no carrier" sh -c 'ip link show tun0 | grep -q NO-CARRIER'
        refuse "stale-tun: ping 223.5.5.5 goes nowhere" ping -c1 -W1 223.5.5.5
        refuse "stale-tun: no proxy core runs" sh -c 'pgrep -x mihomo || pgrep -x clash'
        expect "stale-tun: gateway still answers on enp3s0" ping -c1 -W2 192.168.50.1
        ;;
    logged-out)
        wired_layout
        expect "logged-out: ping gateway" ping -c1 -W2 192.168.50.1
        expect "logged-out: portal title" probe http http://10.0.0.55/ --status 200 --contains "<title>Campus Network Portal</title>"
        expect "logged-out: login status says not online" probe http http://10.0.0.55/cgi-bin/rad_user_info --status 200 \
            --contains '"error":"not_online_error"'
        expect "logged-out: campus DNS answers" probe dns 10.0.32.32 --expect-a 203.0.113.80
        refuse "logged-out: ping 223.5.5.5 fails" ping -c1 -W1 223.5.5.5
        refuse "logged-out: ping 2400:3200::1 fails" ping -c1 -W1 2400:3200::1
        ;;
    broken-dns)
        wired_layout
        expect "broken-dns: 10.0.32.32 answers ping" ping -c1 -W2 10.0.32.32
        refuse "broken-dns: 10.0.32.32 answers no DNS" probe --timeout 1 dns 10.0.32.32
        refuse "broken-dns: 10.0.32.33 answers no DNS" probe --timeout 1 dns 10.0.32.33
        expect "broken-dns: ping 223.5.5.5" ping -c1 -W2 223.5.5.5
        expect "broken-dns: portal title" probe http http://10.0.0.55/ --status 200 --contains "<title>"
        ;;
    broken-v6)
        wired_layout
        expect "broken-v6: ping gateway link-local fe80::1%enp3s0" ping -c1 -W2 fe80::1%enp3s0
        expect "broken-v6: ping 223.5.5.5" ping -c1 -W2 223.5.5.5
        refuse "broken-v6: ping 2400:3200::1 fails" ping -c1 -W1 2400:3200::1
        ;;
    resolved)
        expect "resolved: resolv.conf links to the stub file" \
            test "$(readlink /etc/resolv.conf)" = ../run/systemd/resolve/stub-resolv.conf
        expect "resolved: os-release is a link" test "$(readlink /etc/os-release)" = ../usr/lib/os-release
        expect "resolved: resolv.conf names 127.0.0.53" has "$(cat /etc/resolv.conf)" "^nameserver 127.0.0.53"
        expect "resolved: the stub's upstream servers are the campus resolvers" \
            has "$(cat /run/systemd/resolve/resolv.conf)" "^nameserver 10.0.32.32"
        expect "resolved: the stub answers" probe dns 127.0.0.53 --expect-a 203.0.113.80
        ;;
    wireguard)
        wired_layout
        expect "wireguard: route get 223.5.5.5 says dev wg0" has "$(ip route get 223.5.5.5)" "dev wg0"
        expect "wireguard: wg0 has carrier" sh -c 'ip -br link show wg0 | grep -q LOWER_UP'
        expect "wireguard: wireguard-go runs" pgrep -x wireguard-go
        ;;
    split)
        expect "split: route get 223.5.5.5 says dev tun0" has "$(ip route get 223.5.5.5)" "dev tun0"
        expect "split: campus range via the Ethernet gateway" \
            has "$(ip route get 10.0.32.32)" "via 192.168.50.1 dev enp3s0"
        expect "split: campus resolver answers" probe dns 10.0.32.32 --expect-a 203.0.113.80
        ;;
    wg-quick)
        expect "wg-quick: route get 223.5.5.5 says dev wg0 table 51820" has "$(ip route get 223.5.5.5)" "dev wg0 table 51820"
        expect "wg-quick: route get 2400:3200::1 says dev wg0 table 51820" \
            has "$(ip -6 route get 2400:3200::1)" "dev wg0 table 51820"
        expect "wg-quick: the main table keeps the Ethernet default route" \
            has "$(ip route show table main)" "^default via 192.168.50.1 dev enp3s0"
        expect "wg-quick: resolvectl names wg0's resolver" has "$(resolvectl dns)" "^Link [0-9]* (wg0): 10.64.0.1"
        ;;
    autoroute)
        expect "autoroute: route get 223.5.5.5 says dev tun0 table 2022" has "$(ip route get 223.5.5.5)" "dev tun0 table 2022"
        refuse "autoroute: the main table has no tun0 route" sh -c 'ip route show table main | grep -q "^default dev tun0"'
        expect "autoroute: mihomo runs" pgrep -x mihomo
        ;;
    stale-autoroute)
        expect "stale-autoroute: route get 223.5.5.5 says dev tun0 table 2022" \
            has "$(ip route get 223.5.5.5)" "dev tun0 table 2022"
        expect "stale-autoroute: tun0 has no carrier" sh -c 'ip link show tun0 | grep -q NO-CARRIER'
        refuse "stale-autoroute: no proxy core runs" sh -c 'pgrep -x mihomo || pgrep -x clash'
        ;;
    bridge-capture)
        expect "bridge-capture: route get 10.0.32.32 says dev br-3f2a1c" has "$(ip route get 10.0.32.32)" "dev br-3f2a1c"
        refuse "bridge-capture: campus resolver 10.0.32.32 is out of reach" probe dns 10.0.32.32 --expect-a 203.0.113.80
        expect "bridge-capture: portal still answers" probe http http://10.0.0.55/ --status 200 --contains "<title>"
        ;;
    resolved-silent)
        expect "resolved-silent: resolv.conf names 127.0.0.53" has "$(cat /etc/resolv.conf)" "^nameserver 127.0.0.53"
        refuse "resolved-silent: the stub gets no answer to pass on" probe dns 127.0.0.53 --expect-a 203.0.113.80
        ;;
    listeners)
        expect "listeners: 127.0.0.1:7890 taken by the IPv4 socket" probe tcp 127.0.0.1 7890
        expect "listeners: 127.0.0.1:7891 taken by the dual-stack socket" probe tcp 127.0.0.1 7891
        expect "listeners: [::1]:7891 taken too" probe tcp ::1 7891
        refuse "listeners: [::1]:7890 refused (0.0.0.0 takes IPv4 only)" probe tcp ::1 7890
        ;;
    hostile-names)
        wired_layout
        expect "hostile-names: a listener owned by a name with ESC and BEL" \
            has "$(ss -Htlnp | cat -v)" '127.0.0.1:10808 .*xray\^\[\[31m\^G'
        expect "hostile-names: clash runs" pgrep -x clash
        ;;
    gnome-proxy-left | gnome-proxy)
        expect "$scenario: gsettings reads the manual GNOME proxy" \
            has "$(gsettings get org.gnome.system.proxy.http port)" "^7897$"
        if [[ $scenario == gnome-proxy ]]; then
            expect "gnome-proxy: the core takes 127.0.0.1:7897" probe tcp 127.0.0.1 7897
        else
            refuse "gnome-proxy-left: nothing takes 127.0.0.1:7897" probe tcp 127.0.0.1 7897
        fi
        ;;
    kde-proxy-left)
        expect "kde-proxy-left: kioslaverc sets the manual proxy" has "$(cat "$XDG_CONFIG_HOME/kioslaverc")" "^ProxyType=1$"
        refuse "kde-proxy-left: nothing takes 127.0.0.1:7897" probe tcp 127.0.0.1 7897
        ;;
    verge-tun | verge-tcp | verge-hung)
        gui=$(pgrep -x clash-verge) core=$(pgrep -x verge-mihomo)
        sock=$(tr '\0' ' ' </proc/"$core"/cmdline | sed 's/.*-ext-ctl-unix \([^ ]*\).*/\1/')
        expect "$scenario: the GUI's core is its child" test "$(awk '{print $4}' /proc/"$core"/stat)" = "$gui"
        expect "$scenario: the GUI's single-instance port" probe http http://127.0.0.1:33331/commands/visible --status 200
        expect "$scenario: route get 203.0.113.80 says dev Mihomo" has "$(ip route get 203.0.113.80)" "dev Mihomo"
        expect "$scenario: the tunnel takes a TCP connection" probe tcp 203.0.113.80 443
        expect "$scenario: the mixed port speaks SOCKS5" probe socks5 127.0.0.1 7897
        refuse "$scenario: the socks port speaks no HTTP" probe connect 127.0.0.1 7898 example.org:443
        refuse "$scenario: the http port speaks no SOCKS5" probe socks5 127.0.0.1 7899
        if [[ $scenario == verge-hung ]]; then
            refuse_within 3 "$scenario: the unix socket never answers" \
                probe --timeout 1 http http://localhost/version --unix "$sock"
        else
            expect "$scenario: the unix socket answers without a secret" \
                probe http http://localhost/connections --unix "$sock" --status 200 --contains '"type":"Tun"'
        fi
        if [[ $scenario == verge-tcp ]]; then
            refuse "verge-tcp: the TCP controller wants its secret" probe http http://127.0.0.1:9097/version --status 200
            expect "verge-tcp: the TCP controller answers its secret" \
                probe http http://127.0.0.1:9097/version --status 200 --header "Authorization: Bearer set-your-secret"
        else
            refuse "$scenario: the TCP controller is off" probe tcp 127.0.0.1 9097
        fi
        ;;
    sing-box)
        expect "sing-box: route get 203.0.113.80 says dev tun0" has "$(ip route get 203.0.113.80)" "dev tun0"
        expect "sing-box: the mixed inbound speaks SOCKS5" probe socks5 127.0.0.1 2080
        refuse "sing-box: the controller wants its secret" probe http http://127.0.0.1:9090/version --status 200
        expect "sing-box: connections as sing-box lists them" \
            probe http http://127.0.0.1:9090/connections --status 200 --contains '"type":"tun/tun-in"' \
            --header "Authorization: Bearer lab-secret-7f3a9c"
        expect "sing-box: processPath names the user" \
            probe http http://127.0.0.1:9090/connections --status 200 --contains 'firefox (root)"' \
            --header "Authorization: Bearer lab-secret-7f3a9c"
        ;;
    *)
        echo "FAIL unknown scenario $scenario"
        ;;
esac
