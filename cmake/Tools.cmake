# The zelmark CLI's own build parts, included by the host build once the
# zelmark and zelmark_tests targets exist.

# The LZMA SDK 9.22 encoder for `zelmark lz compress`, compiled from where
# Debian's lzma-dev installs it; the decoder is already in the product library.
find_file(LZMA_SDK_ENCODER LzmaEnc.c
  PATHS /usr/include/lzma
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  DOC "LzmaEnc.c of the LZMA SDK 9.22 (package lzma-dev)")
if(NOT LZMA_SDK_ENCODER)
  message(FATAL_ERROR "The LZMA SDK encoder /usr/include/lzma/LzmaEnc.c is missing: install the package lzma-dev.")
endif()
get_filename_component(LZMA_SDK_ENCODER_DIR ${LZMA_SDK_ENCODER} DIRECTORY)
foreach(part LzFind.c LzFind.h LzHash.h LzmaEnc.h Types.h)
  if(NOT EXISTS ${LZMA_SDK_ENCODER_DIR}/${part})
    message(FATAL_ERROR "${LZMA_SDK_ENCODER_DIR}/${part} is missing: the package lzma-dev is incomplete; reinstall it.")
  endif()
endforeach()
add_library(zelmark_lzma_encoder STATIC ${LZMA_SDK_ENCODER} ${LZMA_SDK_ENCODER_DIR}/LzFind.c)
# Single-threaded: the multi-threaded match finder is not part of the package.
# Third-party code: its warnings are not ours to fix.
target_compile_definitions(zelmark_lzma_encoder PRIVATE _7ZIP_ST)
target_compile_options(zelmark_lzma_encoder PRIVATE -w)

if(TARGET zelmark)
  target_link_libraries(zelmark PRIVATE zelmark_lzma_encoder)
  # The SDK header by its full path: its directory also holds xz's headers.
  target_compile_definitions(zelmark PRIVATE
    ZELMARK_LZMA_ENC_H="${LZMA_SDK_ENCODER_DIR}/LzmaEnc.h"
    ZELMARK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

# Tests run the built CLI, and build fixtures, containers, sample content and
# simulated devices with its code.
if(TARGET zelmark_tests AND TARGET zelmark)
  set(parts ${CMAKE_SOURCE_DIR}/tools/zelmark)
  add_library(zelmark_authoring STATIC ${parts}/Authoring.cpp ${parts}/HostFiles.cpp ${parts}/Lzma.cpp
    ${parts}/SampleData.cpp ${parts}/SimulatedDevice.cpp ${parts}/Spawn.cpp ${parts}/VersionRecord.cpp)
  target_include_directories(zelmark_authoring PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(zelmark_authoring PRIVATE ${WARNINGS})
  target_compile_definitions(zelmark_authoring PRIVATE
    ZELMARK_LZMA_ENC_H="${LZMA_SDK_ENCODER_DIR}/LzmaEnc.h"
    ZELMARK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(zelmark_authoring PUBLIC zelmark_product hostfw zelmark_lzma_encoder ZLIB::ZLIB)
  target_link_libraries(zelmark_tests PRIVATE zelmark_authoring)
  target_compile_definitions(zelmark_tests PRIVATE ZELMARK_TOOLS_CMAKE=1)
  add_dependencies(zelmark_tests zelmark)
endif()
