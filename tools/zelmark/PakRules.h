// The installer's own verdicts worded for people: the tools decide nothing
// themselves, they call the product's functions (repository/Pak.h,
// repository/PackageList.h, install/InstallDecision.h) and turn the results
// into words here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "install/InstallDecision.h"
#include "repository/Pak.h"
#include "tools/zelmark/Authoring.h"
#include "tools/zelmark/Lzma.h"

namespace zelmark {

// Why CheckHeaderName refuses a name ("" when it does not).
std::string NameFaultText(PAK_NAME_FAULT Fault);
// Why Name cannot serve as a header name: the product's rule, then whether
// the firmware creates a directory of that name (FAT refuses some
// characters). Makes a simulated firmware of its own: only for commands that
// have none.
std::string HeaderNameProblem(const std::string &Name);
// Why Text cannot go into a header text field as the tools write it
// (printable ASCII, at most 255 characters) or, with IsName, serve as a
// header name (HeaderNameProblem); "" when it can.
std::string HeaderTextProblem(const std::string &Text, bool IsName);
// The product's header verdict for Bytes (the whole "pak.hdr"), on the
// current firmware, whose driver library is initialised.
struct HeaderJudgement {
  EFI_STATUS Status = EFI_SUCCESS;
  PAK_HEADER_VERDICT Verdict{};
};
HeaderJudgement JudgeHeaderBytes(const std::vector<uint8_t> &Bytes);
// Why the header is refused, from the product's verdict and the decoded
// fields ("" when it is accepted).
std::string HeaderFaultText(const PAK_HEADER_VERDICT &Verdict, const PakHeaderView &Header);
// A type other than Wanted, worded; "" when it matches.
std::string TypeFaultText(const PakHeaderView &Header);
// Where OpenPakReported stopped and why, for a pak whose line opened up to
// there; Header is the decoded "pak.hdr" when it was read.
std::string OpenFaultText(const PAK_OPEN_REPORT &Report, const std::optional<PakHeaderView> &Header);
// The console line of an install verdict, without its line end.
std::string VerdictText(INSTALL_VERDICT Verdict);

// What the installer makes of a file of a pak directory: the product's
// GetImageDestination, worded.
struct ImageDestination {
  bool IsImage = false;     // copied at all
  bool Compressed = false;  // decompressed, written without ".lz"
  std::u16string Name;      // the name written in the product directory
  bool Refused = false;     // an image the copy refuses (EFI_INVALID_PARAMETER) before reading it
  std::string Why;          // why it is refused
};
ImageDestination DestinationOf(const std::u16string &FileName);
// An extension that is an image extension when case is ignored, on a name
// that is no image: the installer passes it over.
bool HasMiscasedImageExtension(const std::u16string &FileName);

// The room a pak's installation needs on the OS partition as the product
// works it out (GetFreeSpace, GetPakRoom) on the partition as it is now;
// nullopt where the firmware gives no free-space figure (U-Boot) or the
// product directory does not open.
struct RoomFigures {
  uint64_t FreeSpace = 0, Cluster = 0;
  uint64_t Peak = 0, Needed = 0, Freed = 0;
};
std::optional<RoomFigures> PakRoom(EFI_HANDLE OsPartition, PAK_ENTRY *Pak);

// Bytes from a file shown as text: printable ASCII as it is, anything else
// (CR, LF, NUL, high bytes) and the backslash as \xNN.
std::string Escaped(const std::string &Bytes);

// Facts of a container's header that explain why the installer's decoder
// fails on it (or would need more than the device has); the verdict itself is
// the decoder's.
std::vector<std::string> LzHeaderProblems(const std::vector<uint8_t> &Container);

// Why the installer's decoder refuses every container made with Options: a
// container of those properties is decoded by the product itself, on a
// firmware of its own (so only where no simulated device is in use); "" when
// it decodes it.
std::string LzOptionsProblem(const LzmaOptions &Options);

// What is wrong with a container the installer's decoder failed on with
// Status, worded for its author: truncated or corrupt, made by xz, made with
// properties or sizes the installer does not take, and what to do about it.
std::string LzFailureText(const std::vector<uint8_t> &Container, EFI_STATUS Status);

}  // namespace zelmark
