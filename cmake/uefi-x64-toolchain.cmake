# x86-64 for the firmware.
set(ZELMARK_UEFI_ARCH x64)
set(ZELMARK_UEFI_TRIPLE x86_64-pc-windows-msvc)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# -mgeneral-regs-only: the product has no use for floating point or SIMD,
# and keeping them out keeps the image independent of what the firmware
# enables.
set(ZELMARK_UEFI_ARCH_FLAGS "-mgeneral-regs-only")
include(${CMAKE_CURRENT_LIST_DIR}/UefiToolchain.cmake)
