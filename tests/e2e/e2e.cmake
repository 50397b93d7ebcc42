# Script-driven tests of the host build, included by cmake/Host.cmake (the
# device build's own are in device.cmake).
#
# The whole-install runs boot the device builds of the host build's UINTN
# width, each replayed on this build's zelmark: ARM32 and IA32 from the
# 32-bit host build, AArch64 and x64 from host64. Each architecture's runs
# are registered only when its build exists (build/uefi-ARCH; ARM32's in
# ZELMARK_UEFI_BUILD_DIR), and they fail, not skip, when QEMU or the firmware
# is missing.
set(ZELMARK_UEFI_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/uefi-arm32" CACHE PATH "The uefi-arm32 build tree whose .efi files the QEMU tests boot")
if(ZELMARK_UINTN_BITS EQUAL 64)
  set(_archs aarch64 x64)
else()
  set(_archs arm32 ia32)
endif()
set(ZELMARK_E2E_DIR ${CMAKE_SOURCE_DIR}/tests/e2e)
set(ZELMARK_CONFORMANCE_DIR ${CMAKE_SOURCE_DIR}/tests/conformance)

# The disk tools on their own: build a disk from a tree, read it back.
add_test(NAME e2e.disk-roundtrip COMMAND bash ${ZELMARK_E2E_DIR}/disk-roundtrip.sh)
set_tests_properties(e2e.disk-roundtrip PROPERTIES TIMEOUT 60)

# The conformance comparison needs no QEMU: the transcripts measured on each
# firmware of this width's architectures are the truth (expected*.txt).
foreach(arch IN LISTS _archs)
  set(_firmwares edk2)
  if(arch MATCHES "^(arm32|aarch64)$")
    list(APPEND _firmwares uboot)
  endif()
  foreach(firmware IN LISTS _firmwares)
    # ARM32's keep their names from before the other architectures.
    set(name conformance.host)
    if(NOT arch STREQUAL "arm32")
      string(APPEND name -${arch})
    endif()
    if(NOT firmware STREQUAL "edk2")
      string(APPEND name -${firmware})
    endif()
    add_test(NAME ${name}
             COMMAND bash ${ZELMARK_CONFORMANCE_DIR}/run-conformance.sh host $<TARGET_FILE:conformance_host>
                     --arch ${arch} --firmware ${firmware})
    set_tests_properties(${name} PROPERTIES TIMEOUT 60)
  endforeach()
endforeach()

# Whole installs, boot after boot of one disk, each boot also replayed on the
# simulated firmware through the zelmark CLI, which also authors the
# repositories; each boot replayed on the profile of its firmware family.
# Each boot is bounded by the runner; this bounds the script. Every case on
# edk2 and, on the ARM boards, on U-Boot. ARM32's names are e2e.qemu.install-*
# and e2e.qemu-uboot.install-*; the other architectures' add -ARCH.
foreach(arch IN LISTS _archs)
  set(_build ${CMAKE_SOURCE_DIR}/build/uefi-${arch})
  if(arch STREQUAL "arm32")
    set(_build ${ZELMARK_UEFI_BUILD_DIR})
  endif()
  set(_installer_efi ${_build}/ZelmarkInstaller.efi)
  if(NOT (EXISTS ${_installer_efi} OR EXISTS ${_build}/CMakeCache.txt))
    continue()
  endif()
  set(_suffix "")
  if(NOT arch STREQUAL "arm32")
    set(_suffix -${arch})
  endif()
  set(_firmwares edk2)
  if(arch MATCHES "^(arm32|aarch64)$")
    list(APPEND _firmwares uboot)
  endif()
  # x86 boots run under TCG, several times slower than the ARM boards'.
  set(_timeout 240)
  if(arch MATCHES "^(x64|ia32)$")
    set(_timeout 480)
  endif()
  set(_cases repository failure names)
  if(arch STREQUAL "arm32")
    # Short-name clashes, a forged version file and a full partition.
    list(APPEND _cases alias-image alias-version forged-ver no-room)
  endif()
  foreach(case IN LISTS _cases)
    foreach(firmware IN LISTS _firmwares)
      if(firmware STREQUAL "edk2")
        # plan and repo check judge each boot's partitions too.
        set(name e2e.qemu.install-${case}${_suffix})
        set(_args ${case} ${_installer_efi} $<TARGET_FILE:zelmark> $<TARGET_FILE:zelmark_differential>)
      else()
        set(name e2e.qemu-${firmware}.install-${case}${_suffix})
        set(_args --firmware ${firmware} ${case} ${_installer_efi} $<TARGET_FILE:zelmark>)
      endif()
      add_test(NAME ${name} COMMAND bash ${ZELMARK_E2E_DIR}/install-runs.sh ${_args})
      set_tests_properties(${name} PROPERTIES TIMEOUT ${_timeout} LABELS qemu ENVIRONMENT "ZELMARK_ARCH=${arch}")
    endforeach()
  endforeach()
  if(arch STREQUAL "arm32")
    # Power cuts at 8 of the whole install's block writes, spread evenly, on
    # each firmware; scripts/powercut-sweep.sh without --sample cuts at every one.
    foreach(fw edk2 uboot)
      add_test(NAME e2e.qemu.powercut-${fw}
               COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/powercut-sweep.sh --firmware ${fw} --sample 8 --jobs 4
                       --efi ${_installer_efi} --zelmark $<TARGET_FILE:zelmark>)
      set_tests_properties(e2e.qemu.powercut-${fw} PROPERTIES TIMEOUT 300 LABELS qemu)
    endforeach()
  endif()
endforeach()
