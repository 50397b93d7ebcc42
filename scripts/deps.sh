#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
packages=(cmake make g++ clang lld libgtest-dev zlib1g-dev
          qemu-system-arm qemu-efi-arm qemu-efi-aarch64 u-boot-qemu qemu-system-x86 ovmf ovmf-ia32
          mtools dosfstools fdisk
          lzma-dev lzma-alone xz-utils libclang-rt-14-dev llvm python3 libcli11-dev
          libtomlplusplus-dev nlohmann-json3-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
