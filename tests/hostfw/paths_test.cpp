// EFI_FILE_PROTOCOL.Open: path parsing and open modes (firmware-facts.md
// sections 0 and 1), on a small copy of the measured test tree.
#include <gtest/gtest.h>

#include "hostfw/FileCalls.h"

using namespace hostfw;
using namespace hostfw::calls;

namespace {

// Opens files and directories by path on a small prepared volume and checks the status, the name
// the handle reports and what exists afterwards. Most tests run a table of cases from the root
// handle, and some from a handle on DIR1, since relative names, parent steps and length limits
// depend on the starting directory. The fixture opens both handles before each test and closes
// them afterwards. It then expects no open file handle to remain, so a test has to close whatever
// it opens.
class OpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vol = Fw.AddVolume(Fw.AddDrive(), u"CEKERNEL");
    VolumeView V = Fw.View(Vol);
    V.WriteFile("PAK.HDR", std::string(100, 'p'));
    V.WriteFile("REGFILE", "0123456789");
    V.WriteFile("RO.TXT", "read only!");
    // Set once the contents are written. 0x21 is archive plus read-only, which makes later opens
    // for writing fail.
    V.SetAttributes("RO.TXT", 0x21);
    V.WriteFile("DIR1/FILE1.TXT", "File1 contents");
    V.WriteFile("DIR1/SUB/INNER.TXT", "inner");
    V.WriteFile("ORDER/lower.txt", "l");
    V.WriteFile("ORDER/Mixed.Txt", "m");
    Root = OpenRoot(Vol);
    // Opened for reading only, which a later test relies on to show that children can still be
    // written and created through it.
    ASSERT_EQ(Open(Root, u"DIR1", R, &Dir1), EFI_SUCCESS);
  }
  void TearDown() override {
    Dir1->Close(Dir1);
    Root->Close(Root);
    // Doubles as a leak check for each test: a successful open without a matching Close fails
    // here.
    EXPECT_EQ(Fw.OpenFileHandles(), 0u);
  }

  Firmware Fw;
  EFI_HANDLE Vol = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_FILE_PROTOCOL *Dir1 = nullptr;
};

// One row of an open table. FromDir1 picks the starting handle, Attr matters when something is
// created, and Opens is null for rows that expect failure. An empty Opens means the root, which
// reports an empty name.
struct OpenCase {
  bool FromDir1;
  std::u16string Name;
  UINT64 Mode;
  UINT64 Attr;
  EFI_STATUS Status;
  const char16_t *Opens;  // GetInfo FileName of the handle on success
};

TEST_F(OpenTest, LookupRules) {
  // One component may have 255 characters, which is merely not found here, while 256 is refused as
  // invalid before any lookup or creation.
  const std::u16string Long255(255, u'L'), Long256(256, u'L');
  std::u16string Repeated;
  // Each round adds 8 characters and leads back to the root, so the final name has 60 * 8 + 7 =
  // 487 characters. It would resolve to PAK.HDR but is refused for its length.
  for (int I = 0; I < 60; ++I) Repeated += u"DIR1\\..\\";
  Repeated += u"PAK.HDR";
  // Components are resolved from left to right, so NODIR\..\PAK.HDR fails at NODIR even though the
  // parent step would cancel it. Going above the root is invalid, not missing. A trailing
  // backslash demands a directory, yet PAK.HDR\. opens the file. Two leading backslashes open the
  // root whatever follows, while doubled ones further in count as one.
  const OpenCase Cases[] = {
      {false, u"NOSUCH.TXT", R, 0, EFI_NOT_FOUND, nullptr},
      {false, u"NODIR\\X.TXT", R, 0, EFI_NOT_FOUND, nullptr},
      {false, u"\\NODIR\\X.TXT", R, 0, EFI_NOT_FOUND, nullptr},
      {false, u"PAK.HDR\\X.TXT", R, 0, EFI_NOT_FOUND, nullptr},
      {false, u"", R, 0, EFI_INVALID_PARAMETER, nullptr},
      {true, u"", RW, 0, EFI_INVALID_PARAMETER, nullptr},
      {false, u"DIR1\\", R, 0, EFI_SUCCESS, u"DIR1"},
      {false, u"DIR1\\SUB\\", R, 0, EFI_SUCCESS, u"SUB"},
      {false, u"PAK.HDR\\", R, 0, EFI_NOT_FOUND, nullptr},
      {false, u"\\PAK.HDR", R, 0, EFI_SUCCESS, u"PAK.HDR"},
      {true, u"\\PAK.HDR", R, 0, EFI_SUCCESS, u"PAK.HDR"},
      {true, u"\\FILE1.TXT", R, 0, EFI_NOT_FOUND, nullptr},
      {true, u"\\", R, 0, EFI_SUCCESS, u""},
      {true, u".", R, 0, EFI_SUCCESS, u"DIR1"},
      {false, u".", R, 0, EFI_SUCCESS, u""},
      {false, u"DIR1\\.\\FILE1.TXT", R, 0, EFI_SUCCESS, u"FILE1.TXT"},
      {true, u"..", R, 0, EFI_SUCCESS, u""},
      {true, u"..\\PAK.HDR", R, 0, EFI_SUCCESS, u"PAK.HDR"},
      {false, u"DIR1\\SUB\\..\\..\\PAK.HDR", R, 0, EFI_SUCCESS, u"PAK.HDR"},
      {true, u"SUB\\..\\FILE1.TXT", R, 0, EFI_SUCCESS, u"FILE1.TXT"},
      {false, u"..", R, 0, EFI_INVALID_PARAMETER, nullptr},
      {false, u"\\..\\PAK.HDR", R, 0, EFI_INVALID_PARAMETER, nullptr},
      {false, u"DIR1\\..\\..\\PAK.HDR", R, 0, EFI_INVALID_PARAMETER, nullptr},
      {true, u"..\\..\\PAK.HDR", R, 0, EFI_INVALID_PARAMETER, nullptr},
      {false, u"NODIR\\..\\PAK.HDR", R, 0, EFI_NOT_FOUND, nullptr},
      {false, u"PAK.HDR\\..\\DIR1", R, 0, EFI_SUCCESS, u"DIR1"},
      {false, u"PAK.HDR\\.", R, 0, EFI_SUCCESS, u"PAK.HDR"},
      {false, u"...", R, 0, EFI_INVALID_PARAMETER, nullptr},
      {false, u"DIR1\\\\FILE1.TXT", R, 0, EFI_SUCCESS, u"FILE1.TXT"},
      {false, u"DIR1\\\\\\FILE1.TXT", R, 0, EFI_SUCCESS, u"FILE1.TXT"},
      {false, u"\\\\PAK.HDR", R, 0, EFI_SUCCESS, u""},
      {false, u"\\\\NOSUCH.TXT", R, 0, EFI_SUCCESS, u""},
      {true, u"\\\\DIR1\\FILE1.TXT", R, 0, EFI_SUCCESS, u""},
      {false, u"DIR1/FILE1.TXT", R, 0, EFI_INVALID_PARAMETER, nullptr},
      {false, u"PAK.HDR.", R, 0, EFI_SUCCESS, u"PAK.HDR"},
      {false, u"PAK.HDR ", R, 0, EFI_SUCCESS, u"PAK.HDR"},
      {false, u" PAK.HDR", R, 0, EFI_SUCCESS, u"PAK.HDR"},
      {false, u"DIR1.", R, 0, EFI_SUCCESS, u"DIR1"},
      {false, u"pak.hdr", R, 0, EFI_SUCCESS, u"PAK.HDR"},
      {false, u"dir1\\file1.TXT", R, 0, EFI_SUCCESS, u"FILE1.TXT"},
      {false, u"ORDER\\LOWER.TXT", R, 0, EFI_SUCCESS, u"lower.txt"},
      {false, u"ORDER\\mixed.txt", R, 0, EFI_SUCCESS, u"Mixed.Txt"},
      {false, Long255, R, 0, EFI_NOT_FOUND, nullptr},
      {false, Long256, R, 0, EFI_INVALID_PARAMETER, nullptr},
      {false, Long256, CRW, 0, EFI_INVALID_PARAMETER, nullptr},
      {false, Repeated, R, 0, EFI_INVALID_PARAMETER, nullptr},
  };
  for (const OpenCase &C : Cases) {
    EFI_FILE_PROTOCOL *From = C.FromDir1 ? Dir1 : Root;
    // A marker address that is compared and not dereferenced. A failed open must leave the
    // caller's pointer exactly as it was.
    auto *Untouched = reinterpret_cast<EFI_FILE_PROTOCOL *>(0xDEADBEEF);
    EFI_FILE_PROTOCOL *F = Untouched;
    std::string Label = "\"" + ToUtf8Name(C.Name) + "\" from " + (C.FromDir1 ? "DIR1" : "root");
    ASSERT_EQ(Open(From, C.Name, C.Mode, &F, C.Attr), C.Status) << Label;
    if (C.Status != EFI_SUCCESS) {
      EXPECT_EQ(F, Untouched) << Label;
      continue;
    }
    EXPECT_EQ(GetFileInfo(F).Name, C.Opens) << Label;
    F->Close(F);
  }
  EXPECT_FALSE(Fw.View(Vol).Exists(ToUtf8Name(Long255))) << "nothing was created";
}

TEST_F(OpenTest, ModesAndAttributes) {
  // Read, read-write and create-read-write are the accepted modes. Attributes are judged when a
  // file would be created: 0x40 is refused for the new BADATTR.TXT but ignored when PAK.HDR is
  // opened for reading. Asking for a directory where a file exists opens the file, and missing
  // parent directories are not created.
  const OpenCase Cases[] = {
      {false, u"PAK.HDR", EFI_FILE_MODE_WRITE, 0, EFI_INVALID_PARAMETER, nullptr},
      {false, u"PAK.HDR", EFI_FILE_MODE_CREATE | R, 0, EFI_INVALID_PARAMETER, nullptr},
      {false, u"PAK.HDR", EFI_FILE_MODE_CREATE | EFI_FILE_MODE_WRITE, 0, EFI_INVALID_PARAMETER, nullptr},
      {false, u"PAK.HDR", 0, 0, EFI_INVALID_PARAMETER, nullptr},
      {false, u"PAK.HDR", R | 0x4, 0, EFI_INVALID_PARAMETER, nullptr},
      {false, u"BADATTR.TXT", CRW, 0x40, EFI_INVALID_PARAMETER, nullptr},
      {false, u"PAK.HDR", R, 0x40, EFI_SUCCESS, u"PAK.HDR"},
      {false, u"CREATERO.TXT", CRW, EFI_FILE_READ_ONLY, EFI_INVALID_PARAMETER, nullptr},
      {false, u"RO.TXT", RW, 0, EFI_ACCESS_DENIED, nullptr},
      {false, u"RO.TXT", CRW, 0, EFI_ACCESS_DENIED, nullptr},
      {false, u"RO.TXT", R, 0, EFI_SUCCESS, u"RO.TXT"},
      {false, u"DIR1", RW, 0, EFI_SUCCESS, u"DIR1"},
      {false, u"DIR1", RW, EFI_FILE_DIRECTORY, EFI_SUCCESS, u"DIR1"},
      {false, u"DIR1", CRW, 0, EFI_SUCCESS, u"DIR1"},
      {false, u"DIR1", R, EFI_FILE_DIRECTORY, EFI_SUCCESS, u"DIR1"},
      {false, u"PAK.HDR", CRW, EFI_FILE_DIRECTORY, EFI_SUCCESS, u"PAK.HDR"},
      {false, u"REGFILE", CRW, EFI_FILE_DIRECTORY, EFI_SUCCESS, u"REGFILE"},
      {false, u"NODIR\\X.TXT", CRW, 0, EFI_NOT_FOUND, nullptr},
      {false, u"NEWDIR2\\INNER", CRW, EFI_FILE_DIRECTORY, EFI_NOT_FOUND, nullptr},
      {false, u"PAK.HDR\\X.TXT", CRW, 0, EFI_NOT_FOUND, nullptr},
      {false, u"NEWTRAIL\\", CRW, 0, EFI_INVALID_PARAMETER, nullptr},
  };
  for (const OpenCase &C : Cases) {
    EFI_FILE_PROTOCOL *F = nullptr;
    ASSERT_EQ(Open(Root, C.Name, C.Mode, &F, C.Attr), C.Status) << ToUtf8Name(C.Name) << " mode " << std::hex << C.Mode;
    // The status already matched and F began as null, so null here means a row that expected
    // failure.
    if (F == nullptr) continue;
    FileInfo I = GetFileInfo(F);
    EXPECT_EQ(I.Name, C.Opens);
    if (C.Name == u"PAK.HDR") {
      EXPECT_EQ(I.Attribute, 0x20u) << "still the regular file";
    }
    F->Close(F);
  }
  // Refused creations must leave nothing behind, neither the file nor a parent directory from its
  // path.
  for (const char *Missing : {"BADATTR.TXT", "CREATERO.TXT", "NODIR", "NEWDIR2", "NEWTRAIL"})
    EXPECT_FALSE(Fw.View(Vol).Exists(Missing)) << Missing;
}

TEST_F(OpenTest, CreatedNamesAreTrimmedAndCheckedForBadCharacters) {
  // These characters are refused in a new name, each tried in the middle of an otherwise valid
  // one.
  for (const char16_t *Bad : {u"A*B.TXT", u"A?B.TXT", u"A:B.TXT", u"A<B.TXT", u"A>B.TXT", u"A|B.TXT", u"A\"B.TXT"}) {
    EFI_FILE_PROTOCOL *F = nullptr;
    EXPECT_EQ(Open(Root, Bad, CRW, &F), EFI_INVALID_PARAMETER) << ToUtf8Name(Bad);
  }
  struct {
    const char16_t *Given;
    // Outer spaces and a trailing dot are dropped before storing, while inner spaces and + , ; = [
    // ] are kept. The last row shows a doubled inner backslash acting as a single separator.
    const char *Stored;
  } Trims[] = {{u"TRAILDOT.", "TRAILDOT"}, {u"TRAILSP ", "TRAILSP"}, {u" LEADSP", "LEADSP"},
               {u"a b+c,d;e=f[g].txt", "a b+c,d;e=f[g].txt"}, {u"DIR1\\\\NODBL.TXT", "DIR1/NODBL.TXT"}};
  for (auto &T : Trims) {
    EFI_FILE_PROTOCOL *F = nullptr;
    ASSERT_EQ(Open(Root, T.Given, CRW, &F), EFI_SUCCESS) << T.Stored;
    F->Close(F);
    EXPECT_TRUE(Fw.View(Vol).Exists(T.Stored)) << T.Stored;
  }
}

TEST_F(OpenTest, CreateWithDifferentCaseOpensTheExistingFile) {
  EFI_FILE_PROTOCOL *F = nullptr;
  ASSERT_EQ(Open(Root, u"NewFile.Txt", CRW, &F), EFI_SUCCESS);
  F->Close(F);
  ASSERT_EQ(Open(Root, u"newfile.txt", CRW, &F), EFI_SUCCESS);
  // The stored spelling stays as first created, whatever case the second call uses.
  EXPECT_EQ(GetFileInfo(F).Name, u"NewFile.Txt");
  F->Close(F);
  // The fixture puts five entries in the root, PAK.HDR, REGFILE, RO.TXT, DIR1 and ORDER. One new
  // file makes six, so the second call did not add another.
  EXPECT_EQ(Fw.View(Vol).List("").size(), 6u);
}

TEST_F(OpenTest, CreateDirectories) {
  EFI_FILE_PROTOCOL *D = nullptr, *Again = nullptr;
  // A trailing backslash is accepted in a new name when a directory is requested. The same form
  // without the attribute is refused in the mode table.
  ASSERT_EQ(Open(Root, u"NEWTRAILD\\", CRW, &D, EFI_FILE_DIRECTORY), EFI_SUCCESS);
  FileInfo I = GetFileInfo(D);
  // 0x30 combines the directory bit 0x10 with the archive bit 0x20.
  EXPECT_EQ(I.Attribute, 0x30u);
  EXPECT_EQ(I.FileSize, 2048u);
  // D is still open here, so this also shows two handles on one directory at the same time.
  ASSERT_EQ(Open(Root, u"NEWTRAILD", CRW, &Again, EFI_FILE_DIRECTORY), EFI_SUCCESS) << "the second call opens it";
  EXPECT_EQ(ListDir(Again), (std::vector<std::u16string>{u".", u".."}));
  Again->Close(Again);
  D->Close(D);
  EXPECT_TRUE(Fw.View(Vol).IsDir("NEWTRAILD"));
}

TEST_F(OpenTest, LeadingDoubleBackslashCreatesNothing) {
  EFI_FILE_PROTOCOL *F = nullptr;
  ASSERT_EQ(Open(Root, u"\\\\NEWDBL.TXT", CRW, &F), EFI_SUCCESS);
  // The empty name shows that the root was opened, even though the mode asked for creation.
  EXPECT_EQ(GetFileInfo(F).Name, u"");
  F->Close(F);
  EXPECT_FALSE(Fw.View(Vol).Exists("NEWDBL.TXT"));
}

TEST_F(OpenTest, ReadOnlyDirectoryHandleDoesNotRestrictChildren) {
  EFI_FILE_PROTOCOL *F = nullptr, *Sub = nullptr;
  ASSERT_EQ(Open(Dir1, u"FILE1.TXT", RW, &F), EFI_SUCCESS);
  EXPECT_EQ(Write(F, "XYZ"), EFI_SUCCESS);
  F->Close(F);
  // The write replaces the first 3 bytes and keeps the rest, so "File1 contents" becomes "XYZe1
  // contents".
  EXPECT_EQ(Fw.View(Vol).ReadFile("DIR1/FILE1.TXT"), Bytes("XYZe1 contents"));
  ASSERT_EQ(Open(Dir1, u"NEWINRO.TXT", CRW, &F), EFI_SUCCESS);
  F->Close(F);
  ASSERT_EQ(Open(Dir1, u"NEWDIRINRO", CRW, &Sub, EFI_FILE_DIRECTORY), EFI_SUCCESS);
  Sub->Close(Sub);
}

// Measured from the root, DIR1 and DIR1\SUBDIR22: the longest names of short
// components that open are 256, 251 and 242 characters.
TEST_F(OpenTest, TotalPathLengthDependsOnTheDirectory) {
  // Both file names are placed in each of the three directories, so a padded path ends at a real
  // file from any of them.
  Fw.View(Vol).WriteFile("DIR1/SUBDIR22/ODD.TXT", "o");
  Fw.View(Vol).WriteFile("DIR1/SUBDIR22/EVEN.TXT", "e");
  Fw.View(Vol).WriteFile("DIR1/ODD.TXT", "o");
  Fw.View(Vol).WriteFile("DIR1/EVEN.TXT", "e");
  Fw.View(Vol).WriteFile("ODD.TXT", "o");
  Fw.View(Vol).WriteFile("EVEN.TXT", "e");
  auto PathOfLength = [](size_t Length) {
    std::u16string Name = Length % 2 ? u"ODD.TXT" : u"EVEN.TXT", Path;
    while (Path.size() + Name.size() < Length) Path += u".\\";
    return Path + Name;
  };
  EFI_FILE_PROTOCOL *Sub = nullptr;
  ASSERT_EQ(Open(Root, u"DIR1\\SUBDIR22", R, &Sub), EFI_SUCCESS);
  // The directory's own path counts towards a total of 256. DIR1 and its separator take 5, leaving
  // 251, and DIR1\SUBDIR22 with its separator takes 14, leaving 242.
  for (auto [From, Longest] : {std::pair{Root, 256u}, std::pair{Dir1, 251u}, std::pair{Sub, 242u}}) {
    EFI_FILE_PROTOCOL *F = nullptr;
    // Confirms that the helper hit the exact length, since being off by one would make the limit
    // checks meaningless.
    ASSERT_EQ(PathOfLength(Longest).size(), Longest);
    ASSERT_EQ(Open(From, PathOfLength(Longest), R, &F), EFI_SUCCESS) << Longest;
    F->Close(F);
    EXPECT_EQ(Open(From, PathOfLength(Longest + 1), R, &F), EFI_INVALID_PARAMETER) << Longest + 1;
  }
  Sub->Close(Sub);
}

TEST_F(OpenTest, LongNamesAnswerToTheirShortAliases) {
  // Aliases are numbered in order of creation, so lowercase.txt takes ~1 and lowercase2.txt takes
  // ~2, and swapping the rows would swap the numbers. In the third row the space is dropped and +
  // , ; become underscores, giving the six characters ab_c_d before ~1. NewFile.Txt already fits
  // 8.3, so it needs no number.
  struct {
    const char16_t *Name;
    const char16_t *Alias;
  } Cases[] = {{u"lowercase.txt", u"LOWERC~1.TXT"},
               {u"lowercase2.txt", u"LOWERC~2.TXT"},
               {u"a b+c,d;e=f[g].txt", u"ab_c_d~1.txt"},
               {u"NewFile.Txt", u"NEWFILE.TXT"}};
  for (auto &C : Cases) {
    EFI_FILE_PROTOCOL *F = nullptr;
    ASSERT_EQ(Open(Root, C.Name, CRW, &F), EFI_SUCCESS);
    F->Close(F);
  }
  // A second pass, so that the aliases are looked up with the four files side by side.
  for (auto &C : Cases) {
    EFI_FILE_PROTOCOL *F = nullptr;
    ASSERT_EQ(Open(Root, C.Alias, R, &F), EFI_SUCCESS) << ToUtf8Name(C.Alias);
    // Opening by alias still reports the long name as it was created.
    EXPECT_EQ(GetFileInfo(F).Name, C.Name);
    F->Close(F);
  }
}

TEST_F(OpenTest, ReadOnlyVolumeRefusesWriteModes) {
  // Set after the fixture has filled the volume, since its own writes need to come first.
  Fw.View(Vol).SetReadOnly(true);
  EFI_FILE_PROTOCOL *Ro = OpenRoot(Vol), *F = nullptr;
  for (auto &[Name, Attr] : std::vector<std::pair<std::u16string, UINT64>>{
           {u"NEW.TXT", 0}, {u"NEWDIR", EFI_FILE_DIRECTORY}, {u"PAK.HDR", 0}}) {
    EXPECT_EQ(Open(Ro, Name, CRW, &F, Attr), EFI_WRITE_PROTECTED);
    // Write protection is reported ahead of a missing file: NEW.TXT does not exist, yet opening it
    // without the create bit gives this status and not EFI_NOT_FOUND.
    EXPECT_EQ(Open(Ro, Name, RW, &F, Attr), EFI_WRITE_PROTECTED);
  }
  ASSERT_EQ(Open(Ro, u"PAK.HDR", R, &F), EFI_SUCCESS);
  F->Close(F);
  Ro->Close(Ro);
}

}  // namespace
