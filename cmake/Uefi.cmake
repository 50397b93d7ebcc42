# The UEFI application of one architecture (ZELMARK_UEFI_ARCH, set by the
# preset's toolchain file): the layers' objects linked by lld-link into a PE
# EFI application (PE32+ on the 64-bit ones), and on ARM32 the machine field
# then set to what the firmware accepts.
if(NOT ZELMARK_UEFI_ARCH)
  set(ZELMARK_UEFI_ARCH arm32)
endif()

# Per architecture: lld-link's /machine, the runtime the compiler's calls need
# (memcpy and the like everywhere; 64-bit division on the 32-bit targets) and
# the compile options besides the toolchain's.
set(UEFI_COMPILE_OPTIONS -Os -Wall -Wextra -Wno-unused-parameter -U_WIN32)
set(UEFI_RUNTIME_SOURCES ${CMAKE_SOURCE_DIR}/firmware/runtime/Memory.c)
# The post-link step, a script given the image; only ARM32 needs one.
set(UEFI_POST_LINK "")
if(ZELMARK_UEFI_ARCH STREQUAL "arm32")
  set(UEFI_MACHINE arm)
  list(APPEND UEFI_RUNTIME_SOURCES ${CMAKE_SOURCE_DIR}/firmware/runtime/DivMod64.c
       ${CMAKE_SOURCE_DIR}/firmware/runtime/arm32/Division.c)
  # -mno-movt (also in the toolchain file) here too, so a build tree configured
  # before it was added cannot produce MOVW/MOVT relocations U-Boot refuses.
  list(APPEND UEFI_COMPILE_OPTIONS -mno-movt)
  set(UEFI_POST_LINK ${CMAKE_SOURCE_DIR}/tools/pe-set-machine.sh)
elseif(ZELMARK_UEFI_ARCH STREQUAL "aarch64")
  set(UEFI_MACHINE arm64)
elseif(ZELMARK_UEFI_ARCH STREQUAL "x64")
  set(UEFI_MACHINE x64)
  # The target also defines _WIN64.
  list(APPEND UEFI_COMPILE_OPTIONS -U_WIN64)
elseif(ZELMARK_UEFI_ARCH STREQUAL "ia32")
  set(UEFI_MACHINE x86)
  list(APPEND UEFI_RUNTIME_SOURCES ${CMAKE_SOURCE_DIR}/firmware/runtime/DivMod64.c
       ${CMAKE_SOURCE_DIR}/firmware/runtime/ia32/Division.c)
else()
  message(FATAL_ERROR "ZELMARK_UEFI_ARCH is ${ZELMARK_UEFI_ARCH}: arm32, aarch64, x64 or ia32")
endif()
target_sources(zelmark_firmware PRIVATE ${UEFI_RUNTIME_SOURCES})
set(UEFI_INCLUDES ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/firmware/runtime/include)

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
  set(post_link "")
  if(UEFI_POST_LINK)
    set(post_link COMMAND sh ${UEFI_POST_LINK} ${out})
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND lld-link /subsystem:efi_application /entry:${entry} /nodefaultlib /machine:${UEFI_MACHINE}
            /out:${out} ${objects}
    ${post_link}
    DEPENDS ${ARGN} ${objects} ${UEFI_POST_LINK}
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

# The device's own tests: the images scanned for floating-point and SIMD
# instructions and for relocations, and the application and the conformance
# program booted under QEMU on each firmware of the architecture.
enable_testing()
include(${CMAKE_SOURCE_DIR}/tests/e2e/device.cmake)
