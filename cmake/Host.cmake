# Host build: the product layers on the simulated firmware, the tools and the
# tests.
enable_testing()
find_package(GTest REQUIRED)
find_package(ZLIB REQUIRED)

set(WARNINGS -Wall -Wextra -Wno-unused-parameter)

# UINTN's width, the one thing in which the host build follows a device:
# 32 bits by default (as ARM32 and IA32), 64 in the host64 preset (as AArch64
# and x64). Everything above the firmware layer sees it through that layer.
set(ZELMARK_UINTN_BITS 32 CACHE STRING "UINTN's width on the host: 32 or 64")
set_property(CACHE ZELMARK_UINTN_BITS PROPERTY STRINGS 32 64)
target_compile_definitions(zelmark_firmware PUBLIC ZELMARK_UINTN_BITS=${ZELMARK_UINTN_BITS})

# Product code keeps the device's rules here too: no exceptions, no RTTI.
foreach(layer IN LISTS ZELMARK_LAYERS)
  target_compile_options(zelmark_${layer} PRIVATE ${WARNINGS} $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
endforeach()

# The simulated firmware: it serves the firmware layer's declarations.
file(GLOB HOSTFW_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/hostfw/*.cpp)
add_library(hostfw STATIC ${HOSTFW_SOURCES})
target_compile_options(hostfw PRIVATE ${WARNINGS})
target_link_libraries(hostfw PUBLIC zelmark_firmware ZLIB::ZLIB)

# The tools above them all: the CLI's code and build/host/zelmark.
include(${CMAKE_SOURCE_DIR}/cmake/Tools.cmake)

# The conformance program on the simulated firmware.
file(GLOB CONFORMANCE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/conformance/*.cpp)
add_executable(conformance_host ${CONFORMANCE_SOURCES} ${CMAKE_SOURCE_DIR}/tests/conformance/host/main.cc)
target_compile_options(conformance_host PRIVATE ${WARNINGS})
target_link_libraries(conformance_host PRIVATE zelmark_firmware hostfw)

# Unit, whole-run and layer tests: every *_test.cpp of tests/ but the fuzz
# targets and the conformance program, which are built on their own.
file(GLOB_RECURSE TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
list(FILTER TEST_SOURCES EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/tests/(fuzz|conformance)/")
add_executable(zelmark_tests ${TEST_SOURCES})
target_compile_options(zelmark_tests PRIVATE ${WARNINGS})
# The layer test checks the #includes against the order the libraries link in.
list(JOIN ZELMARK_LAYERS "," layer_list)
target_compile_definitions(zelmark_tests PRIVATE
  ZELMARK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZELMARK_BINARY_DIR="${CMAKE_BINARY_DIR}" ZELMARK_LAYERS="${layer_list}")
target_link_libraries(zelmark_tests PRIVATE zelmark_tools GTest::gtest GTest::gtest_main)
# Tests run the built CLI.
add_dependencies(zelmark_tests zelmark)
include(GoogleTest)
gtest_discover_tests(zelmark_tests DISCOVERY_TIMEOUT 60)

include(${CMAKE_SOURCE_DIR}/tests/differential/differential.cmake)

# The decode-throughput benchmark (bench/).
add_subdirectory(${CMAKE_SOURCE_DIR}/bench ${CMAKE_BINARY_DIR}/bench)

# End-to-end tests on edk2 under QEMU and other script-driven tests.
option(ZELMARK_E2E "Register the script-driven and QEMU tests" ON)
if(ZELMARK_E2E)
  include(${CMAKE_SOURCE_DIR}/tests/e2e/e2e.cmake)
endif()

# libFuzzer targets, one per parser, each with a seed corpus and a bounded run.
option(ZELMARK_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(ZELMARK_FUZZ)
  include(${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz.cmake)
endif()
