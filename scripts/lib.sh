# Shared shell helpers; source it.
qd_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
qd_servers_ini="$qd_root/tests/fixtures/servers.ini"

# ini_get FILE SECTION KEY: the value, blanks trimmed (plain files only: no quotes handled).
ini_get() {
    awk -v s="$2" -v k="$3" -F= '
        /^[ \t]*\[/ { gsub(/^[ \t]*\[|\][ \t\r]*$/, ""); cur = toupper($0); next }
        cur == toupper(s) && $1 ~ "^[ \t]*" k "[ \t]*$" {
            sub(/^[^=]*=/, ""); gsub(/^[ \t]+|[ \t\r]+$/, ""); print; exit }' "$1"
}
