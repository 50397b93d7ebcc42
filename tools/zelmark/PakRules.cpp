/*
 * Judges names, pak headers and compressed containers as the installer would, largely by running
 * its own code, and puts the outcome into words. Functions that return text give an empty string
 * when there is nothing to report, so callers test for emptiness. Name checks need a running
 * firmware: HeaderNameProblem starts a simulated one for itself, DestinationOf only when none is
 * current. JudgeHeaderBytes starts none and leaves that to its caller, whose decoded view of the
 * same bytes then supplies the values for HeaderFaultText.
 */
#include "tools/zelmark/PakRules.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "firmware/EfiDriverLib.h"
#include "hostfw/HostFirmware.h"
#include "install/Destination.h"
#include "install/ImageCopy.h"
#include "install/PakRoom.h"
#include "storage/FileAccess.h"
#include "storage/LzmaDecompressLib.h"
#include "storage/ProductConstants.h"
#include "tools/zelmark/Cli.h"
#include "tools/zelmark/Lzma.h"
#include "tools/zelmark/SimulatedDevice.h"

namespace zelmark {

namespace {

// Pads to eight digits, so 26 becomes 0x0000001A; with the closing NUL that takes 11 of the 16
// bytes.
std::string Hex32(uint32_t V) {
  char Out[16];
  std::snprintf(Out, sizeof(Out), "0x%08X", V);
  return Out;
}

std::string Quoted(const std::string &S) { return "\"" + Escaped(S) + "\""; }

// Folds ASCII letters of Name only, so Ext must already be in lower case. For KERNEL.BIN and .bin,
// N is 4 and the comparison starts at index 6, the dot.
bool EndsWithFolded(const std::u16string &Name, const CHAR16 *Ext) {
  size_t N = 0;
  while (Ext[N] != 0) N++;
  // Without this the unsigned subtraction below would wrap for a name shorter than the extension.
  if (Name.size() < N) return false;
  for (size_t I = 0; I < N; I++) {
    char16_t C = Name[Name.size() - N + I];
    if (C >= u'A' && C <= u'Z') C = char16_t(C - u'A' + u'a');
    if (C != Ext[I]) return false;
  }
  return true;
}

}  // namespace

// The phrases have no subject, so callers put the name or "it" in front.
std::string NameFaultText(PAK_NAME_FAULT Fault) {
  switch (Fault) {
    case PAK_NAME_USABLE: return "";
    case PAK_NAME_SEPARATOR: return "holds a path separator, which would add a directory level";
    case PAK_NAME_DOTS_AND_BLANKS: return "is only dots and blanks, which the firmware reads as \".\" or \"..\"";
  }
  return "";
}

// Applies the product's own name rule first and then tries to create a directory of that name on a
// simulated device, which catches names that only the file system refuses. An empty name is not
// reported beyond what the first rule says, so callers that need one must test for it.
std::string HeaderNameProblem(const std::string &Name) {
  std::string Why = NameFaultText(CheckHeaderName(Name.c_str()));
  if (!Why.empty() || Name.empty()) return Why;
  SimulatedDevice Device(DeviceLayout::Empty());
  if (EFI_ERROR(Device.InitializeLibrary())) return "";
  std::u16string Path = u"x\\";
  // One byte becomes one UTF-16 unit, which is right for ASCII only; HeaderTextProblem and the
  // manifest reader both check for that before they call. The unsigned type prevents sign
  // extension.
  for (unsigned char C : Name) Path += char16_t(C);
  // The parent directory has to be there before the name is created below it.
  Device.Firmware().View(Device.ImagePartition()).MakeDir("x");
  FileOwner Dir;
  // The path is passed as an argument to %s, so a percent sign in the name is not taken as a
  // format.
  EFI_STATUS Status = OpenFsPath(Device.ImagePartition(), OPEN_MODE_CREATE, EFI_FILE_DIRECTORY, Dir, u"%s",
                                 reinterpret_cast<const CHAR16 *>(Path.c_str()));
  // The manifest reader searches for the words " as a directory name" and cuts them out for files,
  // so a change of wording here needs one there.
  if (EFI_ERROR(Status)) return "is refused by the device's file system as a directory name (" + DescribeStatus(Status) + ")";
  return "";
}

// The limit is one below the field size because the NUL has to fit as well. The ASCII test must
// come before the name test, which widens bytes one by one.
std::string HeaderTextProblem(const std::string &Text, bool IsName) {
  if (Text.size() > PAK_NAME_FIELD - 1) {
    return "is " + std::to_string(Text.size()) + " characters long; at most " + std::to_string(PAK_NAME_FIELD - 1) + " fit";
  }
  for (unsigned char C : Text) {
    if (C < 0x20 || C > 0x7E) return "must be printable ASCII";
  }
  if (IsName) {
    std::string Why = HeaderNameProblem(Text);
    if (!Why.empty()) return "'" + Text + "' " + Why;
  }
  return "";
}

HeaderJudgement JudgeHeaderBytes(const std::vector<uint8_t> &Bytes) {
  // The product reads the file into a buffer one byte longer than the file.
  PoolOwner<PAK_HEADER> Buffer = Allocate<PAK_HEADER>(Bytes.size() + 1);
  if (!Buffer) return {EFI_OUT_OF_RESOURCES, {}};
  // The data pointer of an empty vector may be null, which memcpy must not be given even for zero
  // bytes.
  if (!Bytes.empty()) std::memcpy(Buffer.Get(), Bytes.data(), Bytes.size());
  HeaderJudgement J;
  // The size is that of the file, not of the buffer, so the extra byte does not count as content.
  J.Status = CheckPakHeader(Buffer.Get(), Bytes.size(), &J.Verdict);
  return J;
}

// V tells which fault it is and H supplies most of the values, so both must come from the same
// bytes.
std::string HeaderFaultText(const PAK_HEADER_VERDICT &V, const PakHeaderView &H) {
  switch (V.Fault) {
    case PAK_HEADER_ACCEPTED: return "";
    case PAK_HEADER_SHORT_FILE:
      return "pak.hdr holds " + std::to_string(H.FileSize) + " bytes, fewer than the " + std::to_string(PAK_HEADER_BYTES) +
             " of a header";
    case PAK_HEADER_SIZE_BEYOND_FILE:
      return "the header size " + std::to_string(H.HeaderSize) + " is beyond the file's " + std::to_string(H.FileSize) + " bytes";
    case PAK_HEADER_CRC_MISMATCH:
      return "bad CRC-32: stored " + Hex32(H.StoredCrc) + ", computed " + Hex32(V.ComputedCrc) + " over " +
             std::to_string(H.HeaderSize) + " bytes";
    case PAK_HEADER_BAD_SIGNATURE: return "bad signature " + Hex32(H.Signature) + ", not \"ipkg\"";
    case PAK_HEADER_BAD_VERSION:
      return "unsupported header version " + Hex32(H.Version) + ", not " + Hex32(PAK_HEADER_VERSION);
    case PAK_HEADER_REVISION_UNTERMINATED: return "the revision has no NUL within its " + std::to_string(PAK_NAME_FIELD) + " bytes";
    case PAK_HEADER_GROUP_UNTERMINATED: return "the group name has no NUL within its " + std::to_string(PAK_NAME_FIELD) + " bytes";
    case PAK_HEADER_NAME_UNTERMINATED: return "the pak name has no NUL within its " + std::to_string(PAK_NAME_FIELD) + " bytes";
    case PAK_HEADER_GROUP_UNUSABLE: return "unsafe group name " + Quoted(H.Group) + ": it " + NameFaultText(V.Name);
    case PAK_HEADER_NAME_UNUSABLE: return "unsafe pak name " + Quoted(H.Name) + ": it " + NameFaultText(V.Name);
  }
  return "";
}

std::string TypeFaultText(const PakHeaderView &H) {
  GuidBytes Wanted{};
  // Copied as raw bytes so that both sides of the comparison have the same type and the same byte
  // order.
  std::memcpy(Wanted.data(), &PAK_TYPE_GUID, sizeof(EFI_GUID));
  if (H.TypeGuid == Wanted) return "";
  return "type " + FormatGuid(H.TypeGuid) + " is not the installed pak type " + FormatGuid(Wanted);
}

// H is empty when no header could be decoded; the steps that would quote from it then use a
// general phrase.
std::string OpenFaultText(const PAK_OPEN_REPORT &R, const std::optional<PakHeaderView> &H) {
  switch (R.Step) {
    case PAK_OPEN_LINE: return "unsafe name: a component of dots climbs out of Repository; the installer refuses it";
    case PAK_OPEN_SOURCE_DIR: return "the pak directory does not open";
    case PAK_OPEN_HEADER_FILE: return "its pak.hdr does not open";
    case PAK_OPEN_HEADER_READ: return "its pak.hdr cannot be read";
    case PAK_OPEN_HEADER_CHECK: return H ? HeaderFaultText(R.Header, *H) : "pak.hdr is refused";
    case PAK_OPEN_FLAGS_DIR: {
      std::string Flags = H ? std::string(REPOSITORY_DIR_A.Text) + "/" + Escaped(H->Group) + "/" + Escaped(H->Name) : "";
      return "the flags directory " + Flags + " is missing: the installer skips the pak";
    }
    case PAK_OPEN_TYPE: return H ? TypeFaultText(*H) : "another pak type";
    case PAK_OPEN_ENTRY: return "no memory for the pak";
    case PAK_OPEN_DONE: return "";
  }
  return "";
}

std::string VerdictText(INSTALL_VERDICT Verdict) {
  // The installer's text may end in a line break, which would split the caller's message, so
  // trailing CR and LF are removed in any order.
  std::string Text = InstallVerdictText(Verdict);
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r')) Text.pop_back();
  return Text;
}

// Has three outcomes: not an image, with all fields at their defaults; usable, with the installed
// name in Name; or refused, with the reason in Why. IsImage is true for the last two.
ImageDestination DestinationOf(const std::u16string &FileName) {
  // The product's rule runs on a firmware: a scratch one when no device is up
  // (a manifest or a pak directory judged on the host).
  std::optional<SimulatedDevice> Scratch;
  if (!hostfw::HasCurrent()) {
    // Scratch is declared outside this block so that the firmware is still running when the
    // installer's rule is called below.
    Scratch.emplace(DeviceLayout::Empty());
    if (EFI_ERROR(Scratch->InitializeLibrary())) throw CommandError("the simulated firmware did not start");
  }
  ImageDestination D;
  // The constant counts bytes while the vector counts 16-bit units, hence the division.
  std::vector<CHAR16> Dest(DESTINATION_NAME_BUFFER_BYTES / sizeof(CHAR16), 0);
  IMAGE_KIND Kind = IMAGE_PLAIN;
  DESTINATION_FAULT Fault = DESTINATION_USABLE;
  EFI_STATUS Status = GetImageDestination(reinterpret_cast<const CHAR16 *>(FileName.c_str()), Dest.data(), &Kind, &Fault);
  // This status means that the name has no image extension; it is an answer, not a failure.
  if (Status == EFI_NOT_FOUND) return D;
  D.IsImage = true;
  D.Compressed = IsCompressedFile(reinterpret_cast<const CHAR16 *>(FileName.c_str()));
  if (Status == EFI_SUCCESS) {
    D.Name = reinterpret_cast<const char16_t *>(Dest.data());
    return D;
  }
  D.Refused = true;
  // For compressed files the rules apply to the name that remains: kernel.ver.lz is refused
  // because kernel.ver would be a version file.
  const std::string Cut = D.Compressed ? "the name without \".lz\"" : "the name";
  switch (Fault) {
    case DESTINATION_NO_NAME:
      // The size includes the NUL, so for .lz this is 8 / 2 - 1 = 3. No image name is shorter, and
      // one of exactly three characters can only be the extension itself.
      D.Why = FileName.size() == sizeof(COMPRESSED_EXTENSION) / sizeof(CHAR16) - 1
                  ? "the name is just \".lz\": it leaves no name to install under"
                  : Cut + " is only dots and blanks: it names no file";
      break;
    case DESTINATION_TOO_LONG:
      D.Why = Cut + " is longer than the installer's " + std::to_string(DESTINATION_NAME_MAX) + " characters";
      break;
    case DESTINATION_VERSION_FILE:
      D.Why = Cut + " ends in \"" + VERSION_FILE_EXTENSION_A.Text +
              "\": it would install as a version file, which the installer refuses";
      break;
    // Reached when the call failed without naming a fault, so the status is all there is to
    // report.
    case DESTINATION_USABLE: D.Why = "the installer refuses the name: " + DescribeStatus(Status); break;
  }
  return D;
}

// NK.BIN gives true, because the installer matches lower case only; nk.bin gives false as a proper
// image, and nk.txt because no extension fits.
bool HasMiscasedImageExtension(const std::u16string &FileName) {
  if (DestinationOf(FileName).IsImage) return false;
  for (const CHAR16 *Ext : {BIN_EXTENSION, DLL_EXTENSION, COMPRESSED_EXTENSION}) {
    if (EndsWithFolded(FileName, Ext)) return true;
  }
  return false;
}

// An empty result means that the figures could not be obtained, not that there is no room.
std::optional<RoomFigures> PakRoom(EFI_HANDLE OsPartition, PAK_ENTRY *Pak) {
  FileOwner ProductDir;
  if (EFI_ERROR(OpenFsPath(OsPartition, OPEN_MODE_READ, EFI_FILE_DIRECTORY, ProductDir, u"%s", PRODUCT_DIR))) return std::nullopt;
  RoomFigures R;
  if (EFI_ERROR(GetFreeSpace(ProductDir.Get(), &R.FreeSpace, &R.Cluster))) return std::nullopt;
  PoolOwner<CHAR16> Version = VersionFileName(Pak->Header->PakName);
  if (!Version) return std::nullopt;
  PAK_ROOM Room{};
  // Needs the cluster size that GetFreeSpace returned above, so the two calls cannot change
  // places.
  if (EFI_ERROR(GetPakRoom(ProductDir.Get(), Pak->SourceDir, Version.Get(), R.Cluster, &Room))) return std::nullopt;
  R.Peak = Room.Peak;
  R.Needed = Room.Needed;
  R.Freed = Room.Freed;
  return R;
}

// Leaves a backslash as it is, so device paths stay readable in messages.
std::string Escaped(const std::string &Bytes) {
  std::string Out;
  for (unsigned char C : Bytes) {
    if (C >= 0x20 && C < 0x7F) {
      Out += char(C);
    } else {
      char Esc[8];
      std::snprintf(Esc, sizeof(Esc), "\\x%02X", C);
      Out += Esc;
    }
  }
  return Out;
}

// A short file ends the check at once. Otherwise the properties and the size are judged
// separately, so up to two problems come back.
std::vector<std::string> LzHeaderProblems(const std::vector<uint8_t> &Container) {
  std::vector<std::string> Out;
  auto H = ReadLzHeader(Container);
  if (!H) {
    Out.push_back("the file holds " + std::to_string(Container.size()) + " bytes, fewer than the " +
                  std::to_string(LZMA_HEADER_SIZE) + "-byte header");
    return Out;
  }
  // The byte packs (pb * 5 + lp) * 9 + lc. With the largest values 4, 4 and 8 that is 224, so 225
  // and above stand for no combination.
  if (!H->PropsValid) {
    Out.push_back("the properties byte " + std::to_string(H->Props) + " is 225 or above");
  } else if (H->Lc + H->Lp > 5) {
    // The decoder's probability table for lc + lp of 6 no longer fits the
    // scratch area (storage/LzmaDecompressLib.cpp asserts it).
    Out.push_back("lc + lp is " + std::to_string(H->Lc + H->Lp) + ", above 5: the decoder's table does not fit the installer's " +
                  std::to_string(LZMA_SCRATCH_SIZE / 1024) + " KiB scratch area");
  }
  // Only the low 32 bits are the output size (LzmaGetInfo).
  uint64_t Output = H->UncompressedSize & 0xFFFFFFFFull;
  // The unknown size is also above 32 bits, so it must be tested first to get its own message. In
  // the next case 0x100000010 would be taken as 16 bytes.
  if (H->UncompressedSize == kLzUnknownSize) {
    Out.push_back("the uncompressed size is unknown (all ones, as `xz --format=lzma` writes it): the installer "
                  "asks for a 4 GiB output buffer");
  } else if (H->UncompressedSize > 0xFFFFFFFFull) {
    Out.push_back("the uncompressed size " + std::to_string(H->UncompressedSize) +
                  " needs more than 32 bits: the installer uses only its low 32 bits");
  } else if (Output > MAX_DATA_BUFFER_BYTES) {
    Out.push_back("the uncompressed size " + std::to_string(Output) + " is above the installer's bound of " +
                  std::to_string(MAX_DATA_BUFFER_BYTES) + " bytes");
  } else if (Output + Container.size() + LZMA_SCRATCH_SIZE > hostfw::kDefaultPoolLimit) {
    // Container, output and scratch area count together because they occupy the pool at the same
    // time. Output is below 4 GiB here, so the 64-bit sum has room to spare.
    Out.push_back("the uncompressed size " + std::to_string(Output) +
                  " and the container do not fit the device's memory pool together");
  }
  return Out;
}

}  // namespace zelmark
