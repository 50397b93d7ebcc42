# The LZMA SDK 9.22 decoder, part of the storage layer, compiled from where
# Debian's package lzma-dev installs its C sources; nothing of it lives in
# this repository.
find_file(LZMA_SDK_DECODER LzmaDec.c
  PATHS /usr/include/lzma
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  DOC "LzmaDec.c of the LZMA SDK 9.22 (package lzma-dev)")
if(NOT LZMA_SDK_DECODER)
  message(FATAL_ERROR
    "The LZMA SDK decoder /usr/include/lzma/LzmaDec.c is missing: install the package lzma-dev "
    "(apt-get install lzma-dev), or set LZMA_SDK_DECODER to its LzmaDec.c.")
endif()
get_filename_component(LZMA_SDK_DIR ${LZMA_SDK_DECODER} DIRECTORY)
foreach(header LzmaDec.h Types.h)
  if(NOT EXISTS ${LZMA_SDK_DIR}/${header})
    message(FATAL_ERROR "${LZMA_SDK_DIR}/${header} is missing: the package lzma-dev is incomplete; reinstall it.")
  endif()
endforeach()

target_sources(zelmark_storage PRIVATE ${LZMA_SDK_DECODER})
# The SDK header is included by its full path: its directory also holds xz's
# liblzma headers, among them names that would shadow others on a search path.
target_compile_definitions(zelmark_storage PUBLIC ZELMARK_LZMA_DEC_H="${LZMA_SDK_DIR}/LzmaDec.h")

if(ZELMARK_UEFI)
  # The flags that run the decoder in the fewest instructions per output byte
  # inside the firmware (bench/device-decoder.sh measures them): no frame
  # pointer (the Windows target keeps one in r11 otherwise, one register less
  # in the hot loop); every loop unrolled 12 times, the match copy and the bit
  # trees of literals and lengths among them; branches kept where the
  # if-converter would predicate both sides, since a predicated instruction
  # still runs. Thumb-2: ARM code measured 2-9% more. The -mllvm options are
  # LLVM's own (clang 14 of Debian 12): a clang without them stops the build.
  # Measured on ARM32 only; the other architectures keep the product's flags.
  if(ZELMARK_UEFI_ARCH STREQUAL "arm32")
    set(ZELMARK_LZMA_DECODER_DEFAULT_FLAGS
      "-O3;-fomit-frame-pointer;-funroll-loops;-mllvm;-unroll-runtime;-mllvm;-unroll-count=12;-mllvm;-ifcvt-limit=0")
  else()
    set(ZELMARK_LZMA_DECODER_DEFAULT_FLAGS "")
  endif()
  # Empty: the flags above, so a build tree configured before follows them.
  set(ZELMARK_LZMA_DECODER_FLAGS "" CACHE STRING
    "Compiler flags of the LZMA decoder in the device build, after the product's (empty: the measured best)")
  set(decoder_flags "${ZELMARK_LZMA_DECODER_FLAGS}")
  if(decoder_flags STREQUAL "")
    set(decoder_flags "${ZELMARK_LZMA_DECODER_DEFAULT_FLAGS}")
  endif()
  if(NOT decoder_flags STREQUAL "")
    set(decoder_flags ";${decoder_flags}")
  endif()
  # The target defines _WIN32, which makes Types.h include windows.h; memcpy
  # comes from the project's own string.h.
  set_source_files_properties(${LZMA_SDK_DECODER} PROPERTIES
    COMPILE_OPTIONS "-U_WIN32;-nostdlibinc;-w${decoder_flags}"
    INCLUDE_DIRECTORIES ${CMAKE_SOURCE_DIR}/firmware/runtime/include)
else()
  # Third-party code: its warnings are not ours to fix.
  set_source_files_properties(${LZMA_SDK_DECODER} PROPERTIES COMPILE_OPTIONS "-w")
endif()
