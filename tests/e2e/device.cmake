# Tests of the device build alone, included by cmake/Uefi.cmake: they need
# its .efi files and edk2 under QEMU, nothing of the host build. They fail,
# not skip, when QEMU or the firmware is missing.
set(ZELMARK_E2E_DIR ${CMAKE_SOURCE_DIR}/tests/e2e)
set(ZELMARK_CONFORMANCE_DIR ${CMAKE_SOURCE_DIR}/tests/conformance)
set(_installer_efi ${CMAKE_BINARY_DIR}/ZelmarkInstaller.efi)

foreach(case no-repository lowercase-label other-drive)
  add_test(NAME e2e.qemu.${case} COMMAND bash ${ZELMARK_E2E_DIR}/cases.sh ${case} ${_installer_efi})
  # The runner bounds each boot at 60 s; this only catches a stuck script.
  set_tests_properties(e2e.qemu.${case} PROPERTIES TIMEOUT 120 LABELS qemu)
endforeach()
add_test(NAME uefi.no-vfp-neon
         COMMAND bash ${ZELMARK_E2E_DIR}/check-no-fpu.sh ${_installer_efi} ${CMAKE_BINARY_DIR}/Conformance.efi
                 ${CMAKE_BINARY_DIR}/LabelCheck.efi)
set_tests_properties(uefi.no-vfp-neon PROPERTIES TIMEOUT 60)
add_test(NAME conformance.qemu
         COMMAND bash ${ZELMARK_CONFORMANCE_DIR}/run-conformance.sh qemu ${CMAKE_BINARY_DIR}/Conformance.efi)
set_tests_properties(conformance.qemu PROPERTIES TIMEOUT 150 LABELS qemu)
add_test(NAME conformance.qemu-uboot
         COMMAND bash ${ZELMARK_CONFORMANCE_DIR}/run-conformance.sh qemu ${CMAKE_BINARY_DIR}/Conformance.efi --firmware uboot)
set_tests_properties(conformance.qemu-uboot PROPERTIES TIMEOUT 150 LABELS qemu)
add_test(NAME uefi.absolute-relocations-only
         COMMAND bash ${ZELMARK_E2E_DIR}/check-relocations.sh ${_installer_efi} ${CMAKE_BINARY_DIR}/Conformance.efi
                 ${CMAKE_BINARY_DIR}/LabelCheck.efi)
set_tests_properties(uefi.absolute-relocations-only PROPERTIES TIMEOUT 60)
# One boot: edk2's labels against the product's FAT reading.
add_test(NAME labels.qemu
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/labels/run-label-check.sh ${CMAKE_BINARY_DIR}/LabelCheck.efi)
set_tests_properties(labels.qemu PROPERTIES TIMEOUT 150 LABELS qemu)
