# 64-bit ARM for the firmware.
set(ZELMARK_UEFI_ARCH aarch64)
set(ZELMARK_UEFI_TRIPLE aarch64-pc-windows-msvc)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
# -mgeneral-regs-only: the product has no use for floating point or SIMD,
# and keeping them out keeps the image independent of what the firmware
# enables.
set(ZELMARK_UEFI_ARCH_FLAGS "-mgeneral-regs-only")
include(${CMAKE_CURRENT_LIST_DIR}/UefiToolchain.cmake)
