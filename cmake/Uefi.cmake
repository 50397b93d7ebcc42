# The ARM32 application: product objects linked by lld-link into a PE32 EFI
# application, then the machine field set to what the firmware accepts.
file(GLOB UEFI_RUNTIME_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/firmware/arm32/*.cpp ${CMAKE_SOURCE_DIR}/firmware/arm32/*.c)
include(${CMAKE_SOURCE_DIR}/cmake/ExtraSources.cmake OPTIONAL)

set(UEFI_COMPILE_OPTIONS -Os -Wall -Wextra -Wno-unused-parameter -U_WIN32)
set(UEFI_INCLUDES ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/firmware/arm32/include)

function(zelmark_efi_app name entry)
  set(objlib ${name}_objects)
  add_library(${objlib} OBJECT ${ARGN})
  target_include_directories(${objlib} PRIVATE ${UEFI_INCLUDES})
  target_compile_options(${objlib} PRIVATE ${UEFI_COMPILE_OPTIONS})
  target_compile_definitions(${objlib} PRIVATE ZELMARK_UEFI=1)
  set(out ${CMAKE_BINARY_DIR}/${name}.efi)
  add_custom_command(
    OUTPUT ${out}
    COMMAND lld-link /subsystem:efi_application /entry:${entry} /nodefaultlib /machine:arm
            /out:${out} $<TARGET_OBJECTS:${objlib}>
    COMMAND sh ${CMAKE_SOURCE_DIR}/tools/pe-set-machine.sh ${out}
    DEPENDS ${objlib} $<TARGET_OBJECTS:${objlib}> ${CMAKE_SOURCE_DIR}/tools/pe-set-machine.sh
    COMMAND_EXPAND_LISTS
    COMMENT "Linking ${name}.efi")
  add_custom_target(${name} ALL DEPENDS ${out})
endfunction()

zelmark_efi_app(ZelmarkInstaller ZelmarkInstallerEntryPoint ${PRODUCT_SOURCES} ${UEFI_RUNTIME_SOURCES} ${UEFI_EXTRA_SOURCES})

# The conformance program: the firmware behaviours the product relies on.
file(GLOB CONFORMANCE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/conformance/*.cpp)
if(CONFORMANCE_SOURCES)
  file(GLOB FIRMWARE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/firmware/*.cpp)
  zelmark_efi_app(Conformance ConformanceEntryPoint ${CONFORMANCE_SOURCES} ${FIRMWARE_SOURCES} ${UEFI_RUNTIME_SOURCES})
endif()

# The label check: the firmware's volume labels beside the product's FAT reading.
zelmark_efi_app(LabelCheck LabelCheckEntryPoint ${CMAKE_SOURCE_DIR}/tests/labels/LabelCheck.cpp
                ${CMAKE_SOURCE_DIR}/storage/FatVolumeLabel.cpp ${FIRMWARE_SOURCES} ${UEFI_RUNTIME_SOURCES})
