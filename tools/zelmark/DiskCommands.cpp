// zelmark disk build / disk extract / qemu: the real application on edk2 or U-Boot,
// through the project's disk and QEMU scripts (tools/disk, tools/qemu).
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>

#include "firmware/EfiDriverLib.h"
#include "tools/zelmark/Cli.h"
#include "tools/zelmark/Disk.h"
#include "tools/zelmark/HostFiles.h"
#include "tools/zelmark/SimulatedDevice.h"
#include "tools/zelmark/Spawn.h"

namespace fs = std::filesystem;

namespace zelmark {

namespace {

// Each partition of the disk script is a FAT volume of 40960 sectors.
constexpr uint64_t kPartitionBytes = 40960ull * 512;

// Folds only A to Z. Other bytes, those of multi-byte UTF-8 characters included, pass through
// unchanged, so the key is good for comparing names and never for showing them.
std::string Lower(std::string S) {
  for (char &C : S) {
    if (C >= 'A' && C <= 'Z') C = char(C - 'A' + 'a');
  }
  return S;
}

// FAT keeps one of two names that differ only in case, and mtools stops at
// the clash; the tree's byte count against the partition's size.
uint64_t CheckFitsFat(const fs::path &Dir) {
  // Counts file contents only; directory entries and cluster rounding are left to the margin the
  // callers take off the partition size. Throws on the first name or file type that cannot go onto
  // the volume.
  uint64_t Bytes = 0;
  std::map<std::string, std::string> Seen;
  std::vector<fs::path> Subdirs;
  std::error_code Ec;
  // A directory that cannot be opened gives an end iterator here, so the loop body is skipped and
  // the error is reported after it.
  for (const fs::directory_entry &E : fs::directory_iterator(Dir, Ec)) {
    std::string Name = E.path().filename().string();
    // The map is local to one directory, so equal names in different directories do not clash.
    // "Readme.txt" and "README.TXT" share the key "readme.txt": the second emplace inserts
    // nothing, and It points at the first spelling for the message.
    auto [It, New] = Seen.emplace(Lower(Name), Name);
    if (!New) {
      throw CommandError((Dir / Name).string() + " and " + It->second +
                         " differ only in case; a FAT volume holds only one of them");
    }
    // Both tests follow symbolic links, so a link counts as what it leads to. Sockets, FIFOs,
    // devices and dangling links end in the throw.
    if (E.is_directory(Ec)) Subdirs.push_back(E.path());
    else if (E.is_regular_file(Ec)) Bytes += E.file_size(Ec);
    else throw CommandError(E.path().string() + ": neither a file nor a directory");
  }
  if (Ec) throw CommandError(Dir.string() + ": " + Ec.message());
  // Going deeper only after the loop means this directory's iterator is already closed, so the
  // depth of the tree does not add open handles.
  for (const fs::path &Sub : Subdirs) Bytes += CheckFitsFat(Sub);
  return Bytes;
}

// The option's name goes into the message because two directories are checked the same way and the
// path alone would not tell which argument was wrong.
void ExpectDirectory(const fs::path &Dir, const std::string &Option) {
  std::error_code Ec;
  if (!fs::is_directory(Dir, Ec)) throw CommandError(Option + ": no such directory: " + Dir.string());
}

}  // namespace

fs::path DefaultEfiApplication() { return DefaultEfiApplicationFor(DefaultArchitecture()); }

void BuildDisk(const fs::path &ImagePart, const fs::path &OsPart, const fs::path &Efi, const fs::path &Out,
               const Architecture &Arch) {
  std::error_code Ec;
  // This check has to come before the size is taken: file_size with an error code returns the
  // largest value on failure, and adding that to the tree's bytes would wrap around.
  if (!fs::is_regular_file(Efi, Ec)) {
    throw CommandError(Efi.string() + " is missing" +
                       (Efi == DefaultEfiApplicationFor(Arch) ? ": build it with scripts/build.sh" : ""));
  }
  // The application shares the first partition with the image files, so it counts towards that
  // side. A boot file it replaces is counted as well, which makes the sum err on the high side.
  uint64_t ImageBytes = CheckFitsFat(ImagePart) + fs::file_size(Efi, Ec);
  uint64_t OsBytes = CheckFitsFat(OsPart);
  // FAT's own tables and cluster slack take some of the partition.
  const uint64_t Room = kPartitionBytes - (kPartitionBytes / 16);
  // Room is 20971520 - 1310720 = 19660800 bytes, or 18.75 MiB. A tree of 19 MiB is therefore
  // refused although the volume itself has 20 MiB.
  if (ImageBytes > Room || OsBytes > Room) {
    throw CommandError("the " + std::string(ImageBytes > Room ? "image" : "OS") + " partition's files (" +
                       HumanBytes(std::max(ImageBytes, OsBytes)) + ") do not fit its " + HumanBytes(kPartitionBytes) +
                       " FAT volume");
  }
  // For a regular file the temporary lies beside Out, so the commit is a rename within one
  // directory; for a stream or device it lies in the system's temporary directory. If anything
  // below throws, its destructor removes it.
  TempPath Temp = OutputTemp(Out);
  // The order of the --part arguments matters: the image partition comes first and the OS
  // partition second, and ExtractDisk asks for them as numbers 1 and 2.
  ProcessResult R = RunProcess({"bash", ToolScript("make-disk.sh").string(), "--arch", Arch.Name, "--efi", fs::absolute(Efi).string(),
                                "--part", "IMAGES=" + fs::absolute(ImagePart).string(), "--part",
                                kOsLabel + ("=" + fs::absolute(OsPart).string()), Temp.Path().string()},
                               "building " + Out.filename().string());
  if (R.ExitCode != 0) throw CommandError("building the disk image failed:\n" + R.Output);
  // Reached only after the script succeeded, so a failed build leaves an existing Out as it was. A
  // stream or device gets the bytes copied into it here instead of a rename.
  CommitOutput(Temp, Out);
}

void BuildImageVolume(const fs::path &ImagePart, const fs::path &Efi, const fs::path &Out, const Architecture &Arch) {
  std::error_code Ec;
  // An empty Efi means a volume without an application, so it skips the check here, adds no bytes
  // to the sum and leaves --efi out of the script's arguments.
  if (!Efi.empty() && !fs::is_regular_file(Efi, Ec)) {
    throw CommandError(Efi.string() + " is missing" + (Efi == DefaultEfiApplicationFor(Arch) ? ": build it with scripts/build.sh" : ""));
  }
  uint64_t Bytes = CheckFitsFat(ImagePart) + (Efi.empty() ? 0 : fs::file_size(Efi, Ec));
  const uint64_t Room = kPartitionBytes - (kPartitionBytes / 16);
  if (Bytes > Room) {
    throw CommandError("the image partition's files (" + HumanBytes(Bytes) + ") do not fit its " + HumanBytes(kPartitionBytes) +
                       " FAT volume");
  }
  TempPath Temp = OutputTemp(Out);
  std::vector<std::string> Argv = {"bash", ToolScript("make-disk.sh").string(), "--volume-only", "--arch", Arch.Name};
  if (!Efi.empty()) Argv.insert(Argv.end(), {"--efi", fs::absolute(Efi).string()});
  // The temporary's path is the script's one positional argument and stays last, after the
  // optional --efi pair.
  Argv.insert(Argv.end(), {"--part", "IMAGES=" + fs::absolute(ImagePart).string(), Temp.Path().string()});
  ProcessResult R = RunProcess(Argv, "building " + Out.filename().string());
  if (R.ExitCode != 0) throw CommandError("building the image partition's volume failed:\n" + R.Output);
  CommitOutput(Temp, Out);
}

void ExtractDisk(const fs::path &Disk, const fs::path &ImagePart, const fs::path &OsPart) {
  std::error_code Ec;
  if (!fs::is_regular_file(Disk, Ec)) throw CommandError(Disk.string() + ": no such disk image");
  for (const fs::path &Target : {ImagePart, OsPart}) {
    // is_empty gives false when it fails, so a directory that cannot be read is refused like a
    // full one. Both targets are checked before any extraction starts.
    if (fs::exists(Target, Ec) && !(fs::is_directory(Target, Ec) && fs::is_empty(Target, Ec))) {
      throw CommandError(Target.string() + " exists and is not an empty directory");
    }
  }
  // The comparison is made on normalised text, so "out/./a" and "out/a" count as the same. Without
  // it the second commit would run into the files the first one had just put there.
  if (fs::absolute(ImagePart).lexically_normal() == fs::absolute(OsPart).lexically_normal()) {
    throw UsageError("--image-part and --os-part must be different directories");
  }
  // Both partitions land in temporaries first, so a failure leaves neither half-filled.
  std::vector<std::unique_ptr<TempPath>> Temps;
  const fs::path Targets[2] = {ImagePart, OsPart};
  for (int N = 0; N < 2; N++) {
    fs::path Target = fs::absolute(Targets[N]).lexically_normal();
    // "/w/out/" normalises to a path with an empty last name; its parent_path is "/w/out". Without
    // this step the temporary would be created inside the target, and could not be renamed onto
    // the directory that holds it.
    if (Target.filename().empty()) Target = Target.parent_path();
    // TempPath refuses a parent directory that does not exist, so missing ones are made first. A
    // failure here is not checked on the spot: it shows as TempPath's "no such directory".
    fs::create_directories(Target.parent_path(), Ec);
    Temps.push_back(std::make_unique<TempPath>(Target, true));
    // Partitions are numbered from 1: N = 0 extracts partition 1 for ImagePart, N = 1 partition 2
    // for OsPart.
    ProcessResult R = RunProcess({"bash", ToolScript("extract-partition.sh").string(), Disk.string(),
                                  std::to_string(N + 1), Temps.back()->Path().string()},
                                 "extracting partition " + std::to_string(N + 1));
    if (R.ExitCode != 0) throw CommandError("extracting partition " + std::to_string(N + 1) + " failed:\n" + R.Output);
  }
  // Starts only when both extractions have succeeded. The target must be normalised exactly as in
  // the first loop, so that each temporary is renamed within its own parent directory.
  for (int N = 0; N < 2; N++) {
    fs::path Target = fs::absolute(Targets[N]).lexically_normal();
    if (Target.filename().empty()) Target = Target.parent_path();
    // remove deletes a directory only while it is empty. If files have appeared in it since the
    // check, they stay, and the rename in CommitTo fails and throws.
    if (fs::exists(Target, Ec)) fs::remove(Target, Ec);  // empty, checked above
    Temps[size_t(N)]->CommitTo(Target);
  }
}

QemuResult BootDisk(const fs::path &Disk, unsigned TimeoutSeconds, const Architecture &Arch, hostfw::Profile Firmware) {
  std::error_code Ec;
  if (!fs::is_regular_file(Disk, Ec)) throw CommandError(Disk.string() + ": no such disk image");
  // Never committed: removed on every path, an interrupt included.
  TempPath Work(fs::temp_directory_path() / "zelmark-qemu", true);
  // The transcript goes away with Work when this function returns, so its bytes are copied into
  // the result before that.
  fs::path Transcript = Work.Path() / "transcript.txt";
  ProcessResult R = RunProcess({"bash", ToolScript("run-qemu.sh").string(), "--arch", Arch.Name, "--firmware",
                                hostfw::ProfileName(Firmware), "--timeout", std::to_string(TimeoutSeconds), "--transcript",
                                Transcript.string(), fs::absolute(Disk).string()},
                               "booting " + Disk.filename().string() + " on " + FirmwareTitle(Arch, Firmware));
  // Exit code 2 without a transcript means that no boot took place, and it throws. Other outcomes,
  // a failed boot or a timeout included, come back as a QemuResult for the caller to report.
  if (R.ExitCode == 2 && !fs::exists(Transcript, Ec)) {
    throw CommandError("QEMU cannot run here:\n" + R.Output);
  }
  QemuResult Out;
  if (fs::exists(Transcript, Ec)) {
    std::vector<uint8_t> Bytes = ReadHostFile(Transcript);
    Out.Transcript.assign(Bytes.begin(), Bytes.end());
  }
  // The script's own verdict lines.
  size_t Pos = 0;
  // A last line without a line end is taken up to the end of the output; Pos then becomes size + 1
  // and the loop stops. If a verdict line occurs more than once, the last one counts.
  while (Pos < R.Output.size()) {
    size_t End = R.Output.find('\n', Pos);
    if (End == std::string::npos) End = R.Output.size();
    std::string Line = R.Output.substr(Pos, End - Pos);
    // 13 is the length of the prefix "EXIT STATUS: ", so "EXIT STATUS: Success" leaves "Success";
    // the 16 below is that of "run-qemu: FAIL: ". Both must change together with their prefix.
    if (Line.rfind("EXIT STATUS: ", 0) == 0) Out.StatusText = Line.substr(13);
    if (Line.rfind("run-qemu: FAIL: ", 0) == 0) Out.Failure = Line.substr(16);
    Pos = End + 1;
  }
  // The firmware's text alone decides success, not the script's exit code. A warning or any other
  // text counts as not succeeded.
  Out.Succeeded = Out.StatusText == "Success";
  // Keeps the rule that a result which did not succeed has a status text or a failure text, so the
  // command has something to print.
  if (!Out.Succeeded && Out.StatusText.empty() && Out.Failure.empty()) {
    Out.Failure = "the QEMU script ended without a verdict:\n" + R.Output;
  }
  if (!Out.Succeeded && !Out.Failure.empty() && Out.StatusText.empty()) {
    // The serial output's tail says where the boot got to.
    size_t Tail = R.Output.find("---- serial output");
    if (Tail != std::string::npos) Out.Failure += "\n" + R.Output.substr(Tail);
  }
  return Out;
}

namespace {

int Build(const ParsedArgs &P) {
  // Both directories are checked before standard input is read, so a mistyped path fails without
  // consuming a piped application.
  ExpectDirectory(P.Get("--image-part"), "--image-part");
  ExpectDirectory(P.Get("--os-part"), "--os-part");
  const Architecture &Arch = P.Has("--arch") ? ArchitectureNamed(P.Get("--arch")) : DefaultArchitecture();
  fs::path Efi = P.Has("--efi") ? fs::path(P.Get("--efi")) : DefaultEfiApplicationFor(Arch);
  // Taken before Efi may be pointed at a temporary, so the closing message shows "-" as the user
  // gave it.
  const std::string EfiShown = Efi.string();
  // The script copies a file: standard input is kept in one meanwhile.
  std::optional<TempPath> FromInput;
  if (IsStandardStream(Efi)) {
    FromInput.emplace(fs::temp_directory_path() / "zelmark-input.efi");
    // This renames a new file over the one FromInput created. The name stays the same, so
    // FromInput still removes it when Build returns, after BuildDisk has read it.
    WriteFileAtomically(FromInput->Path(), ReadHostFile(Efi));
    Efi = FromInput->Path();
  }
  // Without --efi a missing file is left to BuildDisk, whose message for the default path also
  // says how to build it.
  if (P.Has("--efi") && !fs::is_regular_file(Efi)) throw CommandError("--efi: no such file: " + Efi.string());
  BuildDisk(P.Get("--image-part"), P.Get("--os-part"), Efi, P.Get("-o"), Arch);
  // Written in place, DISK.img may be the standard output that carries the image.
  std::fprintf(OutputKindOf(P.Get("-o")) == OutputKind::File ? stdout : stderr, "%s: image partition %s, OS partition %s, application %s\n", P.Get("-o").c_str(),
              P.Get("--image-part").c_str(), P.Get("--os-part").c_str(), EfiShown.c_str());
  return 0;
}

int Extract(const ParsedArgs &P) {
  fs::path Disk = P.Positional[0];
  // The scripts read a file: standard input is kept in one until the end.
  std::optional<TempPath> FromInput;
  if (IsStandardStream(Disk)) {
    FromInput.emplace(fs::temp_directory_path() / "zelmark-input.img");
    std::vector<uint8_t> Image = ReadHostFile(Disk);
    // Caught here because an empty pipe would otherwise reach the extraction script as an image of
    // zero bytes.
    if (Image.empty()) throw CommandError("standard input is empty: pipe a disk image into it (zelmark disk build -o -)");
    WriteFileAtomically(FromInput->Path(), Image);
    Disk = FromInput->Path();
  }
  ExtractDisk(Disk, P.Get("--image-part"), P.Get("--os-part"));
  // Prints the argument as typed, since Disk may by now name the temporary copy.
  std::printf("%s: partition 1 -> %s, partition 2 -> %s\n", P.Positional[0].c_str(), P.Get("--image-part").c_str(),
              P.Get("--os-part").c_str());
  return 0;
}

int Qemu(const ParsedArgs &P) {
  // The boot writes into the image; a stream has nowhere to keep that.
  if (IsStandardStream(P.Positional[0])) throw UsageError("DISK.img cannot be '-': the boot changes the image in place");
  // The accepted range of 1 to 3600 makes the narrowing to unsigned lossless.
  unsigned Timeout = P.Has("--timeout") ? unsigned(ParseNumberIn(P.Get("--timeout"), "--timeout", 1, 3600)) : 60;
  const Architecture &Arch = P.Has("--arch") ? ArchitectureNamed(P.Get("--arch")) : DefaultArchitecture();
  // Needs Arch to be settled first, because FirmwareOf checks the pair. The default of edk2
  // applies on whichever architecture was chosen.
  hostfw::Profile Firmware = P.Has("--firmware") ? FirmwareOf(Arch, P.Get("--firmware")) : hostfw::Profile::Edk2;
  QemuResult R = BootDisk(P.Positional[0], Timeout, Arch, Firmware);
  // Flushed before anything goes to standard error, so the transcript comes first when both
  // streams share a terminal.
  std::cout << R.Transcript << std::flush;
  if (!R.Failure.empty()) std::cerr << "zelmark qemu: " << R.Failure << "\n";
  if (!R.StatusText.empty()) std::cerr << "zelmark: exit status " << DescribeStatusTextOf(Arch, R.StatusText) << "\n";
  return R.Succeeded ? 0 : 1;
}

}  // namespace

// The handlers read --image-part, --os-part and -o without asking Has first, so these must stay
// marked Required here, and the spellings must match those passed to Get.
void RegisterDiskCommands() {
  Commands().push_back(
      {"disk build", "build a GPT disk image of both partitions for QEMU",
       {Required(Option("--image-part", "DIR", "the image partition's files")),
        Required(Option("--os-part", "DIR", "the OS partition's files")),
        ArchOption(),
        Option("--efi", "FILE", "the application ('-': standard input; default: build/uefi-ARCH/ZelmarkInstaller.efi)"),
        Required(Option("-o", "DISK.img", "the image to write ('-': standard output)"))},
       "Builds a 64 MiB GPT disk image for QEMU (no root needed): partition 1, the EFI system partition "
       "labelled IMAGES, holds the files of the image partition and the application at EFI/BOOT/BOOTARM.EFI "
       "(BOOTAA64.EFI, BOOTX64.EFI, BOOTIA32.EFI), where the firmware boots it from (one already in the image partition's files is replaced); partition 2, "
       "labelled CEKERNEL, holds the files of the OS partition. Each is a 20 MiB FAT volume. A regular file "
       "DISK.img is written whole or not at all; anything else is written in place.",
       "0 written, 1 failure, 2 bad arguments", Build});
  // Extract reads Positional[0] unchecked, so it depends on the positional argument declared here.
  Commands().push_back(
      {"disk extract", "copy the partitions of a disk image back to directories",
       {Positional("DISK.img", "the disk image ('-': standard input)"),
        Required(Option("--image-part", "DIR", "where partition 1 (the image partition) goes")),
        Required(Option("--os-part", "DIR", "where partition 2 (the OS partition) goes"))},
       "Copies the files of partition 1 of DISK.img into the --image-part directory and those of partition 2 "
       "into the --os-part one. Each must not exist or be empty; neither is filled unless both partitions are "
       "extracted.",
       "0 done, 1 failure, 2 bad arguments", Extract});
  // The help text repeats values that Qemu holds in code: the 60 second default, the range 1-3600
  // and edk2 as the default firmware. A change to one needs the other changed too.
  Commands().push_back(
      {"qemu", "boot a disk image on edk2 or U-Boot under QEMU",
       {Positional("DISK.img", "the disk image to boot (changed by the run)"),
        ArchOption(": the machine and the firmware"),
        Option("--firmware", "NAME",
               "edk2 (default: AAVMF32 for arm32, AAVMF for aarch64, OVMF for x64, OVMF32 for ia32) or uboot "
               "(qemu_arm, qemu_arm64; arm32 and aarch64 only)",
               false, "edk2 uboot"),
        Option("--timeout", "S", "bound on the whole boot in seconds, 1-3600 (default 60)")},
       "Boots DISK.img on edk2 or U-Boot under QEMU, lets the firmware start the application from it, and "
       "prints the application's console transcript on standard output (U-Boot's own lines around it left "
       "out), with LF line ends; standard error gets the exit status, 'zelmark: exit status 0x... (TEXT)', "
       "as the firmware reports it, in the width of the architecture's UINTN (U-Boot reports a status "
       "without its error bit, so a warning shows as the "
       "error of that number). What the run changed stays in DISK.img ('zelmark disk extract' shows it).",
       "0 when the application returned EFI_SUCCESS, 1 otherwise (also on a timeout), 2 bad arguments", Qemu});
}

}  // namespace zelmark
