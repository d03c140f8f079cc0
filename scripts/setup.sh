#!/usr/bin/env bash
# Installs what the build and the tests need, as Debian packages. Quick when all
# of it is there already; asks apt-get only for what is missing.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++ clang-14 libclang-rt-14-dev
  g++-mips-linux-gnu binutils-mips-linux-gnu
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  liblzma-dev xz-utils lzma-alone libunicorn-dev qemu-system-mips
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi
