# Host build: the product code on the simulated firmware, the tests and the CLI.
include(${CMAKE_SOURCE_DIR}/cmake/ExtraSources.cmake OPTIONAL)
enable_testing()
find_package(GTest REQUIRED)
find_package(ZLIB REQUIRED)

set(WARNINGS -Wall -Wextra -Wno-unused-parameter)

# Product code keeps the device's rules here too: no exceptions, no RTTI.
add_library(zelmark_product STATIC ${PRODUCT_SOURCES} ${HOST_EXTRA_PRODUCT_SOURCES})
target_include_directories(zelmark_product PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(zelmark_product PRIVATE ${WARNINGS} $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)

file(GLOB HOSTFW_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/hostfw/*.cpp)
if(NOT HOSTFW_SOURCES)
  message(FATAL_ERROR "hostfw/ has no sources")
endif()
add_library(hostfw STATIC ${HOSTFW_SOURCES})
target_include_directories(hostfw PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(hostfw PRIVATE ${WARNINGS})
target_link_libraries(hostfw PUBLIC ZLIB::ZLIB)

# The CLI (build/host/zelmark).
file(GLOB TOOL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/zelmark/*.cpp)
if(TOOL_SOURCES)
  add_executable(zelmark ${TOOL_SOURCES})
  target_compile_options(zelmark PRIVATE ${WARNINGS})
  target_link_libraries(zelmark PRIVATE zelmark_product hostfw ${TOOL_EXTRA_LIBS})
  set_target_properties(zelmark PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

# The conformance program on the simulated firmware.
file(GLOB CONFORMANCE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/conformance/*.cpp)
if(CONFORMANCE_SOURCES)
  add_executable(conformance_host ${CONFORMANCE_SOURCES} ${CMAKE_SOURCE_DIR}/tests/conformance/host/main.cc)
  target_compile_options(conformance_host PRIVATE ${WARNINGS})
  target_link_libraries(conformance_host PRIVATE zelmark_product hostfw)
endif()

# Unit and whole-run tests.
file(GLOB_RECURSE TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_test.cpp)
# Those have their own programs.
list(FILTER TEST_SOURCES EXCLUDE REGEX "/tests/(fuzz|conformance)/")
if(TEST_SOURCES)
  add_executable(zelmark_tests ${TEST_SOURCES})
  target_compile_options(zelmark_tests PRIVATE ${WARNINGS})
  target_compile_definitions(zelmark_tests PRIVATE ZELMARK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZELMARK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(zelmark_tests PRIVATE zelmark_product hostfw GTest::gtest GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(zelmark_tests DISCOVERY_TIMEOUT 60)
endif()

# The CLI's own parts (the LZMA encoder, the authoring library for fixtures).
include(${CMAKE_SOURCE_DIR}/cmake/Tools.cmake OPTIONAL)

# End-to-end tests on edk2 under QEMU and other script-driven tests.
option(ZELMARK_E2E "Register the script-driven and QEMU tests" ON)
if(ZELMARK_E2E)
  include(${CMAKE_SOURCE_DIR}/tests/e2e/e2e.cmake OPTIONAL)
endif()

# libFuzzer targets, one per parser, each with a seed corpus and a bounded run.
option(ZELMARK_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(ZELMARK_FUZZ)
  include(${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz.cmake)
endif()
