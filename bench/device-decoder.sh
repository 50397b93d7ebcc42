#!/usr/bin/env bash
# Instructions per output byte of the LZMA decoder on ARM32, counted exactly by
# a QEMU TCG plugin of our own (bench/arm32/insn_count.c):
#   stand-in  the decoder alone, a static Linux ARM32 program
#             (bench/arm32/standin.c) under qemu-arm user mode, for each build
#             flag set below; the count covers the decoder's functions
#   firmware  a whole install of one .lz image on edk2 under QEMU, for the
#             device build's decoder flags and the other sets named in
#             FIRMWARE_SETS; the count covers everything executed inside the
#             application's image
# on 8 MiB of each corpus (bench/corpora.sh), in lzma_alone's default
# containers, beside the best LZMA SDK builds measured before (several SDK
# versions, compilers and flags, under qemu-arm on the same 8 MiB slices).
#
# The plugin needs the installed QEMU's qemu-plugin.h: taken from
# $QEMU_PLUGIN_INCLUDE when set, else from Debian's qemu source package, of
# which only that header is kept (in build/bench-arm32).
#
# usage: bench/device-decoder.sh [--standin-only]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=$ROOT/build/bench-arm32
SIZE=$((8 * 1024 * 1024))
SDK=/usr/include/lzma
CORPORA=(binaries text zeros random)
# The best SDK builds measured for ARM32 (qemu-arm user mode, 8 MiB slices).
declare -A BEST=([binaries]=52.13 [text]=28.17 [zeros]=5.44 [random]=183.20)
standin_only=0
[ "${1:-}" = --standin-only ] && standin_only=1

for tool in clang ld.lld llvm-nm qemu-arm qemu-system-arm lzma_alone cmake gcc; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "device-decoder: $tool not found (packages: clang, lld, llvm, qemu-user, qemu-system-arm, lzma-alone, cmake, gcc)" >&2
    exit 2
  }
done
mkdir -p "$OUT"

# ---- the plugin -------------------------------------------------------------
include=${QEMU_PLUGIN_INCLUDE:-$OUT/qemu-include}
if [ ! -f "$include/qemu-plugin.h" ]; then
  version=$(dpkg-query -W -f '${source:Version}' qemu-system-arm)
  src=$(mktemp -d /tmp/device-decoder-src.XXXXXX)
  # Debian's source list beside the system's, not in place of it.
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' >"$src/src.sources"
  mkdir -p "$src/lists/partial"
  apt_opts=(-o Dir::Etc::SourceList="$src/src.sources" -o Dir::Etc::SourceParts=/nonexistent -o Dir::State::Lists="$src/lists")
  apt-get "${apt_opts[@]}" update >/dev/null
  (cd "$src" && apt-get "${apt_opts[@]}" source --download-only "qemu=$version" >/dev/null 2>&1 ||
    apt-get "${apt_opts[@]}" source --download-only qemu >/dev/null)
  mkdir -p "$include"
  tar -xf "$src"/qemu_*.orig.tar.* -C "$src" --wildcards '*/include/qemu/qemu-plugin.h'
  cp "$src"/qemu-*/include/qemu/qemu-plugin.h "$include/"
  rm -rf "$src"
fi
PLUGIN=$OUT/insn_count.so
gcc -shared -fPIC -O2 -Wall -I"$include" "$ROOT/bench/arm32/insn_count.c" -o "$PLUGIN"

# ---- corpora ----------------------------------------------------------------
WORK=$(mktemp -d /tmp/device-decoder.XXXXXX)
trap 'rm -rf "$WORK"' EXIT INT TERM
. "$ROOT/bench/corpora.sh"
for c in "${CORPORA[@]}"; do
  make_corpus "$c" "$WORK/$c" $SIZE
  lzma_alone e "$WORK/$c" "$WORK/$c.lz" >/dev/null 2>&1 &
done
wait

per_byte() { awk -v n=$SIZE '/^instructions/ { printf "%.2f", $2 / n }' "$1"; }
row() { # LABEL FIGURE... : the figures, each with its ratio to the best SDK build
  local label=$1 i=0 line
  shift
  # A long set of flags on a line of its own, the figures below it.
  if [ ${#label} -gt 44 ]; then
    echo "$label"
    label=""
  fi
  line=$(printf '%-44s' "$label")
  for f in "$@"; do
    line+=$(printf ' %7s (%5.3f)' "$f" "$(awk -v a="$f" -v b="${BEST[${CORPORA[$i]}]}" 'BEGIN { print a / b }')")
    i=$((i + 1))
  done
  echo "$line"
}
header() {
  printf '%-44s' "$1"
  for c in "${CORPORA[@]}"; do printf ' %15s' "$c"; done
  echo
  row "best SDK build (before)" "${BEST[binaries]}" "${BEST[text]}" "${BEST[zeros]}" "${BEST[random]}"
}

# ---- the decoder alone under qemu-arm ---------------------------------------
# The product's flags (cmake/uefi-arm32-toolchain.cmake, cmake/LzmaDecoder.cmake)
# on a Linux target, with what the Windows target implies (the Cortex-A9
# scheduling model, restricted IT blocks); what each set adds comes after them.
PRODUCT="-ffreestanding -fno-stack-protector -mno-unaligned-access -mfpu=none -mfloat-abi=soft -mno-movt -U_WIN32 -nostdlibinc -w -I$ROOT/firmware/runtime/include -mcpu=cortex-a9 -mrestrict-it"
DEVICE_DEFAULT=$(sed -n '/ZELMARK_LZMA_DECODER_DEFAULT_FLAGS$/{n;s/^ *"\([^"]*\)".*/\1/p}' "$ROOT/cmake/LzmaDecoder.cmake")
[ -n "$DEVICE_DEFAULT" ] || { echo "device-decoder: no default decoder flags in cmake/LzmaDecoder.cmake" >&2; exit 2; }
UNROLL="-O3 -fomit-frame-pointer -funroll-loops -mllvm -unroll-runtime"
STANDIN_SETS=(
  "-mthumb -Os -fno-omit-frame-pointer"
  "-mthumb -Os -fomit-frame-pointer"
  "-mthumb -O2 -fomit-frame-pointer"
  "-mthumb -O3 -fomit-frame-pointer"
  "-marm -Os -fomit-frame-pointer"
  "-marm -O2 -fomit-frame-pointer"
  "-mthumb -Os -fomit-frame-pointer -mllvm -ifcvt-limit=0"
  "-mthumb $UNROLL"
  "-mthumb $UNROLL -mllvm -unroll-count=8 -mllvm -ifcvt-limit=0"
  "-mthumb $UNROLL -mllvm -unroll-count=10 -mllvm -ifcvt-limit=0"
  "-mthumb $UNROLL -mllvm -unroll-count=12"
  "-mthumb $UNROLL -mllvm -unroll-count=16 -mllvm -ifcvt-limit=0"
  "-marm ${DEVICE_DEFAULT//;/ }"
  "-mthumb -mcpu=generic -mno-restrict-it ${DEVICE_DEFAULT//;/ }"
  "-mthumb ${DEVICE_DEFAULT//;/ }"
)
echo "instructions per output byte (ratio to the best SDK build), 8 MiB of each corpus"
echo
header "decoder alone, qemu-arm: flags"
i=0
for flags in "${STANDIN_SETS[@]}"; do
  i=$((i + 1))
  elf=$WORK/standin$i
  # shellcheck disable=SC2086
  clang --target=armv7-linux-gnueabi $PRODUCT $flags -c "$SDK/LzmaDec.c" -o "$elf-dec.o"
  clang --target=armv7-linux-gnueabi -mfloat-abi=soft -ffreestanding -fno-stack-protector -mfpu=none -O2 -nostdlibinc \
    -DZELMARK_LZMA_DEC_H="\"$SDK/LzmaDec.h\"" -I"$ROOT/firmware/runtime/include" -c "$ROOT/bench/arm32/standin.c" -o "$elf-main.o"
  ld.lld -static -e _start "$elf-main.o" "$elf-dec.o" -o "$elf"
  # The decoder's functions, all named Lzma*, lie together.
  range=$(llvm-nm -S "$elf" | while read -r a s _ n; do
    case $n in Lzma*) echo $((16#$a)) $((16#$a + 16#$s)) ;; esac
  done | sort -n | awk 'NR == 1 { lo = $1 } $2 > hi { hi = $2 } END { printf "low=%d,high=%d", lo, hi }')
  figures=()
  for c in "${CORPORA[@]}"; do
    qemu-arm -plugin "$PLUGIN,out=$WORK/count,$range" "$elf" "$WORK/$c.lz" "$WORK/out"
    cmp -s "$WORK/$c" "$WORK/out" || { echo "device-decoder: the stand-in ($flags) decoded $c wrongly" >&2; exit 1; }
    figures+=("$(per_byte "$WORK/count")")
  done
  label=$flags
  [ "$flags" = "-mthumb ${DEVICE_DEFAULT//;/ }" ] && label="$label (device build)"
  row "$label" "${figures[@]}"
done
[ $standin_only = 1 ] && exit 0

# ---- inside the firmware ----------------------------------------------------
Z=$ROOT/build/host/zelmark
(cd "$ROOT" && cmake --preset host >/dev/null && cmake --build --preset host --target zelmark >/dev/null)
# Each set is a device build of its own with those decoder flags; the first
# (empty: cmake/LzmaDecoder.cmake's own) is what the device build uses now.
FIRMWARE_SETS=("" "-Os" "-Os;-fomit-frame-pointer" ${FIRMWARE_EXTRA_SETS:-})
cat >"$WORK/qemu" <<'WRAP'
#!/bin/sh
exec qemu-system-arm -plugin "$DEVICE_DECODER_PLUGIN" "$@"
WRAP
chmod +x "$WORK/qemu"
for c in "${CORPORA[@]}"; do
  img=$WORK/fw-$c/img
  "$Z" repo init "$img" >/dev/null
  mkdir -p "$img/Repository/bench" "$img/Repository/b/bench" "$WORK/fw-$c/os"
  cp "$WORK/$c.lz" "$img/Repository/bench/corpus.bin.lz"
  "$Z" pak create "$img/Repository/bench" --group b --name bench --revision 1 --datecode 0020240612080000 >/dev/null
  "$Z" repo list "$img" 1 bench >/dev/null
done
echo
header "in the firmware (edk2), device build: decoder flags"
i=0
for flags in "${FIRMWARE_SETS[@]}"; do
  i=$((i + 1))
  build=$OUT/fw$i
  cmake -S "$ROOT" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/uefi-arm32-toolchain.cmake" -DZELMARK_UEFI=ON \
    -DCMAKE_BUILD_TYPE=MinSizeRel "-DZELMARK_LZMA_DECODER_FLAGS=$flags" >/dev/null
  cmake --build "$build" --target ZelmarkInstaller -j6 >/dev/null
  efi=$build/ZelmarkInstaller.efi
  figures=()
  for c in "${CORPORA[@]}"; do
    d=$WORK/fw-$c
    rm -rf "$d/os" "$d/after" && mkdir -p "$d/os"
    "$Z" disk build --image-part "$d/img" --os-part "$d/os" --efi "$efi" -o "$d/disk.img" >/dev/null
    rm -f "$WORK/count"
    DEVICE_DECODER_PLUGIN="$PLUGIN,out=$WORK/count,pe=$efi" ZELMARK_QEMU=$WORK/qemu \
      "$Z" qemu "$d/disk.img" --timeout 300 >/dev/null 2>&1 || { echo "device-decoder: the install of $c failed" >&2; exit 1; }
    "$Z" disk extract "$d/disk.img" --image-part "$d/after/img" --os-part "$d/after/os" >/dev/null
    cmp -s "$WORK/$c" "$d/after/os/zelmark/corpus.bin" || { echo "device-decoder: the firmware installed $c wrongly" >&2; exit 1; }
    figures+=("$(per_byte "$WORK/count")")
  done
  label="${flags//;/ }"
  [ $i = 1 ] && label="${DEVICE_DEFAULT//;/ } (device build)"
  row "$label" "${figures[@]}"
done
