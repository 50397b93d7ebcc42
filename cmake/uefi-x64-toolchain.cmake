# x86-64 PE/COFF for the firmware: clang + lld-link, no C library.
set(ZELMARK_UEFI_ARCH x64)
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_LINKER lld-link)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# The target in the flags too, as for ARM32 (cmake/uefi-arm32-toolchain.cmake).
# -mgeneral-regs-only: the product has no use for floating point or SIMD,
# and keeping them out keeps the image independent of what the firmware
# enables. -mno-stack-arg-probe: no __chkstk.
set(ZELMARK_UEFI_FLAGS "--target=x86_64-pc-windows-msvc -ffreestanding -fno-stack-protector -mgeneral-regs-only -mno-stack-arg-probe")
set(CMAKE_C_FLAGS_INIT "${ZELMARK_UEFI_FLAGS} -fshort-wchar")
set(CMAKE_CXX_FLAGS_INIT "${ZELMARK_UEFI_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -nostdlibinc")
