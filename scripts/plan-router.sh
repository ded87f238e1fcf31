#!/usr/bin/env bash
# The plan of a change: boots the router on the settings FROM (the factory
# settings when empty) and on the settings TO, each in a sandbox of its own
# as `make run` does, and prints what would change on the router (the
# program `preview --plan`, docs/sandbox.md): what becomes reachable from
# the WAN first, then the settings, daemons, interfaces, routes, rules and
# files. Both sandboxes are left for the user to read.
#
#   [FROM=a.nv] TO=b.nv [RADIOS=0|1] scripts/plan-router.sh [build-dir]
#
# The board has its two radios unless RADIOS=0, so that wireless settings
# show in the plan.
set -euo pipefail
build=${1:-build}
here=$(dirname "$0")
if [ -z "${TO:-}" ]; then
  echo "usage: make plan [FROM=a.nv] TO=b.nv" >&2
  exit 2
fi
for f in ${FROM:+"$FROM"} "$TO"; do
  [ -r "$f" ] || { echo "plan: $f: cannot be read" >&2; exit 2; }
done
radios=${RADIOS:-1}

# One boot, its output in a log of its own; prints the sandbox's root.
boot() {  # settings-file-or-empty log
  RADIOS=$radios SETTINGS="$1" "$here/run-router.sh" "$build" >"$2" 2>&1 || {
    echo "plan: the boot on ${1:-the factory settings} failed (log: $2)" >&2
    return 1
  }
  sed -n 's/^== virtual router in //p' "$2" | head -n 1
}
logs=$(mktemp -d "${TMPDIR:-/tmp}/quenlit-plan.XXXXXX")
from_root=$(boot "${FROM:-}" "$logs/from.log")
to_root=$(boot "$TO" "$logs/to.log")
"$build/preview" --plan --from-name "${FROM:-factory settings}" --to-name "$TO" "$from_root" "$to_root"
echo
echo "== the two routers: $from_root (before) and $to_root (after); their boots' output in $logs"
