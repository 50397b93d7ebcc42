# 32-bit ARM (Thumb-2) for the firmware.
set(ZELMARK_UEFI_ARCH arm32)
set(ZELMARK_UEFI_TRIPLE thumbv7-pc-windows-msvc)
set(CMAKE_SYSTEM_PROCESSOR arm)
# -mfpu=none: the firmware runs applications with VFP/NEON off, and the
# auto-vectoriser would otherwise emit NEON. -mno-movt: addresses are loaded
# from literal pools, so the image carries only HIGHLOW base relocations;
# U-Boot's loader refuses the MOVW/MOVT kind.
set(ZELMARK_UEFI_ARCH_FLAGS "-mno-unaligned-access -mfpu=none -mno-movt")
include(${CMAKE_CURRENT_LIST_DIR}/UefiToolchain.cmake)
