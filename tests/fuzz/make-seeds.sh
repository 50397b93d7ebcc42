#!/usr/bin/env bash
# make-seeds.sh NAME DIR ZELMARK: seed inputs for one fuzz target, made with
# the project's own authoring tools.
set -euo pipefail
name=$1 dir=$2 zelmark=$3
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
pak() { "$zelmark" pak create "$tmp/p$1" --group group --name pak --revision "$2" --datecode 0123456789ABCDEF "${@:3}" >/dev/null; cp "$tmp/p$1/pak.hdr" "$dir/hdr$1"; }
case $name in
  fuzz_pak_header)
    pak 1 1.0
    pak 2 2.5-rc1 --header-size 816
    pak 3 x --header-size 1024
    ;;
  fuzz_package_list)
    printf 'a\nb\n' >"$dir/lf"; printf 'a\r\nb' >"$dir/crlf"; printf 'a\rb\r' >"$dir/cr"
    printf 'apps\\extra\n..\\x\n' >"$dir/nested"; printf 'C\001\0\0\0\0\0\0\0' >"$dir/current"
    ;;
  fuzz_lz_container)
    head -c 20000 /bin/ls >"$tmp/plain"
    "$zelmark" lz compress "$tmp/plain" "$dir/default.lz" >/dev/null
    "$zelmark" lz compress "$tmp/plain" "$dir/eos.lz" --eos >/dev/null
    "$zelmark" lz compress "$tmp/plain" "$dir/lc0.lz" --lc 0 --lp 2 --pb 0 >/dev/null
    : >"$tmp/empty"; "$zelmark" lz compress "$tmp/empty" "$dir/empty.lz" >/dev/null
    ;;
  fuzz_version_file)
    { printf '\001'; printf '\001\001\046\040\001\0\0\0'; printf '1.0\0'; } >"$dir/match"
    { printf '\002'; printf '\001\001\046\040\001\0\0\0'; printf '1.1\0'; } >"$dir/revision"
    printf '\001abc' >"$dir/short"
    ;;
  fuzz_flags_file)
    printf '\002\0\0\0' >"$dir/force"; printf '\001\0\0\0tail' >"$dir/tail"; printf '\002' >"$dir/short"
    ;;
  fuzz_format)
    printf '\100\001\002\003\004\005\006\007\010\012\003a\0b\0c\0' >"$dir/basic"
    printf '\002\377\377\377\377\377\377\377\377\000\005%%\0s\0' >"$dir/tiny"
    ;;
  fuzz_fat_label)
    # Volumes as mkfs.vfat and mlabel make them: the boot sector and the root
    # directory's first sector, behind a block-size and a last-block byte.
    field() { od -An -tu"$3" -j"$2" -N"$3" "$1" | tr -d ' '; }
    fat() { # NAME KIB BLOCKBYTE MKFS-ARGS...
      local img=$tmp/$1.img
      mkfs.vfat -C "$img" "$2" "${@:4}" >/dev/null 2>&1
      if [ "$1" = mlabel ]; then mlabel -i "$img" ::lowmlab; fi
      local sector reserved fats fatsz entries root
      sector=$(field "$img" 11 2) reserved=$(field "$img" 14 2) fats=$(field "$img" 16 1)
      fatsz=$(field "$img" 22 2) entries=$(field "$img" 17 2)
      root=$((reserved + fats * fatsz))
      if [ "$fatsz" = 0 ]; then root=$((reserved + fats * $(field "$img" 36 4) + ($(field "$img" 44 4) - 2) * $(field "$img" 13 1))); fi
      { printf "\\$(printf %03o "$3")\\377"; head -c 512 "$img"; dd if="$img" bs="$sector" skip="$root" count=1 status=none; } >"$dir/$1"
    }
    fat fat16 20480 1 -n CEKERNEL
    fat lower 20480 0 -n lowmkfs
    fat mlabel 20480 4
    fat fat12 1440 0 -n FLOPPY
    fat fat32 65536 3 -F 32 -n CEKERNEL
    ;;
  *) echo "make-seeds: no seeds for $name" >&2; exit 1 ;;
esac
