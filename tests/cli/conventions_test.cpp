// The command line's conventions, alike in every command: --version, help,
// --opt=value, '-' for standard input and output, outputs that are no
// regular file written in place, one meaning per exit code, level names for
// --debug-mask, the man page, the completion and the install.
#include <sys/stat.h>

#include <algorithm>

#include "tests/support/CliFixture.h"

namespace {

using namespace clitest;

class CliConventions : public CliTest {
 protected:
  // A bash script run in Dir with $0 the zelmark binary and $1... Args, so
  // that redirections and pipes can feed and take the standard streams.
  CliResult Sh(const std::string &Script, const std::vector<std::string> &Args = {}) {
    std::vector<std::string> Argv = {"bash", "-c", Script, Binary().string()};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    zelmark::ProcessOptions Options;
    Options.WorkDir = Dir;
    Options.SeparateErrors = true;
    zelmark::ProcessResult P = zelmark::RunProcess(Argv, Options);
    return {P.ExitCode, P.Output, P.Errors};
  }
  std::vector<std::string> CommandNames() {
    std::vector<std::string> Names;
    CliResult Overview = Cli({"help"});
    size_t Pos = Overview.Out.find("Commands:\n");
    std::istringstream Lines(Overview.Out.substr(Pos + 10));
    for (std::string Line; std::getline(Lines, Line) && Line.rfind("  ", 0) == 0;) {
      Names.push_back(Line.substr(2, Line.find("  ", 2) - 2));
    }
    return Names;
  }
  static std::vector<std::string> Split(const std::string &Name) {
    std::vector<std::string> Out;
    std::istringstream Words(Name);
    for (std::string W; Words >> W;) Out.push_back(W);
    return Out;
  }
};

TEST_F(CliConventions, VersionAndHelpForEveryCommand) {
  CliResult V = Cli({"--version"});
  EXPECT_EQ(V.Code, 0);
  EXPECT_EQ(V.Out.rfind("zelmark ", 0), 0u) << V.Out;
  EXPECT_EQ(std::count(V.Out.begin(), V.Out.end(), '\n'), 1) << V.Out;
  EXPECT_EQ(Cli({"help"}).Out, Cli({"--help"}).Out);
  std::vector<std::string> Names = CommandNames();
  ASSERT_GE(Names.size(), 17u);
  for (const std::string &Name : Names) {
    std::vector<std::string> Help = {"help"}, Dash = Split(Name);
    for (const std::string &W : Dash) Help.push_back(W);
    Dash.push_back("--help");
    CliResult ByHelp = Cli(Help), ByDash = Cli(Dash);
    EXPECT_EQ(ByHelp.Code, 0) << Name;
    EXPECT_EQ(ByHelp.Out, ByDash.Out) << Name;
    EXPECT_EQ(ByHelp.Out.rfind("usage: zelmark " + Name, 0), 0u) << Name << "\n" << ByHelp.Out;
    EXPECT_NE(ByHelp.Out.find("Exit code: "), std::string::npos) << Name;
  }
  // The levels --debug-mask takes are named in its help.
  std::string RunHelp = Cli({"help", "run"}).Out;
  for (const char *Level : {"error (DEBUG_ERROR, 0x80000000", "info (DEBUG_INFO, 0x00000040", "default (DEBUG_MASK_DEFAULT, 0x80000004"}) {
    EXPECT_NE(RunHelp.find(Level), std::string::npos) << Level << "\n" << RunHelp;
  }
}

TEST_F(CliConventions, OptionValuesAfterAnEqualsSignMeanTheSame) {
  ASSERT_EQ(Cli({"pak", "create", "a", "--group", "g", "--name", "n", "--revision", "1.0", "--datecode", "0000000000000001"}).Code, 0);
  CliResult R = Cli({"pak", "create", "b", "--group=g", "--name=n", "--revision=1.0", "--datecode=0000000000000001"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(ReadBytes(Dir / "b/pak.hdr"), ReadBytes(Dir / "a/pak.hdr"));
  // A value may itself hold '='.
  ASSERT_EQ(Cli({"pak", "create", "c", "--group=g", "--name=n", "--revision=a=b", "--datecode-now"}).Code, 0);
  EXPECT_NE(Cli({"pak", "show", "c"}).Out.find("\"a=b\""), std::string::npos);
}

TEST_F(CliConventions, DashIsStandardInputAndOutput) {
  WriteBytes(Dir / "in.bin", Sample(20000, 7));
  ASSERT_EQ(Cli({"lz", "compress", "in.bin", "file.lz"}).Code, 0);
  // To standard output: the container alone there, the report on standard error.
  CliResult Out = Sh("\"$0\" lz compress in.bin - >piped.lz");
  ASSERT_EQ(Out.Code, 0) << Out.Err;
  EXPECT_EQ(ReadBytes(Dir / "piped.lz"), ReadBytes(Dir / "file.lz"));
  EXPECT_NE(Out.Err.find("-: 20000 -> "), std::string::npos) << Out.Err;
  EXPECT_FALSE(fs::exists(Dir / "-")) << "'-' is no file name";
  // From standard input, and both at once.
  CliResult In = Sh("\"$0\" lz compress - from-stdin.lz <in.bin");
  ASSERT_EQ(In.Code, 0) << In.Err;
  EXPECT_EQ(ReadBytes(Dir / "from-stdin.lz"), ReadBytes(Dir / "file.lz"));
  ASSERT_EQ(Sh("\"$0\" lz decompress - - <file.lz >back.bin").Code, 0);
  EXPECT_EQ(ReadBytes(Dir / "back.bin"), Sample(20000, 7));
  CliResult Info = Sh("\"$0\" lz info - <file.lz");
  EXPECT_EQ(Info.Code, 0) << Info.Out;
  EXPECT_NE(Info.Out.find("the installer decodes it to 20000 bytes"), std::string::npos) << Info.Out;
  ASSERT_EQ(Cli({"pak", "create", "p", "--group", "g", "--name", "n", "--revision", "1", "--datecode-now"}).Code, 0);
  CliResult Show = Sh("\"$0\" pak show - <p/pak.hdr");
  EXPECT_EQ(Show.Code, 0) << Show.Out;
  EXPECT_NE(Show.Out.find("accepted by the installer"), std::string::npos) << Show.Out;
  EXPECT_FALSE(fs::exists(Dir / "-"));
}

// A rename would put a plain file where the FIFO, the device or the link was
// (the fault: /dev/stdout replaced by a file when run as root).
TEST_F(CliConventions, OutputsThatAreNoRegularFileAreWrittenInPlace) {
  WriteBytes(Dir / "in.bin", Sample(5000, 3));
  ASSERT_EQ(Cli({"lz", "compress", "in.bin", "file.lz"}).Code, 0);
  ASSERT_EQ(mkfifo((Dir / "fifo").c_str(), 0600), 0);
  CliResult Fifo = Sh("cat fifo >from-fifo & \"$0\" lz compress in.bin fifo; rc=$?; wait; exit $rc");
  ASSERT_EQ(Fifo.Code, 0) << Fifo.Err;
  EXPECT_TRUE(fs::is_fifo(Dir / "fifo"));
  EXPECT_EQ(ReadBytes(Dir / "from-fifo"), ReadBytes(Dir / "file.lz"));
  // /dev/stdout on a pipe: the bytes go down the pipe, the report elsewhere.
  CliResult Stdout = Sh("\"$0\" lz compress in.bin /dev/stdout | cat >from-pipe");
  ASSERT_EQ(Stdout.Code, 0) << Stdout.Err;
  EXPECT_EQ(ReadBytes(Dir / "from-pipe"), ReadBytes(Dir / "file.lz"));
  EXPECT_TRUE(fs::is_symlink("/dev/stdout") || fs::is_character_file("/dev/stdout"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // A link to a regular file: the file is replaced, the link stays a link.
  WriteText(Dir / "target.lz", "old");
  fs::create_symlink("target.lz", Dir / "link.lz");
  ASSERT_EQ(Cli({"lz", "compress", "in.bin", "link.lz"}).Code, 0);
  EXPECT_TRUE(fs::is_symlink(Dir / "link.lz"));
  EXPECT_EQ(ReadBytes(Dir / "target.lz"), ReadBytes(Dir / "file.lz"));
  // A directory is refused, and stays as it was.
  fs::create_directories(Dir / "adir");
  CliResult ToDir = Cli({"lz", "compress", "in.bin", "adir"});
  EXPECT_EQ(ToDir.Code, 1);
  EXPECT_NE(ToDir.Err.find("adir: is a directory"), std::string::npos) << ToDir.Err;
  EXPECT_TRUE(fs::is_empty(Dir / "adir"));
  EXPECT_EQ(LeftoverTemps(), std::vector<std::string>{});
}

// A file the command keeps inside a tree (a package list, the flags, a pak
// header) is replaced only when it is a regular file: a link or a device put
// there by whoever made the tree does not redirect the write.
TEST_F(CliConventions, FilesInsideARepositoryAreNeverRedirected) {
  ASSERT_EQ(Cli({"repo", "init", "img"}).Code, 0);
  WriteText(Dir / "outside", "keep");
  fs::remove(Dir / "img/Repository/1/packages");
  fs::create_symlink(Dir / "outside", Dir / "img/Repository/1/packages");
  CliResult R = Cli({"repo", "list", "img", "1", "p"});
  EXPECT_EQ(R.Code, 1);
  EXPECT_NE(R.Err.find("packages: a symbolic link"), std::string::npos) << R.Err;
  EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R.Err;
  EXPECT_EQ(ReadText(Dir / "outside"), "keep");
  EXPECT_TRUE(fs::is_symlink(Dir / "img/Repository/1/packages"));
  fs::create_directories(Dir / "img/Repository/p");
  fs::create_symlink("/dev/null", Dir / "img/Repository/p/pak.hdr");
  R = Cli({"pak", "create", "img/Repository/p", "--group", "g", "--name", "n", "--revision", "1", "--datecode-now"});
  EXPECT_EQ(R.Code, 1);
  EXPECT_TRUE(fs::is_symlink(Dir / "img/Repository/p/pak.hdr"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(LeftoverTemps(), std::vector<std::string>{});
}

// 0 ok, 1 failure, 2 a wrong command line, 3 a cut: the same for every command.
TEST_F(CliConventions, OneMeaningPerExitCode) {
  fs::create_directories(Dir / "empty");
  WriteText(Dir / "efi", "not an application");
  struct Case {
    std::vector<std::string> Args;
    int Code;
  } Cases[] = {
      // Something missing on disk is a failure, in every command.
      {{"lz", "compress", "nothere", "out.lz"}, 1},
      {{"lz", "info", "nothere"}, 1},
      {{"lz", "decompress", "nothere", "out"}, 1},
      {{"pak", "show", "nothere"}, 1},
      {{"repo", "check", "nothere"}, 1},
      {{"repo", "current", "nothere"}, 1},
      {{"repo", "list", "nothere", "1", "p"}, 1},
      {{"flags", "get", "nothere", "p"}, 1},
      {{"flags", "set", "nothere", "p", "auto"}, 1},
      {{"plan", "--image-part", "nothere", "--os-part", "empty"}, 1},
      {{"run", "--image-part", "nothere", "--os-part", "empty"}, 1},
      {{"disk", "build", "--image-part", "nothere", "--os-part", "empty", "-o", "d.img"}, 1},
      {{"disk", "build", "--image-part", "empty", "--os-part", "empty", "--efi", "nothere", "-o", "d.img"}, 1},
      {{"disk", "extract", "nothere", "--image-part", "a", "--os-part", "b"}, 1},
      {{"qemu", "nothere"}, 1},
      {{"demo", "--dir", "efi"}, 1},
      {{"repo", "build", "nothere.toml", "img2"}, 1},
      {{"flags", "get", "nothere", "p", "--json"}, 1},
      // A wrong command line is a usage error, in every command.
      {{"lz", "info", "a", "b"}, 2},
      {{"pak", "show"}, 2},
      {{"repo", "check", "empty", "--frob"}, 2},
      {{"plan", "--image-part", "empty"}, 2},
      {{"run", "--image-part", "empty", "--os-part", "empty", "--cut-at", "x"}, 2},
      {{"disk", "build", "--image-part", "empty", "--os-part", "empty"}, 2},
      {{"qemu", "d.img", "--timeout", "0"}, 2},
      {{"demo", "--timeout"}, 2},
      {{"repo", "build", "m.toml"}, 2},
      {{"repo", "build", "m.toml", "img2", "--no-efi"}, 2},
      {{"repo", "build", "m.toml", "img2", "--image", "v.img", "--efi", "e", "--no-efi"}, 2},
      {{"lz", "compress", "efi", "wide.lz", "--lc", "4", "--lp", "2"}, 2},
      {{"plan", "--image-part", "empty", "--os-part", "empty", "--json=yes"}, 2},
      // Done.
      {{"repo", "init", "img"}, 0},
      {{"help", "qemu"}, 0},
      {{"help", "pak", "create", "x"}, 2},
  };
  for (const Case &C : Cases) {
    CliResult R = Cli(C.Args);
    std::string Shown;
    for (const std::string &A : C.Args) Shown += A + " ";
    EXPECT_EQ(R.Code, C.Code) << Shown << "\n" << R.Err;
    if (C.Code != 0) EXPECT_EQ(R.Err.rfind("zelmark ", 0), 0u) << Shown << "\n" << R.Err;
  }
}

TEST_F(CliConventions, DebugMaskTakesTheInstallersLevelNames) {
  ASSERT_EQ(Cli({"repo", "init", "img"}).Code, 0);
  fs::create_directories(Dir / "os");
  auto Debug = [&](const std::string &Mask) {
    CliResult R = Cli({"run", "--image-part", "img", "--os-part", "os", "--debug-mask", Mask});
    EXPECT_EQ(R.Code, 0) << Mask << "\n" << R.Err;
    return R.Err;
  };
  std::string Both = Debug("0x80000040");
  EXPECT_NE(Both.find("debug 0x00000040: "), std::string::npos) << Both;
  EXPECT_EQ(Debug("error+info"), Both);
  EXPECT_EQ(Debug("INFO,error"), Both);
  EXPECT_EQ(Debug("DEBUG_ERROR+DEBUG_INFO"), Both);
  EXPECT_EQ(Debug("error").find("debug 0x00000040: "), std::string::npos);
  EXPECT_EQ(Debug("default"), Debug("0x80000004"));
}

TEST_F(CliConventions, ManPageAndCompletionComeFromTheDeclarations) {
  CliResult Man = Cli({"--man-page"});
  ASSERT_EQ(Man.Code, 0);
  EXPECT_EQ(ReadText(fs::path(ZELMARK_BINARY_DIR) / "zelmark.1"), Man.Out) << "the build's zelmark.1 is stale";
  EXPECT_EQ(Man.Out.rfind(".TH ZELMARK 1 ", 0), 0u);
  for (const std::string &Name : CommandNames()) {
    EXPECT_NE(Man.Out.find(".SS \"" + Name + "\""), std::string::npos) << Name;
  }
  EXPECT_NE(Man.Out.find("\\-\\-debug\\-mask"), std::string::npos);

  CliResult Completion = Cli({"--bash-completion"});
  ASSERT_EQ(Completion.Code, 0);
  EXPECT_EQ(ReadText(fs::path(ZELMARK_BINARY_DIR) / "zelmark.bash-completion"), Completion.Out);
  WriteText(Dir / "completion.bash", Completion.Out);
  // What bash offers, with the words of a line being typed.
  auto Offered = [&](const std::string &Line) {
    CliResult R = Sh("source completion.bash; COMP_WORDS=($1); [[ $1 == *' ' ]] && COMP_WORDS+=(''); "
                     "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _zelmark; printf '%s\\n' \"${COMPREPLY[@]}\" | sort",
                     {Line});
    EXPECT_EQ(R.Code, 0) << R.Err;
    return R.Out;
  };
  EXPECT_EQ(Offered("zelmark pak "), "create\nshow\n");
  EXPECT_EQ(Offered("zelmark lz compress --l"), "--lc\n--level\n--lp\n");
  EXPECT_EQ(Offered("zelmark run --firmware "), "edk2\nuboot\n");
  EXPECT_EQ(Offered("zelmark run --debug-mask "), "default\nerror\ninfo\n");
  EXPECT_NE(Offered("zelmark ").find("demo\n"), std::string::npos);
}

// The manifest build's options and --json are declared like every other:
// in the command's help, its man page section and the completion.
TEST_F(CliConventions, EveryOptionIsInTheHelpManPageAndCompletion) {
  struct Case {
    std::string Command, Option;
  } Cases[] = {
      {"plan", "--json"},           {"repo check", "--json"},      {"pak show", "--json"},
      {"lz info", "--json"},        {"flags get", "--json"},       {"repo build", "--image"},
      {"repo build", "--efi"},      {"repo build", "--no-efi"},    {"repo build", "--prune"},
      {"repo build", "--no-check"}, {"repo list", "--empty"},      {"lz compress", "--eos"},
  };
  std::string Man = Cli({"--man-page"}).Out;
  WriteText(Dir / "completion.bash", Cli({"--bash-completion"}).Out);
  for (const Case &C : Cases) {
    std::vector<std::string> Help = {"help"};
    for (const std::string &W : Split(C.Command)) Help.push_back(W);
    EXPECT_NE(Cli(Help).Out.find("  " + C.Option), std::string::npos) << C.Command << " " << C.Option;
    size_t Section = Man.find(".SS \"" + C.Command + "\"");
    ASSERT_NE(Section, std::string::npos) << C.Command;
    std::string Escaped;
    for (char Ch : C.Option) Escaped += Ch == '-' ? std::string("\\-") : std::string(1, Ch);
    EXPECT_LT(Man.find(Escaped, Section), Man.find(".SS ", Section + 1)) << C.Command << " " << C.Option;
    CliResult Offered = Sh("source completion.bash; COMP_WORDS=($1); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _zelmark; "
                           "printf '%s\\n' \"${COMPREPLY[@]}\"",
                           {"zelmark " + C.Command + " " + C.Option});
    EXPECT_NE(("\n" + Offered.Out).find("\n" + C.Option + "\n"), std::string::npos) << C.Command << " " << C.Option << "\n" << Offered.Out;
  }
}

TEST_F(CliConventions, InstallPutsTheBinaryManPageAndCompletionUnderThePrefix) {
  zelmark::ProcessOptions Options;
  Options.SeparateErrors = true;
  zelmark::ProcessResult R =
      zelmark::RunProcess({"cmake", "--install", ZELMARK_BINARY_DIR, "--prefix", (Dir / "prefix").string()}, Options);
  ASSERT_EQ(R.ExitCode, 0) << R.Output << R.Errors;
  for (const char *Installed : {"bin/zelmark", "share/man/man1/zelmark.1", "share/bash-completion/completions/zelmark",
                                "libexec/zelmark/make-disk.sh", "libexec/zelmark/extract-partition.sh",
                                "libexec/zelmark/run-qemu.sh"}) {
    EXPECT_TRUE(fs::is_regular_file(Dir / "prefix" / Installed)) << Installed;
  }
  zelmark::ProcessResult V = zelmark::RunProcess({(Dir / "prefix/bin/zelmark").string(), "--version"}, Options);
  EXPECT_EQ(V.ExitCode, 0);
  EXPECT_EQ(V.Output, Cli({"--version"}).Out);
  EXPECT_EQ(ReadText(Dir / "prefix/share/man/man1/zelmark.1"), Cli({"--man-page"}).Out);
}

// The demo's closing hint names zelmark as the user can run it.
TEST_F(CliConventions, DemoNamesZelmarkAsItCanBeRun) {
  CliResult Off = Sh("PATH=/usr/bin:/bin \"$0\" demo --dir off");
  ASSERT_EQ(Off.Code, 0) << Off.Err;
  EXPECT_NE(Off.Out.find("    " + Binary().string() + " repo check "), std::string::npos) << Off.Out;
  EXPECT_EQ(Off.Out.find("    zelmark repo check"), std::string::npos) << Off.Out;
  CliResult On = Sh("PATH=\"$(dirname \"$0\")\":/usr/bin:/bin \"$0\" demo --dir on");
  ASSERT_EQ(On.Code, 0) << On.Err;
  EXPECT_NE(On.Out.find("    zelmark repo check "), std::string::npos) << On.Out;
}

// mtools asks at the terminal when a directory it makes exists already;
// disk build must neither ask nor read one (the image partition given back
// by disk extract holds EFI/BOOT/BOOTARM.EFI).
TEST_F(CliConventions, DiskBuildNeverWaitsAtATerminal) {
  zelmark::ProcessOptions Quiet;
  if (zelmark::RunProcess({"bash", "-c", "command -v script && command -v mmd"}, Quiet).ExitCode != 0) {
    GTEST_SKIP() << "needs script (bsdutils) and mtools";
  }
  WriteText(Dir / "img/EFI/BOOT/BOOTARM.EFI", "an older application");
  WriteText(Dir / "img/Repository/current", std::string(8, '\0'));
  fs::create_directories(Dir / "os");
  WriteText(Dir / "app.efi", "the application");
  // script gives the command a terminal of its own; timeout ends a hang.
  CliResult R = Sh("timeout 120 script -qec \"$(printf '%q ' \"$0\" disk build --image-part img --os-part os "
                   "--efi app.efi --arch arm32 -o disk.img)\" /dev/null </dev/null");
  ASSERT_EQ(R.Code, 0) << R.Out << R.Err;
  ASSERT_EQ(Cli({"disk", "extract", "disk.img", "--image-part", "back-img", "--os-part", "back-os"}).Code, 0);
  // The given application replaced the one in the tree.
  EXPECT_EQ(ReadText(Dir / "back-img/EFI/BOOT/BOOTARM.EFI"), "the application");
  EXPECT_EQ(ReadBytes(Dir / "back-img/Repository/current"), std::vector<uint8_t>(8, 0));
  // The image through a pipe, out and back in.
  CliResult Piped = Sh("\"$0\" disk build --image-part img --os-part os --efi - --arch arm32 -o - <app.efi | "
                       "\"$0\" disk extract - --image-part piped-img --os-part piped-os");
  ASSERT_EQ(Piped.Code, 0) << Piped.Err;
  EXPECT_EQ(Snapshot(Dir / "piped-img"), Snapshot(Dir / "back-img"));
  EXPECT_EQ(Snapshot(Dir / "piped-os"), Snapshot(Dir / "back-os"));
}

}  // namespace
