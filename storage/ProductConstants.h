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

inline constexpr CHAR8 ZELMARK_BANNER[] = "Zelmark Installer, with updates to copy to OS partition\n";

// The OS partition's volume label.
inline constexpr CHAR16 OS_PARTITION_LABEL[] = u"CEKERNEL";
inline constexpr auto OS_PARTITION_LABEL_A = AsciiName(OS_PARTITION_LABEL);

// On the image partition: Repository\current selects the list
// Repository\<number>\packages, whose lines name pak directories holding
// pak.hdr; Repository\<group>\<name> holds the pak's installflags.
inline constexpr CHAR16 REPOSITORY_DIR[] = u"Repository";
inline constexpr auto REPOSITORY_DIR_A = AsciiName(REPOSITORY_DIR);
inline constexpr CHAR16 CURRENT_LIST_FILE[] = u"current";
inline constexpr auto CURRENT_LIST_FILE_A = AsciiName(CURRENT_LIST_FILE);
inline constexpr CHAR16 PACKAGE_LIST_FILE[] = u"packages";
inline constexpr auto PACKAGE_LIST_FILE_A = AsciiName(PACKAGE_LIST_FILE);
inline constexpr CHAR16 PAK_HEADER_FILE[] = u"pak.hdr";
inline constexpr auto PAK_HEADER_FILE_A = AsciiName(PAK_HEADER_FILE);
inline constexpr CHAR16 INSTALL_FLAGS_FILE[] = u"installflags";
inline constexpr auto INSTALL_FLAGS_FILE_A = AsciiName(INSTALL_FLAGS_FILE);

// On the OS partition: the product directory with the installed images and
// one version file per pak, named for its PakName.
inline constexpr CHAR16 PRODUCT_DIR[] = u"zelmark";
inline constexpr auto PRODUCT_DIR_A = AsciiName(PRODUCT_DIR);
inline constexpr CHAR16 VERSION_FILE_EXTENSION[] = u".ver";
inline constexpr auto VERSION_FILE_EXTENSION_A = AsciiName(VERSION_FILE_EXTENSION);

// Image files: copied as they are, or (".lz") decompressed under the name
// without the extension.
inline constexpr CHAR16 BIN_EXTENSION[] = u".bin";
inline constexpr auto BIN_EXTENSION_A = AsciiName(BIN_EXTENSION);
inline constexpr CHAR16 DLL_EXTENSION[] = u".dll";
inline constexpr auto DLL_EXTENSION_A = AsciiName(DLL_EXTENSION);
inline constexpr CHAR16 COMPRESSED_EXTENSION[] = u".lz";
inline constexpr auto COMPRESSED_EXTENSION_A = AsciiName(COMPRESSED_EXTENSION);

// Record and header sizes; the layouts assert them.
inline constexpr UINTN CURRENT_LIST_BYTES = 8;     // the little-endian list number
inline constexpr UINTN PAK_HEADER_BYTES = 816;     // the fields of pak.hdr
inline constexpr UINTN DATECODE_BYTES = 8;
inline constexpr UINTN VERSION_RECORD_BYTES = 264;  // a version file's Datecode and Revision
inline constexpr UINTN INSTALL_FLAGS_BYTES = 4;     // the little-endian mode
inline constexpr UINT32 LZMA_HEADER_SIZE = 13;      // of a ".lz" container
