# Script-driven tests of the host build, included by cmake/Host.cmake (the
# device build's own are in device.cmake).
#
# The whole-install runs boot the ARM32 build (the uefi-arm32 preset, looked
# for in ZELMARK_UEFI_BUILD_DIR) on edk2; they are registered only when that
# build exists, and they fail, not skip, when QEMU or the firmware is missing.
set(ZELMARK_UEFI_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/uefi-arm32" CACHE PATH "The uefi-arm32 build tree whose .efi files the QEMU tests boot")
set(ZELMARK_E2E_DIR ${CMAKE_SOURCE_DIR}/tests/e2e)
set(ZELMARK_CONFORMANCE_DIR ${CMAKE_SOURCE_DIR}/tests/conformance)

# The disk tools on their own: build a disk from a tree, read it back.
add_test(NAME e2e.disk-roundtrip COMMAND bash ${ZELMARK_E2E_DIR}/disk-roundtrip.sh)
set_tests_properties(e2e.disk-roundtrip PROPERTIES TIMEOUT 60)

# The conformance comparison needs no QEMU: expected.txt is the measured truth.
add_test(NAME conformance.host
         COMMAND bash ${ZELMARK_CONFORMANCE_DIR}/run-conformance.sh host $<TARGET_FILE:conformance_host>)
set_tests_properties(conformance.host PROPERTIES TIMEOUT 60)
add_test(NAME conformance.host-uboot
         COMMAND bash ${ZELMARK_CONFORMANCE_DIR}/run-conformance.sh host $<TARGET_FILE:conformance_host> --firmware uboot)
set_tests_properties(conformance.host-uboot PROPERTIES TIMEOUT 60)

# Whole installs, boot after boot of one disk, each boot also replayed on the
# simulated firmware through the zelmark CLI, which also authors the
# repositories; on edk2 (e2e.qemu.*) and on U-Boot (e2e.qemu-uboot.*), each
# replayed on its own profile. Each boot is bounded by the runner; this
# bounds the script.
set(_installer_efi ${ZELMARK_UEFI_BUILD_DIR}/ZelmarkInstaller.efi)
if(EXISTS ${_installer_efi} OR EXISTS ${ZELMARK_UEFI_BUILD_DIR}/CMakeCache.txt)
  foreach(case repository failure names alias-image alias-version forged-ver no-room)
    add_test(NAME e2e.qemu.install-${case}
             COMMAND bash ${ZELMARK_E2E_DIR}/install-runs.sh ${case} ${_installer_efi} $<TARGET_FILE:zelmark>
                     $<TARGET_FILE:zelmark_differential>)
    set_tests_properties(e2e.qemu.install-${case} PROPERTIES TIMEOUT 240 LABELS qemu)
    add_test(NAME e2e.qemu-uboot.install-${case}
             COMMAND bash ${ZELMARK_E2E_DIR}/install-runs.sh --firmware uboot ${case} ${_installer_efi} $<TARGET_FILE:zelmark>)
    set_tests_properties(e2e.qemu-uboot.install-${case} PROPERTIES TIMEOUT 240 LABELS qemu)
  endforeach()
  # Power cuts at 8 of the whole install's block writes, spread evenly, on
  # each firmware; scripts/powercut-sweep.sh without --sample cuts at every one.
  foreach(fw edk2 uboot)
    add_test(NAME e2e.qemu.powercut-${fw}
             COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/powercut-sweep.sh --firmware ${fw} --sample 8 --jobs 4
                     --efi ${_installer_efi} --zelmark $<TARGET_FILE:zelmark>)
    set_tests_properties(e2e.qemu.powercut-${fw} PROPERTIES TIMEOUT 300 LABELS qemu)
  endforeach()
endif()
