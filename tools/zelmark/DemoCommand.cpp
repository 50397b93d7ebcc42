// zelmark demo: the main job on a built-in sample, for a newcomer.
#include <cstdio>
#include <map>

#include "storage/ProductConstants.h"
#include "tools/zelmark/Authoring.h"
#include "tools/zelmark/Cli.h"
#include "tools/zelmark/Disk.h"
#include "tools/zelmark/HostFiles.h"
#include "tools/zelmark/Lzma.h"
#include "tools/zelmark/Plan.h"
#include "tools/zelmark/RepoBuild.h"
#include "tools/zelmark/SampleData.h"
#include "tools/zelmark/SimulatedDevice.h"
#include "tools/zelmark/Spawn.h"
#include "tools/zelmark/VersionRecord.h"

namespace fs = std::filesystem;

namespace zelmark {
namespace {

// Parent directories are made on demand, so callers can name files in a tree that does not exist
// yet; an existing directory is no error.
void Put(const fs::path &Path, const std::vector<uint8_t> &Data) {
  fs::create_directories(Path.parent_path());
  WriteFileAtomically(Path, Data);
}

// The text goes out byte for byte, with no terminator and no newline translation.
void Put(const fs::path &Path, const std::string &Text) { Put(Path, std::vector<uint8_t>(Text.begin(), Text.end())); }

// The sample images the example manifest names, under Dir/images.
void MakeSampleImages(const fs::path &Dir) {
  fs::path Images = Dir / "images";
  Put(Images / "bootloader.bin", SampleBytes(48 * 1024, 1, SampleKind::Random));
  Put(Images / "nk.bin", SampleBytes(3 << 20, 2, SampleKind::Text));
  Put(Images / "kernel.dll", SampleBytes(96 * 1024, 3, SampleKind::Random));
  Put(Images / "display.dll", SampleBytes(40 * 1024, 4, SampleKind::Random));
  Put(Images / "touch-v2.dll", SampleBytes(24 * 1024, 5, SampleKind::Random));
}

// Works in a fixed order: the images and the manifest must be on disk before BuildRepository,
// which is handed only the manifest's path and fills ImagePart from it. OsPart is written
// directly, as if an earlier installer run had left it.
void MakeSample(const fs::path &Dir, const fs::path &ImagePart, const fs::path &OsPart) {
  MakeSampleImages(Dir);
  Put(Dir / "release.toml", std::string(kExampleManifest));
  RepoBuildOptions Build;
  Build.Manifest = Dir / "release.toml";
  Build.ImageDir = ImagePart;
  Build.Check = false;  // the plan below judges it
  BuildRepository(Build);

  // An older installation: kernel 6.1.1, and drivers 2.0 already in place.
  Put(OsPart / PRODUCT_DIR_A.Text / "kernel.ver", VersionRecordBytes(0x0020240101120000ull, "6.1.1"));
  // Smaller and made from another number than the nk.bin of the manifest (9 instead of 2), so
  // installing the new kernel visibly changes the tree.
  Put(OsPart / PRODUCT_DIR_A.Text / "nk.bin", SampleBytes(1 << 20, 9, SampleKind::Text));
  Put(OsPart / PRODUCT_DIR_A.Text / "drivers.ver", VersionRecordBytes(0x0020231120080000ull, "2.0"));
  // Differs from the new display.dll although the version record says 2.0 is in place, so a forced
  // reinstall shows up in the content. touch-v2.dll is left out altogether.
  Put(OsPart / PRODUCT_DIR_A.Text / "display.dll", SampleBytes(8 * 1024, 10, SampleKind::Random));
}

using Tree = std::map<std::string, std::vector<uint8_t>>;  // path -> content; directories end in "/"

// Keys are relative to Root with '/' separators, so trees read from different roots, such as
// os-part and qemu-os-part, compare directly with ==. The map sorts them, which makes the order of
// the directory walk irrelevant. A missing Root throws.
Tree ReadTree(const fs::path &Root) {
  Tree Out;
  for (const fs::directory_entry &E : fs::recursive_directory_iterator(Root)) {
    std::string Rel = fs::relative(E.path(), Root).generic_string();
    // Directories are kept as entries with no content, so one that is added or removed counts as a
    // change; the trailing '/' tells it from an empty file.
    if (E.is_directory()) Out[Rel + "/"] = {};
    else Out[Rel] = ReadHostFile(E.path());
  }
  return Out;
}

void PrintTree(const std::string &Title, const Tree &T) {
  std::printf("  %s\n", Title.c_str());
  for (const auto &[Path, Data] : T) {
    // Directories matter for comparing trees but have no size to print. A key is never empty,
    // since the walk does not visit Root itself.
    if (Path.back() == '/') continue;
    std::printf("    %-48s %10zu bytes\n", Path.c_str(), Data.size());
  }
}

void Section(const std::string &Title) { std::printf("\n== %s\n\n", Title.c_str()); }

// Dropping '\r' turns the console's "\r\n" into one line end. Blank lines are kept, and a last
// line without '\n' is still printed.
void PrintIndented(const std::string &Text) {
  std::string Line;
  for (char C : Text) {
    if (C == '\r') continue;
    if (C == '\n') {
      std::printf("    %s\n", Line.c_str());
      Line.clear();
    } else {
      Line += C;
    }
  }
  if (!Line.empty()) std::printf("    %s\n", Line.c_str());
}

struct RunOutcome {
  EFI_STATUS Status;
  std::string Console;
};

// Each call builds a new device from the host directories, so a second run knows only what the
// first one wrote back. The caller may read the directories once this returns.
RunOutcome RunOnce(const fs::path &ImagePart, const fs::path &OsPart, hostfw::Profile Firmware) {
  DeviceLayout Layout;
  Layout.ImagePart = ImagePart;
  Layout.OsPart = OsPart;
  Layout.Firmware = Firmware;
  SimulatedDevice Device(Layout);
  EFI_STATUS Status = Device.Run();
  // Done whatever Status is, so the trees shown after a failed run hold what that run left behind.
  Device.WriteBack();
  return {Status, Device.Firmware().ConsoleUtf8()};
}

// Moves on by one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa".
size_t CountOf(const std::string &Text, const std::string &What) {
  size_t N = 0;
  for (size_t Pos = Text.find(What); Pos != std::string::npos; Pos = Text.find(What, Pos + 1)) N++;
  return N;
}

// Files that differ between two trees, by path and content.
std::vector<std::string> Differences(const Tree &A, const Tree &B) {
  // The messages fix the roles: A is the simulated run's tree, B the QEMU run's. The first pass
  // finds files missing from B or changed, the second only those missing from A, so no path is
  // reported twice.
  std::vector<std::string> Out;
  for (const auto &[Path, Data] : A) {
    auto It = B.find(Path);
    if (It == B.end()) Out.push_back(Path + " only in the simulated run");
    else if (It->second != Data) Out.push_back(Path + " differs");
  }
  for (const auto &[Path, Data] : B) {
    if (A.count(Path) == 0) Out.push_back(Path + " only in the QEMU run");
  }
  return Out;
}

// Arguments are checked before any directory is made, so a usage error leaves nothing on disk.
// After that a step that goes wrong is mostly just remembered in its own bool and the demo carries
// on; exceptions are kept for cases where going on makes no sense.
int Demo(const ParsedArgs &P) {
  unsigned Timeout = P.Has("--timeout") ? unsigned(ParseNumberIn(P.Get("--timeout"), "--timeout", 1, 3600)) : 120;
  bool WithQemu = P.Has("--qemu");
  const Architecture &Arch = P.Has("--arch") ? ArchitectureNamed(P.Get("--arch")) : DefaultArchitecture();
  if (P.Has("--arch") && !WithQemu) throw UsageError("--arch goes with --qemu");
  // The simulated runs are compared with the boot: both must hold statuses alike.
  if (Arch.UintnBits != 8 * sizeof(UINTN)) {
    // UEFI marks an error in the top bit of a UINTN, so the same status has different values at 32
    // and 64 bits. A 32-bit zelmark has 8 * 4 = 32 and refuses a 64-bit architecture here, with
    // the hint at the other build.
    throw UsageError("--arch " + Arch.Name + ": its UINTN has " + std::to_string(Arch.UintnBits) + " bits, this zelmark's " +
                     std::to_string(8 * sizeof(UINTN)) + (Arch.UintnBits == 64 ? " (build/host64/zelmark has 64)" : ""));
  }
  // Checked against the architecture only where a boot follows: the simulated runs know no machines.
  const hostfw::Profile Firmware = !P.Has("--firmware") ? hostfw::Profile::Edk2
                                   : WithQemu           ? FirmwareOf(Arch, P.Get("--firmware"))
                                                        : ParseFirmware(P.Get("--firmware"));
  const char *FirmwareName = hostfw::ProfileName(Firmware);
  fs::path Dir;
  std::error_code Ec;
  if (P.Has("--dir")) {
    Dir = P.Get("--dir");
    // Anything already present would be mixed into the sample and the tree comparisons. is_empty
    // answers false on an error, so a directory that cannot be read is refused as well.
    if (fs::exists(Dir, Ec) && !(fs::is_directory(Dir, Ec) && fs::is_empty(Dir, Ec))) {
      throw CommandError("--dir: " + Dir.string() + " exists and is not an empty directory");
    }
    fs::create_directories(Dir, Ec);
    if (Ec) throw CommandError(Dir.string() + ": " + Ec.message());
  } else {
    Dir = MakeTempDir("zelmark-demo");
  }
  // Looked for before the sample is built, so a missing application is reported at once and not
  // after all the simulated steps.
  if (WithQemu && !fs::is_regular_file(DefaultEfiApplicationFor(Arch), Ec)) {
    throw CommandError(DefaultEfiApplicationFor(Arch).string() + " is missing: build it with scripts/build.sh");
  }
  fs::path ImagePart = Dir / "image-part", OsPart = Dir / "os-part";

  Section("1. A sample repository: zelmark repo build " + (Dir / "release.toml").string() + " " + ImagePart.string());
  MakeSample(Dir, ImagePart, OsPart);
  std::printf(
      "\nThe manifest (examples/release.toml) names three paks for the package list\n"
      "Repository/1/packages: platform\\boot (a plain .bin, never installed), platform\\kernel (nk.bin\n"
      "compressed into nk.bin.lz, and a .dll; 6.1.1 is installed) and vendor\\drivers (two .dll files,\n"
      "already installed at 2.0, install mode force).\n\n");
  PrintTree("image partition (" + ImagePart.string() + "):", ReadTree(ImagePart));
  PrintTree("OS partition (" + OsPart.string() + "):", ReadTree(OsPart));
  // The baselines: the plan must leave both trees as they are, and the first run must change the
  // OS tree.
  Tree InitialImage = ReadTree(ImagePart), InitialOs = ReadTree(OsPart);

  fs::path DiskImage = Dir / "disk.img";
  // The disk has to be made now. The simulated runs write back into these same two directories, so
  // a disk built after them would hold an installed system and leave the QEMU boot nothing to do.
  if (WithQemu) BuildDisk(ImagePart, OsPart, DefaultEfiApplicationFor(Arch), DiskImage, Arch);

  Section("2. The plan: zelmark plan --image-part " + ImagePart.string() + " --os-part " + OsPart.string());
  PlanReport Plan = MakePlan(ImagePart, OsPart);
  PrintPlan(Plan, stdout);
  // The size is tested first, because the indexes after it are valid only with three paks.
  bool PlanAsExpected = !Plan.Fails && Plan.Paks.size() == 3 && Plan.Paks[0].Install && Plan.Paks[1].Install &&
                        Plan.Paks[2].Install;
  // This stops the demo instead of marking a FAIL, since the runs below would start from a changed
  // sample.
  if (ReadTree(ImagePart) != InitialImage || ReadTree(OsPart) != InitialOs) {
    throw CommandError("the plan changed the sample, which it must never do");
  }

  Section(std::string("3. The first run on the simulated firmware (zelmark run --firmware ") + FirmwareName + ")");
  RunOutcome First = RunOnce(ImagePart, OsPart, Firmware);
  PrintIndented(First.Console);
  std::printf("  exit status %s\n", DescribeStatus(First.Status).c_str());
  Tree AfterFirst = ReadTree(OsPart);
  // Five is one image of platform\boot, two of platform\kernel and two of vendor\drivers. The
  // changed tree is asked for as well, so console lines alone do not pass.
  bool FirstAsExpected = First.Status == EFI_SUCCESS && CountOf(First.Console, "Processing ") == 5 &&
                         AfterFirst != InitialOs;

  Section("4. The second run: everything is up to date");
  RunOutcome Second = RunOnce(ImagePart, OsPart, Firmware);
  PrintIndented(Second.Console);
  std::printf("  exit status %s\n", DescribeStatus(Second.Status).c_str());
  Tree AfterSecond = ReadTree(OsPart);
  // Compared with the tree after the first run, not the initial one: no image processed and not
  // one byte or directory different.
  bool SecondAsExpected = Second.Status == EFI_SUCCESS && CountOf(Second.Console, "Processing ") == 0 &&
                          AfterSecond == AfterFirst;

  Section("5. The OS partition now");
  PrintTree("OS partition (" + OsPart.string() + "):", AfterSecond);
  // Read after both runs, because the installer also writes to the image partition, where the
  // install mode is kept.
  Tree ImageNow = ReadTree(ImagePart);
  std::string FlagsPath = std::string(REPOSITORY_DIR_A.Text) + "/vendor/drivers/" + INSTALL_FLAGS_FILE_A.Text;
  // count() comes first because operator[] would insert a missing path, and ReadLe32 needs four
  // bytes. A value of 0 is the auto mode; a file that is missing or too short counts as not reset.
  bool ForceReset = ImageNow.count(FlagsPath) != 0 && ImageNow[FlagsPath].size() >= 4 &&
                    ReadLe32(ImageNow[FlagsPath].data()) == 0;
  std::printf("\n  vendor\\drivers install mode: %s (it was force before the first run)\n",
              ImageNow.count(FlagsPath) != 0 && ImageNow[FlagsPath].size() >= 4
                  ? InstallModeName(ReadLe32(ImageNow[FlagsPath].data())).c_str()
                  : "unreadable");

  // Stays true without --qemu, so a skipped boot does not spoil the exit code.
  bool QemuAsExpected = true;
  if (WithQemu) {
    Section("6. The real ZelmarkInstaller.efi on " + FirmwareTitle(Arch, Firmware) + " under QEMU, on the same sample");
    QemuResult Boot = BootDisk(DiskImage, Timeout, Arch, Firmware);
    PrintIndented(Boot.Transcript);
    if (!Boot.Failure.empty()) std::printf("  the boot failed: %s\n", Boot.Failure.c_str());
    if (!Boot.StatusText.empty()) std::printf("  exit status %s\n", DescribeStatusTextOf(Arch, Boot.StatusText).c_str());
    fs::path QemuImage = Dir / "qemu-image-part", QemuOs = Dir / "qemu-os-part";
    QemuAsExpected = Boot.Succeeded;
    if (Boot.Succeeded) {
      // Extracted into directories of their own, so the simulated run's results stay beside them
      // for a closer look.
      ExtractDisk(DiskImage, QemuImage, QemuOs);
      // The boot ran once on the initial sample, so its counterpart is the tree after the first
      // run.
      std::vector<std::string> Diff = Differences(AfterFirst, ReadTree(QemuOs));
      Tree QemuImageTree = ReadTree(QemuImage);
      // Of the image partition only this file is compared. If both sides lack it, the two empty
      // contents are equal here, but ForceReset is then already false.
      if (QemuImageTree[FlagsPath] != ImageNow[FlagsPath]) Diff.push_back("image partition: " + FlagsPath + " differs");
      if (Diff.empty()) {
        std::printf("\n  The OS partition after the QEMU boot holds the same files and bytes as after the\n"
                    "  simulated run (%s).\n", QemuOs.c_str());
      } else {
        QemuAsExpected = false;
        std::printf("\n  The OS partition after the QEMU boot differs from the simulated run's:\n");
        for (const std::string &D : Diff) std::printf("    %s\n", D.c_str());
      }
    }
  }

  Section("Summary");
  // "ok" is padded to the width of "FAIL" to keep the summary's column straight.
  auto Mark = [](bool Ok) { return Ok ? "ok  " : "FAIL"; };
  std::printf("  %s the plan selects all three paks\n", Mark(PlanAsExpected));
  std::printf("  %s the first run installs 5 image files and ends with success\n", Mark(FirstAsExpected));
  std::printf("  %s the second run installs nothing and changes nothing\n", Mark(SecondAsExpected));
  std::printf("  %s the forced pak's install mode is back to auto\n", Mark(ForceReset));
  if (WithQemu) std::printf("  %s the real application on %s installs the same\n", Mark(QemuAsExpected), FirmwareName);
  // Named as it can be run: plain zelmark only when PATH finds this binary.
  const std::string Zelmark = ShellQuoted(InvocationName());
  // The paths inside the suggested commands are quoted for the shell, so the lines can be pasted
  // even when --dir holds blanks.
  std::printf("\n  The sample stays in %s; try\n"
              "    %s repo check %s\n"
              "    %s plan --image-part %s --os-part %s\n",
              Dir.c_str(), Zelmark.c_str(), ShellQuoted(ImagePart.string()).c_str(), Zelmark.c_str(),
              ShellQuoted(ImagePart.string()).c_str(), ShellQuoted(OsPart.string()).c_str());
  // One failed expectation is enough for exit code 1, even if all later steps went well.
  return PlanAsExpected && FirstAsExpected && SecondAsExpected && ForceReset && QemuAsExpected ? 0 : 1;
}

}  // namespace

void RegisterDemoCommands() {
  // The values follow the field order of Command, ending with Demo as Run. Parsing, help, man page
  // and completion all draw on this entry, so a new option needs declaring only here.
  Commands().push_back(
      {"demo", "the installer's main job on a built-in sample, step by step",
       {Option("--dir", "DIR",
               "where the sample is made (must not exist or be empty; default: a new directory under $TMPDIR); it "
               "is kept for a closer look"),
        Flag("--qemu",
             "also boot the real build/uefi-ARCH/ZelmarkInstaller.efi under QEMU on a disk image of the same "
             "sample, and compare what it installed with the simulated run"),
        ArchOption(" (with --qemu; its UINTN must have zelmark's width: build/host64/zelmark for aarch64 and x64)"),
        FirmwareOption(),
        Option("--timeout", "S", "bound on the QEMU boot in seconds, 1-3600 (default 120)")},
       "The installer's main job on a built-in sample, step by step:\n"
       "  1. builds a sample repository with 'zelmark repo build' from the example manifest "
       "(examples/release.toml, written to DIR with its sample images): three paks with plain (.bin, .dll) and "
       "compressed (.lz) images, one of them forced; and an OS partition with an older installation;\n"
       "  2. shows 'zelmark plan' for it;\n"
       "  3. runs the installer on the simulated firmware: the first run installs;\n"
       "  4. runs it again: the second run has nothing to do;\n"
       "  5. shows the resulting OS partition.\n"
       "The --firmware family is that of the simulated runs and of the QEMU boot (uboot: arm32 and aarch64).",
       "0 when every step went as described, 1 otherwise, 2 bad arguments", Demo});
}

}  // namespace zelmark
