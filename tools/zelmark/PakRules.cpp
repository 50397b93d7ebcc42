#include "tools/zelmark/PakRules.h"

#include <cctype>
#include <cstdio>

#include "hostfw/HostFirmware.h"
#include "install/ImageCopy.h"
#include "storage/ProductConstants.h"

namespace zelmark {

namespace {

std::string Hex32(uint32_t V) {
  char Out[16];
  std::snprintf(Out, sizeof(Out), "0x%08X", V);
  return Out;
}

bool EndsWith(const std::string &S, const std::string &End) {
  return S.size() >= End.size() && S.compare(S.size() - End.size(), End.size(), End) == 0;
}

bool EndsWithIgnoringCase(const std::string &S, const std::string &End) {
  if (S.size() < End.size()) return false;
  for (size_t I = 0; I < End.size(); I++) {
    if (std::tolower(static_cast<unsigned char>(S[S.size() - End.size() + I])) != End[I]) return false;
  }
  return true;
}

const char *const kImageExtensions[] = {BIN_EXTENSION_A.Text, DLL_EXTENSION_A.Text, COMPRESSED_EXTENSION_A.Text};

// The name's length in UCS-2 characters, as the device counts it (host names are UTF-8).
size_t DeviceLength(const std::string &Name) {
  size_t N = 0;
  for (unsigned char C : Name) N += (C & 0xC0) != 0x80;
  return N;
}

}  // namespace

std::string NameProblem(const std::string &Name) {
  if (Name.empty()) return "is empty";
  if (!IsSafePakName(Name)) {
    for (char C : Name) {
      if (C == '\\' || C == '/') return "holds a path separator";
    }
    return "is only dots and blanks, which the firmware reads as \".\", \"..\" or nothing";
  }
  for (unsigned char C : Name) {
    if (C < 0x20 || std::string(":*?\"<>|").find(char(C)) != std::string::npos) {
      return "holds a character that FAT file names cannot hold";
    }
  }
  return "";
}

std::vector<std::string> HeaderProblems(const PakHeaderView &H) {
  std::vector<std::string> Out;
  if (!H.ComputedCrc) {
    Out.push_back("the header size " + std::to_string(H.HeaderSize) + " is beyond the file's " +
                  std::to_string(H.FileSize) + " bytes");
  } else if (*H.ComputedCrc != H.StoredCrc) {
    Out.push_back("bad CRC-32: stored " + Hex32(H.StoredCrc) + ", computed " + Hex32(*H.ComputedCrc) + " over " +
                  std::to_string(H.HeaderSize) + " bytes");
  }
  if (H.Signature != pakhdr::kSignatureValue) Out.push_back("bad signature " + Hex32(H.Signature) + ", not \"ipkg\"");
  if (H.Version != pakhdr::kVersionValue) {
    Out.push_back("unsupported header version " + Hex32(H.Version) + ", not 0x00030001");
  }
  if (!H.RevisionTerminated) Out.push_back("the revision has no NUL within its 256 bytes");
  if (!H.GroupTerminated) Out.push_back("the group name has no NUL within its 256 bytes");
  if (!H.NameTerminated) Out.push_back("the pak name has no NUL within its 256 bytes");
  if (H.GroupTerminated) {
    std::string Why = NameProblem(H.Group);
    if (!Why.empty()) Out.push_back("unsafe group name \"" + H.Group + "\": it " + Why);
  }
  if (H.NameTerminated) {
    std::string Why = NameProblem(H.Name);
    if (!Why.empty()) Out.push_back("unsafe pak name \"" + H.Name + "\": it " + Why);
  }
  if (H.TypeGuid != kPakTypeGuid) {
    Out.push_back("type " + FormatGuid(H.TypeGuid) + " is not the installed pak type " + FormatGuid(kPakTypeGuid));
  }
  return Out;
}

ImageKind ClassifyImage(const std::string &FileName) {
  for (const char *Ext : kImageExtensions) {
    if (EndsWith(FileName, Ext)) return EndsWith(FileName, COMPRESSED_EXTENSION_A.Text) ? ImageKind::Compressed : ImageKind::Plain;
  }
  return ImageKind::None;
}

bool HasMiscasedImageExtension(const std::string &FileName) {
  if (ClassifyImage(FileName) != ImageKind::None) return false;
  for (const char *Ext : kImageExtensions) {
    if (EndsWithIgnoringCase(FileName, Ext)) return true;
  }
  return false;
}

std::string InstalledName(const std::string &FileName) {
  if (ClassifyImage(FileName) == ImageKind::Compressed) return FileName.substr(0, FileName.size() - 3);
  return FileName;
}

std::vector<std::string> ImageNameProblems(const std::string &FileName) {
  std::vector<std::string> Out;
  if (ClassifyImage(FileName) == ImageKind::Compressed) {
    std::string Installed = InstalledName(FileName);
    if (Installed.empty()) Out.push_back("the name is just \".lz\": it leaves no name to install under");
    // The installer's destination name holds 255 characters and a NUL.
    if (DeviceLength(Installed) > DESTINATION_NAME_MAX) {
      Out.push_back("the name without \".lz\" is " + std::to_string(DeviceLength(Installed)) + " characters, above 255");
    }
  } else if (DeviceLength(FileName) > 255) {
    Out.push_back("the name is " + std::to_string(DeviceLength(FileName)) + " characters, above FAT's 255");
  }
  return Out;
}

std::vector<std::string> LzHeaderProblems(const std::vector<uint8_t> &Container) {
  std::vector<std::string> Out;
  auto H = ReadLzHeader(Container);
  if (!H) {
    Out.push_back("the file holds " + std::to_string(Container.size()) + " bytes, fewer than the 13-byte header");
    return Out;
  }
  if (!H->PropsValid) {
    Out.push_back("the properties byte " + std::to_string(H->Props) + " is 225 or above");
  } else if (H->Lc + H->Lp > 5) {
    Out.push_back("lc + lp is " + std::to_string(H->Lc + H->Lp) +
                  ", above 5: the decoder's table does not fit the installer's 64 KiB scratch area");
  }
  if (H->UncompressedSize == kLzUnknownSize) {
    Out.push_back("the uncompressed size is unknown (all ones, as `xz --format=lzma` writes it): the installer "
                  "asks for a 4 GiB output buffer");
  } else if (H->UncompressedSize > 0xFFFFFFFFull) {
    Out.push_back("the uncompressed size " + std::to_string(H->UncompressedSize) +
                  " needs more than 32 bits: the installer uses only its low 32 bits");
  } else if (H->UncompressedSize + Container.size() + 0x10000 > hostfw::kDefaultPoolLimit) {
    Out.push_back("the uncompressed size " + std::to_string(H->UncompressedSize) +
                  " and the container do not fit the device's memory pool together");
  }
  return Out;
}

}  // namespace zelmark
