// zelmark pak, lz, repo init/list/current and flags: what they write, checked
// byte by byte and against the product's own reading.
#include <algorithm>
#include <sstream>

#include "firmware/EfiDriverLib.h"
#include "install/InstallMode.h"
#include "repository/PackageList.h"
#include "repository/Pak.h"
#include "tests/support/CliFixture.h"
#include "tools/zelmark/Lzma.h"
#include "tools/zelmark/SimulatedDevice.h"

namespace {

using namespace clitest;

// Drives the zelmark command line through Cli, whose relative paths resolve against the fixture's
// Dir, and compares exit codes, messages and file bytes with values spelled out in the tests. Pak
// headers and the repository list are then also opened through the product's own functions on a
// SimulatedDevice, so a format that tool and tests agree on but the installer rejects still fails.
// Within a test the order matters, because later commands work on files that earlier ones wrote.
// Exit code 0 stands for success, 1 for a file or repository found bad, and 2 for refused
// arguments. The fixture classes add nothing to CliTest and only group the tests by command.
class CliPak : public CliTest {};

// Gives every option its own value, so two swapped fields cannot pass, then checks the header at
// raw offsets and finally lets pak show decode the same file. The three text fields take 256 bytes
// each: 32, 288 and 544, which puts the GUID at 800 and the end of the fields at 816.
TEST_F(CliPak, CreateWritesEveryFieldAndShowDecodesIt) {
  CliResult Made = Cli({"pak", "create", "paks/kernel", "--group", "platform", "--name", "kernel", "--revision",
                        "6.1.2-rc1", "--datecode", "0x0123456789ABCDEF", "--type-guid",
                        "01234567-89ab-cdef-0123-456789abcdef", "--header-size", "1000"});
  ASSERT_EQ(Made.Code, 0) << Made.Err;
  std::vector<uint8_t> H = ReadBytes(Dir / "paks/kernel/pak.hdr");
  ASSERT_EQ(H.size(), 1000u);  // padded to the header size the CRC covers
  EXPECT_EQ(std::string(H.begin(), H.begin() + 4), "ipkg");
  EXPECT_EQ(Le32(H, 4), 0x00030001u);
  EXPECT_EQ(Le32(H, 8), 1000u);
  // HeaderCrc runs here over a header whose CRC field is already filled, and further down over one
  // holding an outdated CRC. Both uses rely on its result not depending on what bytes 12 to 15
  // hold.
  EXPECT_EQ(Le32(H, 12), HeaderCrc(H, 1000));
  // The hexadecimal text is one 64-bit number stored little-endian, so byte 24 holds 0xEF, the
  // last pair of digits.
  EXPECT_EQ(Le64(H, 24), 0x0123456789ABCDEFull);
  EXPECT_STREQ(reinterpret_cast<const char *>(&H[32]), "6.1.2-rc1");
  EXPECT_STREQ(reinterpret_cast<const char *>(&H[288]), "platform");
  EXPECT_STREQ(reinterpret_cast<const char *>(&H[544]), "kernel");
  // A GUID in EFI layout stores its first three groups little-endian and the last eight bytes as
  // written: 01234567 becomes 67 45 23 01 and 89ab becomes AB 89, while 0123-456789abcdef keeps
  // its order.
  const std::vector<uint8_t> Guid = {0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD,
                                     0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(std::vector<uint8_t>(H.begin() + 800, H.begin() + 816), Guid);
  // ASSERT stops at the first stray byte, which keeps a badly padded header from printing up to
  // 184 failures.
  for (size_t I = 816; I < 1000; I++) ASSERT_EQ(H[I], 0) << I;

  CliResult Shown = Cli({"pak", "show", "paks/kernel"});
  // Another type than the installed one: decoded, but refused.
  EXPECT_EQ(Shown.Code, 1);
  // The signature appears as text and as a number: the bytes 69 70 6B 67 of "ipkg", read
  // little-endian, give 0x676B7069. The CRC still matches here, so the type is the sole ground for
  // the refusal.
  for (const char *Line : {"\"ipkg\" (0x676B7069)", "0x00030001", "header size:       1000", ": match",
                           "date code:         0123456789ABCDEF", "\"6.1.2-rc1\"", "\"platform\"", "\"kernel\"",
                           "01234567-89AB-CDEF-0123-456789ABCDEF (not the installed pak type)", "refused: type"}) {
    EXPECT_NE(Shown.Out.find(Line), std::string::npos) << Line << "\n" << Shown.Out;
  }
}

// MakePak's fields are the directory below Repository, then group, name, revision and date code.
// The header it makes must satisfy both pak show and OpenPak, the function behind the product's
// own reading.
TEST_F(CliPak, CreatedHeaderOpensInTheProduct) {
  ASSERT_TRUE(MakePak(Dir / "img", {"kernel", "platform", "kernel", "6.1.2", "0000000000000042"}));
  CliResult Shown = Cli({"pak", "show", "img/Repository/kernel/pak.hdr"});
  EXPECT_EQ(Shown.Code, 0) << Shown.Out;
  EXPECT_NE(Shown.Out.find("accepted by the installer"), std::string::npos);

  // Only the image partition is laid out; opening a pak needs no OS partition.
  zelmark::DeviceLayout Layout;
  Layout.ImagePart = Dir / "img";
  zelmark::SimulatedDevice Device(Layout);
  ASSERT_EQ(Device.InitializeLibrary(), EFI_SUCCESS);
  EFI_HANDLE Volume = Device.ImagePartition();
  PAK_ENTRY *Entry = nullptr;
  ASSERT_EQ(OpenPak(Volume, "kernel", &PAK_TYPE_GUID, &Entry), EFI_SUCCESS);
  EXPECT_STREQ(Entry->Header->PakGroupName, "platform");
  EXPECT_STREQ(Entry->Header->PakName, "kernel");
  EXPECT_STREQ(Entry->Header->Revision, "6.1.2");
  // Datecode is a byte array with the lowest byte first, so 0000000000000042 has its 0x42 at index
  // 0.
  EXPECT_EQ(Entry->Header->Datecode[0], 0x42);
  // The strings compared above are reached through Entry, so the release has to come last. Those
  // checks are EXPECT, not ASSERT, so a mismatch does not return early and skip it.
  FreePak(Entry);
}

// Starts from one good header, damages it in a single way per case and expects pak show to name
// exactly that reason. The cases stay independent because each works on a fresh copy of Good.
TEST_F(CliPak, ShowNamesWhyTheInstallerRefusesAHeader) {
  ASSERT_EQ(Cli({"pak", "create", "p", "--group", "g", "--name", "n", "--revision", "1", "--datecode-now"}).Code, 0);
  const std::vector<uint8_t> Good = ReadBytes(Dir / "p/pak.hdr");
  struct Case {
    const char *Name;
    // The lambdas capture nothing, which is what lets them convert to a plain function pointer.
    // The type case flips the last GUID byte, so the 73 at the end of its message is the installed
    // type's 8C xor FF. The nul case fills all 256 bytes of the name field, leaving no terminator.
    void (*Damage)(std::vector<uint8_t> &);
    // True where the damage must get past the CRC check: without a new CRC the header would have
    // two faults, and the verdict could name the wrong one. It stays false for the crc case, and
    // for the beyond case, where a CRC over 900 bytes would read past the end of the vector.
    bool FixCrc;
    const char *Reason;
  } Cases[] = {
      {"crc", [](std::vector<uint8_t> &H) { H[40] ^= 1; }, false, "bad CRC-32"},
      {"signature", [](std::vector<uint8_t> &H) { H[0] = 'I'; }, true, "bad signature"},
      {"version", [](std::vector<uint8_t> &H) { PutLe32(H, 4, 0x00030002); }, true, "unsupported header version"},
      {"type", [](std::vector<uint8_t> &H) { H[815] ^= 0xFF; }, true,
       "type 3C933922-AC98-43A5-B320-026D61A8A673 is not the installed pak type"},
      {"nul", [](std::vector<uint8_t> &H) { std::fill(H.begin() + 544, H.begin() + 800, 'x'); }, true,
       "the pak name has no NUL"},
      {"separator", [](std::vector<uint8_t> &H) { H[288] = '\\'; }, true, "unsafe group name"},
      {"dots", [](std::vector<uint8_t> &H) { H[544] = '.', H[545] = '.'; }, true, "unsafe pak name"},
      {"beyond", [](std::vector<uint8_t> &H) { PutLe32(H, 8, 900); }, false, "the header size 900 is beyond the file"},
  };
  for (const Case &C : Cases) {
    std::vector<uint8_t> H = Good;
    C.Damage(H);
    // Runs after the damage and takes the length from the header's own size field at offset 8, so
    // the new CRC covers the changed bytes.
    if (C.FixCrc) PutLe32(H, 12, HeaderCrc(H, Le32(H, 8)));
    // Each case gets a directory of its own. The one named crc is shown once more after the loop,
    // so a rename in the table has to be followed there.
    WriteBytes(Dir / C.Name / "pak.hdr", H);
    CliResult R = Cli({"pak", "show", std::string(C.Name) + "/pak.hdr"});
    EXPECT_EQ(R.Code, 1) << C.Name;
    // The verdict is the command's result and is expected on standard output, even though the exit
    // code is 1.
    EXPECT_NE(R.Out.find(std::string("refused: ") + C.Reason), std::string::npos) << C.Name << "\n" << R.Out;
  }
  // A header edited after its CRC was written: the tool that writes it again.
  EXPECT_NE(Cli({"pak", "show", "crc"}).Out.find("the header changed after its CRC was written: write it again with zelmark pak create"),
            std::string::npos);
  // 815 bytes is one short of the 816 that the fields take, the closest a file can come without
  // being a whole header.
  WriteBytes(Dir / "short/pak.hdr", std::vector<uint8_t>(Good.begin(), Good.begin() + 815));
  CliResult Short = Cli({"pak", "show", "short"});
  EXPECT_EQ(Short.Code, 1);
  EXPECT_NE(Short.Out.find("fewer than the 816"), std::string::npos) << Short.Out;
}

class CliLz : public CliTest {};

// Compresses, inspects and unpacks one input per option set. The last case has no input bytes at
// all, which must still give a complete container that decodes to an empty file.
TEST_F(CliLz, CompressInfoDecompressRoundTrip) {
  struct Case {
    std::vector<std::string> Options;
    unsigned Lc, Lp, Pb;
    size_t Size;
    uint32_t Dict;  // 0: fitted to the input
  } Cases[] = {
      {{}, 3, 0, 2, 300000, 0},
      {{"--lc", "0", "--lp", "2", "--pb", "0", "--eos"}, 0, 2, 0, 70000, 0},
      {{"--lc", "4", "--lp", "1", "--pb", "4", "--dict", "64K", "--level", "1"}, 4, 1, 4, 200000, 64 * 1024},
      {{}, 3, 0, 2, 0, 0},
  };
  int N = 0;
  for (const Case &C : Cases) {
    std::string In = "in" + std::to_string(N), Lz = In + ".lz", Out = In + ".out";
    // The seed changes with the case, so output left over from another case could not pass for
    // this one.
    std::vector<uint8_t> Data = Sample(C.Size, uint32_t(N + 7));
    WriteBytes(Dir / In, Data);
    std::vector<std::string> Args = {"lz", "compress", In, Lz};
    Args.insert(Args.end(), C.Options.begin(), C.Options.end());
    CliResult Packed = Cli(Args);
    ASSERT_EQ(Packed.Code, 0) << Packed.Err;
    std::vector<uint8_t> Container = ReadBytes(Dir / Lz);
    // The .lzma header is 13 bytes: one for the properties, four for the dictionary size and eight
    // for the uncompressed size. The reads below need all of them to be there.
    ASSERT_GE(Container.size(), 13u);
    // Lc, lp and pb share one byte. The defaults 3, 0, 2 give (2 * 5 + 0) * 9 + 3 = 93, and the
    // third case's 4, 1, 4 gives (4 * 5 + 1) * 9 + 4 = 193.
    EXPECT_EQ(Container[0], (C.Pb * 5 + C.Lp) * 9 + C.Lc) << N;
    // The format allows a stream with an end marker to leave its size unknown, with all 64 bits
    // set. The --eos case must record its 70000 all the same.
    EXPECT_EQ(Le64(Container, 5), C.Size) << "the true size, not the unknown-size mark";
    // Only the case with --dict 64K pins a value, 65536. What is fitted to the input is left open,
    // so the fitting may change without breaking this test.
    if (C.Dict != 0) {
      EXPECT_EQ(Le32(Container, 1), C.Dict);
    }

    CliResult Info = Cli({"lz", "info", Lz});
    EXPECT_EQ(Info.Code, 0) << Info.Out;
    char Props[64];
    std::snprintf(Props, sizeof(Props), "(lc %u, lp %u, pb %u)", C.Lc, C.Lp, C.Pb);
    EXPECT_NE(Info.Out.find(Props), std::string::npos) << Info.Out;
    EXPECT_NE(Info.Out.find("uncompressed size:   " + std::to_string(C.Size)), std::string::npos) << Info.Out;
    EXPECT_NE(Info.Out.find("the installer decodes it to " + std::to_string(C.Size) + " bytes"), std::string::npos);

    CliResult Unpacked = Cli({"lz", "decompress", Lz, Out});
    ASSERT_EQ(Unpacked.Code, 0) << Unpacked.Err;
    EXPECT_EQ(ReadBytes(Dir / Out), Data) << N;
    N++;
  }
}

// Tests both sides of the limit: 4 + 2 = 6 is refused as an argument error before any output
// exists, and 4 + 1 = 5 has to work.
TEST_F(CliLz, CompressRefusesPropertiesTheInstallerRefuses) {
  WriteBytes(Dir / "in", Sample(50000, 3));
  // lc + lp of 6: the installer's decoder refuses such containers, so none is written.
  CliResult Wide = Cli({"lz", "compress", "in", "wide.lz", "--lc", "4", "--lp", "2"});
  EXPECT_EQ(Wide.Code, 2);
  EXPECT_NE(Wide.Err.find("lc + lp of 6"), std::string::npos) << Wide.Err;
  EXPECT_NE(Wide.Err.find("at most 5"), std::string::npos) << Wide.Err;
  EXPECT_FALSE(fs::exists(Dir / "wide.lz"));
  // lc + lp of 5 is what the decoder still takes.
  CliResult Five = Cli({"lz", "compress", "in", "five.lz", "--lc", "4", "--lp", "1"});
  EXPECT_EQ(Five.Code, 0) << Five.Err;
  EXPECT_EQ(Cli({"lz", "info", "five.lz"}).Code, 0);
  EXPECT_TRUE(LeftoverTemps().empty());
}

// Prepares six containers, each broken in its own way, and expects lz info and lz decompress to
// give the same diagnosis, remedy and status text for each.
TEST_F(CliLz, InfoAndDecompressSayWhatIsWrongAndWhatToDo) {
  const std::vector<uint8_t> Input = Sample(50000, 3);
  WriteBytes(Dir / "in", Input);
  ASSERT_EQ(Cli({"lz", "compress", "in", "good.lz"}).Code, 0);
  const std::vector<uint8_t> Good = ReadBytes(Dir / "good.lz");
  zelmark::LzmaOptions WideOptions;
  WideOptions.Lc = 4;
  WideOptions.Lp = 2;
  // The library is called directly because the command line refuses lc 4 with lp 2 and would write
  // no such container.
  WriteBytes(Dir / "wide.lz", zelmark::CompressLzma(Input, WideOptions));
  zelmark::ProcessOptions Xz;
  Xz.WorkDir = Dir;
  // The captured output becomes the container byte for byte, so anything xz says on standard error
  // must not be mixed into it.
  Xz.SeparateErrors = true;
  // In this format xz writes a header whose size field says unknown, unlike the containers zelmark
  // lz compress makes.
  zelmark::ProcessResult Made = zelmark::RunProcess({"xz", "--format=lzma", "-c", "in"}, Xz);
  ASSERT_EQ(Made.ExitCode, 0) << Made.Errors;
  WriteBytes(Dir / "xz.lz", std::vector<uint8_t>(Made.Output.begin(), Made.Output.end()));
  // One byte less than the 13-byte header, so not even the size field is complete.
  WriteBytes(Dir / "short.lz", std::vector<uint8_t>(Good.begin(), Good.begin() + 12));
  // Drops the second half but keeps the header whole, so the declared size is still 50000 while
  // the stream stops early.
  WriteBytes(Dir / "truncated.lz", std::vector<uint8_t>(Good.begin(), Good.end() - Good.size() / 2));
  std::vector<uint8_t> Longer = Good;
  // Offset 5 is the low half of the 64-bit size. The high half is already zero, since 50000 fits
  // in 32 bits.
  PutLe32(Longer, 5, 50001);  // declares one byte more than the stream holds
  WriteBytes(Dir / "longer.lz", Longer);
  std::vector<uint8_t> Damaged = Good;
  // Starts well behind the 13-byte header, so the properties and the size stay valid and only the
  // stream is damaged. The xor with a nonzero value guarantees that each of the 60 bytes changes.
  for (size_t P = 200; P < 260; P++) Damaged[P] ^= 0x55;
  WriteBytes(Dir / "damaged.lz", Damaged);

  struct Case {
    const char *File;
    const char *Problem;  // in lz info's verdict and lz decompress's error
    const char *Fix;
    const char *Status;
  } Cases[] = {
      {"wide.lz", "made with lc 4 and lp 2: the installer takes lc + lp of at most 5", "zelmark lz compress", "Invalid Parameter"},
      {"xz.lz", "made by xz or lzma", "compress the image with zelmark lz compress", "Out of Resources"},
      {"short.lz", "truncated: the file holds 12 bytes", "zelmark lz compress", "Invalid Parameter"},
      {"truncated.lz", "truncated: the stream ends after", "copy the file again whole", "Invalid Parameter"},
      {"longer.lz", "truncated: the stream ends after 50000 of the 50001 bytes", "copy the file again whole", "Invalid Parameter"},
      {"damaged.lz", "corrupt: the compressed stream is damaged", "zelmark lz compress", "Invalid Parameter"},
  };
  // The file exists before the first failing decompress, so the loop can tell an untouched OUT
  // from one that was emptied, replaced or deleted.
  WriteText(Dir / "out", "old content");
  for (const Case &C : Cases) {
    CliResult Info = Cli({"lz", "info", C.File});
    EXPECT_EQ(Info.Code, 1) << C.File;
    CliResult Unpacked = Cli({"lz", "decompress", C.File, "out"});
    EXPECT_EQ(Unpacked.Code, 1) << C.File;
    // The same words are expected in two places: lz info reports on standard output, lz decompress
    // on standard error.
    for (const std::string &Text : {Info.Out, Unpacked.Err}) {
      for (const char *Want : {C.Problem, C.Fix, C.Status}) EXPECT_NE(Text.find(Want), std::string::npos) << C.File << ": " << Want << "\n" << Text;
      // The product's function names mean nothing to the image's author.
      for (const char *Internal : {"ReadAndDecompressFileToBuffer", "Decompress Failed", "FileInstaller", "LzmaDecompress"}) {
        EXPECT_EQ(Text.find(Internal), std::string::npos) << C.File << "\n" << Text;
      }
    }
    EXPECT_EQ(ReadText(Dir / "out"), "old content") << "a failed decompress leaves OUT as it was";
  }
  EXPECT_TRUE(LeftoverTemps().empty());
}

class CliRepo : public CliTest {};

// Builds up one repository step by step with the repo and flags commands, then reads it through
// the product. List 300 is the one made current at the end; lists 1, 2 and 4 exist beside it and
// must not influence what the product loads.
TEST_F(CliRepo, InitListCurrentAndFlagsWriteWhatTheProductReads) {
  ASSERT_EQ(Cli({"repo", "init", "img"}).Code, 0);
  EXPECT_EQ(ReadBytes(Dir / "img/Repository/current"), std::vector<uint8_t>({1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(ReadBytes(Dir / "img/Repository/1/packages").empty());
  EXPECT_EQ(Cli({"repo", "init", "img"}).Code, 1) << "an existing repository is not overwritten";

  // The directory is paks\a but the group and name are g and a. The pak's header is therefore at
  // Repository/paks/a and its flags at Repository/g/a, which keeps the two paths from being
  // confused.
  ASSERT_TRUE(MakePak(Dir / "img", {"paks\\a", "g", "a", "1", "0000000000000001"}));
  ASSERT_TRUE(MakePak(Dir / "img", {"b", "g", "b", "1", "0000000000000001"}));
  CliResult Listed = Cli({"repo", "list", "img", "300", "paks\\a", "b", "--crlf"});
  ASSERT_EQ(Listed.Code, 0) << Listed.Err;
  EXPECT_EQ(Listed.Err, "") << "both lines name pak directories";
  EXPECT_EQ(ReadText(Dir / "img/Repository/300/packages"), "paks\\a\r\nb\r\n");
  // A line without a pak directory is only a warning: the list is written as given and the exit
  // code stays 0.
  CliResult Warned = Cli({"repo", "list", "img", "2", "b", "nothing"});
  EXPECT_EQ(Warned.Code, 0);
  EXPECT_NE(Warned.Err.find("'nothing' names no pak directory"), std::string::npos) << Warned.Err;
  EXPECT_EQ(ReadText(Dir / "img/Repository/2/packages"), "b\nnothing\n");
  // A forgotten LINE leaves list 2 as it was; an empty list takes --empty.
  CliResult Forgotten = Cli({"repo", "list", "img", "2"});
  EXPECT_EQ(Forgotten.Code, 2);
  EXPECT_NE(Forgotten.Err.find("--empty"), std::string::npos) << Forgotten.Err;
  EXPECT_EQ(ReadText(Dir / "img/Repository/2/packages"), "b\nnothing\n");
  ASSERT_EQ(Cli({"repo", "list", "img", "4", "--empty"}).Code, 0);
  EXPECT_TRUE(fs::exists(Dir / "img/Repository/4/packages"));
  EXPECT_EQ(ReadText(Dir / "img/Repository/4/packages"), "");

  ASSERT_EQ(Cli({"repo", "current", "img", "300"}).Code, 0);
  // The number is stored as eight little-endian bytes: 300 is 0x012C, hence 2C 01. A value above
  // 255 is used so that a wrong byte order or a single-byte write would show.
  EXPECT_EQ(ReadBytes(Dir / "img/Repository/current"), std::vector<uint8_t>({0x2C, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Cli({"repo", "current", "img"}).Out, "300\n");

  // The flags file keeps what follows its first four bytes.
  WriteBytes(Dir / "img/Repository/g/b/installflags", {1, 0, 0, 0, 0xAA, 0xBB});
  // rfind with position 0 matches at the start only, so this is a prefix test. The command gets
  // the pak's directory and has to take group and name from its header to find the flags file.
  EXPECT_EQ(Cli({"flags", "get", "img", "b"}).Out.rfind("disable", 0), 0u);
  CliResult Set = Cli({"flags", "set", "img", "b", "force"});
  ASSERT_EQ(Set.Code, 0);
  EXPECT_EQ(ReadBytes(Dir / "img/Repository/g/b/installflags"), std::vector<uint8_t>({2, 0, 0, 0, 0xAA, 0xBB}));
  // Set and get print the same line.
  EXPECT_EQ(Set.Out, "force (g\\b)\n");
  EXPECT_EQ(Cli({"flags", "get", "img", "b"}).Out, Set.Out);
  // Set is given a forward slash and get a backslash, and both must reach the same pak. The check
  // of b that follows shows that changing one pak's mode leaves the other's alone.
  ASSERT_EQ(Cli({"flags", "set", "img", "paks/a", "disable"}).Code, 0);
  EXPECT_EQ(Cli({"flags", "get", "img", "paks\\a"}).Out.rfind("disable", 0), 0u);
  EXPECT_EQ(Cli({"flags", "get", "img", "b"}).Out.rfind("force", 0), 0u);

  // The product reads the same list and modes.
  zelmark::DeviceLayout Layout;
  Layout.ImagePart = Dir / "img";
  zelmark::SimulatedDevice Device(Layout);
  ASSERT_EQ(Device.InitializeLibrary(), EFI_SUCCESS);
  EFI_HANDLE Volume = Device.ImagePartition();
  UINTN Count = 0;
  PAK_ENTRY **Paks = nullptr;
  // Loads the current list, number 300, whose lines end in CR LF. A count of 2 shows that the
  // product strips the CR, since a name ending in CR would match no pak directory.
  ASSERT_EQ(LoadRepositoryPaks(Volume, &PAK_TYPE_GUID, &Count, &Paks), EFI_SUCCESS);
  // Must stop the test on a mismatch, because the loop below writes Modes[I] for each loaded pak
  // and the array has two elements.
  ASSERT_EQ(Count, 2u);
  // Starts with 9, which is none of the modes, so an element that GetInstallMode never filled
  // cannot pass.
  UINT32 Modes[2] = {9, 9};
  for (UINTN I = 0; I < Count; I++) EXPECT_EQ(GetInstallMode(Paks[I]->FlagsDir, &Modes[I]), EFI_SUCCESS);
  EXPECT_EQ(Modes[0], UINT32(INSTALL_MODE_DISABLE));
  EXPECT_EQ(Modes[1], UINT32(INSTALL_MODE_FORCE));
  FreePakList(Count, Paks);
}

class CliArgs : public CliTest {};

// Runs each bad command line and requires exit code 2, one line of explanation and an unchanged
// directory. A new option or limit gets its row in this table.
TEST_F(CliArgs, BadArgumentsAreRefusedWithOneLineAndExitCodeTwo) {
  // Gives the lz compress rows an input that exists, so that their refusal must come from the
  // arguments.
  WriteText(Dir / "file", "x");
  // Some rows sit right at a limit: a name of 256 characters is one more than the field holds
  // beside its NUL. A leading minus is read by context, as a value after --header-size but as an
  // unknown option after repo current. Rows that depend on sizeof(UINTN) pick the architecture of
  // the other width where a width mismatch is wanted, and the matching width where U-Boot is to be
  // the reason.
  struct Case {
    std::vector<std::string> Args;
    const char *Reason;
  } Cases[] = {
      {{}, "usage: zelmark COMMAND"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"pak"}, "needs one of: create, show"},
      {{"pak", "create", "p", "--name", "n", "--revision", "r", "--datecode-now"}, "--group G is required"},
      {{"pak", "create", "p", "--group", "g", "--name", "n", "--revision", "r"}, "give one of --datecode"},
      {{"pak", "create", "p", "--group", "g", "--name", "n", "--revision", "r", "--datecode", "12"}, "16 hexadecimal"},
      {{"pak", "create", "p", "--group", "a\\b", "--name", "n", "--revision", "r", "--datecode-now"}, "path separator"},
      {{"pak", "create", "p", "--group", "g", "--name", "..", "--revision", "r", "--datecode-now"}, "dots and blanks"},
      {{"pak", "create", "p", "--group", "g", "--name", std::string(256, 'n'), "--revision", "r", "--datecode-now"},
       "at most 255"},
      {{"pak", "create", "p", "--group", "g", "--name", "n", "--revision", "r", "--datecode-now", "--type-guid", "x"},
       "--type-guid wants a GUID"},
      {{"pak", "create", "p", "--group", "g", "--name", "n", "--revision", "r", "--datecode-now", "--header-size",
        "-1"},
       "--header-size must be between"},
      {{"pak", "create", "p", "--group"}, "--group needs a value"},
      {{"pak", "show"}, "missing PATH"},
      {{"pak", "show", "a", "b"}, "unexpected argument 'b'"},
      {{"lz", "compress", "file"}, "missing OUT"},
      {{"lz", "compress"}, "missing IN and OUT"},
      {{"lz", "compress", "file", "out", "--lc"}, "--lc needs a value"},
      {{"lz", "compress", "file", "out", "--lc=x"}, "--lc: not a number: 'x'"},
      {{"lz", "compress", "file", "out", "--lc", "9"}, "--lc must be between 0 and 8"},
      {{"lz", "compress", "file", "out", "--lp", "5"}, "--lp must be between 0 and 4"},
      {{"lz", "compress", "file", "out", "--dict", "1K"}, "--dict must be between"},
      {{"lz", "compress", "file", "out", "--fast"}, "unknown option '--fast'"},
      {{"lz", "compress", "file", "out", "--eos=yes"}, "--eos takes no value"},
      {{"lz", "info"}, "missing FILE"},
      {{"lz", "decompress", "file"}, "missing OUT"},
      {{"repo", "list", "img"}, "missing N"},
      {{"repo", "list", ".", "2"}, "no LINE given"},
      {{"repo", "list", ".", "2", "p", "--empty"}, "--empty and LINE exclude each other"},
      {{"repo", "list", ".", "x1"}, "N must be a decimal list number"},
      {{"repo", "list", ".", "1", "a\nb"}, "cannot hold CR, LF or NUL"},
      {{"repo", "current", ".", "-1"}, "unknown option '-1'"},
      {{"flags", "set", ".", "p", "sometimes"}, "the mode must be auto, disable or force"},
      {{"flags", "get", "."}, "missing PAKDIR"},
      {{"repo", "check"}, "missing DIR"},
      {{"plan", "--image-part", "."}, "--os-part DIR is required"},
      {{"plan"}, "--image-part DIR and --os-part DIR are required"},
      {{"run", "--image-part", ".", "--os-part", ".", "--debug-mask", "error+warn"}, "unknown level 'warn'"},
      {{"run", "--image-part", ".", "--os-part", ".", "--debug-mask", "0x1FFFFFFFF"}, "must fit in 32 bits"},
      {{"help", "frobnicate"}, "unknown command 'frobnicate'"},
      {{"help", "pak"}, "needs one of: create, show"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"disk", "build", "--image-part", ".", "--os-part", "."}, "-o DISK.img is required"},
      {{"disk", "extract", "d.img", "--image-part", "a"}, "--os-part DIR is required"},
      {{"qemu", "-"}, "cannot be '-'"},
      {{"qemu"}, "missing DISK.img"},
      {{"qemu", "d.img", "--timeout", "0"}, "--timeout must be between 1 and 3600"},
      {{"qemu", "d.img", "--firmware", "uefi"}, "--firmware wants edk2 or uboot, got 'uefi'"},
      {{"demo", "--firmware", "u-boot"}, "--firmware wants edk2 or uboot, got 'u-boot'"},
      {{"demo", "extra"}, "unexpected argument 'extra'"},
      {{"qemu", "d.img", "--arch", "mips"}, "unknown architecture 'mips' (arm32, aarch64, x64, ia32)"},
      {{"demo", "--arch", "x64"}, "--arch goes with --qemu"},
      // The simulated runs hold statuses at zelmark's width, which the boot must share.
      {{"demo", "--qemu", "--arch", sizeof(UINTN) == 4 ? "x64" : "ia32"},
       sizeof(UINTN) == 4 ? "its UINTN has 64 bits, this zelmark's 32" : "its UINTN has 32 bits, this zelmark's 64"},
      // The example of a status in hex has UINTN's width.
      {{"run", "--image-part", ".", "--os-part", ".", "--fail-call", "3:Nonsense"},
       sizeof(UINTN) == 4 ? "unknown status 'Nonsense' (give hex such as 0x80000007 or a text such as 'Device Error')"
                          : "unknown status 'Nonsense' (give hex such as 0x8000000000000007 or a text such as 'Device Error')"},
      // U-Boot runs under QEMU on the ARM boards only.
      {{"qemu", "d.img", "--arch", "x64", "--firmware", "uboot"}, "--firmware uboot: QEMU runs no U-Boot for x64 (edk2 only)"},
      {{"demo", "--qemu", "--arch", sizeof(UINTN) == 4 ? "ia32" : "x64", "--firmware", "uboot"},
       sizeof(UINTN) == 4 ? "QEMU runs no U-Boot for ia32" : "QEMU runs no U-Boot for x64"},
  };
  // Taken after the input file is written and before the first command, so any difference at the
  // end comes from a refused command.
  auto Before = Snapshot(Dir);
  for (const Case &C : Cases) {
    CliResult R = Cli(C.Args);
    std::string Shown;
    for (const std::string &A : C.Args) Shown += A + " ";
    EXPECT_EQ(R.Code, 2) << Shown << "\n" << R.Err;
    // Without a command, the overview itself is the answer.
    const std::string &Said = C.Args.empty() ? R.Out : R.Err;
    EXPECT_NE(Said.find(C.Reason), std::string::npos) << Shown << "\n" << Said;
    // The bare command prints its multi-line usage, so the limit of one line applies to the other
    // rows only.
    if (!C.Args.empty()) {
      EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << "one line: " << Shown << "\n" << R.Err;
    }
  }
  EXPECT_EQ(Snapshot(Dir), Before) << "a refused command writes nothing";
}

// Reads the command names out of the --help overview, so a command added there is tested for its
// own help without a change here.
TEST_F(CliArgs, EveryCommandHasItsOwnHelp) {
  CliResult Overview = Cli({"--help"});
  ASSERT_EQ(Overview.Code, 0);
  std::vector<std::string> Names;
  size_t Pos = Overview.Out.find("Commands:\n");
  ASSERT_NE(Pos, std::string::npos);
  // Skips the heading: "Commands:" and its newline are 10 characters.
  std::istringstream Lines(Overview.Out.substr(Pos + 10));
  // Stops at the first line not indented by two blanks, which ends the command table.
  for (std::string Line; std::getline(Lines, Line) && Line.rfind("  ", 0) == 0;) {
    // "  pak create       write ...": the name is the words before the run of blanks.
    std::string Name = Line.substr(2, Line.find("  ", 2) - 2);
    // In the line for pak create the search for two blanks starts at index 2 and hits index 12, so
    // the name is the 10 characters between. The single blank inside it does not end it.
    Names.push_back(Name);
  }
  // Guards the parsing above: had it found no names, the loop below would run zero times and pass.
  for (const char *Expected : {"run", "plan", "pak create", "pak show", "lz compress", "lz info", "lz decompress",
                               "repo init", "repo list", "repo current", "repo check", "flags get", "flags set",
                               "disk build", "disk extract", "qemu", "demo"}) {
    EXPECT_NE(std::find(Names.begin(), Names.end(), Expected), Names.end()) << Expected;
  }
  for (const std::string &Name : Names) {
    std::vector<std::string> Args;
    std::istringstream Words(Name);
    // A name of two words has to become two arguments, as a shell would pass them.
    for (std::string W; Words >> W;) Args.push_back(W);
    Args.push_back("--help");
    CliResult R = Cli(Args);
    EXPECT_EQ(R.Code, 0) << Name;
    EXPECT_EQ(R.Out.rfind("usage: zelmark " + Name, 0), 0u) << Name << "\n" << R.Out;
    EXPECT_NE(R.Out.find("Exit code"), std::string::npos) << Name;
  }
}

}  // namespace
