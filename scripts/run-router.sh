#!/usr/bin/env bash
# Boots a virtual router in a fresh sandbox directory on factory settings
# and shows what it produced. The directory is left for the user to read.
set -euo pipefail
build=${1:-build}
bin=$(cd "$build" && pwd)
root=$(mktemp -d "${TMPDIR:-/tmp}/quenlit-router.XXXXXX")
export QUENLIT_ROOT=$root
mkdir -p "$root/sys/class/net" "$root/proc-table" "$root/bin"

echo "== sandbox: $root"
echo "== service usage listing"
"$bin/service" || true
echo
echo "== settings round trip"
"$bin/nvram" set lan_ipaddr=192.168.1.1
"$bin/nvram" get lan_ipaddr
"$bin/nvram" show >/dev/null
echo
echo "== trace ($root/trace)"
cat "$root/trace" 2>/dev/null || echo "(empty)"
echo "== the sandbox stays in $root"
