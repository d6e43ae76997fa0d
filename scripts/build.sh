#!/usr/bin/env bash
# Configures and builds into build/ (or build-<sanitizers>/ with --sanitize=LIST).
# Prints the build folder on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
for arg in "$@"; do
  case "$arg" in
    --sanitize=*) sanitize="${arg#--sanitize=}" ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

folder=build
[[ -n "$sanitize" ]] && folder="build-${sanitize//,/-}"
cmake -S . -B "$folder" -G Ninja -DZAV_SANITIZE="$sanitize" >&2
cmake --build "$folder" >&2
echo "$folder"
