// zelmark plan: what one run of the installer does, found by running the
// product's own selection (GetPaksToInstall) and installation (InstallPaks) on
// an in-memory copy of the device, and recording what it removed, wrote and
// reset and where it stopped. The host directories are never written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "firmware/Efi.h"
#include "install/InstallDecision.h"
#include "repository/Pak.h"
#include "tools/zelmark/SimulatedDevice.h"

namespace zelmark {

struct PlannedFile {
  std::string Source;     // the file in the pak directory ("" for the version file)
  std::string Installed;  // its name in the product directory, as the volume holds it
  uint64_t Bytes = 0;
  bool Compressed = false;
  bool IsRecord = false;  // the pak's version file
  std::string Failure;    // the run stops at this file: why
};

enum class PakOutcome { Kept, Installed, Fails, NotReached };

struct PlannedPak {
  size_t Line = 0;  // 1-based line of the package list
  std::string LineText;
  // Header fields (escaped: they are bytes from a file).
  std::string Group, Name, Revision;
  std::string GroupBytes, NameBytes, RevisionBytes;  // the same as stored
  uint64_t Datecode = 0;
  std::string Mode;  // auto, disable, force, or what the file holds
  bool ModeIsForce = false;
  // The version file on the OS partition: Record* are set when it opened.
  bool HasRecord = false;
  std::string RecordRevision;  // escaped
  std::string RecordRevisionBytes;
  uint64_t RecordDatecode = 0;
  std::string RecordNote;  // why it does not serve as a record, or ""
  INSTALL_VERDICT Verdict = INSTALL_NO_VERSION_FILE;
  bool Install = false;
  PakOutcome Outcome = PakOutcome::Kept;
  EFI_STATUS Status = EFI_SUCCESS;  // of its installation
  bool RemovesVersionFile = false;  // the old version file is deleted first
  bool ResetsForce = false;         // force is set back to auto
  bool ForceStays = false;          // forced, but the failure leaves it at force
  std::vector<PlannedFile> Files;   // in copy order; the version file last
  std::vector<std::string> Removed;  // files in the product directory gone after it, as they were named
  std::string StopsAt;               // where its installation stops, or ""
  std::string Failure;               // why it stops before or after its files (room, old version file), or ""
};

struct SkippedLine {
  size_t Line = 0;
  std::string Text;  // escaped
  std::string TextBytes;
  PAK_OPEN_REPORT Report{};
  std::string Why;
};

struct PlanReport {
  // GetPaksToInstall's status: EFI_NOT_FOUND means nothing to install.
  EFI_STATUS SelectStatus = EFI_SUCCESS;
  // The package list's status, and its lines.
  EFI_STATUS ListStatus = EFI_SUCCESS;
  size_t LineCount = 0;
  std::vector<PlannedPak> Paks;
  std::vector<SkippedLine> Skipped;
  bool CreatesProductDir = false;
  EFI_STATUS RunStatus = EFI_SUCCESS;  // what the run ends with
  bool Fails = false;
  std::string Outcome;  // one line: what the run ends with
  // The device as the run leaves it, and the files it wrote in the product
  // directory (in order, as the volume names them).
  std::map<std::string, std::vector<uint8_t>> ImageAfter, OsAfter;
  std::vector<std::string> Written;
};

// Loads the layout's directories into a fresh simulated device (never written
// back) and plans on it.
PlanReport MakePlan(const DeviceLayout &Layout);
PlanReport MakePlan(const std::filesystem::path &ImagePart, const std::filesystem::path &OsPart);
// Plans on a device already built: the plan runs the installation on it.
PlanReport MakePlan(SimulatedDevice &Device);
void PrintPlan(const PlanReport &Plan, FILE *Out);
// The plan as the JSON document of plan --json (its fields are in README).
std::string PlanJson(const PlanReport &Plan);
// InstallPaks with Entry alone on Device (the driver library initialised),
// recording into Pak what it removed, wrote and reset and where it stopped;
// the product-directory files it wrote are added to Written.
EFI_STATUS RecordPakInstall(SimulatedDevice &Device, PAK_ENTRY *Entry, const std::string &Line, PlannedPak &Pak,
                            std::vector<std::string> *Written = nullptr);

// Folded as the firmware compares paths: '/' for '\\', ASCII upper case.
std::string FoldPath(const std::string &Path);
// A list line as the product formats it into a path ("%a": each byte one
// CHAR16 of the same value).
std::u16string LinePath(const std::string &Line);

}  // namespace zelmark
