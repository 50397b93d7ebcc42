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
  # The target defines _WIN32, which makes Types.h include windows.h; memcpy
  # comes from the project's own string.h.
  set_source_files_properties(${LZMA_SDK_DECODER} PROPERTIES
    COMPILE_OPTIONS "-U_WIN32;-nostdlibinc;-w"
    INCLUDE_DIRECTORIES ${CMAKE_SOURCE_DIR}/firmware/runtime/include)
else()
  # Third-party code: its warnings are not ours to fix.
  set_source_files_properties(${LZMA_SDK_DECODER} PROPERTIES COMPILE_OPTIONS "-w")
endif()
