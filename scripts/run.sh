#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine when needed, builds the host and runs it as
# a local server on the session bus (a private one when the machine has none),
# with its configuration and data in a folder of the user's own. Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
folder=$(scripts/build.sh)
program="$PWD/$folder/service/zavserve"

export ZAVSERVE_ROOT="${ZAVSERVE_ROOT:-${XDG_STATE_HOME:-$HOME/.local/state}/zavserve}"
mkdir -p "$ZAVSERVE_ROOT"

daemon_pid=""
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" && ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]]; then
  bus_info=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus_info")
  daemon_pid=$(sed -n 2p <<<"$bus_info")
  trap 'kill "$daemon_pid" 2>/dev/null || true' EXIT
  echo "Started a session bus of its own: $DBUS_SESSION_BUS_ADDRESS"
fi

"$program" -RegServerPerUser
cat <<HINT
The host runs as com.caldrin.ZAVServe on the session bus; data and settings lie in $ZAVSERVE_ROOT.
From another shell:
  export DBUS_SESSION_BUS_ADDRESS='${DBUS_SESSION_BUS_ADDRESS:-unix:path=${XDG_RUNTIME_DIR:-}/bus}' ZAVSERVE_ROOT='$ZAVSERVE_ROOT'
  busctl --user introspect com.caldrin.ZAVServe /com/caldrin/ZAVServe/Factory
  busctl --user call com.caldrin.ZAVServe /com/caldrin/ZAVServe/obj/ZAVMaster/1 com.caldrin.ZAVServe.IZAVMaster get_HostId
HINT
"$program" "$@" || status=$?
exit "${status:-0}"
