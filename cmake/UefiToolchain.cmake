# What every device toolchain shares: PE/COFF for the firmware from clang and
# lld-link, no C library. The including file sets ZELMARK_UEFI_ARCH,
# ZELMARK_UEFI_TRIPLE, CMAKE_SYSTEM_PROCESSOR and ZELMARK_UEFI_ARCH_FLAGS.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${ZELMARK_UEFI_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${ZELMARK_UEFI_TRIPLE})
set(CMAKE_LINKER lld-link)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# The target is given in the flags too: CMake sees an MSVC-simulating clang and
# then drops CMAKE_<LANG>_COMPILER_TARGET from the compile lines.
# -mno-stack-arg-probe: no __chkstk.
set(ZELMARK_UEFI_FLAGS
    "--target=${ZELMARK_UEFI_TRIPLE} -ffreestanding -fno-stack-protector -mno-stack-arg-probe ${ZELMARK_UEFI_ARCH_FLAGS}")
set(CMAKE_C_FLAGS_INIT "${ZELMARK_UEFI_FLAGS} -fshort-wchar")
set(CMAKE_CXX_FLAGS_INIT "${ZELMARK_UEFI_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -nostdlibinc")
