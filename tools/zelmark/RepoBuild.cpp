/*
 * Turns a manifest into a repository tree below IMAGE_DIR and, on request, into a FAT volume of
 * that tree. BuildCommand maps the arguments to options; BuildRepository settles the application
 * file and the report stream, reads the manifest and runs a Builder. The Builder works out the
 * full set of files in memory, compares it with the disk, and starts changing IMAGE_DIR only once
 * that has succeeded. The optional check and the volume come afterwards, since both read the
 * finished tree. Errors travel as exceptions, while problems found by the check are only counted
 * and end up in the exit status.
 */
#include "tools/zelmark/RepoBuild.h"

#include <cstdio>
#include <map>
#include <set>

#include "storage/ProductConstants.h"
#include "tools/zelmark/Arch.h"
#include "tools/zelmark/Authoring.h"
#include "tools/zelmark/Cli.h"
#include "tools/zelmark/DeviceFiles.h"
#include "tools/zelmark/Disk.h"
#include "tools/zelmark/HostFiles.h"
#include "tools/zelmark/Manifest.h"
#include "tools/zelmark/PakRules.h"
#include "tools/zelmark/ProductCalls.h"
#include "tools/zelmark/RepoCheck.h"

namespace fs = std::filesystem;

namespace zelmark {
namespace {

// A path below IMAGE_DIR, '/' between names, as the build names what it writes.
using RelPath = std::string;

RelPath Join(const RelPath &A, const std::string &B) { return A.empty() ? B : A + "/" + B; }
RelPath InRepository(const std::string &Line) { return Join(REPOSITORY_DIR_A.Text, HostPathOfLine(Line)); }

// Gives nullopt for a missing path, a directory or a path whose status cannot be read. A regular
// file that fails to read is left to ReadHostFile and is not treated as absent here.
std::optional<std::vector<uint8_t>> ReadIfFile(const fs::path &Path) {
  std::error_code Ec;
  if (!fs::is_regular_file(Path, Ec)) return std::nullopt;
  return ReadHostFile(Path);
}

// Good for one Run: the members collect the plan and are never cleared. The planning methods fill
// Order_, Files_ and the lists of things to remove; Write and Remove then carry the plan out and
// fill Result_.
class Builder {
 public:
  Builder(const RepoBuildOptions &O, const Manifest &M, std::FILE *Report) : O_(O), M_(M), Report_(Report) {}

  RepoBuildResult Run() {
    // Every path the build writes, known before any pak is looked at: a
    // pak's directory may hold another pak's directory or flags.
    for (const ManifestPak &P : M_.Paks) {
      Own(Join(InRepository(P.Dir), PAK_HEADER_FILE_A.Text));
      for (const ManifestFile &F : P.Files) Own(Join(InRepository(P.Dir), F.Stored));
      Own(Join(Join(Join(REPOSITORY_DIR_A.Text, P.Group), P.Name), INSTALL_FLAGS_FILE_A.Text));
    }
    for (const ManifestPak &P : M_.Paks) PlanPak(P);
    std::vector<std::string> Lines;
    for (const ManifestPak &P : M_.Paks) Lines.push_back(P.Dir);
    const RelPath List = Join(Join(REPOSITORY_DIR_A.Text, std::to_string(M_.ListNumber)), PACKAGE_LIST_FILE_A.Text);
    Want(List, PackageListBytes(Lines, M_.Crlf));
    // Last, so the list it selects is complete before it is selected.
    Want(Join(REPOSITORY_DIR_A.Text, CURRENT_LIST_FILE_A.Text), CurrentBytes(M_.ListNumber));
    CheckShapes();
    FindStale();
    // The first change to IMAGE_DIR. Missing sources, containers that do not decode and
    // file/directory clashes have all thrown by now, so such a failure leaves the tree as it was.
    std::error_code Ec;
    fs::create_directories(O_.ImageDir, Ec);
    if (Ec) throw CommandError(O_.ImageDir.string() + ": " + Ec.message());
    Write();
    // Printed after Write, so a build that fails on the way gives no notes about its result.
    for (const std::string &Note : Notes_) std::fprintf(stderr, "zelmark repo build: note: %s\n", Note.c_str());
    return Result_;
  }

 private:
  fs::path Host(const RelPath &P) const { return O_.ImageDir / P; }

  // Records a path together with its parent directories: "a/b/c" adds "a/b" and "a" as well.
  // PlanPak looks up direct entries of a pak directory, so the parents must be present for a
  // directory that leads to another pak's files to be kept.
  void Own(const RelPath &Path) {
    Owned_.insert(Path);
    for (RelPath Up = Path; Up.find('/') != std::string::npos;) {
      Up = Up.substr(0, Up.rfind('/'));
      Owned_.insert(Up);
    }
  }

  // Queues a file without touching the disk. Order_ keeps the sequence of the calls, which becomes
  // the sequence of the writes; Files_ holds the bytes, and its sorted keys say nothing about
  // order. Parent directories go into Dirs_ for CheckShapes and FindStale.
  void Want(const RelPath &Path, std::vector<uint8_t> Bytes) {
    Order_.push_back(Path);
    Files_[Path] = std::move(Bytes);
    for (RelPath Up = Path; Up.find('/') != std::string::npos;) {
      Up = Up.substr(0, Up.rfind('/'));
      Dirs_.insert(Up);
    }
  }

  // Compares whole contents, not times or sizes; a missing file counts as changed.
  bool Unchanged(const RelPath &Path, const std::vector<uint8_t> &Bytes) const {
    auto Old = ReadIfFile(Host(Path));
    return Old && *Old == Bytes;
  }

  // Returns the bytes to store for one manifest entry. With Lz set the source is compressed here.
  // Without it the source is stored as it is, but if its stored name marks it as compressed it
  // must first pass the product's decoder, so a broken container stops the build instead of an
  // installation.
  std::vector<uint8_t> ImageBytes(const ManifestFile &F) {
    std::error_code Ec;
    if (!fs::is_regular_file(F.Source, Ec)) {
      throw CommandError(ManifestPlace(M_, F.Line, F.Key + ".source") + F.Source.string() +
                         (fs::exists(F.Source, Ec) ? " is not a file" : " does not exist") +
                         "; paths are relative to the manifest's directory");
    }
    std::vector<uint8_t> Input = ReadHostFile(F.Source);
    if (F.Lz) {
      if (Input.size() > 0xFFFFFFFEull) {
        throw CommandError(ManifestPlace(M_, F.Line, F.Key) + F.Source.string() + " is too large for the installer (4 GiB or more)");
      }
      Progress Bar("compressing " + F.Source.filename().string());
      return CompressLzma(Input, *F.Lz, [&Bar](uint64_t Done, uint64_t Total) { Bar.Fraction(Done, Total); });
    }
    // The stored name decides this, not the content or the source's own name.
    if (DestinationOf(Ucs2(F.Stored)).Compressed) {
      // A container made elsewhere: the installer's decoder must take it.
      DecodeOutcome Decoded = DecodeContainer(Input);
      if (EFI_ERROR(Decoded.Status)) {
        throw CommandError(ManifestPlace(M_, F.Line, F.Key + ".source") + F.Source.string() + ": the installer cannot decode it: " +
                           LzFailureText(Input, Decoded.Status) + "; or give the uncompressed image with lz = true");
      }
    }
    return Input;
  }

  // Plans one pak: images first, then leftovers, then the header and flags. The header has to wait
  // because its date code may depend on whether any image or leftover changed the pak. The mode is
  // kept in the flags file and does not count as a change, so switching it alone keeps a "now"
  // date code.
  void PlanPak(const ManifestPak &P) {
    const RelPath Dir = InRepository(P.Dir);
    bool Changed = false;
    for (const ManifestFile &F : P.Files) {
      RelPath Path = Join(Dir, F.Stored);
      std::vector<uint8_t> Bytes = ImageBytes(F);
      Changed = Changed || !Unchanged(Path, Bytes);
      Want(Path, std::move(Bytes));
    }
    // What else the pak directory holds would be installed with it, or is
    // passed over by the installer: it goes.
    std::error_code Ec;
    if (fs::is_directory(Host(Dir), Ec)) {
      for (const fs::directory_entry &E : fs::directory_iterator(Host(Dir), Ec)) {
        RelPath Path = Join(Dir, E.path().filename().string());
        // Owned_ covers every pak of the manifest, not just this one. With one pak in "x" and
        // another in "x/y", the entry "y" is found while planning "x" and is kept because it leads
        // to owned files.
        if (Owned_.count(Path) == 0) {
          PakLeftovers_.push_back(Path);
          // Removing a leftover alters what the installer would find in the directory, so the pak
          // counts as changed and a "now" date code is renewed.
          Changed = true;
        }
      }
    }
    PakHeaderSpec Spec;
    Spec.Group = P.Group;
    Spec.Name = P.Name;
    Spec.Revision = P.Revision;
    const RelPath Header = Join(Dir, PAK_HEADER_FILE_A.Text);
    if (P.Datecode) {
      Spec.Datecode = *P.Datecode;
    } else {
      // "now" is when the pak last changed: a pak whose files and fields are
      // as the header already says keeps its date code, and so is not
      // installed again.
      Spec.Datecode = DatecodeNow();
      auto Old = ReadIfFile(Host(Header));
      auto View = Old ? DecodePakHeader(*Old) : std::nullopt;
      // The header is rebuilt with the old date code and compared byte for byte. If the fields are
      // the same, the bytes match and the old date code stays. If only the revision went from 1.0
      // to 1.1, they differ and the current time is used. A header that is missing or does not
      // decode also gets the current time.
      if (!Changed && View) {
        PakHeaderSpec Same = Spec;
        Same.Datecode = View->Datecode;
        if (BuildPakHeader(Same) == *Old) Spec.Datecode = View->Datecode;
      }
    }
    std::vector<uint8_t> HeaderBytes = BuildPakHeader(Spec);
    // Typical of a date code fixed in the manifest: an image was replaced, yet the header comes
    // out identical.
    if (Changed && Unchanged(Header, HeaderBytes)) {
      // The device compares only the date code and the revision.
      Notes_.push_back(P.Key + " (" + P.Group + "\\" + P.Name + ") changed, but not its date code or revision: a device that has " +
                       "it installed keeps its old images; give it a new revision or date code");
    }
    Want(Header, std::move(HeaderBytes));
    const RelPath Flags = Join(Join(Join(REPOSITORY_DIR_A.Text, P.Group), P.Name), INSTALL_FLAGS_FILE_A.Text);
    auto OldFlags = ReadIfFile(Host(Flags));
    // The existing flags bytes are passed along with the wanted mode; a missing file is passed as
    // an empty vector.
    Want(Flags, InstallFlagsBytes(P.Mode, OldFlags ? *OldFlags : std::vector<uint8_t>{}));
  }

  // A file where the build makes a directory, or the other way round.
  void CheckShapes() const {
    for (const auto &[Path, Bytes] : Files_) {
      if (Dirs_.count(Path) != 0) {
        throw CommandError(M_.Path.string() + ": " + Path + " would be both a file and a directory; give the paks other directories");
      }
      std::error_code Ec;
      if (fs::is_directory(Host(Path), Ec)) {
        throw CommandError(Host(Path).string() + " is a directory where the build writes a file; move it away");
      }
    }
    for (const RelPath &Dir : Dirs_) {
      std::error_code Ec;
      if (fs::exists(Host(Dir), Ec) && !fs::is_directory(Host(Dir), Ec)) {
        throw CommandError(Host(Dir).string() + " is a file where the build makes a directory; move it away");
      }
    }
  }

  // Entries of Repository the manifest does not name, outside its pak directories.
  void FindStale() {
    std::set<RelPath> PakDirs;
    for (const ManifestPak &P : M_.Paks) PakDirs.insert(InRepository(P.Dir));
    std::vector<RelPath> Walk = {REPOSITORY_DIR_A.Text};
    std::error_code Ec;
    while (!Walk.empty()) {
      RelPath Dir = Walk.back();
      Walk.pop_back();
      // On a first build the root is not there yet; the walk then ends with nothing stale.
      if (!fs::is_directory(Host(Dir), Ec)) continue;
      for (const fs::directory_entry &E : fs::directory_iterator(Host(Dir), Ec)) {
        RelPath Path = Join(Dir, E.path().filename().string());
        // PlanPak has already sorted these entries into kept and leftover. Listing them here too
        // would report leftovers twice, and without --prune would claim they were left alone
        // although Write removes them.
        if (PakDirs.count(Dir) != 0) continue;  // handled with its pak
        if (Files_.count(Path) != 0) continue;
        if (Dirs_.count(Path) != 0) {
          Walk.push_back(Path);
          continue;
        }
        Stale_.push_back(Path);
      }
    }
  }

  // Deletes a file or a directory with all its contents. A path that is already gone is no error
  // and is still reported as removed.
  void Remove(const RelPath &Path) {
    std::error_code Ec;
    fs::remove_all(Host(Path), Ec);
    if (Ec) throw CommandError(Host(Path).string() + ": cannot remove it: " + Ec.message());
    std::fprintf(Report_, "removed   %s\n", Path.c_str());
    Result_.Removed.push_back(Path);
  }

  // Carries out the plan in three steps. Pak leftovers go first, whatever --prune says. The
  // planned files follow in Order_. Stale entries come last: when the list number changes, the old
  // list's directory is stale, and it is removed only after the current-list file selects the new
  // one.
  void Write() {
    for (const RelPath &Path : PakLeftovers_) Remove(Path);
    for (const RelPath &Path : Order_) {
      const std::vector<uint8_t> &Bytes = Files_.at(Path);
      // Checked again at this point although PlanPak compared the images before, because this
      // covers the lists, headers and flags as well and decides what is reported as written.
      if (Unchanged(Path, Bytes)) {
        Result_.Unchanged.push_back(Path);
        continue;
      }
      std::error_code Ec;
      fs::create_directories(Host(Path).parent_path(), Ec);
      if (Ec) throw CommandError(Host(Path).parent_path().string() + ": " + Ec.message());
      WriteFileAtomically(Host(Path), Bytes);
      std::fprintf(Report_, "wrote     %s (%zu bytes)\n", Path.c_str(), Bytes.size());
      Result_.Written.push_back(Path);
    }
    for (const RelPath &Path : Stale_) {
      if (O_.Prune) {
        Remove(Path);
      } else {
        std::fprintf(stderr, "zelmark repo build: left alone: %s is not in the manifest (--prune removes it)\n", Path.c_str());
        Result_.LeftAlone.push_back(Path);
      }
    }
  }

  // References, not copies: the options and the manifest must outlive the Builder. BuildRepository
  // holds both until after Run returns.
  const RepoBuildOptions &O_;
  const Manifest &M_;
  std::FILE *Report_;
  std::vector<RelPath> Order_;
  std::map<RelPath, std::vector<uint8_t>> Files_;
  // Dirs_ grows with each Want call and is complete only after planning, whereas Owned_ is filled
  // at the start of Run, so that the first pak already knows the paths of the last.
  std::set<RelPath> Dirs_, Owned_;
  std::vector<RelPath> PakLeftovers_, Stale_;
  std::vector<std::string> Notes_;
  RepoBuildResult Result_;
};

}  // namespace

// Tests the targets and the application file before the manifest is read, so a wrong option fails
// before any image is compressed. Returns the Builder's result with the number of check problems
// added.
RepoBuildResult BuildRepository(const RepoBuildOptions &O) {
  std::error_code Ec;
  if (fs::exists(O.ImageDir, Ec) && !fs::is_directory(O.ImageDir, Ec)) throw CommandError(O.ImageDir.string() + ": not a directory");
  fs::path Efi;
  const Architecture &Arch = O.Arch.empty() ? DefaultArchitecture() : ArchitectureNamed(O.Arch);
  // Written in place, the volume may be the standard output that carries it.
  std::FILE *Report = O.VolumeImage && OutputKindOf(*O.VolumeImage) != OutputKind::File ? stderr : stdout;
  if (O.VolumeImage && !IsStandardStream(*O.VolumeImage)) {
    // Compares the paths as text, without following links. With IMAGE_DIR "/out/img", the output
    // "/out/img/v.bin" becomes "v.bin" and is refused, while "/out/v.bin" becomes "../v.bin" and
    // passes. An output inside would lie in the very tree the volume is made from.
    fs::path Out = fs::absolute(*O.VolumeImage).lexically_normal(), Root = fs::absolute(O.ImageDir).lexically_normal();
    auto Rel = Out.lexically_relative(Root);
    if (!Rel.empty() && *Rel.begin() != "..") throw UsageError("--image: " + O.VolumeImage->string() + " lies inside IMAGE_DIR; write it elsewhere");
  }
  // The volume is made from a file: standard input is kept in one meanwhile.
  std::optional<TempPath> EfiFromInput;
  if (O.VolumeImage) {
    if (!O.WithoutEfi) {
      // Efi stays empty with --no-efi, and the later steps read an empty path as "no application".
      Efi = O.Efi ? *O.Efi : DefaultEfiApplicationFor(Arch);
      if (IsStandardStream(Efi)) {
        // EfiFromInput is declared at function level so that it stays in scope until
        // BuildImageVolume has used the file.
        EfiFromInput.emplace(fs::temp_directory_path() / "zelmark-input.efi");
        WriteFileAtomically(EfiFromInput->Path(), ReadHostFile(Efi));
        Efi = EfiFromInput->Path();
      }
      if (!fs::is_regular_file(Efi, Ec)) {
        throw CommandError(Efi.string() + " is missing: build it with scripts/build.sh, name the application with --efi FILE, "
                           "or leave it out with --no-efi");
      }
    }
  }
  Manifest M = ReadManifest(O.Manifest);
  RepoBuildResult R = Builder(O, M, Report).Run();
  std::fprintf(Report, "%s: list %llu is current, %zu pak%s; %zu file%s written, %zu unchanged, %zu removed\n",
              (O.ImageDir / REPOSITORY_DIR_A.Text).c_str(), static_cast<unsigned long long>(M.ListNumber), M.Paks.size(),
              M.Paks.size() == 1 ? "" : "s", R.Written.size(), R.Written.size() == 1 ? "" : "s", R.Unchanged.size(), R.Removed.size());
  // Problems do not stop the run: they are reported and counted, and the volume is still made
  // below.
  if (O.Check) {
    std::vector<Problem> Problems = CheckRepository(O.ImageDir);
    for (const Problem &P : Problems) std::fprintf(Report, "repo check: %s: %s\n", P.Where.c_str(), P.What.c_str());
    R.Problems = Problems.size();
  }
  if (O.VolumeImage) {
    BuildImageVolume(O.ImageDir, Efi, *O.VolumeImage, Arch);
    const std::string EfiShown = EfiFromInput ? "the application from standard input" : Efi.string();
    std::fprintf(Report, "%s: the image partition as a FAT volume%s\n", O.VolumeImage->c_str(),
                 Efi.empty() ? " (without the application)"
                             : (", with " + EfiShown + " as the " + Arch.Name + " boot file in EFI/BOOT").c_str());
  }
  return R;
}

namespace {

// Combinations of options that make no sense are refused here with UsageError, before
// BuildRepository touches anything. The exit status is 1 when the check found problems, even
// though the repository has been written.
int BuildCommand(const ParsedArgs &P) {
  RepoBuildOptions O;
  O.Manifest = P.Positional[0];
  O.ImageDir = P.Positional[1];
  if (P.Has("--image")) O.VolumeImage = P.Get("--image");
  if (P.Has("--efi")) O.Efi = P.Get("--efi");
  // Stores the name the lookup returns. An empty Arch means the option was not given, which the
  // test below relies on and which makes BuildRepository take the default architecture.
  if (P.Has("--arch")) O.Arch = ArchitectureNamed(P.Get("--arch")).Name;
  O.WithoutEfi = P.Has("--no-efi");
  O.Prune = P.Has("--prune");
  O.Check = !P.Has("--no-check");
  if ((O.Efi || O.WithoutEfi || !O.Arch.empty()) && !O.VolumeImage) throw UsageError("--efi, --no-efi and --arch go with --image FILE");
  if (O.Efi && O.WithoutEfi) throw UsageError("give --efi FILE or --no-efi, not both");
  if (O.Efi && IsStandardStream(*O.Efi) && IsStandardStream(O.Manifest)) {
    throw UsageError("MANIFEST and --efi cannot both be '-': standard input holds one of them");
  }
  RepoBuildResult R = BuildRepository(O);
  return R.Problems == 0 ? 0 : 1;
}

}  // namespace

// Adds the command to the shared table. The order of the two positional entries has to match the
// indexes 0 and 1 that BuildCommand reads, and the option names must match its Has and Get calls.
void RegisterRepoBuildCommands() {
  Commands().push_back(
      {"repo build", "write a whole repository from a TOML manifest",
       {Positional("MANIFEST", "the TOML manifest ('-': standard input; its paths are then relative to the current directory)"),
        Positional("IMAGE_DIR", "the image partition's root (made when missing)"),
        Option("--image", "FILE",
               "also write the image partition as a FAT volume of the device's 20 MiB, ready to be written onto "
               "it, with the application at EFI/BOOT/BOOTARM.EFI (BOOTAA64.EFI, BOOTX64.EFI, BOOTIA32.EFI) ('-': "
               "standard output)"),
        ArchOption(": the --image volume's application and its boot file name"),
        Option("--efi", "FILE", "the application in the --image volume (default: build/uefi-ARCH/ZelmarkInstaller.efi; '-': standard input)"),
        Flag("--no-efi", "a --image volume without the application"),
        Flag("--prune", "remove what Repository holds beyond the manifest"),
        Flag("--no-check", "skip the repo check of the result")},
       "Writes the whole repository that the TOML file MANIFEST describes into IMAGE_DIR: each pak's directory "
       "with its pak.hdr and images (plain copies, or .lz containers compressed here), its flags directory with "
       "installflags, the package list, and Repository/current selecting it. examples/release.toml describes "
       "every key.\n\n"
       "Files whose bytes would not change are not written again, so building after the manifest changed "
       "touches only what changed. A pak's date code \"now\" stays as it is while the pak does not change. "
       "Whatever else a pak's directory holds is removed (the installer would copy it or pass it over); "
       "anything else under Repository that the manifest does not name is left alone, with a note, unless "
       "--prune removes it. A faulty manifest writes nothing.\n\n"
       "Then 'zelmark repo check' runs on the result (--no-check skips it). A --image volume written to "
       "standard output, a pipe or a device sends the report to standard error.",
       "0 written and no problem found, 1 failure or problems found, 2 bad arguments", BuildCommand});
}

}  // namespace zelmark
