// zelmark run: the installer on the simulated firmware, on host directories.
#include <iostream>
#include <optional>

#include "firmware/EfiDriverLib.h"
#include "hostfw/Failures.h"
#include "tools/zelmark/Cli.h"
#include "tools/zelmark/SimulatedDevice.h"

namespace zelmark {
namespace {

const char kRunUsage[] =
    "usage: zelmark run --image-part DIR --os-part DIR [--image-label L] [--os-label L]\n"
    "                   [--volume DIR:LABEL]... [--other-drive DIR:LABEL]... [--debug-mask MASK]\n"
    "                   [--partition-size MIB] [--firmware edk2|uboot] [--stats] [--fail-call K[:STATUS]]\n"
    "                   [--cut-at K] [--read-only PATH]...\n\n"
    "Runs the installer once on the simulated firmware: edk2 as measured, or with\n"
    "--firmware uboot U-Boot's UEFI as measured (hostfw/Profile.h). Both partitions are volumes of one\n"
    "drive (the image partition first, labelled IMAGES and CEKERNEL unless told otherwise);\n"
    "--volume adds further volumes to that drive, --other-drive volumes to a second drive.\n"
    "Without --debug-mask the image has no debug-mask protocol (the firmware's default mask\n"
    "0x80000004 applies). Each partition holds 20 MiB of FAT16, as on the device, unless\n"
    "--partition-size says otherwise.\n\n"
    "Each directory must be a tree a FAT volume can hold as it is: no names equal but for case in\n"
    "one directory, no name equal to the 8.3 alias another entry gets, no name FAT refuses or\n"
    "changes; labels have at most 11 characters (trailing blanks are dropped, as FAT keeps them).\n"
    "A file without its owner's write bit, or named by --read-only PATH, is read-only on the\n"
    "volume (the FAT READ_ONLY attribute: opening it for writing is refused).\n\n"
    "Standard output: the console text exactly as the installer wrote it (UTF-8, CR LF kept).\n"
    "Standard error: each debug message as 'debug 0xLEVEL: TEXT', then the exit status.\n"
    "What the run changed, and only that, is written back to the directories (created, written,\n"
    "removed and renamed files; a changed READ_ONLY attribute becomes the file's write bits).\n\n"
    "Replaying a failure:\n"
    "  --stats             print 'firmware calls: N', 'volume changes: M' and 'peak pool bytes: P'\n"
    "                    before the exit status\n"
    "  --fail-call K[:S]   the K-th firmware call of the run fails, with status S (hex, or its text\n"
    "                      such as 'Device Error'), else with a failure that service really returns\n"
    "  --cut-at K          a power cut right after the K-th volume change (create, write, delete,\n"
    "                      flush, close after a write): only what would be on disk is written back\n\n"
    "Exit code: 0 when the installer returned EFI_SUCCESS, 1 otherwise or for a tree the volume\n"
    "cannot hold, 2 for bad arguments, 3 when --cut-at cut the run.\n";

std::pair<std::filesystem::path, std::string> SplitVolume(const std::string &Spec, const std::string &Option) {
  size_t Colon = Spec.rfind(':');
  if (Colon == std::string::npos || Colon == 0) throw UsageError(Option + " wants DIR:LABEL, got '" + Spec + "'");
  return {Spec.substr(0, Colon), Spec.substr(Colon + 1)};
}

EFI_STATUS ParseStatus(const std::string &Text) {
  if (Text.rfind("0x", 0) == 0 || Text.rfind("0X", 0) == 0) {
    unsigned long long Value = ParseNumber(Text, "--fail-call status");
    if (Value > ~UINTN(0)) throw UsageError("--fail-call status must fit in " + std::to_string(8 * sizeof(UINTN)) + " bits");
    return static_cast<EFI_STATUS>(Value);
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (StatusFromText(Text.c_str(), &Status)) return Status;
  // The example in UINTN's width: its error bit is the top one.
  std::string Hex = DescribeStatus(EFI_DEVICE_ERROR);
  Hex = Hex.substr(0, Hex.find(' '));
  throw UsageError("unknown status '" + Text + "' (give hex such as " + Hex + " or a text such as 'Device Error')");
}

// The service behind the K-th call, learnt from a run on a throwaway copy of
// the device: the runs are deterministic, so the real run makes the same call.
hostfw::CallRecord ProbeCall(const DeviceLayout &Layout, uint64_t K) {
  SimulatedDevice Probe(Layout);
  size_t Base = Probe.Firmware().Calls().size();
  Probe.Run();
  size_t Made = Probe.Firmware().Calls().size() - Base;
  if (K > Made) throw UsageError("--fail-call " + std::to_string(K) + ": the run makes only " + std::to_string(Made) + " firmware calls");
  return Probe.Firmware().Calls()[Base + K - 1];
}

std::string DescribeCall(const hostfw::CallRecord &Call) {
  std::string Text = hostfw::ServiceName(Call.Which);
  if (!Call.Path.empty()) Text += " " + std::string(Call.Path.begin(), Call.Path.end());
  return Text;
}

int RunInstaller(const std::vector<std::string> &Args) {
  DeviceLayout Layout;
  bool Stats = false;
  std::optional<uint64_t> FailAt;
  std::optional<EFI_STATUS> FailStatus;
  std::optional<uint64_t> CutAt;
  ArgReader Reader(Args);
  while (!Reader.Done()) {
    std::string Option = Reader.Next();
    if (Option == "--image-part") Layout.ImagePart = Reader.Value(Option);
    else if (Option == "--os-part") Layout.OsPart = Reader.Value(Option);
    else if (Option == "--image-label") Layout.ImageLabel = Reader.Value(Option);
    else if (Option == "--os-label") Layout.OsLabel = Reader.Value(Option);
    else if (Option == "--read-only") Layout.ReadOnly.push_back(Reader.Value(Option));
    else if (Option == "--volume") Layout.Volumes.push_back(SplitVolume(Reader.Value(Option), Option));
    else if (Option == "--other-drive") Layout.OtherDrive.push_back(SplitVolume(Reader.Value(Option), Option));
    else if (Option == "--debug-mask") {
      unsigned long long Mask = ParseNumber(Reader.Value(Option), Option);
      if (Mask > 0xFFFFFFFFull) throw UsageError("--debug-mask must fit in 32 bits");
      Layout.DebugMask = static_cast<UINTN>(Mask);
    } else if (Option == "--partition-size") {
      Layout.PartitionMiB = ParseNumber(Reader.Value(Option), Option);
      if (Layout.PartitionMiB == 0 || Layout.PartitionMiB > 65536) throw UsageError("--partition-size must be 1 to 65536 MiB");
    } else if (Option == "--firmware") {
      Layout.Firmware = ParseFirmware(Reader.Value(Option));
    } else if (Option == "--stats") {
      Stats = true;
    } else if (Option == "--fail-call") {
      std::string Spec = Reader.Value(Option);
      size_t Colon = Spec.find(':');
      FailAt = ParseNumber(Spec.substr(0, Colon), Option);
      if (*FailAt == 0) throw UsageError("--fail-call counts calls from 1");
      if (Colon != std::string::npos) FailStatus = ParseStatus(Spec.substr(Colon + 1));
    } else if (Option == "--cut-at") {
      CutAt = ParseNumber(Reader.Value(Option), Option);
      if (*CutAt == 0) throw UsageError("--cut-at counts volume changes from 1");
    } else {
      throw UsageError("unknown option '" + Option + "'");
    }
  }
  if (Layout.ImagePart.empty() || Layout.OsPart.empty()) throw UsageError("--image-part and --os-part are required");

  std::string FailNote;
  if (FailAt) {
    hostfw::CallRecord Call = ProbeCall(Layout, *FailAt);
    if (!FailStatus) FailStatus = hostfw::RealisticFailure(Call.Which).value_or(EFI_DEVICE_ERROR);
    FailNote = "zelmark: firmware call " + std::to_string(*FailAt) + " (" + DescribeCall(Call) + ") fails with " + DescribeStatus(*FailStatus) + "\n";
  }

  SimulatedDevice Device(Layout);
  hostfw::Firmware &Fw = Device.Firmware();
  if (FailAt) Fw.FailCall(*FailAt, *FailStatus);
  if (CutAt) Fw.PowerCutAtChange(*CutAt);
  uint64_t CallsBefore = Fw.CallCount();
  uint64_t ChangesBefore = Fw.VolumeChangeCount();
  Fw.ResetPeak();
  EFI_STATUS Status = Device.Run();
  uint64_t Calls = Fw.CallCount() - CallsBefore;
  uint64_t Changes = Fw.VolumeChangeCount() - ChangesBefore;
  bool Cut = Fw.PoweredOff();
  // After a cut the volumes hold only what reached the disk.
  Device.WriteBack();

  std::cout << Device.Firmware().ConsoleUtf8() << std::flush;
  for (const hostfw::DebugMessage &Message : Device.Firmware().DebugMessages()) {
    std::string Text = Message.Text;
    while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r')) Text.pop_back();
    char Level[16];
    std::snprintf(Level, sizeof(Level), "0x%08X", static_cast<unsigned>(Message.Level));
    std::cerr << "debug " << Level << ": " << Text << "\n";
  }
  std::cerr << FailNote;
  if (Stats) {
    std::cerr << "firmware calls: " << Calls << "\nvolume changes: " << Changes << "\npeak pool bytes: " << Fw.PeakPoolBytes() << "\n";
  }
  if (Cut) {
    std::cerr << "zelmark: power cut after volume change " << *CutAt << "\n";
  } else if (CutAt) {
    std::cerr << "zelmark: the run made only " << Changes << " volume changes; no cut\n";
  }
  std::cerr << "zelmark: exit status " << DescribeStatus(Status) << "\n";
  if (Cut) return 3;
  return Status == EFI_SUCCESS ? 0 : 1;
}

}  // namespace

void RegisterRunCommands() {
  Commands().push_back({"run", "run the installer on host directories (simulated firmware)", kRunUsage, RunInstaller});
}

}  // namespace zelmark
