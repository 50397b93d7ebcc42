# The ARM32 application: the layers' objects linked by lld-link into a PE32 EFI
# application, then the machine field set to what the firmware accepts.

# The runtime the compiler's calls need (division, memcpy and the like).
file(GLOB UEFI_RUNTIME_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/firmware/arm32/*.c)
target_sources(zelmark_firmware PRIVATE ${UEFI_RUNTIME_SOURCES})

# -mno-movt (also in the toolchain file) here too, so a build tree configured
# before it was added cannot produce MOVW/MOVT relocations U-Boot refuses.
set(UEFI_COMPILE_OPTIONS -Os -Wall -Wextra -Wno-unused-parameter -U_WIN32 -mno-movt)
set(UEFI_INCLUDES ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/firmware/arm32/include)

function(zelmark_uefi_objects target)
  target_include_directories(${target} PRIVATE ${UEFI_INCLUDES})
  target_compile_options(${target} PRIVATE ${UEFI_COMPILE_OPTIONS})
  target_compile_definitions(${target} PRIVATE ZELMARK_UEFI=1)
endfunction()

foreach(layer IN LISTS ZELMARK_LAYERS)
  zelmark_uefi_objects(zelmark_${layer})
endforeach()

# zelmark_efi_app(NAME ENTRY OBJECT-LIBRARY...): NAME.efi of those objects.
function(zelmark_efi_app name entry)
  set(objects "")
  foreach(objlib IN LISTS ARGN)
    list(APPEND objects $<TARGET_OBJECTS:${objlib}>)
  endforeach()
  set(out ${CMAKE_BINARY_DIR}/${name}.efi)
  add_custom_command(
    OUTPUT ${out}
    COMMAND lld-link /subsystem:efi_application /entry:${entry} /nodefaultlib /machine:arm
            /out:${out} ${objects}
    COMMAND sh ${CMAKE_SOURCE_DIR}/tools/pe-set-machine.sh ${out}
    DEPENDS ${ARGN} ${objects} ${CMAKE_SOURCE_DIR}/tools/pe-set-machine.sh
    COMMAND_EXPAND_LISTS
    COMMENT "Linking ${name}.efi")
  add_custom_target(${name} ALL DEPENDS ${out})
endfunction()

list(TRANSFORM ZELMARK_LAYERS PREPEND zelmark_ OUTPUT_VARIABLE layer_targets)
zelmark_efi_app(ZelmarkInstaller ZelmarkInstallerEntryPoint ${layer_targets})

# The conformance program: the firmware behaviours the product relies on.
file(GLOB CONFORMANCE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/conformance/*.cpp)
add_library(conformance_objects OBJECT ${CONFORMANCE_SOURCES})
target_link_libraries(conformance_objects PRIVATE zelmark_firmware)
zelmark_uefi_objects(conformance_objects)
zelmark_efi_app(Conformance ConformanceEntryPoint conformance_objects zelmark_firmware)

# The label check: the firmware's volume labels beside the product's FAT reading.
add_library(labelcheck_objects OBJECT ${CMAKE_SOURCE_DIR}/tests/labels/LabelCheck.cpp)
target_link_libraries(labelcheck_objects PRIVATE zelmark_storage)
zelmark_uefi_objects(labelcheck_objects)
zelmark_efi_app(LabelCheck LabelCheckEntryPoint labelcheck_objects zelmark_storage zelmark_firmware)

# The device's own tests: the images scanned for VFP/NEON, and the
# application and the conformance program booted on edk2 under QEMU.
enable_testing()
include(${CMAKE_SOURCE_DIR}/tests/e2e/device.cmake)
