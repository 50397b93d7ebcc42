// zelmark run: the installer on the simulated firmware, on host directories.
#include <iostream>
#include <optional>

#include "firmware/EfiDriverLib.h"
#include "hostfw/Failures.h"
#include "tools/zelmark/Cli.h"
#include "tools/zelmark/SimulatedDevice.h"

namespace zelmark {
namespace {

// The split is at the last colon, so the directory may hold colons itself: 'C:/os:DATA' gives
// 'C:/os' and 'DATA'. A colon at the very start would leave no directory and is refused; nothing
// after the colon gives an empty label.
std::pair<std::filesystem::path, std::string> SplitVolume(const std::string &Spec, const std::string &Option) {
  size_t Colon = Spec.rfind(':');
  if (Colon == std::string::npos || Colon == 0) throw UsageError(Option + " wants DIR:LABEL, got '" + Spec + "'");
  return {Spec.substr(0, Colon), Spec.substr(Colon + 1)};
}

// Text starting with 0x or 0X is read as a number; everything else has to be a status text the
// library knows.
EFI_STATUS ParseStatus(const std::string &Text) {
  if (Text.rfind("0x", 0) == 0 || Text.rfind("0X", 0) == 0) {
    unsigned long long Value = ParseNumber(Text, "--fail-call status");
    // Where UINTN has 32 bits, the cast below would cut 0x800000000000000E down to 0xE and lose
    // the error bit, so a value that is too wide is refused first.
    if (Value > ~UINTN(0)) throw UsageError("--fail-call status must fit in " + std::to_string(8 * sizeof(UINTN)) + " bits");
    return static_cast<EFI_STATUS>(Value);
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (StatusFromText(Text.c_str(), &Status)) return Status;
  // The example in UINTN's width: its error bit is the top one.
  std::string Hex = DescribeStatus(EFI_DEVICE_ERROR);
  // DescribeStatus puts a blank and the text after the number; cutting at the first blank leaves
  // only the hex.
  Hex = Hex.substr(0, Hex.find(' '));
  throw UsageError("unknown status '" + Text + "' (give hex such as " + Hex + " or a text such as 'Device Error')");
}

// The service behind the K-th call, learnt from a run on a throwaway copy of
// the device: the runs are deterministic, so the real run makes the same call.
hostfw::CallRecord ProbeCall(const DeviceLayout &Layout, uint64_t K) {
  // This device is never written back, so the trial run leaves the host directories as they were.
  SimulatedDevice Probe(Layout);
  // Calls recorded while the device was built are not part of the run. With 4 of them, K = 3 means
  // the entry at index 6. K is at least 1, as RunInstaller has checked; 0 would point in front of
  // the run.
  size_t Base = Probe.Firmware().Calls().size();
  Probe.Run();
  size_t Made = Probe.Firmware().Calls().size() - Base;
  if (K > Made) throw UsageError("--fail-call " + std::to_string(K) + ": the run makes only " + std::to_string(Made) + " firmware calls");
  // The record is returned by value because Probe, which holds the list, ends with this function.
  return Probe.Firmware().Calls()[Base + K - 1];
}

std::string DescribeCall(const hostfw::CallRecord &Call) {
  std::string Text = hostfw::ServiceName(Call.Which);
  // A call without a path is described by its service name alone.
  if (!Call.Path.empty()) Text += " " + std::string(Call.Path.begin(), Call.Path.end());
  return Text;
}

// The console text with each CR LF as LF, as the QEMU transcripts show it;
// any other CR is kept.
std::string WithLfLineEnds(const std::string &Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); I++) {
    // Only the CR directly before an LF goes: CR CR LF becomes CR LF, and a CR at the end of the
    // text stays.
    if (Text[I] == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') continue;
    Out += Text[I];
  }
  return Out;
}

// The options are all parsed before anything runs. With --fail-call a trial run then finds the
// call, and after that the real device is built, armed, run once and written back. The output
// comes last.
int RunInstaller(const ParsedArgs &P) {
  DeviceLayout Layout;
  Layout.ImagePart = P.Get("--image-part");
  Layout.OsPart = P.Get("--os-part");
  // Labels are set only when given, so the defaults in DeviceLayout hold otherwise.
  if (P.Has("--image-label")) Layout.ImageLabel = P.Get("--image-label");
  if (P.Has("--os-label")) Layout.OsLabel = P.Get("--os-label");
  for (const std::string &Path : P.GetAll("--read-only")) Layout.ReadOnly.push_back(Path);
  for (const std::string &Spec : P.GetAll("--volume")) Layout.Volumes.push_back(SplitVolume(Spec, "--volume"));
  for (const std::string &Spec : P.GetAll("--other-drive")) Layout.OtherDrive.push_back(SplitVolume(Spec, "--other-drive"));
  if (P.Has("--debug-mask")) Layout.DebugMask = ParseDebugMask(P.Get("--debug-mask"));
  ParsePartitionSize(P, Layout.PartitionMiB);
  if (P.Has("--firmware")) Layout.Firmware = ParseFirmware(P.Get("--firmware"));
  const bool Stats = P.Has("--stats");
  std::optional<uint64_t> FailAt;
  std::optional<EFI_STATUS> FailStatus;
  std::optional<uint64_t> CutAt;
  if (P.Has("--fail-call")) {
    std::string Spec = P.Get("--fail-call");
    size_t Colon = Spec.find(':');
    // Without a colon, substr takes the whole text: '12' sets just the call, '12:Device Error' the
    // call and its status. FailStatus stays unset in the first case until the service is known.
    FailAt = ParseNumber(Spec.substr(0, Colon), "--fail-call");
    if (*FailAt == 0) throw UsageError("--fail-call counts calls from 1");
    if (Colon != std::string::npos) FailStatus = ParseStatus(Spec.substr(Colon + 1));
  }
  if (P.Has("--cut-at")) {
    CutAt = ParseNumber(P.Get("--cut-at"), "--cut-at");
    if (*CutAt == 0) throw UsageError("--cut-at counts volume changes from 1");
  }

  std::string FailNote;
  if (FailAt) {
    // The trial run is needed even when a status was given, since it checks that the run gets as
    // far as K and names the call for the note. It has no power cut armed, so with --cut-at as
    // well, K is checked against the uncut run.
    hostfw::CallRecord Call = ProbeCall(Layout, *FailAt);
    // The fallback covers services for which RealisticFailure has no answer.
    if (!FailStatus) FailStatus = hostfw::RealisticFailure(Call.Which).value_or(EFI_DEVICE_ERROR);
    FailNote = "zelmark: firmware call " + std::to_string(*FailAt) + " (" + DescribeCall(Call) + ") fails with " + DescribeStatus(*FailStatus) + "\n";
  }

  SimulatedDevice Device(Layout);
  hostfw::Firmware &Fw = Device.Firmware();
  // The failure and the cut are armed after the device is built and before it runs. K counts the
  // run's own calls, just as ProbeCall takes off those made earlier.
  if (FailAt) Fw.FailCall(*FailAt, *FailStatus);
  if (CutAt) Fw.PowerCutAtChange(*CutAt);
  // Building the device may already have moved these counters, so the figures are differences: 40
  // before and 140 after is reported as 100. The peak is reset for the same reason.
  uint64_t CallsBefore = Fw.CallCount();
  uint64_t ChangesBefore = Fw.VolumeChangeCount();
  Fw.ResetPeak();
  EFI_STATUS Status = Device.Run();
  uint64_t Calls = Fw.CallCount() - CallsBefore;
  uint64_t Changes = Fw.VolumeChangeCount() - ChangesBefore;
  bool Cut = Fw.PoweredOff();
  // After a cut the volumes hold only what reached the disk.
  Device.WriteBack();

  const std::string Console = Device.Firmware().ConsoleUtf8();
  // The flush puts the console text ahead of the debug messages when both streams go to one
  // terminal.
  std::cout << (P.Has("--crlf") ? Console : WithLfLineEnds(Console)) << std::flush;
  for (const hostfw::DebugMessage &Message : Device.Firmware().DebugMessages()) {
    // Trailing line ends are taken off because one is added below; those inside the message stay.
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
  // If --cut-at was given and the power is still on, the run ended before reaching that change,
  // and the note says how many it made.
  if (Cut) {
    std::cerr << "zelmark: power cut after volume change " << *CutAt << "\n";
  } else if (CutAt) {
    std::cerr << "zelmark: the run made only " << Changes << " volume changes; no cut\n";
  }
  std::cerr << "zelmark: exit status " << DescribeStatus(Status) << "\n";
  // A cut decides the exit code before the installer's status is looked at.
  if (Cut) return kExitCut;
  // Only EFI_SUCCESS counts as success; a UEFI warning status, which has no error bit, gives the
  // failure code as well.
  return Status == EFI_SUCCESS ? kExitOk : kExitFailure;
}

}  // namespace

// The options marked true at the end may be given more than once, and RunInstaller collects them
// with GetAll. Both partition directories are required, so it reads them without asking whether
// they are there.
void RegisterRunCommands() {
  Commands().push_back(
      {"run", "run the installer on host directories (simulated firmware)",
       {Required(Option("--image-part", "DIR", "the image partition's files")),
        Required(Option("--os-part", "DIR", "the OS partition's files")),
        Option("--image-label", "L", "the image partition's volume label (default IMAGES)"),
        Option("--os-label", "L", "the OS partition's volume label (default CEKERNEL)"),
        Option("--volume", "DIR:LABEL", "a further volume of the same drive", true),
        Option("--other-drive", "DIR:LABEL", "a volume of a second drive", true),
        Option("--debug-mask", "MASK", DebugMaskHelp(), false, DebugMaskLevelNames()),
        PartitionSizeOption(),
        FirmwareOption(),
        Flag("--stats", "print 'firmware calls: N', 'volume changes: M' and 'peak pool bytes: P' before the exit status"),
        Option("--fail-call", "K[:STATUS]",
               "the K-th firmware call of the run fails, with STATUS (hex, or its text such as 'Device Error'), "
               "else with a failure that service really returns"),
        Option("--cut-at", "K",
               "a power cut right after the K-th volume change (create, write, delete, flush, close after a "
               "write): only what would be on disk is written back"),
        Option("--read-only", "PATH", "a file of a partition that is read-only on the volume", true),
        Flag("--crlf", "print the console text with its CR LF line ends, exactly as the installer wrote it")},
       "Runs the installer once on the simulated firmware: edk2 as measured, or with --firmware uboot "
       "U-Boot's UEFI as measured (hostfw/Profile.h). Both partitions are volumes of one drive (the image "
       "partition first); --volume adds further volumes to that drive, --other-drive volumes to a second drive. "
       "Each partition holds 20 MiB of FAT16, as on the device, unless --partition-size says otherwise.\n\n"
       "Each directory must be a tree a FAT volume can hold as it is: no names equal but for case in one "
       "directory, no name equal to the 8.3 alias another entry gets, no name FAT refuses or changes; labels "
       "have at most 11 characters (trailing blanks are dropped, as FAT keeps them). A file without its owner's "
       "write bit, or named by --read-only, is read-only on the volume (the FAT READ_ONLY attribute: opening "
       "it for writing is refused).\n\n"
       "Standard output: the console text as the installer wrote it (UTF-8), each CR LF as LF, as 'zelmark "
       "qemu' prints it (--crlf keeps CR LF). Standard error: each debug message as 'debug 0xLEVEL: TEXT', "
       "then the exit status. What the run changed, and only that, is written back to the directories "
       "(created, written, removed and renamed files; a changed READ_ONLY attribute becomes the file's write "
       "bits).",
       "0 when the installer returned EFI_SUCCESS, 1 otherwise or for a tree the volume cannot hold, 2 bad "
       "arguments, 3 when --cut-at cut the run",
       RunInstaller});
}

}  // namespace zelmark
