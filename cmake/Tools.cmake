# The tools, above every layer: the zelmark CLI's code as the library
# zelmark_tools (also what the tests author fixtures with), the thin
# executable build/host/zelmark, and the disk and QEMU scripts it runs.

# The LZMA SDK 9.22 encoder for `zelmark lz compress`, compiled from where
# Debian's lzma-dev installs it.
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

# The command line's parser (package libcli11-dev, header-only).
find_package(CLI11 2.1 REQUIRED CONFIG)
# The manifest of `zelmark repo build` (TOML) and the --json output.
find_package(tomlplusplus REQUIRED)
find_package(nlohmann_json REQUIRED)

file(GLOB TOOL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/zelmark/*.cpp)
list(REMOVE_ITEM TOOL_SOURCES ${CMAKE_SOURCE_DIR}/tools/zelmark/Main.cpp)
add_library(zelmark_tools STATIC ${TOOL_SOURCES})
target_compile_options(zelmark_tools PRIVATE ${WARNINGS})
# The SDK header by its full path: its directory also holds xz's headers.
target_compile_definitions(zelmark_tools PRIVATE ZELMARK_LZMA_ENC_H="${LZMA_SDK_ENCODER_DIR}/LzmaEnc.h")
target_link_libraries(zelmark_tools PUBLIC zelmark_installer hostfw ZLIB::ZLIB nlohmann_json::nlohmann_json
  PRIVATE zelmark_lzma_encoder CLI11::CLI11 tomlplusplus::tomlplusplus)
# What --version and the man page say.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/tools/zelmark/Cli.cpp APPEND PROPERTY COMPILE_DEFINITIONS ZELMARK_VERSION="${PROJECT_VERSION}")

# The example manifest, built into zelmark for its demo.
file(READ ${CMAKE_SOURCE_DIR}/examples/release.toml ZELMARK_EXAMPLE_MANIFEST)
configure_file(${CMAKE_SOURCE_DIR}/cmake/ExampleManifest.cpp.in ${CMAKE_BINARY_DIR}/generated/ExampleManifest.cpp @ONLY)
target_sources(zelmark_tools PRIVATE ${CMAKE_BINARY_DIR}/generated/ExampleManifest.cpp)

add_executable(zelmark ${CMAKE_SOURCE_DIR}/tools/zelmark/Main.cpp)
target_compile_options(zelmark PRIVATE ${WARNINGS})
target_link_libraries(zelmark PRIVATE zelmark_tools)
set_target_properties(zelmark PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The scripts `zelmark disk` and `zelmark qemu` run, found from the binary:
# build/host/libexec/zelmark here, <prefix>/libexec/zelmark once installed.
set(ZELMARK_SCRIPTS
  ${CMAKE_SOURCE_DIR}/tools/disk/make-disk.sh
  ${CMAKE_SOURCE_DIR}/tools/disk/extract-partition.sh
  ${CMAKE_SOURCE_DIR}/tools/qemu/run-qemu.sh
  ${CMAKE_SOURCE_DIR}/tools/qemu/machines.sh)
foreach(script IN LISTS ZELMARK_SCRIPTS)
  get_filename_component(name ${script} NAME)
  configure_file(${script} ${CMAKE_BINARY_DIR}/libexec/zelmark/${name} COPYONLY)
endforeach()

# The man page and the bash completion, made by the binary from the same
# declarations as its help.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/zelmark.1
  COMMAND zelmark --man-page > ${CMAKE_BINARY_DIR}/zelmark.1
  DEPENDS zelmark VERBATIM COMMENT "zelmark.1 from the help texts")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/zelmark.bash-completion
  COMMAND zelmark --bash-completion > ${CMAKE_BINARY_DIR}/zelmark.bash-completion
  DEPENDS zelmark VERBATIM COMMENT "the bash completion from the declarations")
add_custom_target(zelmark_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/zelmark.1 ${CMAKE_BINARY_DIR}/zelmark.bash-completion)

include(GNUInstallDirs)
install(TARGETS zelmark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Found from the binary as ../libexec/zelmark, so not CMAKE_INSTALL_LIBEXECDIR.
install(PROGRAMS ${ZELMARK_SCRIPTS} DESTINATION libexec/zelmark)
install(FILES ${CMAKE_BINARY_DIR}/zelmark.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/zelmark.bash-completion DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
  RENAME zelmark)
