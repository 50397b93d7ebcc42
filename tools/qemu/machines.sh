# The QEMU machine of each architecture and firmware: the emulator, the
# firmware files, the board and how a disk is attached. Sourced by
# run-qemu.sh and make-disk.sh; defines functions only.
#
#   zelmark_boot_file ARCH
#       the file in \EFI\BOOT of the ESP that the firmware starts by itself
#   zelmark_machine ARCH FIRMWARE DIR
#       sets machine_qemu (the emulator), machine_packages (the Debian
#       packages of emulator and firmware), machine_copies (firmware files
#       that must be fresh copies in DIR for each boot: the variable stores),
#       machine_files (every firmware file, for the missing-file check),
#       machine_args (the board, its firmware, the console),
#       machine_disk_device (the QEMU device a drive is attached as) and
#       machine_enumeration (given: the firmware lists drives in command-line
#       order, as PCI slots are given out; reversed: the last given first, as
#       on the ARM boards' virtio-mmio).
#       Returns 2 for a pair that has no machine.
#
# Firmware locations may be moved with ZELMARK_AAVMF_DIR, ZELMARK_OVMF_DIR,
# ZELMARK_UBOOT_BIN (ARM32) and ZELMARK_UBOOT64_BIN (AArch64); the emulator
# with ZELMARK_QEMU. x86 boots run under TCG; ZELMARK_QEMU_ACCEL=kvm asks
# for KVM instead.

zelmark_boot_file() {
  case $1 in
    arm32) echo BOOTARM.EFI ;;
    aarch64) echo BOOTAA64.EFI ;;
    x64) echo BOOTX64.EFI ;;
    ia32) echo BOOTIA32.EFI ;;
    *) return 2 ;;
  esac
}

# The accelerator of an x86 guest: TCG unless told. KVM is not chosen by
# itself: a nested one here failed inside OVMF ("KVM internal error") and
# refused the SMM that the IA32 firmware needs.
zelmark_x86_accel() { echo "${ZELMARK_QEMU_ACCEL:-tcg}"; }

zelmark_machine() {
  local arch=$1 firmware=$2 dir=$3
  local aavmf=${ZELMARK_AAVMF_DIR:-/usr/share/AAVMF} ovmf=${ZELMARK_OVMF_DIR:-/usr/share/OVMF}
  local code vars
  # q35 without its default devices (the empty CD-ROM drive among them, a
  # further Block I/O handle), a serial console only, as on the ARM boards.
  local x86_board=(-nodefaults -serial stdio)
  machine_copies=() machine_files=() machine_args=() machine_enumeration=reversed
  case $arch/$firmware in
    arm32/edk2 | arm32/uboot)
      machine_qemu=qemu-system-arm machine_disk_device=virtio-blk-device
      machine_args=(-M virt -cpu cortex-a15 -m 512)
      if [ "$firmware" = uboot ]; then
        machine_packages="qemu-system-arm u-boot-qemu"
        machine_files=("${ZELMARK_UBOOT_BIN:-/usr/lib/u-boot/qemu_arm/u-boot.bin}")
      else
        machine_packages="qemu-system-arm qemu-efi-arm"
        code=$aavmf/AAVMF32_CODE.fd vars=$aavmf/AAVMF32_VARS.fd
      fi ;;
    aarch64/edk2 | aarch64/uboot)
      machine_qemu=qemu-system-aarch64 machine_disk_device=virtio-blk-device
      machine_args=(-M virt -cpu cortex-a57 -m 512)
      if [ "$firmware" = uboot ]; then
        machine_packages="qemu-system-arm u-boot-qemu"
        machine_files=("${ZELMARK_UBOOT64_BIN:-/usr/lib/u-boot/qemu_arm64/u-boot.bin}")
      else
        machine_packages="qemu-system-arm qemu-efi-aarch64"
        code=$aavmf/AAVMF_CODE.fd vars=$aavmf/AAVMF_VARS.fd
      fi ;;
    x64/edk2)
      machine_qemu=qemu-system-x86_64 machine_disk_device=virtio-blk-pci machine_enumeration=given
      machine_packages="qemu-system-x86 ovmf"
      machine_args=(-M q35 -accel "$(zelmark_x86_accel)" -m 512 "${x86_board[@]}")
      code=$ovmf/OVMF_CODE_4M.fd vars=$ovmf/OVMF_VARS_4M.fd ;;
    ia32/edk2)
      # This firmware image is built with SMM, which wants the flash secured.
      machine_qemu=qemu-system-i386 machine_disk_device=virtio-blk-pci machine_enumeration=given
      machine_packages="qemu-system-x86 ovmf-ia32"
      machine_args=(-M q35,smm=on -accel "$(zelmark_x86_accel)" -m 512 "${x86_board[@]}"
                    -global driver=cfi.pflash01,property=secure,value=on)
      code=$ovmf/OVMF32_CODE_4M.secboot.fd vars=$ovmf/OVMF32_VARS_4M.fd ;;
    *) return 2 ;;
  esac
  machine_qemu=${ZELMARK_QEMU:-$machine_qemu}
  if [ "$firmware" = uboot ]; then
    # U-Boot needs no flash images; its distro boot finds the boot file itself.
    machine_args+=(-bios "${machine_files[0]}")
  else
    # The code is only read; the variable store changes on every boot.
    machine_files=("$code" "$vars")
    machine_copies=("$vars")
    machine_args+=(-drive "if=pflash,format=raw,file=$code,readonly=on"
                   -drive "if=pflash,format=raw,file=$dir/$(basename "$vars")")
  fi
  machine_args+=(-nographic -net none)
}
