// zelmark plan: what one run of the installer would do, decided by the
// product's own code on the simulated firmware, with nothing written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "firmware/Efi.h"

namespace zelmark {

struct PlannedFile {
  std::string Source;     // the name in the pak directory
  std::string Installed;  // the name in zelmark/ on the OS partition
  uint64_t Bytes = 0;
  bool Compressed = false;
  bool IsRecord = false;  // the pak's version file
  std::string Failure;    // why the copy would fail, or ""
};

struct PlannedPak {
  size_t Line = 0;  // 1-based line of the package list
  std::string LineText;
  std::string Group, Name, Revision;
  uint64_t Datecode = 0;
  std::string Mode;  // auto, disable, force (or what the file holds)
  // The version file on the OS partition, when one can be read.
  bool HasRecord = false;
  std::string RecordRevision;
  uint64_t RecordDatecode = 0;
  bool Install = false;
  std::string Verdict;  // the installer's own verdict line
  bool Reached = true;  // false when an earlier pak's failed copy ends the run first
  bool ResetsForce = false;
  std::vector<PlannedFile> Files;  // for paks to install, in copy order; the version file last
};

struct SkippedLine {
  size_t Line = 0;
  std::string Text;
  EFI_STATUS Status = EFI_SUCCESS;
};

struct PlanReport {
  // The status of reading the list and opening the paks; EFI_NOT_FOUND means
  // that the run has nothing to install, other failures end it with an error.
  EFI_STATUS LoadStatus = EFI_SUCCESS;
  std::vector<PlannedPak> Paks;
  std::vector<SkippedLine> Skipped;
  bool CreatesProductDir = false;
  bool Fails = false;   // the run would end with an error
  std::string Outcome;  // one line: what the run ends with
};

PlanReport MakePlan(const std::filesystem::path &ImagePart, const std::filesystem::path &OsPart);
void PrintPlan(const PlanReport &Plan, FILE *Out);

}  // namespace zelmark
