// zelmark repo build: a repository from a manifest, rebuilt touching only what
// changed, its errors, and the image partition's volume.
#include <sys/stat.h>

#include <regex>

#include "tests/support/CliFixture.h"

namespace {

using namespace clitest;

// Runs zelmark repo build on a copy of the example manifest and checks the resulting tree, the
// report, the error lines and the FAT volume. SetUp lays out the manifest with the images it
// names, Edit derives variants of it, and Stamps tells a file left alone from one rewritten with
// the same bytes. Tests then read the tree back through pak show, repo check, the simulated
// installer or mcopy. The expected line numbers, counts and names follow examples/release.toml, so
// a change there has to be carried over to the tests.
class CliRepoBuild : public CliTest {
 protected:
  // The base set-up runs before the first use of Dir. The manifest's image paths are relative to
  // its own directory, so the copy in Dir finds the files written here. Each image has its own
  // size and seed, so one stored under another's name is noticed.
  void SetUp() override {
    CliTest::SetUp();
    WriteText(Dir / "release.toml", ReadText(fs::path(ZELMARK_SOURCE_DIR) / "examples/release.toml"));
    WriteBytes(Dir / "images/bootloader.bin", Sample(30000, 1));
    WriteBytes(Dir / "images/nk.bin", Sample(200000, 2));
    WriteBytes(Dir / "images/kernel.dll", Sample(9000, 3));
    WriteBytes(Dir / "images/display.dll", Sample(4000, 4));
    WriteBytes(Dir / "images/touch-v2.dll", Sample(3000, 5));
  }
  // The manifest with one text replaced by another.
  void Edit(const std::string &From, const std::string &To, const std::string &Name = "release.toml") {
    // Reads release.toml whatever Name is. With the default name edits add up from call to call;
    // with another name each call starts again from the current release.toml. Only the first
    // occurrence is replaced.
    std::string Text = ReadText(Dir / "release.toml");
    size_t At = Text.find(From);
    // In a helper this ASSERT returns from Edit alone. The test is marked failed but goes on with
    // whatever manifest is already there.
    ASSERT_NE(At, std::string::npos) << From;
    WriteText(Dir / Name, Text.replace(At, From.size(), To));
  }
  // Every file below img: path -> (inode, modification time in ns).
  std::map<std::string, std::pair<ino_t, long long>> Stamps() const {
    // The inode is kept beside the time because replacing a file through a rename gives it a new
    // inode, even when bytes and time look the same.
    std::map<std::string, std::pair<ino_t, long long>> Out;
    for (const fs::directory_entry &E : fs::recursive_directory_iterator(Dir / "img")) {
      struct stat S {};
      if (!E.is_regular_file() || stat(E.path().c_str(), &S) != 0) continue;
      // Seconds and nanoseconds are joined into one number, so two writes within the same second
      // still differ. Keys are relative to img with forward slashes, for example
      // Repository/current.
      Out[fs::relative(E.path(), Dir / "img").generic_string()] = {S.st_ino, S.st_mtim.tv_sec * 1000000000LL + S.st_mtim.tv_nsec};
    }
    return Out;
  }
};

// Follows the manifest from the build through pak show and repo check to an installation on the
// simulated device.
TEST_F(CliRepoBuild, TheExampleManifestBuildsWhatTheInstallerInstalls) {
  CliResult Built = Cli({"repo", "build", "release.toml", "img"});
  ASSERT_EQ(Built.Code, 0) << Built.Out << Built.Err;
  // The 13 files are three pak.hdr, three installflags, five images, the packages list and
  // current.
  EXPECT_NE(Built.Out.find("list 1 is current, 3 paks; 13 files written, 0 unchanged"), std::string::npos) << Built.Out;
  EXPECT_EQ(ReadText(Dir / "img/Repository/1/packages"), "paks\\boot\npaks\\kernel\npaks\\drivers\n");
  EXPECT_EQ(ReadBytes(Dir / "img/Repository/current"), std::vector<uint8_t>({1, 0, 0, 0, 0, 0, 0, 0}));
  // The flags lie under group and name, vendor/drivers, while the pak itself is in paks/drivers.
  // Mode force is 2 and auto is 0, in four little-endian bytes.
  EXPECT_EQ(ReadBytes(Dir / "img/Repository/vendor/drivers/installflags"), std::vector<uint8_t>({2, 0, 0, 0}));
  EXPECT_EQ(ReadBytes(Dir / "img/Repository/platform/boot/installflags"), std::vector<uint8_t>({0, 0, 0, 0}));
  CliResult Header = Cli({"pak", "show", "img/Repository/paks/kernel"});
  EXPECT_EQ(Header.Code, 0) << Header.Out;
  for (const char *Field : {"\"6.1.2\"", "\"platform\"", "\"kernel\"", "0020240310143000", "accepted by the installer"}) {
    EXPECT_NE(Header.Out.find(Field), std::string::npos) << Field << "\n" << Header.Out;
  }
  EXPECT_EQ(Cli({"repo", "check", "img"}).Code, 0);

  // The installer on the simulated device installs exactly the manifest's images.
  fs::create_directories(Dir / "os");
  CliResult Run = Cli({"run", "--image-part", "img", "--os-part", "os"});
  ASSERT_EQ(Run.Code, 0) << Run.Out << Run.Err;
  // Compares with the source images and not with the repository's files, so an image stored
  // compressed has to come out decompressed.
  EXPECT_EQ(ReadBytes(Dir / "os/zelmark/nk.bin"), ReadBytes(Dir / "images/nk.bin"));
  // The manifest installs touch-v2.dll under the name touch.dll.
  EXPECT_EQ(ReadBytes(Dir / "os/zelmark/touch.dll"), ReadBytes(Dir / "images/touch-v2.dll"));
  EXPECT_EQ(ReadBytes(Dir / "os/zelmark/bootloader.bin"), ReadBytes(Dir / "images/bootloader.bin"));
  // These bytes were 2, 0, 0, 0 before the run: installing a forced pak sets its mode back to auto
  // in the repository itself.
  EXPECT_EQ(ReadBytes(Dir / "img/Repository/vendor/drivers/installflags"), std::vector<uint8_t>({0, 0, 0, 0}));
}

// Builds three times: new, unchanged, and as a second release. Comparing stamps proves that
// unchanged files were not written at all, which a comparison of contents could not show.
TEST_F(CliRepoBuild, BuildingAgainTouchesOnlyWhatChanged) {
  ASSERT_EQ(Cli({"repo", "build", "release.toml", "img"}).Code, 0);
  auto Before = Stamps();
  CliResult Same = Cli({"repo", "build", "release.toml", "img"});
  ASSERT_EQ(Same.Code, 0) << Same.Out << Same.Err;
  EXPECT_NE(Same.Out.find("0 files written, 13 unchanged, 0 removed"), std::string::npos) << Same.Out;
  EXPECT_EQ(Stamps(), Before);

  // A second release: a new kernel.dll and revision; the drivers lose touch.dll.
  Edit("revision = \"6.1.2\"", "revision = \"6.1.3\"");
  std::string Text = ReadText(Dir / "release.toml");
  // Erasing from a position without a length cuts to the end of the text. This takes out only the
  // touch.dll entry as long as it is the last one in the manifest.
  Text.erase(Text.find("  [[pak.file]]\n  source = \"images/touch-v2.dll\""));
  WriteText(Dir / "release.toml", Text);
  WriteBytes(Dir / "images/kernel.dll", Sample(9100, 30));
  CliResult Second = Cli({"repo", "build", "release.toml", "img"});
  ASSERT_EQ(Second.Code, 0) << Second.Out << Second.Err;
  EXPECT_NE(Second.Out.find("removed   Repository/paks/drivers/touch.dll"), std::string::npos) << Second.Out;
  auto After = Stamps();
  std::vector<std::string> Changed;
  for (const auto &[Path, Stamp] : Before) {
    // The count is tested first so that After[Path] runs only for existing keys. Otherwise the
    // lookup would insert an empty entry and spoil the size compared below.
    if (After.count(Path) == 0) Changed.push_back(Path + " removed");
    else if (After[Path] != Stamp) Changed.push_back(Path);
  }
  // The order is that of the map's sorted paths. The drivers' pak.hdr is absent although an image
  // was removed, because neither its revision nor its date code changed.
  EXPECT_EQ(Changed, std::vector<std::string>({"Repository/paks/drivers/touch.dll removed", "Repository/paks/kernel/kernel.dll",
                                               "Repository/paks/kernel/pak.hdr"}));
  // The drivers changed without a new revision or date code: a device keeps its copy.
  EXPECT_NE(Second.Err.find("note: pak[3] (vendor\\drivers) changed, but not its date code or revision"), std::string::npos)
      << Second.Err;
  // The kernel pak changed as well, but with a new revision, so it must get no note.
  EXPECT_EQ(Second.Err.find("pak[2]"), std::string::npos) << Second.Err;
  // The loop above walks the old paths only and would miss an added file; the total, down from 13
  // to 12, covers that.
  EXPECT_EQ(After.size(), Before.size() - 1);
  EXPECT_EQ(ReadBytes(Dir / "img/Repository/paks/kernel/kernel.dll"), ReadBytes(Dir / "images/kernel.dll"));
  EXPECT_NE(ReadText(Dir / "img/Repository/paks/kernel/pak.hdr").find("6.1.3"), std::string::npos);
}

// A date code of "now" must not make each build look like a new release: it may advance only when
// the pak's contents do.
TEST_F(CliRepoBuild, DatecodeNowStaysWhileThePakDoesNotChange) {
  Edit("datecode = \"0020240301090000\"", "datecode = \"now\"");
  ASSERT_EQ(Cli({"repo", "build", "release.toml", "img"}).Code, 0);
  const std::vector<uint8_t> First = ReadBytes(Dir / "img/Repository/paks/boot/pak.hdr");
  std::smatch Now;
  CliResult Shown = Cli({"pak", "show", "img/Repository/paks/boot"});
  // The time is written as 14 decimal digits behind two zeros, filling the 16 digits of a date
  // code, in the form the manifest's own 0020240301090000 has.
  ASSERT_TRUE(std::regex_search(Shown.Out, Now, std::regex("date code: +00(20[0-9]{12})")));
  auto Before = Stamps();
  sleep(1);  // a new "now" would be another second
  ASSERT_EQ(Cli({"repo", "build", "release.toml", "img"}).Code, 0);
  // Covers the header too: a moved time would have rewritten pak.hdr and changed its stamp.
  EXPECT_EQ(Stamps(), Before);
  // Once the pak changes, "now" is the new build's time.
  WriteBytes(Dir / "images/bootloader.bin", Sample(30000, 11));
  ASSERT_EQ(Cli({"repo", "build", "release.toml", "img"}).Code, 0);
  std::vector<uint8_t> Second = ReadBytes(Dir / "img/Repository/paks/boot/pak.hdr");
  // The decimal digits are stored as hexadecimal ones, so a later time is also the larger number.
  // The sleep above makes sure that at least one second lies between the two.
  EXPECT_GT(Le64(Second, 24), Le64(First, 24));
}

// Separates two kinds of leftovers. Strays inside a pak directory of the manifest go on any build,
// while a whole list that the manifest dropped goes only with --prune.
TEST_F(CliRepoBuild, WhatTheManifestNoLongerNamesIsLeftAloneUnlessPruned) {
  ASSERT_EQ(Cli({"repo", "build", "release.toml", "img"}).Code, 0);
  WriteText(Dir / "img/Repository/paks/kernel/notes.txt", "a file the installer passes over");
  // A nested directory makes sure the cleaning goes below the top level of the pak directory.
  WriteText(Dir / "img/Repository/paks/kernel/old/nk.bin", "an image the installer never copies");
  Edit("list = 1", "list = 2");
  CliResult Moved = Cli({"repo", "build", "release.toml", "img"});
  ASSERT_EQ(Moved.Code, 0) << Moved.Out << Moved.Err;
  // The pak directory holds what the manifest says and nothing else.
  EXPECT_FALSE(fs::exists(Dir / "img/Repository/paks/kernel/notes.txt"));
  EXPECT_FALSE(fs::exists(Dir / "img/Repository/paks/kernel/old"));
  // The old list stays, with a note.
  EXPECT_TRUE(fs::exists(Dir / "img/Repository/1/packages"));
  EXPECT_NE(Moved.Err.find("left alone: Repository/1 is not in the manifest (--prune removes it)"), std::string::npos) << Moved.Err;
  // The current list follows the manifest at once, even though list 1 is still on the partition.
  EXPECT_EQ(ReadBytes(Dir / "img/Repository/current"), std::vector<uint8_t>({2, 0, 0, 0, 0, 0, 0, 0}));
  CliResult Pruned = Cli({"repo", "build", "release.toml", "img", "--prune"});
  ASSERT_EQ(Pruned.Code, 0) << Pruned.Out << Pruned.Err;
  EXPECT_NE(Pruned.Out.find("removed   Repository/1"), std::string::npos) << Pruned.Out;
  EXPECT_FALSE(fs::exists(Dir / "img/Repository/1"));
  EXPECT_TRUE(fs::exists(Dir / "img/Repository/2/packages"));
}

// Cleaning a pak directory must spare what belongs to another entry. The first pak lives in
// Repository/platform, and its own flags go to Repository/platform/boot, inside the directory
// being cleaned.
TEST_F(CliRepoBuild, APakDirectoryMayHoldAnotherPakOrFlags) {
  // paks/outer holds the pak paks/outer/inner; platform holds platform/boot's flags.
  WriteText(Dir / "nested.toml", R"(list = 1
[[pak]]
dir = "platform"
group = "platform"
name = "boot"
revision = "1"
datecode = "0000000000000001"
  [[pak.file]]
  source = "images/bootloader.bin"
[[pak]]
dir = "paks/outer"
group = "g"
name = "outer"
revision = "1"
datecode = "0000000000000001"
  [[pak.file]]
  source = "images/kernel.dll"
[[pak]]
dir = "paks/outer/inner"
group = "g"
name = "inner"
revision = "1"
datecode = "0000000000000001"
  [[pak.file]]
  source = "images/display.dll"
)");
  // The first build starts from nothing. Only the second meets the nested pak and the flags
  // already in place, where they could be mistaken for strays.
  for (int Build = 0; Build < 2; Build++) {
    CliResult R = Cli({"repo", "build", "nested.toml", "img"});
    ASSERT_EQ(R.Code, 0) << R.Out << R.Err;
    // The three blanks match a removal line of the report but not the summary, which ends in "0
    // removed".
    EXPECT_EQ(R.Out.find("removed   "), std::string::npos) << R.Out;
  }
  EXPECT_TRUE(fs::exists(Dir / "img/Repository/platform/boot/installflags"));
  EXPECT_TRUE(fs::exists(Dir / "img/Repository/paks/outer/inner/display.dll"));
  EXPECT_EQ(Cli({"repo", "check", "img"}).Code, 0);
}

// Spoils the example manifest in one place per case and expects one line that gives file, line,
// key and reason.
TEST_F(CliRepoBuild, ManifestErrorsNameTheLineAndKeyAndWriteNothing) {
  // Paks and files are counted from 1 in the messages. The leading numbers are lines of
  // examples/release.toml, so inserting a line there shifts those below it. Paks/Kernel clashes
  // with paks/kernel because directories are compared without regard to case. The last case fails
  // in the TOML parser, so it has a column, 37:1, and no key.
  struct Case {
    const char *From, *To;
    const char *Error;  // after "bad.toml:"
  } Cases[] = {
      {"list = 1", "list = \"one\"", "11: list: must be a whole number"},
      {"list = 1", "lists = 1", "11: lists: unknown key; the keys here are list, crlf, pak"},
      {"revision = \"2.0\"", "revison = \"2.0\"", "58: pak[3].revison: unknown key"},
      {"mode = \"force\"", "mode = \"forced\"", "60: pak[3].mode: must be \"auto\", \"disable\" or \"force\""},
      {"datecode = \"0020231120080000\"", "datecode = \"2023\"", "59: pak[3].datecode: must be \"now\" or 16 hexadecimal digits"},
      {"name = \"drivers\"", "name = \"kernel\"", "57: pak[3].name: the same name as pak[2]: both would record their installation in zelmark/kernel.ver"},
      {"dir = \"paks/drivers\"", "dir = \"Paks/Kernel\"", "55: pak[3].dir: the same directory as pak[2]"},
      {"group = \"vendor\"", "group = \"a:b\"", "56: pak[3].group: 'a:b' is refused by the device's file system"},
      {"as = \"touch.dll\"", "as = \"touch.txt\"", "67: pak[3].file[2].as: \"touch.txt\" is no image name"},
      {"as = \"touch.dll\"", "as = \"to:uch.dll\"", "67: pak[3].file[2].as: \"to:uch.dll\" is refused by the device's file system"},
      {"lc = 3, lp = 0", "lc = 4, lp = 2", "49: pak[2].file[1].lz: the installer's decoder refuses containers with lc 4 and lp 2"},
      {"source = \"images/kernel.dll\"", "source = \"images/kernel2.dll\"", "51: pak[2].file[2].source: "},
      {"dir = \"paks/boot\"", "dir = \"paks/../boot\"", "17: pak[1].dir: the directory name '..' "},
      {"[[pak]]\ndir = \"paks/kernel\"", "[pak]\ndir = \"paks/kernel\"", "37:1: not valid TOML"},
  };
  for (const Case &C : Cases) {
    Edit(C.From, C.To, "bad.toml");
    CliResult R = Cli({"repo", "build", "bad.toml", "img"});
    EXPECT_EQ(R.Code, 1) << C.To;
    EXPECT_NE(R.Err.find(std::string("zelmark repo build: bad.toml:") + C.Error), std::string::npos) << C.To << "\n" << R.Err;
    // The first newline is also the last character, which allows exactly one line.
    EXPECT_EQ(R.Err.find('\n'), R.Err.size() - 1) << "one line\n" << R.Err;
    // Even the output directory must be missing, so the whole manifest has to be checked before
    // the first write.
    EXPECT_FALSE(fs::exists(Dir / "img")) << C.To;
  }
  // The table checks this case only up to its key; here the rest of the message is checked too.
  Edit("source = \"images/kernel.dll\"", "source = \"images/kernel2.dll\"", "bad.toml");
  CliResult Missing = Cli({"repo", "build", "bad.toml", "img"});
  EXPECT_NE(Missing.Err.find("images/kernel2.dll does not exist; paths are relative to the manifest's directory"), std::string::npos)
      << Missing.Err;
  // A ready-made container must be one the installer decodes.
  zelmark::ProcessOptions Xz;
  Xz.WorkDir = Dir;
  zelmark::ProcessResult Made = zelmark::RunProcess({"xz", "--format=lzma", "-c", "images/kernel.dll"}, Xz);
  ASSERT_EQ(Made.ExitCode, 0);
  // The container is written beside the plain image, and the manifest is pointed at it by the edit
  // that follows.
  WriteBytes(Dir / "images/kernel.dll.lz", std::vector<uint8_t>(Made.Output.begin(), Made.Output.end()));
  Edit("source = \"images/kernel.dll\"", "source = \"images/kernel.dll.lz\"", "bad.toml");
  CliResult Xzed = Cli({"repo", "build", "bad.toml", "img"});
  EXPECT_EQ(Xzed.Code, 1);
  EXPECT_NE(Xzed.Err.find("bad.toml:51: pak[2].file[2].source: "), std::string::npos) << Xzed.Err;
  EXPECT_NE(Xzed.Err.find("made by xz or lzma"), std::string::npos) << Xzed.Err;
  EXPECT_NE(Xzed.Err.find("or give the uncompressed image with lz = true"), std::string::npos) << Xzed.Err;
  EXPECT_FALSE(fs::exists(Dir / "img"));
}

// Writes the built tree as a FAT volume and reads it back with mtools, an implementation
// independent of the one that wrote it.
TEST_F(CliRepoBuild, ImageWritesTheImagePartitionAsAFatVolume) {
  WriteText(Dir / "app.efi", "not really an application");
  // arm32's boot file, whatever this zelmark's width.
  CliResult Built =
      Cli({"repo", "build", "release.toml", "img", "--image", "image-part.img", "--efi", "app.efi", "--arch", "arm32"});
  ASSERT_EQ(Built.Code, 0) << Built.Out << Built.Err;
  // 20 << 20 is 20971520 bytes, or 20 MiB.
  EXPECT_EQ(fs::file_size(Dir / "image-part.img"), 20u << 20);
  // Read back with mtools: the repository and the application where the firmware boots it from.
  zelmark::ProcessOptions Options;
  Options.WorkDir = Dir;
  Options.SeparateErrors = true;
  // Turns off mtools' own plausibility checks of the volume. The setting is inherited by the mcopy
  // started below and stays in this test process afterwards.
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  fs::create_directories(Dir / "back");
  // -s copies directories recursively, and -n overwrites without a question, which would otherwise
  // wait for an answer.
  zelmark::ProcessResult Copied = zelmark::RunProcess({"mcopy", "-s", "-n", "-i", "image-part.img", "::/*", "back"}, Options);
  ASSERT_EQ(Copied.ExitCode, 0) << Copied.Errors;
  auto Want = Snapshot(Dir / "img");
  // Snapshot lists directories as keys with a trailing slash and no content. The two EFI
  // directories exist on the volume but not in img, so they are added by hand.
  Want["EFI/"] = {};
  Want["EFI/BOOT/"] = {};
  Want["EFI/BOOT/BOOTARM.EFI"] = ReadBytes(Dir / "app.efi");
  EXPECT_EQ(Snapshot(Dir / "back"), Want);

  // Without the application; and never inside the directory it images.
  ASSERT_EQ(Cli({"repo", "build", "release.toml", "img", "--image", "bare.img", "--no-efi"}).Code, 0);
  EXPECT_EQ(fs::file_size(Dir / "bare.img"), 20u << 20);
  CliResult Inside = Cli({"repo", "build", "release.toml", "img", "--image", "img/self.img", "--no-efi"});
  // A volume inside img would become part of the tree it is made from, so this is refused as an
  // argument error.
  EXPECT_EQ(Inside.Code, 2);
  EXPECT_FALSE(fs::exists(Dir / "img/self.img"));
}

// '-': the manifest from standard input (its paths then relative to the
// current directory), the volume to standard output with the report moved to
// standard error, the application from standard input.
TEST_F(CliRepoBuild, StandardStreamsForTheManifestTheVolumeAndTheApplication) {
  WriteText(Dir / "app.efi", "not really an application");
  // Goes through bash because the scripts need redirections. The program's path is passed as $0
  // and used in quotes, so blanks or special characters in it do no harm.
  auto Sh = [&](const std::string &Script) {
    zelmark::ProcessOptions Options;
    Options.WorkDir = Dir;
    Options.SeparateErrors = true;
    zelmark::ProcessResult P = zelmark::RunProcess({"bash", "-c", Script, Binary().string()}, Options);
    return CliResult{P.ExitCode, P.Output, P.Errors};
  };
  CliResult Piped = Sh("\"$0\" repo build - img --image - --efi app.efi --arch arm32 <release.toml >vol.img");
  ASSERT_EQ(Piped.Code, 0) << Piped.Err;
  EXPECT_NE(Piped.Err.find("list 1 is current, 3 paks; 13 files written"), std::string::npos) << Piped.Err;
  // Any report text on standard output would have made the file longer than the exact 20 MiB.
  EXPECT_EQ(fs::file_size(Dir / "vol.img"), 20u << 20) << "the report went into the volume";
  // Also covers the --option=value spelling, where the first call passes its values as separate
  // arguments.
  CliResult FromInput = Sh("\"$0\" repo build release.toml img --image=app-in.img --efi=- --arch=arm32 <app.efi");
  ASSERT_EQ(FromInput.Code, 0) << FromInput.Err;
  EXPECT_NE(FromInput.Out.find("with the application from standard input as the arm32 boot file"), std::string::npos)
      << FromInput.Out;
  zelmark::ProcessOptions Options;
  Options.WorkDir = Dir;
  Options.SeparateErrors = true;
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  // One expectation serves both volumes, since the second build used the same manifest on the same
  // img.
  auto Want = Snapshot(Dir / "img");
  Want["EFI/"] = {};
  Want["EFI/BOOT/"] = {};
  Want["EFI/BOOT/BOOTARM.EFI"] = ReadBytes(Dir / "app.efi");
  for (const char *Volume : {"vol.img", "app-in.img"}) {
    // Each volume is unpacked into its own directory, so files from the first cannot fill a gap in
    // the second.
    fs::path Back = Dir / (std::string(Volume) + ".back");
    fs::create_directories(Back);
    zelmark::ProcessResult Copied = zelmark::RunProcess({"mcopy", "-s", "-n", "-i", Volume, "::/*", Back.string()}, Options);
    ASSERT_EQ(Copied.ExitCode, 0) << Copied.Errors;
    EXPECT_EQ(Snapshot(Back), Want) << Volume;
  }
  // Standard input holds one of them only.
  CliResult Both = Cli({"repo", "build", "-", "img", "--image", "both.img", "--efi", "-"});
  EXPECT_EQ(Both.Code, 2);
  EXPECT_NE(Both.Err.find("MANIFEST and --efi cannot both be '-'"), std::string::npos) << Both.Err;
  EXPECT_FALSE(fs::exists(Dir / "both.img"));
}

// The demo's manifest must be the example word for word, which ties the sample to the file the
// other tests build from.
TEST_F(CliRepoBuild, TheDemoBuildsItsSampleFromTheExampleManifest) {
  CliResult R = Cli({"demo", "--dir", "sample"});
  ASSERT_EQ(R.Code, 0) << R.Out << R.Err;
  EXPECT_EQ(ReadText(Dir / "sample/release.toml"), ReadText(Dir / "release.toml"));
  EXPECT_NE(R.Out.find("zelmark repo build"), std::string::npos);
  // Building the demo's repository again from its manifest: the run set the
  // forced pak back to auto, and the manifest says force, so only that is written.
  CliResult Again = Cli({"repo", "build", "sample/release.toml", "sample/image-part"});
  EXPECT_EQ(Again.Code, 0) << Again.Out << Again.Err;
  EXPECT_NE(Again.Out.find("wrote     Repository/vendor/drivers/installflags (4 bytes)\n"), std::string::npos) << Again.Out;
  // 1 written and 12 unchanged add up to the 13 files of a first build, so nothing else in the
  // sample differs from its manifest.
  EXPECT_NE(Again.Out.find("1 file written, 12 unchanged"), std::string::npos) << Again.Out;
}

}  // namespace
