// Installing selected paks: the product directory, the order of version file
// and images within a pak, the record written, the reset of a forced mode,
// and the stop at the first failure.
#include "install/PakInstall.h"

#include <string>
#include <vector>

#include "repository/Pak.h"
#include "tests/support/RunFixture.h"

namespace {

using hostfw::Service;
using pakfixture::HeaderFields;
using runfixture::Blob;
using runfixture::FromString;
using runfixture::VersionRecord;

class InstallPaksTest : public runfixture::RunTest {
 protected:
  // Every pak of the list, as the decision would hand them over.
  void Load() {
    Init();
    ASSERT_EQ(LoadRepositoryPaks(ImagePart, &PAK_TYPE_GUID, &Count, &Paks), EFI_SUCCESS);
    Fw.ClearCaptures();
  }
  EFI_STATUS Install() { return InstallPaks(OsPart, Count, Paks); }
  void TearDown() override {
    FreePakList(Count, Paks);
    ExpectNothingHeld();
  }
  // Open calls on a volume-relative path, in call order, with their index.
  std::vector<size_t> CallsOn(Service Which, const std::u16string &Path) const {
    std::vector<size_t> At;
    for (size_t I = 0; I < Fw.Calls().size(); I++)
      if (Fw.Calls()[I].Which == Which && Fw.Calls()[I].Path == Path) At.push_back(I);
    return At;
  }

  UINTN Count = 0;
  PAK_ENTRY **Paks = nullptr;
};

TEST_F(InstallPaksTest, APakIsInstalledInItsOrder) {
  HeaderFields A = Fields("a", 0x1122334455667788ull, "rev-7");
  AddPak("a", A, {{"a.bin", {1, 2, 3}}, {"a.dll", {4}}});
  List("a\n");
  Os().WriteFile("zelmark\\a.ver", VersionRecord(1, "old", 300));
  Load();

  EXPECT_EQ(Install(), EFI_SUCCESS);
  EXPECT_EQ(Console(), "Processing a.bin\r\nProcessing a.dll\r\n");
  EXPECT_EQ(Os().ReadFile("zelmark\\a.bin"), (Blob{1, 2, 3}));
  EXPECT_EQ(Os().ReadFile("zelmark\\a.dll"), Blob{4});

  // The record: the 8 date-code bytes, the revision, zeros after its NUL;
  // the longer old file is gone, not overwritten.
  Blob Want = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 'r', 'e', 'v', '-', '7'};
  Want.resize(264, 0);
  EXPECT_EQ(Version("a"), Want);

  // Old version file removed before any image is read, the new one created
  // after the last image was written, the mode read after that.
  const std::vector<size_t> Ver = CallsOn(Service::Open, u"zelmark\\a.ver");
  const std::vector<size_t> Deletes = CallsOn(Service::Delete, u"zelmark\\a.ver");
  const std::vector<size_t> FirstImage = CallsOn(Service::Open, u"Repository\\a\\a.bin");
  const std::vector<size_t> LastWrite = CallsOn(Service::Write, u"zelmark\\a.dll");
  const std::vector<size_t> Flags = CallsOn(Service::Open, u"Repository\\group\\a\\installflags");
  ASSERT_EQ(Ver.size(), 2u);
  ASSERT_EQ(Deletes.size(), 1u);
  ASSERT_FALSE(FirstImage.empty());
  ASSERT_EQ(LastWrite.size(), 1u);
  ASSERT_EQ(Flags.size(), 1u);
  EXPECT_LT(Deletes[0], FirstImage[0]);
  EXPECT_LT(LastWrite[0], Ver[1]);
  EXPECT_LT(CallsOn(Service::Close, u"zelmark\\a.ver").back(), Flags[0]);
}

TEST_F(InstallPaksTest, TheProductDirectoryIsCreatedWhenMissing) {
  AddPak("a", Fields("a"), {{"a.bin", {1}}});
  List("a\n");
  Load();
  ASSERT_FALSE(Os().Exists("zelmark"));
  EXPECT_EQ(Install(), EFI_SUCCESS);
  EXPECT_TRUE(Os().IsDir("zelmark"));
  EXPECT_EQ(Os().List("zelmark"), (std::vector<std::string>{"a.bin", "a.ver"}));
}

TEST_F(InstallPaksTest, AnEmptyListOpensTheProductDirectoryOnly) {
  Init();
  for (bool WithArray : {false, true}) {
    SCOPED_TRACE(WithArray);
    Os().Remove("zelmark");
    PAK_ENTRY *None[1] = {nullptr};
    EXPECT_EQ(InstallPaks(OsPart, 0, WithArray ? None : nullptr), EFI_SUCCESS);
    EXPECT_TRUE(Os().IsDir("zelmark"));
    EXPECT_TRUE(Os().List("zelmark").empty());
    EXPECT_EQ(Console(), "");
    ExpectNothingHeld();
  }
}

TEST_F(InstallPaksTest, AProductDirectoryThatCannotBeOpenedEndsAtOnceWithoutAMessage) {
  AddPak("a", Fields("a"), {{"a.bin", {1}}});
  List("a\n");
  Load();
  struct Case {
    const char *Name;
    uint64_t Nth;  // which Open of zelmark fails
    EFI_STATUS Status;
  };
  const Case Cases[] = {{"open", 1, EFI_DEVICE_ERROR}, {"create after not found", 2, EFI_VOLUME_FULL}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Fw.FailNth(Service::Open, C.Nth, C.Status);
    EXPECT_EQ(Install(), C.Status);
    Fw.ClearFaults();
    EXPECT_EQ(Console(), "");
    EXPECT_FALSE(Os().Exists("zelmark"));
    EXPECT_EQ(Fw.OpenFileHandles(), 2u);  // the pak's two directories
    EXPECT_EQ(Fw.LivePoolBlocks(), Count * 2 + 1);  // entries, headers, array
  }
}

TEST_F(InstallPaksTest, APakWithoutImagesGetsItsVersionFileAndItsModeReset) {
  HeaderFields E = Fields("empty");
  AddPak("empty", E, {{"readme.txt", FromString("no images")}}, INSTALL_MODE_FORCE);
  List("empty\n");
  Load();
  EXPECT_EQ(Install(), EFI_SUCCESS);
  EXPECT_EQ(Console(), "Setting install mode flags back to auto\r\n");
  EXPECT_EQ(Version("empty"), VersionRecord(E.Datecode, E.Revision));
  EXPECT_EQ(Flags(E), pakfixture::U32(INSTALL_MODE_AUTO));
}

TEST_F(InstallPaksTest, OnlyAForcedModeIsReset) {
  struct Case {
    const char *Name;
    std::optional<Blob> Flags;
    const char *Console;
    std::optional<Blob> After;
  };
  const Case Cases[] = {
      {"force", pakfixture::U32(INSTALL_MODE_FORCE), "Setting install mode flags back to auto\r\n", pakfixture::U32(INSTALL_MODE_AUTO)},
      {"force with a tail", Blob{2, 0, 0, 0, 'T'}, "Setting install mode flags back to auto\r\n", Blob{0, 0, 0, 0, 'T'}},
      {"auto", pakfixture::U32(INSTALL_MODE_AUTO), "", pakfixture::U32(INSTALL_MODE_AUTO)},
      {"disable", pakfixture::U32(INSTALL_MODE_DISABLE), "", pakfixture::U32(INSTALL_MODE_DISABLE)},
      {"value 0x202", pakfixture::U32(0x202), "", pakfixture::U32(0x202)},
      {"no flags file", std::nullopt, "", std::nullopt},
      {"short flags file", Blob{2}, "Unable to read flags file\r\n", Blob{2}},
  };
  const HeaderFields P = Fields("p");
  AddPak("p", P);
  List("p\n");
  Load();
  const std::string FlagsPath = "Repository\\group\\p\\installflags";
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Repo().Remove(FlagsPath);
    if (C.Flags) Repo().WriteFile(FlagsPath, *C.Flags);
    const uint64_t WritesBefore = Fw.CallCount(Service::Write);
    Fw.ClearCaptures();
    EXPECT_EQ(Install(), EFI_SUCCESS);
    EXPECT_EQ(Console(), C.Console);
    EXPECT_EQ(Flags(P), C.After);
    // Without a reset only the version file is written.
    if (std::string(C.Console).find("Setting") == std::string::npos) {
      EXPECT_EQ(Fw.CallCount(Service::Write) - WritesBefore, 1u);
    }
  }
}

TEST_F(InstallPaksTest, AFailedResetIsReportedButDoesNotFailThePak) {
  HeaderFields P = Fields("p");
  AddPak("p", P, {}, INSTALL_MODE_FORCE);
  List("p\n");
  Load();
  Fw.FailOnPath(Service::Write, u"Repository\\group\\p\\installflags", EFI_WRITE_PROTECTED);
  EXPECT_EQ(Install(), EFI_SUCCESS);
  EXPECT_EQ(Console(), "Setting install mode flags back to auto\r\nUnable to write flags file\r\nError: Write Protected\r\n");
  EXPECT_EQ(Flags(P), pakfixture::U32(INSTALL_MODE_FORCE));  // forced again next time
  EXPECT_EQ(Version("p"), VersionRecord(P.Datecode, P.Revision));
}

TEST_F(InstallPaksTest, TheFirstFailingPakEndsTheInstallation) {
  HeaderFields A = Fields("a"), B = Fields("b"), C = Fields("c");
  AddPak("a", A, {{"a.bin", {1}}}, INSTALL_MODE_FORCE);
  AddPak("b", B, {{"b1.bin", {2}}, {"b2.bin", {3}}}, INSTALL_MODE_FORCE);
  AddPak("c", C, {{"c.bin", {4}}});
  List("a\nb\nc\n");
  Os().WriteFile("zelmark\\b.ver", VersionRecord(B.Datecode, B.Revision));
  Load();
  Fw.FailOnPath(Service::Open, u"Repository\\b\\b2.bin", EFI_DEVICE_ERROR);
  EXPECT_EQ(Install(), EFI_DEVICE_ERROR);
  EXPECT_EQ(Console(),
            "Processing a.bin\r\nSetting install mode flags back to auto\r\n"
            "Processing b1.bin\r\nProcessing b2.bin\r\n"
            "ZelMark: CopyFile: OpenFsPathDir: Device Error\r\n"
            "ZelMark: CopyImageFiles: CopyFile: Device Error\r\n");
  EXPECT_EQ(Version("a"), VersionRecord(A.Datecode, A.Revision));
  EXPECT_EQ(Flags(A), pakfixture::U32(INSTALL_MODE_AUTO));
  // b lost its old version file and got no new one; its force stays.
  EXPECT_FALSE(Version("b"));
  EXPECT_EQ(Os().ReadFile("zelmark\\b1.bin"), Blob{2});
  EXPECT_EQ(Flags(B), pakfixture::U32(INSTALL_MODE_FORCE));
  // c was not touched.
  EXPECT_FALSE(Os().Exists("zelmark\\c.bin"));
  EXPECT_FALSE(Version("c"));
}

TEST_F(InstallPaksTest, VersionFileFailures) {
  const Blob Old = VersionRecord(1, "old");
  struct Case {
    const char *Name;
    Service Which;
    EFI_STATUS Status;
    const char *Console;
    bool Copied;
    std::optional<Blob> VersionAfter;
  };
  const Case Cases[] = {
      // The failing open also meets the removal, which goes on regardless and
      // leaves the old file: its date code still differs from the header.
      {"create", Service::Open, EFI_DEVICE_ERROR, "Processing a.bin\r\nZelMark: InstallPaks: OpenFsPath: Device Error\r\n", true, Old},
      // Created, nothing written: unreadable next time.
      {"write", Service::Write, EFI_VOLUME_FULL, "Processing a.bin\r\nZelMark: InstallPaks: ImgVerFile->Write: Volume Full\r\n",
       true, Blob{}},
      // Delete consumed the handle but the file stays; nothing is copied.
      {"delete of the old one", Service::Delete, EFI_DEVICE_ERROR, "", false, Old},
  };
  HeaderFields A = Fields("a");
  AddPak("a", A, {{"a.bin", {1}}}, INSTALL_MODE_FORCE);
  List("a\n");
  Load();
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Os().Remove("zelmark");
    Os().WriteFile("zelmark\\a.ver", Old);
    // A pak's directory is read from where the last installation left it.
    ASSERT_EQ(Paks[0]->SourceDir->SetPosition(Paks[0]->SourceDir, 0), EFI_SUCCESS);
    Fw.ClearCaptures();
    Fw.FailOnPath(C.Which, u"zelmark\\a.ver", C.Status);
    EXPECT_EQ(Install(), C.Status);
    Fw.ClearFaults();
    EXPECT_EQ(Console(), C.Console);
    EXPECT_EQ(Os().Exists("zelmark\\a.bin"), C.Copied);
    EXPECT_EQ(Version("a"), C.VersionAfter);
    EXPECT_EQ(Flags(A), pakfixture::U32(INSTALL_MODE_FORCE));  // no reset for a failed pak
    EXPECT_EQ(Fw.OpenFileHandles(), 2u);
  }
}

TEST_F(InstallPaksTest, AWarningFromDeletingTheOldVersionFileIsNoFailure) {
  HeaderFields A = Fields("a");
  AddPak("a", A, {{"a.bin", {1}}});
  List("a\n");
  Os().WriteFile("zelmark\\a.ver", VersionRecord(1, "old"));
  Load();
  Fw.FailOnPath(Service::Delete, u"zelmark\\a.ver", EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(Install(), EFI_SUCCESS);
  Fw.ClearFaults();
  EXPECT_EQ(Console(), "Processing a.bin\r\n");
  EXPECT_EQ(Version("a"), VersionRecord(A.Datecode, A.Revision));
}

TEST_F(InstallPaksTest, NullSlotsArePassedOver) {
  HeaderFields A = Fields("a"), B = Fields("b");
  AddPak("a", A, {{"a.bin", {1}}});
  AddPak("b", B, {{"b.bin", {2}}});
  List("a\nb\n");
  Load();
  ASSERT_EQ(Count, 2u);
  PAK_ENTRY *First = Paks[0];
  Paks[0] = nullptr;
  EXPECT_EQ(Install(), EFI_SUCCESS);
  Paks[0] = First;
  EXPECT_EQ(Console(), "Processing b.bin\r\n");
  EXPECT_FALSE(Version("a"));
  EXPECT_EQ(Version("b"), VersionRecord(B.Datecode, B.Revision));
}

TEST_F(InstallPaksTest, TheRecordedRevisionIsTheWholeHeaderText) {
  HeaderFields A = Fields("a", 5, std::string(255, 'R'));
  AddPak("a", A);
  List("a\n");
  Load();
  EXPECT_EQ(Install(), EFI_SUCCESS);
  EXPECT_EQ(Version("a"), VersionRecord(5, std::string(255, 'R')));
}

}  // namespace
