#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when missing;
# with --clang also clang and its fuzzer runtime (the lock analysis and the
# fuzz targets).
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libsqlite3-dev libssl-dev libxml2-dev libcurl4-openssl-dev uuid-dev
  libsystemd-dev libblkid-dev dbus-daemon python3-dbus
  libgtest-dev libgmock-dev libbenchmark-dev
  dosfstools e2fsprogs
)
[[ "${1:-}" == --clang ]] && packages+=(clang libclang-rt-14-dev)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
