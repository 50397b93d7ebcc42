#include "tools/zelmark/Plan.h"

#include <algorithm>
#include <cstring>

#include "firmware/EfiDriverLib.h"
#include "hostfw/HostFirmware.h"
#include "install/ImageCopy.h"
#include "install/InstallDecision.h"
#include "install/InstallMode.h"
#include "install/PakInstall.h"
#include "repository/PackageList.h"
#include "repository/Pak.h"
#include "storage/ProductConstants.h"
#include "tools/zelmark/Authoring.h"
#include "tools/zelmark/Cli.h"
#include "tools/zelmark/HostFiles.h"
#include "tools/zelmark/ProductCalls.h"
#include "tools/zelmark/SimulatedDevice.h"

namespace fs = std::filesystem;

namespace zelmark {
namespace {

std::string Field(const CHAR8 *Text) { return std::string(Text, strnlen(Text, PAK_NAME_FIELD)); }

std::string LastLine(const std::string &Text) {
  std::string Joined = JoinLines(Text);
  size_t Cut = Joined.rfind("; ");
  return Cut == std::string::npos ? Joined : Joined.substr(Cut + 2);
}

std::vector<std::string> ListLines(EFI_HANDLE ImagePart) {
  UINTN Count = 0;
  CHAR8 **Lines = nullptr;
  std::vector<std::string> Out;
  if (EFI_ERROR(ReadPackageList(ImagePart, &Count, &Lines))) return Out;
  for (UINTN I = 0; I < Count; I++) Out.emplace_back(Lines[I]);
  FreePackageList(Count, Lines);
  return Out;
}

// The image files of a pak in the order the firmware lists them, as the
// installer's copy would go through them.
void PlanFiles(SimulatedDevice &Device, const std::string &Line, PlannedPak &Pak) {
  hostfw::VolumeView View = Device.Firmware().View(Device.ImagePartition());
  std::string Dir = std::string(REPOSITORY_DIR_A.Text) + "/" + Line;
  for (char &C : Dir) {
    if (C == '\\') C = '/';
  }
  for (const std::string &Name : View.List(Dir)) {
    std::string Path = Dir + "/" + Name;
    if (View.IsDir(Path)) continue;
    std::u16string Wide = ToUtf16(Name);
    if (!IsImageFile(Wide.c_str())) continue;
    PlannedFile F;
    F.Source = Name;
    F.Compressed = IsCompressedFile(Wide.c_str());
    if (F.Compressed) {
      F.Installed = Name.substr(0, Name.size() - 3);
      DecodeOutcome Decoded = DecodeOnDevice(Device.ImagePartition(), Path);
      if (EFI_ERROR(Decoded.Status)) {
        F.Failure = "decompression fails: " + DescribeStatus(Decoded.Status);
      } else {
        F.Bytes = Decoded.Output.size();
      }
    } else {
      F.Installed = Name;
      F.Bytes = View.ReadFile(Path)->size();
      if (F.Bytes + 1 > hostfw::kDefaultPoolLimit) F.Failure = "too large for the device's memory pool";
    }
    Pak.Files.push_back(F);
    if (!F.Failure.empty()) return;  // the copy stops at its first failure
  }
  PlannedFile Record;
  Record.Source = Record.Installed = Pak.Name + VERSION_FILE_EXTENSION_A.Text;
  Record.Bytes = VERSION_RECORD_BYTES;
  Record.IsRecord = true;
  Pak.Files.push_back(Record);
}

}  // namespace

PlanReport MakePlan(const fs::path &ImagePart, const fs::path &OsPart) {
  DeviceLayout Layout;
  Layout.ImagePart = ImagePart;
  Layout.OsPart = OsPart;
  SimulatedDevice Device(Layout);
  EFI_STATUS Status = Device.InitializeLibrary();
  if (EFI_ERROR(Status)) throw CommandError("the simulated firmware did not start: " + DescribeStatus(Status));
  hostfw::Firmware &Fw = Device.Firmware();
  hostfw::VolumeView Os = Fw.View(Device.OsPartition());

  PlanReport Plan;
  Plan.CreatesProductDir = !Os.IsDir(PRODUCT_DIR_A.Text);
  std::vector<std::string> Lines = ListLines(Device.ImagePartition());

  UINTN Count = 0;
  PAK_ENTRY **Paks = nullptr;
  Plan.LoadStatus = LoadRepositoryPaks(Device.ImagePartition(), &PAK_TYPE_GUID, &Count, &Paks);
  if (EFI_ERROR(Plan.LoadStatus)) {
    Plan.Fails = Plan.LoadStatus != EFI_NOT_FOUND;
    Plan.Outcome = Plan.LoadStatus == EFI_NOT_FOUND
                       ? "nothing to install: no package list with lines (" + DescribeStatus(Plan.LoadStatus) +
                             "); the run ends with success"
                       : "the run fails: the package list cannot be read: " + DescribeStatus(Plan.LoadStatus);
    return Plan;
  }

  // The kept entries follow list order, so the lines that open pair with them.
  std::vector<std::pair<size_t, std::string>> Opened;
  for (size_t I = 0; I < Lines.size(); I++) {
    PAK_ENTRY *Entry = nullptr;
    EFI_STATUS LineStatus = OpenPak(Device.ImagePartition(), Lines[I].c_str(), &PAK_TYPE_GUID, &Entry);
    if (Entry != nullptr) {
      FreePak(Entry);
      Opened.emplace_back(I + 1, Lines[I]);
    } else {
      Plan.Skipped.push_back({I + 1, Lines[I], LineStatus});
    }
  }
  if (Opened.size() != Count) {
    FreePakList(Count, Paks);
    throw CommandError("the package list changed while it was read");
  }

  bool Stopped = false;
  for (UINTN I = 0; I < Count; I++) {
    PAK_ENTRY *Entry = Paks[I];
    PlannedPak Pak;
    Pak.Line = Opened[I].first;
    Pak.LineText = Opened[I].second;
    Pak.Group = Field(Entry->Header->PakGroupName);
    Pak.Name = Field(Entry->Header->PakName);
    Pak.Revision = Field(Entry->Header->Revision);
    Pak.Datecode = ReadLe64(Entry->Header->Datecode);

    UINT32 Mode = INSTALL_MODE_AUTO;
    EFI_STATUS ModeStatus = GetInstallMode(Entry->FlagsDir, &Mode);
    Pak.Mode = EFI_ERROR(ModeStatus) ? "auto (no installflags)" : InstallModeName(Mode);
    if (auto Record = Os.ReadFile(std::string(PRODUCT_DIR_A.Text) + "/" + Pak.Name + VERSION_FILE_EXTENSION_A.Text);
        Record && Record->size() >= DATECODE_BYTES) {
      Pak.HasRecord = true;
      Pak.RecordDatecode = ReadLe64(Record->data());
      size_t End = std::find(Record->begin() + DATECODE_BYTES, Record->end(), uint8_t(0)) - Record->begin();
      Pak.RecordRevision = std::string(Record->begin() + DATECODE_BYTES, Record->begin() + long(End));
    }

    Fw.ClearCaptures();
    EFI_STATUS Decision = CheckInstallNeeded(Device.OsPartition(), Entry);
    Pak.Verdict = LastLine(Fw.ConsoleUtf8());
    Pak.Install = Decision == EFI_SUCCESS;
    if (Pak.Install) {
      Pak.Reached = !Stopped;
      Pak.ResetsForce = !EFI_ERROR(ModeStatus) && Mode == INSTALL_MODE_FORCE;
      if (Pak.Reached) {
        PlanFiles(Device, Pak.LineText, Pak);
        for (const PlannedFile &F : Pak.Files) Stopped = Stopped || !F.Failure.empty();
      }
    }
    Plan.Paks.push_back(Pak);
  }
  FreePakList(Count, Paks);

  size_t Selected = 0, Files = 0;
  uint64_t Bytes = 0;
  std::string Failure;
  for (const PlannedPak &P : Plan.Paks) {
    if (!P.Install || !P.Reached) continue;
    Selected++;
    for (const PlannedFile &F : P.Files) {
      if (!F.Failure.empty()) {
        Failure = P.Group + "\\" + P.Name + ": " + F.Source + ": " + F.Failure;
        break;
      }
      Files++;
      Bytes += F.Bytes;
    }
  }
  Plan.Fails = !Failure.empty();
  if (Plan.Fails) {
    Plan.Outcome = "the run fails: " + Failure + "; later paks are not installed";
  } else if (Selected == 0) {
    Plan.Outcome = "nothing to install; the run ends with success";
  } else {
    Plan.Outcome = std::to_string(Selected) + " pak" + (Selected == 1 ? "" : "s") + " to install: " +
                   std::to_string(Files) + " file" + (Files == 1 ? "" : "s") + ", " + std::to_string(Bytes) +
                   " bytes written to zelmark/ on the OS partition";
  }
  return Plan;
}

void PrintPlan(const PlanReport &Plan, FILE *Out) {
  if (!Plan.Paks.empty()) {
    std::vector<std::vector<std::string>> Rows = {
        {"line", "pak", "revision", "date code", "installed rev.", "installed date code", "mode", "verdict"}};
    for (const PlannedPak &P : Plan.Paks) {
      Rows.push_back({std::to_string(P.Line), P.Group + "\\" + P.Name, P.Revision, FormatDatecode(P.Datecode),
                      P.HasRecord ? P.RecordRevision : "-", P.HasRecord ? FormatDatecode(P.RecordDatecode) : "-",
                      P.Mode, std::string(P.Install ? "install" : "keep") + ": " + P.Verdict});
    }
    std::vector<size_t> Width(Rows[0].size(), 0);
    for (const auto &Row : Rows) {
      for (size_t C = 0; C < Row.size(); C++) Width[C] = std::max(Width[C], Row[C].size());
    }
    for (const auto &Row : Rows) {
      std::string Line;
      for (size_t C = 0; C < Row.size(); C++) {
        Line += Row[C];
        if (C + 1 < Row.size()) Line += std::string(Width[C] - Row[C].size() + 2, ' ');
      }
      std::fprintf(Out, "%s\n", Line.c_str());
    }
  }
  for (const SkippedLine &S : Plan.Skipped) {
    std::fprintf(Out, "line %zu \"%s\": skipped: the pak does not open (%s); 'zelmark repo check' says why\n", S.Line,
                 S.Text.c_str(), DescribeStatus(S.Status).c_str());
  }
  bool Any = false;
  for (const PlannedPak &P : Plan.Paks) {
    if (!P.Install) continue;
    if (!Any) {
      std::fprintf(Out, "\nWritten to zelmark/ on the OS partition%s:\n",
                   Plan.CreatesProductDir ? " (the directory is created)" : "");
      Any = true;
    }
    if (!P.Reached) {
      std::fprintf(Out, "  %s\\%s: not reached (an earlier copy fails)\n", P.Group.c_str(), P.Name.c_str());
      continue;
    }
    std::fprintf(Out, "  %s\\%s\n", P.Group.c_str(), P.Name.c_str());
    for (const PlannedFile &F : P.Files) {
      std::string From = F.Compressed ? "  (decompressed from " + F.Source + ")" : "";
      if (F.IsRecord) From = "  (version record)";
      if (!F.Failure.empty()) {
        std::fprintf(Out, "    %-32s FAILS: %s\n", F.Installed.c_str(), F.Failure.c_str());
      } else {
        std::fprintf(Out, "    %-32s %10llu bytes%s\n", F.Installed.c_str(), static_cast<unsigned long long>(F.Bytes),
                     From.c_str());
      }
    }
    if (P.ResetsForce) std::fprintf(Out, "    install mode force is set back to auto in the repository\n");
  }
  std::fprintf(Out, "\n%s\n", Plan.Outcome.c_str());
}

namespace {

const char kPlanUsage[] =
    "usage: zelmark plan --image-part DIR --os-part DIR\n\n"
    "A dry run: the installer's own decision code (the package list, opening each pak, its\n"
    "install mode and its version file on the OS partition) runs on the simulated firmware over\n"
    "the two directories. Prints a table with each pak's group, name, revision and date code in\n"
    "the repository and on the OS partition, its install mode and the installer's verdict, then\n"
    "the files and bytes the run would write. Nothing is written to either directory.\n"
    "Exit code: 0 when the run would succeed, 1 when it would fail, 2 for bad arguments.\n";

int PlanCommand(const std::vector<std::string> &Args) {
  ParsedArgs P = ParseArgs(Args, {"--image-part", "--os-part"});
  ExpectPositionals(P, 0, 0, "");
  if (!P.Has("--image-part") || !P.Has("--os-part")) throw UsageError("--image-part and --os-part are required");
  PlanReport Plan = MakePlan(P.Get("--image-part"), P.Get("--os-part"));
  PrintPlan(Plan, stdout);
  return Plan.Fails ? 1 : 0;
}

}  // namespace

void RegisterPlanCommands() {
  Commands().push_back({"plan", "show what a run would install, and why (nothing is written)", kPlanUsage, PlanCommand});
}

}  // namespace zelmark
