# The product's layers, the same in both builds. Each is one library of its
# folder's sources that links only the layer right below it, so a layer can use
# itself and what is below, never what is above:
#
#   zelmark_installer -> zelmark_install -> zelmark_repository -> zelmark_storage -> zelmark_firmware
#
# On the host they are static libraries (with hostfw -> zelmark_firmware and
# the tools above them all, cmake/Host.cmake); on the device object libraries
# that cmake/Uefi.cmake links into the application. tests/layers checks every
# #include of these folders against ZELMARK_LAYERS.
set(ZELMARK_LAYERS firmware storage repository install installer)

if(ZELMARK_UEFI)
  set(ZELMARK_LAYER_TYPE OBJECT)
else()
  set(ZELMARK_LAYER_TYPE STATIC)
endif()

# zelmark_layer(NAME [BELOW]): the library zelmark_NAME of NAME/*.cpp, *.c,
# linked to zelmark_BELOW.
function(zelmark_layer name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/*.cpp ${CMAKE_SOURCE_DIR}/${name}/*.c)
  add_library(zelmark_${name} ${ZELMARK_LAYER_TYPE} ${sources})
  target_include_directories(zelmark_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  if(ARGC GREATER 1)
    target_link_libraries(zelmark_${name} PUBLIC zelmark_${ARGV1})
  endif()
endfunction()

zelmark_layer(firmware)
zelmark_layer(storage firmware)
zelmark_layer(repository storage)
zelmark_layer(install repository)
zelmark_layer(installer install)

# The LZMA SDK decoder behind storage's compressed files.
include(${CMAKE_SOURCE_DIR}/cmake/LzmaDecoder.cmake)
