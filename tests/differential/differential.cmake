# The differential check of plan and repo check against the run, over the
# fixtures of the product, whole-run and sweep tests, the fuzz seed corpus
# (tests/differential) and, through install-runs.sh, the e2e boots.
add_executable(zelmark_differential ${CMAKE_SOURCE_DIR}/tests/differential/Differential.cpp)
target_compile_options(zelmark_differential PRIVATE ${WARNINGS})
target_link_libraries(zelmark_differential PRIVATE zelmark_tools)
add_test(NAME differential.fixtures
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/differential/run-differential.sh
                 $<TARGET_FILE:zelmark_tests> $<TARGET_FILE:zelmark_differential> $<TARGET_FILE:zelmark>)
set_tests_properties(differential.fixtures PROPERTIES TIMEOUT 900)
