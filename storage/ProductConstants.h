// The names and sizes the installer and its tools agree on. Names are CHAR16
// as the product's paths take them; each ASCII spelling is derived from it.
#pragma once

#include "firmware/Efi.h"

template <UINTN N>
struct ASCII_NAME {
  CHAR8 Text[N];
};
template <UINTN N>
constexpr ASCII_NAME<N> AsciiName(const CHAR16 (&Wide)[N]) {
  ASCII_NAME<N> Name{};
  for (UINTN I = 0; I < N; I++) Name.Text[I] = (CHAR8)Wide[I];
  return Name;
}

// Defines NAME (CHAR16) and NAME_A (its ASCII spelling, NAME_A.Text).
#define PRODUCT_NAME(NAME, TEXT)              \
  inline constexpr CHAR16 NAME[] = u##TEXT; \
  inline constexpr auto NAME##_A = AsciiName(NAME)

inline constexpr CHAR8 ZELMARK_BANNER[] = "Zelmark Installer, with updates to copy to OS partition\n";

// The OS partition's volume label.
PRODUCT_NAME(OS_PARTITION_LABEL, "CEKERNEL");

// On the image partition: Repository\current selects the list
// Repository\<number>\packages, whose lines name pak directories holding
// pak.hdr; Repository\<group>\<name> holds the pak's installflags.
PRODUCT_NAME(REPOSITORY_DIR, "Repository");
PRODUCT_NAME(CURRENT_LIST_FILE, "current");
PRODUCT_NAME(PACKAGE_LIST_FILE, "packages");
PRODUCT_NAME(PAK_HEADER_FILE, "pak.hdr");
PRODUCT_NAME(INSTALL_FLAGS_FILE, "installflags");

// On the OS partition: the product directory with the installed images and
// one version file per pak, named for its PakName.
PRODUCT_NAME(PRODUCT_DIR, "zelmark");
PRODUCT_NAME(VERSION_FILE_EXTENSION, ".ver");

// Image files: copied as they are, or (".lz") decompressed under the name
// without the extension.
PRODUCT_NAME(BIN_EXTENSION, ".bin");
PRODUCT_NAME(DLL_EXTENSION, ".dll");
PRODUCT_NAME(COMPRESSED_EXTENSION, ".lz");

// Record and header sizes; the layouts assert them.
inline constexpr UINTN CURRENT_LIST_BYTES = 8;     // the little-endian list number
inline constexpr UINTN PAK_HEADER_BYTES = 816;     // the fields of pak.hdr
inline constexpr UINTN DATECODE_BYTES = 8;
inline constexpr UINTN VERSION_RECORD_BYTES = 264;  // a version file's Datecode and Revision
inline constexpr UINTN INSTALL_FLAGS_BYTES = 4;     // the little-endian mode
inline constexpr UINT32 LZMA_HEADER_SIZE = 13;      // of a ".lz" container
