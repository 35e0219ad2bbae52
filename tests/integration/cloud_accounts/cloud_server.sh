# The cloud server as the tests of an account per store build it (sourced, as root): a second
# sshd on a spare loopback port, its main file as Debian 12 ships it (plus address, port, keys)
# including the drop-in `qdbuluthesap kur` writes. The accounts' and groups' names are the
# machine's and fixed (qdrapor, qdmagaza, qd<id>), so one such test runs at a time on the machine,
# from whichever build or worktree.
#   cloud_server_begin    waits for the machine's lock, removes what a killed run left, makes
#                         $work (the test's folder; $base the root for --kok) and
#                         $work/sshd_config on $port; the clean-up runs at exit, calling the
#                         test's cleanup_test first when it defines one
#   cloud_server_start    starts sshd (after kur wrote the drop-in); $work/known_hosts holds its
#                         keys, $ecdsa the fingerprint the stores are shown

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

# Accounts whose home lies under FOLDER (this test's own, recognised by where they live).
accounts_under() { getent passwd | awk -F: -v f="$1" 'index($6, f) == 1 { print $1 }'; }

cloud_server_begin() {
    mkdir -p /run/lock
    exec 9>/run/lock/qd-cloud-server-test.lock
    # Within the tests' own time limits: the other test runs for a minute or two.
    flock -w 300 9 || fail "another cloud server test holds /run/lock/qd-cloud-server-test.lock"
    # Leftovers of an earlier run (killed before its clean-up) are recognised by the home folder
    # under this prefix and removed; accounts of these names elsewhere are not ours.
    local prefix=/var/lib/qd-test-hesap. user
    for user in $(accounts_under "$prefix"); do userdel "$user"; done
    rm -rf "$prefix"*
    ! getent passwd qdrapor >/dev/null || fail "account qdrapor exists outside this test: not touched"

    work=$(mktemp -d "${prefix}XXXXXX")
    chmod 755 "$work"
    base=$work/kok
    groups_before=$(getent group qdmagaza qdrapor | cut -d: -f1 || true)
    sshd_pid=
    trap cloud_server_cleanup EXIT

    port=
    local p
    for p in $(seq 2223 2299); do
        if ! ss -Hltn "sport = :$p" | grep -q .; then port=$p && break; fi
    done
    [ -n "$port" ] || fail "no free port in 2223-2299"

    # Debian 12's /etc/ssh/sshd_config (its active lines, the Include first), then this server's
    # own. Two host keys: the stores' client is shown the ECDSA one, so ANAHTAR must name that.
    mkdir "$work/sshd_config.d"
    ssh-keygen -q -t ed25519 -N '' -f "$work/ssh_host_ed25519_key"
    ssh-keygen -q -t ecdsa -N '' -f "$work/ssh_host_ecdsa_key"
    ecdsa=$(ssh-keygen -l -E sha256 -f "$work/ssh_host_ecdsa_key.pub" | awk '{print $2}')
    cat >"$work/sshd_config" <<CONF
Include $work/sshd_config.d/*.conf
KbdInteractiveAuthentication no
UsePAM yes
X11Forwarding yes
PrintMotd no
AcceptEnv LANG LC_*
Subsystem	sftp	/usr/lib/openssh/sftp-server

ListenAddress 127.0.0.1
Port $port
HostKey $work/ssh_host_ed25519_key
HostKey $work/ssh_host_ecdsa_key
PidFile $work/sshd.pid
LogLevel VERBOSE
CONF
}

cloud_server_cleanup() {
    if declare -F cleanup_test >/dev/null; then cleanup_test; fi
    if [ -n "$sshd_pid" ]; then
        kill "$sshd_pid" 2>/dev/null || true
        wait "$sshd_pid" 2>/dev/null || true
    fi
    local user group
    for user in $(accounts_under "$work/"); do userdel "$user" || true; done
    for group in qdmagaza qdrapor; do
        if ! grep -qx "$group" <<<"$groups_before" && getent group "$group" >/dev/null; then
            groupdel "$group" || true
        fi
    done
    rm -rf "$work"
}

cloud_server_start() {
    /usr/sbin/sshd -D -f "$work/sshd_config" -E "$work/sshd.log" &
    sshd_pid=$!
    for _ in $(seq 1 100); do
        ss -Hltn "sport = :$port" | grep -q . && break
        kill -0 "$sshd_pid" 2>/dev/null || fail "sshd ended: $(tail -3 "$work/sshd.log")"
        sleep 0.1
    done
    printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d' ' -f1,2 "$work/ssh_host_ecdsa_key.pub")" >"$work/known_hosts"
    printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d' ' -f1,2 "$work/ssh_host_ed25519_key.pub")" >>"$work/known_hosts"
}
