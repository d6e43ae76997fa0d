#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine when needed, builds the host and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
folder=$(scripts/build.sh)
if [[ -x "$folder/host/zavserve" ]]; then
  exec "$folder/host/zavserve" "$@"
fi
echo "Built everything in $folder; the host program itself is not part of this build yet."
