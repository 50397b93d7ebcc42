# Script-driven tests, included by cmake/Host.cmake.
#
# The QEMU tests boot the ARM32 build (the uefi-arm32 preset, looked for in
# ZELMARK_UEFI_BUILD_DIR) on edk2; they are registered only when that build
# exists, and they fail, not skip, when QEMU or the firmware is missing.
set(ZELMARK_UEFI_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/uefi-arm32" CACHE PATH "The uefi-arm32 build tree whose .efi files the QEMU tests boot")
set(ZELMARK_E2E_DIR ${CMAKE_SOURCE_DIR}/tests/e2e)
set(ZELMARK_CONFORMANCE_DIR ${CMAKE_SOURCE_DIR}/tests/conformance)

# The disk tools on their own: build a disk from a tree, read it back.
add_test(NAME e2e.disk-roundtrip COMMAND bash ${ZELMARK_E2E_DIR}/disk-roundtrip.sh)
set_tests_properties(e2e.disk-roundtrip PROPERTIES TIMEOUT 60)

# The conformance comparison needs no QEMU: expected.txt is the measured truth.
if(TARGET conformance_host)
  add_test(NAME conformance.host
           COMMAND bash ${ZELMARK_CONFORMANCE_DIR}/run-conformance.sh host $<TARGET_FILE:conformance_host>)
  set_tests_properties(conformance.host PROPERTIES TIMEOUT 60)
  add_test(NAME conformance.host-uboot
           COMMAND bash ${ZELMARK_CONFORMANCE_DIR}/run-conformance.sh host $<TARGET_FILE:conformance_host> --firmware uboot)
  set_tests_properties(conformance.host-uboot PROPERTIES TIMEOUT 60)
endif()

set(_installer_efi ${ZELMARK_UEFI_BUILD_DIR}/ZelmarkInstaller.efi)
if(EXISTS ${_installer_efi} OR EXISTS ${ZELMARK_UEFI_BUILD_DIR}/CMakeCache.txt)
  foreach(case no-repository lowercase-label other-drive)
    add_test(NAME e2e.qemu.${case} COMMAND bash ${ZELMARK_E2E_DIR}/cases.sh ${case} ${_installer_efi})
    # The runner bounds each boot at 60 s; this only catches a stuck script.
    set_tests_properties(e2e.qemu.${case} PROPERTIES TIMEOUT 120 LABELS qemu)
  endforeach()
  add_test(NAME uefi.no-vfp-neon
           COMMAND bash ${ZELMARK_E2E_DIR}/check-no-fpu.sh ${_installer_efi} ${ZELMARK_UEFI_BUILD_DIR}/Conformance.efi)
  set_tests_properties(uefi.no-vfp-neon PROPERTIES TIMEOUT 60)
  add_test(NAME uefi.absolute-relocations-only
           COMMAND bash ${ZELMARK_E2E_DIR}/check-relocations.sh ${_installer_efi} ${ZELMARK_UEFI_BUILD_DIR}/Conformance.efi)
  set_tests_properties(uefi.absolute-relocations-only PROPERTIES TIMEOUT 60)
  add_test(NAME conformance.qemu
           COMMAND bash ${ZELMARK_CONFORMANCE_DIR}/run-conformance.sh qemu ${ZELMARK_UEFI_BUILD_DIR}/Conformance.efi)
  set_tests_properties(conformance.qemu PROPERTIES TIMEOUT 150 LABELS qemu)
  add_test(NAME conformance.qemu-uboot
           COMMAND bash ${ZELMARK_CONFORMANCE_DIR}/run-conformance.sh qemu ${ZELMARK_UEFI_BUILD_DIR}/Conformance.efi --firmware uboot)
  set_tests_properties(conformance.qemu-uboot PROPERTIES TIMEOUT 150 LABELS qemu)
endif()

# Whole installs, boot after boot of one disk, each boot also replayed on the
# simulated firmware through the zelmark CLI, which also authors the
# repositories. Each boot is bounded by the runner; this bounds the script.
if((EXISTS ${_installer_efi} OR EXISTS ${ZELMARK_UEFI_BUILD_DIR}/CMakeCache.txt) AND TARGET zelmark)
  foreach(case repository failure names)
    add_test(NAME e2e.qemu.install-${case}
             COMMAND bash ${ZELMARK_E2E_DIR}/install-runs.sh ${case} ${_installer_efi} $<TARGET_FILE:zelmark>)
    set_tests_properties(e2e.qemu.install-${case} PROPERTIES TIMEOUT 240 LABELS qemu)
  endforeach()
endif()
