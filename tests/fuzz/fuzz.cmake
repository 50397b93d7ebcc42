# One libFuzzer binary per parser. Each ctest entry replays the checked-in
# regression inputs, then fuzzes from seeds made by the project's own tools
# for a bounded time.
set(ZELMARK_FUZZ_SECONDS 20 CACHE STRING "How long each fuzz target runs under ctest")
set(FUZZ_DIR ${CMAKE_SOURCE_DIR}/tests/fuzz)
file(GLOB FUZZ_TARGETS CONFIGURE_DEPENDS ${FUZZ_DIR}/fuzz_*.cpp)
foreach(source IN LISTS FUZZ_TARGETS)
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE zelmark_tools)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_test(NAME fuzz.${name}
           COMMAND bash ${FUZZ_DIR}/run-fuzz.sh $<TARGET_FILE:${name}> ${name} ${ZELMARK_FUZZ_SECONDS} $<TARGET_FILE:zelmark>)
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
endforeach()
