# Tests of the device build alone, included by cmake/Uefi.cmake: they need
# its .efi files and QEMU with the architecture's firmware, nothing of the
# host build. They fail, not skip, when QEMU or the firmware is missing.
set(ZELMARK_E2E_DIR ${CMAKE_SOURCE_DIR}/tests/e2e)
set(ZELMARK_CONFORMANCE_DIR ${CMAKE_SOURCE_DIR}/tests/conformance)
set(_installer_efi ${CMAKE_BINARY_DIR}/ZelmarkInstaller.efi)
set(_images ${_installer_efi} ${CMAKE_BINARY_DIR}/Conformance.efi ${CMAKE_BINARY_DIR}/LabelCheck.efi)
# The scripts build disks and boot them for this architecture.
set(_arch_env ZELMARK_ARCH=${ZELMARK_UEFI_ARCH})
# U-Boot runs EFI applications on the ARM boards under QEMU.
set(_firmwares edk2)
if(ZELMARK_UEFI_ARCH MATCHES "^(arm32|aarch64)$")
  list(APPEND _firmwares uboot)
endif()

foreach(case no-repository lowercase-label other-drive)
  add_test(NAME e2e.qemu.${case} COMMAND bash ${ZELMARK_E2E_DIR}/cases.sh ${case} ${_installer_efi})
  # The runner bounds each boot at 60 s; this only catches a stuck script.
  set_tests_properties(e2e.qemu.${case} PROPERTIES TIMEOUT 150 LABELS qemu ENVIRONMENT "${_arch_env}")
endforeach()
# No floating-point or SIMD instruction in any image: the firmware runs
# ARM32 applications with VFP/NEON off, and the others are built without.
add_test(NAME uefi.no-fpu-simd COMMAND bash ${ZELMARK_E2E_DIR}/check-no-fpu.sh --arch ${ZELMARK_UEFI_ARCH} ${_images})
set_tests_properties(uefi.no-fpu-simd PROPERTIES TIMEOUT 60)
foreach(firmware IN LISTS _firmwares)
  set(name conformance.qemu)
  if(NOT firmware STREQUAL "edk2")
    set(name conformance.qemu-${firmware})
  endif()
  add_test(NAME ${name}
           COMMAND bash ${ZELMARK_CONFORMANCE_DIR}/run-conformance.sh qemu ${CMAKE_BINARY_DIR}/Conformance.efi
                   --arch ${ZELMARK_UEFI_ARCH} --firmware ${firmware})
  set_tests_properties(${name} PROPERTIES TIMEOUT 150 LABELS qemu)
endforeach()
# The machine, PE32 or PE32+ and the subsystem the firmware loads.
add_test(NAME uefi.pe-header COMMAND bash ${ZELMARK_E2E_DIR}/check-pe-header.sh --arch ${ZELMARK_UEFI_ARCH} ${_images})
set_tests_properties(uefi.pe-header PROPERTIES TIMEOUT 60)
add_test(NAME uefi.absolute-relocations-only
         COMMAND bash ${ZELMARK_E2E_DIR}/check-relocations.sh --arch ${ZELMARK_UEFI_ARCH} ${_images})
set_tests_properties(uefi.absolute-relocations-only PROPERTIES TIMEOUT 60)
# One boot: edk2's labels against the product's FAT reading.
add_test(NAME labels.qemu
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/labels/run-label-check.sh ${CMAKE_BINARY_DIR}/LabelCheck.efi)
set_tests_properties(labels.qemu PROPERTIES TIMEOUT 150 LABELS qemu ENVIRONMENT "${_arch_env}")
