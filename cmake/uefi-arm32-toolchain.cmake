# 32-bit ARM (Thumb-2) PE/COFF for the firmware: clang + lld-link, no C library.
set(ZELMARK_UEFI_ARCH arm32)
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET thumbv7-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET thumbv7-pc-windows-msvc)
set(CMAKE_LINKER lld-link)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# The target is given in the flags too: CMake sees an MSVC-simulating clang and
# then drops CMAKE_<LANG>_COMPILER_TARGET from the compile lines.
# -mfpu=none: the firmware runs applications with VFP/NEON off, and the
# auto-vectoriser would otherwise emit NEON. -mno-stack-arg-probe: no __chkstk.
# -mno-movt: addresses are loaded from literal pools, so the image carries only
# HIGHLOW base relocations; U-Boot's loader refuses the MOVW/MOVT kind.
set(ZELMARK_ARM32_FLAGS "--target=thumbv7-pc-windows-msvc -ffreestanding -fno-stack-protector -mno-unaligned-access -mfpu=none -mno-stack-arg-probe -mno-movt")
set(CMAKE_C_FLAGS_INIT "${ZELMARK_ARM32_FLAGS} -fshort-wchar")
set(CMAKE_CXX_FLAGS_INIT "${ZELMARK_ARM32_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -nostdlibinc")
