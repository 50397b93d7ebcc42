#!/usr/bin/env bash
# Boots a disk image on edk2 or U-Boot under QEMU, watches the serial
# console and judges the run of the application the firmware starts from it.
#
#   run-qemu.sh [options] DISK.img
#     (DISK.img may also be an NBD server's nbd+unix:///?socket=PATH)
#     --arch ARCH        arm32 (default, or $ZELMARK_ARCH), aarch64, x64 or
#                        ia32: the machine and firmware (machines.sh)
#     --firmware NAME    edk2 (default) or uboot (arm32 and aarch64)
#     --disk2 IMG        a second drive, placed on the QEMU command line so
#                        that it enumerates first
#     --expect LINE      a console line the app must print (repeatable; whole
#                        line, compared without CR and terminal escapes)
#     --bad TEXT         text that fails the run at once wherever it appears
#                        (repeatable; added to the defaults below)
#     --end LINE         the app's final line
#     --status TEXT      the exit status wanted: Success (default), or the
#                        firmware's status text, e.g. "Not Found"
#     --timeout SECONDS  bound on the whole run (default 60)
#     --log FILE         keep the raw serial output there
#     --transcript FILE  write the app's console lines there
#     --firmware-delays  keep the firmware's own wait before it boots (edk2's
#                        boot menu timeout, U-Boot's bootdelay), for measuring
#
# The firmware boots at once: edk2 with a boot menu timeout of 0 (-boot
# menu=on,splash-time=0), U-Boot with bootdelay=-2 in an environment of its
# own defaults on its second flash bank.
#
# It prints the app's console transcript (the lines between the firmware's
# "starting" line and the end of the run) and "EXIT STATUS: <text>", where
# <text> is Success unless the firmware reports "failed to start" for the
# app's boot option, and then the status text from that line. On U-Boot the
# transcript is what follows "Booting /efi\boot\bootarm.efi" (bootaa64.efi
# on AArch64) up to U-Boot's
# first line after the return: "## Application failed, r = N" (the status
# without its error bit, in decimal, so a warning reads as the error of that
# number), else "EFI LOAD FAILED: continuing..." (printed whatever the
# status) or its "=>" prompt; U-Boot's own lines around the app are left out.
# Then "run-qemu: timing: ..." gives the seconds from QEMU's start to the
# app's first line and to the end of its run.
# Exit code: 0 pass, 1 fail, 2 usage or missing tools.
set -uo pipefail

usage() { sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }

arch=${ZELMARK_ARCH:-arm32} firmware=edk2 disk="" disk2="" end_line="" want_status="Success" timeout_s=60 log_out="" transcript_out="" delays=""
expects=()
# A CPU exception hangs the firmware; nothing after it is worth waiting for.
bads=("Exception" "ASSERT [" "ASSERT_EFI_ERROR")
while [ $# -gt 0 ]; do
  case $1 in
    --arch) arch=$2; shift 2 ;;
    --firmware) firmware=$2; shift 2 ;;
    --disk2) disk2=$2; shift 2 ;;
    --expect) expects+=("$2"); shift 2 ;;
    --bad) bads+=("$2"); shift 2 ;;
    --end) end_line=$2; shift 2 ;;
    --status) want_status=$2; shift 2 ;;
    --timeout) timeout_s=$2; shift 2 ;;
    --log) log_out=$2; shift 2 ;;
    --transcript) transcript_out=$2; shift 2 ;;
    --firmware-delays) delays=yes; shift ;;
    -h|--help) usage ;;
    -*) echo "run-qemu: unknown option $1" >&2; usage ;;
    *) [ -z "$disk" ] || usage; disk=$1; shift ;;
  esac
done
[ -n "$disk" ] || usage

. "$(dirname "$0")/machines.sh"
case $firmware in
  edk2) ;;
  uboot)
    # U-Boot resets the CPU after an exception and would boot again.
    bads+=("data abort" "undefined instruction" "prefetch abort" "Synchronous Abort" "Resetting CPU"
           "Unknown Relocation" "Loading image failed") ;;
  *) echo "run-qemu: unknown firmware $firmware (edk2 or uboot)" >&2; usage ;;
esac
zelmark_boot_file "$arch" >/dev/null || { echo "run-qemu: unknown architecture $arch (arm32, aarch64, x64 or ia32)" >&2; usage; }
zelmark_machine "$arch" "$firmware" /nonexistent || { echo "run-qemu: no $firmware machine for $arch" >&2; exit 2; }
command -v "$machine_qemu" >/dev/null || { echo "run-qemu: FAIL: $machine_qemu is not installed (packages $machine_packages)" >&2; exit 2; }
for f in "${machine_files[@]}"; do
  [ -f "$f" ] || { echo "run-qemu: FAIL: $f is missing (packages $machine_packages)" >&2; exit 2; }
done
for d in "$disk" ${disk2:+"$disk2"}; do
  [[ $d == nbd+unix://* ]] || [ -f "$d" ] || { echo "run-qemu: FAIL: no such disk image: $d" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zelmark-qemu.XXXXXX")
qpid=""
cleanup() {
  if [ -n "$qpid" ] && kill -0 "$qpid" 2>/dev/null; then
    kill "$qpid" 2>/dev/null
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$qpid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$qpid" 2>/dev/null
  fi
  [ -n "$qpid" ] && wait "$qpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# U-Boot's environment on its second flash bank (CONFIG_ENV_ADDR 0x4000000,
# CONFIG_ENV_SIZE 0x40000 in Debian's qemu_arm and qemu_arm64 builds): its built-in defaults,
# taken from the binary, with bootdelay=-2 (boot at once, no key check). The
# environment is a CRC-32 of the data, then "name=value" strings ending in an
# empty one. Without the defaults found, U-Boot keeps its own (bootdelay 2).
uboot_env() {
  local out=$1 env_size=$((0x40000)) at uboot_bin=${machine_files[0]}
  at=$(grep -abo -m1 'bootcmd=run distro_bootcmd' "$uboot_bin" | cut -d: -f1) || return 1
  tail -c +$((at + 1)) "$uboot_bin" | head -c "$env_size" | tr '\0' '\n' | sed '/^$/q' | sed '$d' >"$work/env.txt"
  grep -q '^bootdelay=' "$work/env.txt" || return 1
  { sed 's/^bootdelay=.*/bootdelay=-2/' "$work/env.txt" | tr '\n' '\0'; printf '\0'; } >"$work/env.data"
  [ "$(stat -c %s "$work/env.data")" -le $((env_size - 4)) ] || return 1
  truncate -s $((env_size - 4)) "$work/env.data"
  truncate -s 64M "$out"  # the size of QEMU's flash bank
  # gzip's trailer starts with the CRC-32 of its input, little-endian as U-Boot keeps it.
  { gzip -c "$work/env.data" | tail -c 8 | head -c 4; cat "$work/env.data"; } | dd of="$out" conv=notrunc status=none
}

log=$work/serial.log
zelmark_machine "$arch" "$firmware" "$work"
args=("${machine_args[@]}")
if [ -n "$delays" ]; then
  :
elif [ "$firmware" = uboot ]; then
  if uboot_env "$work/uboot-env.img"; then
    args+=(-drive "if=pflash,unit=1,format=raw,file=$work/uboot-env.img")
  else
    echo "run-qemu: no default environment found in ${machine_files[0]}; U-Boot waits its bootdelay"
  fi
else
  # A boot menu timeout of 0: edk2 otherwise waits about 5 s for a key.
  args+=(-boot menu=on,splash-time=0)
fi
drives=(-drive "if=none,id=d0,format=raw,file=$disk" -device "$machine_disk_device,drive=d0")
if [ -n "$disk2" ]; then
  second=(-drive "if=none,id=d1,format=raw,file=$disk2" -device "$machine_disk_device,drive=d1")
  # The second drive enumerates first on every machine.
  if [ "$machine_enumeration" = given ]; then drives=("${second[@]}" "${drives[@]}"); else drives+=("${second[@]}"); fi
fi
args+=("${drives[@]}")
boot() {
  # Private firmware copies: the variable store changes on every boot.
  [ ${#machine_copies[@]} -eq 0 ] || cp "${machine_copies[@]}" "$work/"
  "$machine_qemu" "${args[@]}" </dev/null >"$log" 2>&1 &
  qpid=$!
  booted_at=$SECONDS
  started_ns=$(date +%s%N) app_ns="" end_ns=""
}
# Seconds from QEMU's start to a time in ns, to a tenth (the watch polls every 0.1 s).
since_start() { local ms=$((($1 - started_ns) / 1000000)); printf '%d.%d' $((ms / 1000)) $((ms % 1000 / 100)); }
stop_qemu() {
  kill "$qpid" 2>/dev/null
  wait "$qpid" 2>/dev/null
}
boot
# The app starts about 1 s after QEMU. A firmware that has shown nothing of
# it by this time has stalled before the app (seen rarely with many QEMUs at
# once); one fresh boot is tried then, since the app has not touched the disk.
stall_s=${ZELMARK_QEMU_STALL:-20}
retried=""

printf '%s\n' "${bads[@]}" >"$work/bad.txt"
start_re='^BdsDxe: starting Boot[0-9A-F]{4} "UEFI Misc Device'
[ "$firmware" = edk2 ] || start_re="^Booting /efi.boot.$(zelmark_boot_file "$arch" | tr A-Z a-z)"

# U-Boot's "r = N" as the status text the product prints for it.
uboot_status_text() {
  local names=("Success" "Load Error" "Invalid Parameter" "Unsupported" "Bad Buffer Size" "Buffer Too Small"
               "Not Ready" "Device Error" "Write Protected" "Out of Resources" "Volume Corrupt" "Volume Full"
               "No Media" "Media changed" "Not Found" "Access Denied" "No Response" "No mapping" "Time out"
               "Not started" "Already started" "Aborted" "ICMP Error" "TFTP Error" "Protocol Error")
  if [ "$1" -lt ${#names[@]} ]; then echo "${names[$1]}"; else echo "r = $1"; fi
}

verdict="" status="" reason="" end_seen_at=""
deadline=$((SECONDS + timeout_s))
while :; do
  # Lines without CR and terminal escapes; the last, unterminated line too.
  cp "$log" "$work/snap.log"
  sed -e 's/\r//g' -e 's/\x1b\[[0-9;=?]*[A-Za-z]//g' "$work/snap.log" >"$work/clean.txt"
  start=$(grep -n -m1 -E "$start_re" "$work/clean.txt" | cut -d: -f1)
  [ -z "$start" ] || tail -n +$((start + 1)) "$work/clean.txt" >"$work/after.txt"
  # A verdict is read from whole lines only: QEMU may be in the middle of
  # "failed to start ...: Not Found" or "r = 14" when the log is read.
  if [ -n "$start" ]; then
    if [ -z "$(tail -c1 "$work/snap.log")" ]; then cp "$work/after.txt" "$work/whole.txt"; else sed '$d' "$work/after.txt" >"$work/whole.txt"; fi
  fi
  [ -n "$app_ns" ] || [ ! -s "$work/after.txt" ] || app_ns=$(date +%s%N)
  if hit=$(grep -F -m1 -f "$work/bad.txt" "$work/clean.txt"); then
    verdict=fail reason="bad line: $hit"; break
  fi
  if [ -n "$start" ] && [ "$firmware" = uboot ]; then
    # The app's output ends at U-Boot's first line after its return.
    # Its prompt is never ended by a newline.
    next=$(grep -n -m1 -E '^(## Application failed, r = [0-9]+$|EFI LOAD FAILED)' "$work/whole.txt" ||
           grep -n -m1 -E '^=> ?$' "$work/after.txt" || true)
    if [ -n "$next" ]; then
      n=${next%%:*} text=${next#*:}
      head -n $((n - 1)) "$work/after.txt" >"$work/transcript.txt"
      if [[ $text == "## Application failed, r = "* ]]; then
        status=$(uboot_status_text "${text##*= }")
      else
        status=Success
      fi
      break
    fi
  elif [ -n "$start" ]; then
    boot=$(sed -n "${start}p" "$work/clean.txt" | sed -E 's/^BdsDxe: starting (Boot[0-9A-F]{4}).*/\1/')
    # The firmware's next line after the app returns ends the app's output:
    # its failure report, or on success the next boot option it moves to.
    next=$(grep -n -m1 '^BdsDxe: ' "$work/whole.txt" || true)
    if [ -n "$next" ]; then
      n=${next%%:*} text=${next#*:}
      head -n $((n - 1)) "$work/after.txt" >"$work/transcript.txt"
      if [[ $text == "BdsDxe: failed to start $boot "* ]]; then
        status=${text##*: }
      else
        status=Success
      fi
      break
    fi
    if [ -n "$end_line" ] && grep -qxF -- "$end_line" "$work/after.txt"; then
      # The firmware reports a failure within milliseconds of the return;
      # give it a little longer before taking silence as success.
      [ -n "$end_seen_at" ] || end_seen_at=$SECONDS
      if [ $((SECONDS - end_seen_at)) -ge 3 ]; then
        cp "$work/after.txt" "$work/transcript.txt"
        status=Success
        break
      fi
    fi
  elif grep -q -E '^BdsDxe: starting Boot[0-9A-F]{4} "(EFI Internal Shell|UiApp)|^=> ?$' "$work/clean.txt"; then
    verdict=fail reason="the firmware never started the application"; break
  elif [ -z "$retried" ] && [ $((SECONDS - booted_at)) -ge "$stall_s" ]; then
    echo "run-qemu: no start of the app after ${stall_s}s; booting once more"
    retried=yes
    stop_qemu
    boot
    continue
  fi
  if ! kill -0 "$qpid" 2>/dev/null; then
    verdict=fail reason="QEMU exited before the end of the run"; break
  fi
  if [ $SECONDS -ge $deadline ]; then
    verdict=fail reason="timeout after ${timeout_s}s"; break
  fi
  sleep 0.1
done
end_ns=$(date +%s%N)
kill "$qpid" 2>/dev/null

# A run cut short shows what the app printed so far.
if [ ! -f "$work/transcript.txt" ]; then
  if [ -f "$work/after.txt" ]; then cp "$work/after.txt" "$work/transcript.txt"; else : >"$work/transcript.txt"; fi
fi
echo "---- console transcript"
cat "$work/transcript.txt"
[ -z "$(tail -c1 "$work/transcript.txt")" ] || echo
echo "---- end of transcript"
[ -z "$status" ] || echo "EXIT STATUS: $status"
[ -z "$app_ns" ] || echo "run-qemu: timing: the app's first line after $(since_start "$app_ns") s, the end of its run after $(since_start "$end_ns") s"

if [ -z "$verdict" ]; then
  verdict=pass
  for e in "${expects[@]}"; do
    if ! grep -qxF -- "$e" "$work/transcript.txt"; then
      verdict=fail reason="missing line: $e"; break
    fi
  done
  if [ $verdict = pass ] && [ "$status" != "$want_status" ]; then
    verdict=fail reason="exit status \"$status\", wanted \"$want_status\""
  fi
fi
[ -z "$log_out" ] || cp "$log" "$log_out"
[ -z "$transcript_out" ] || cp "$work/transcript.txt" "$transcript_out"
if [ $verdict = pass ]; then
  echo "run-qemu: PASS"
  exit 0
fi
echo "run-qemu: FAIL: $reason"
if [ -z "$log_out" ]; then
  echo "---- serial output (last 40 lines)"
  tail -n 40 "$work/clean.txt"
fi
exit 1
