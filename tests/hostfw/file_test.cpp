// Read, Write, positions, Delete, directory listing, GetInfo, SetInfo and
// Flush (firmware-facts.md sections 2-5).
#include <gtest/gtest.h>

#include <functional>

#include "hostfw/FileCalls.h"

using namespace hostfw;
using namespace hostfw::calls;

namespace {

// Drives the file protocol on a small volume and checks statuses, sizes, positions and the
// resulting contents. Tests act through handles opened from Root and look at the result through
// View(), which reads the volume without a handle. SetUp creates the files in the order in which
// listings later show them. TearDown closes Root and then expects no open handle, so each test
// must give back what it opened, by Close or by Delete, which releases the handle whatever it
// returns.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vol = Fw.AddVolume(Fw.AddDrive(), u"CEKERNEL");
    View().WriteFile("PAK.HDR", std::string(100, 'p'));
    View().WriteFile("TEN.TXT", "0123456789");
    View().WriteFile("DIR1/FILE1.TXT", "File1 contents");
    Root = OpenRoot(Vol);
  }
  void TearDown() override {
    Root->Close(Root);
    // Fails the test if it leaked a handle, even when all its own checks passed.
    EXPECT_EQ(Fw.OpenFileHandles(), 0u);
  }
  VolumeView View() { return Fw.View(Vol); }
  // Opens relative to whatever Root is at the time. On failure the error names the file and the
  // result is null, but the test goes on.
  EFI_FILE_PROTOCOL *Must(const std::u16string &Name, UINT64 Mode, UINT64 Attr = 0) {
    EFI_FILE_PROTOCOL *F = nullptr;
    EXPECT_EQ(Open(Root, Name, Mode, &F, Attr), EFI_SUCCESS) << ToUtf8Name(Name);
    return F;
  }

  Firmware Fw;
  EFI_HANDLE Vol = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
};

TEST_F(FileTest, ReadAtAndPastTheEnd) {
  EFI_FILE_PROTOCOL *F = Must(u"PAK.HDR", R);
  char Buf[200];
  UINTN N = 100;
  // From 90 in a 100-byte file a request for 100 bytes gives 10, and N is rewritten to say so.
  F->SetPosition(F, 90);
  EXPECT_EQ(F->Read(F, &N, Buf), EFI_SUCCESS);
  EXPECT_EQ(N, 10u);
  // N holds the last result and must be set again before each call.
  N = 100;
  EXPECT_EQ(F->Read(F, &N, Buf), EFI_SUCCESS);
  EXPECT_EQ(N, 0u) << "at EOF";
  N = 0;
  // With nothing to move, a null buffer is accepted.
  EXPECT_EQ(F->Read(F, &N, nullptr), EFI_SUCCESS);
  // Seeking past the end is allowed. Only a read from there fails, and it leaves N as it was.
  EXPECT_EQ(F->SetPosition(F, 200), EFI_SUCCESS);
  UINT64 Pos = 0;
  F->GetPosition(F, &Pos);
  EXPECT_EQ(Pos, 200u);
  N = 10;
  EXPECT_EQ(F->Read(F, &N, Buf), EFI_DEVICE_ERROR) << "past EOF";
  EXPECT_EQ(N, 10u);
  // A position of all ones means the end of the file, here 100.
  EXPECT_EQ(F->SetPosition(F, ~0ull), EFI_SUCCESS);
  F->GetPosition(F, &Pos);
  EXPECT_EQ(Pos, 100u);
  F->Close(F);
}

TEST_F(FileTest, WriteRules) {
  EFI_FILE_PROTOCOL *Ro = Must(u"TEN.TXT", R);
  UINTN N = 4;
  char Data[] = "GROW";
  // A handle opened for reading refuses Write and Flush, and a refused Write leaves N untouched.
  EXPECT_EQ(Ro->Write(Ro, &N, Data), EFI_ACCESS_DENIED);
  EXPECT_EQ(N, 4u);
  EXPECT_EQ(Ro->Flush(Ro), EFI_ACCESS_DENIED);
  Ro->Close(Ro);

  EFI_FILE_PROTOCOL *F = Must(u"TEN.TXT", RW);
  EXPECT_EQ(Write(F, ""), EFI_SUCCESS);
  EXPECT_EQ(GetFileInfo(F).FileSize, 10u) << "0 bytes at 0 changes nothing";
  // Six bytes beyond the end of a 10-byte file. The write fills 16 to 19 and leaves a gap of six
  // zero bytes.
  F->SetPosition(F, 16);
  EXPECT_EQ(Write(F, "GROW"), EFI_SUCCESS);
  F->SetPosition(F, 30);
  EXPECT_EQ(Write(F, ""), EFI_SUCCESS);
  EXPECT_EQ(GetFileInfo(F).FileSize, 30u) << "a 0-byte write past EOF extends";
  F->Close(F);
  // Ten old bytes, the gap of 6, "GROW", then 10 more zeros from the empty write at 30, which
  // makes 30 in all.
  std::string Expected = std::string("0123456789") + std::string(6, '\0') + "GROW" + std::string(10, '\0');
  EXPECT_EQ(View().ReadFile("TEN.TXT"), Bytes(Expected));
}

TEST_F(FileTest, SharedHandlesSeeOneFile) {
  // Names match without regard to case, so both handles refer to one file.
  EFI_FILE_PROTOCOL *A = Must(u"TEN.TXT", RW), *B = Must(u"ten.txt", RW);
  Write(A, "aaaa");
  // B sees the write although A was neither flushed nor closed.
  EXPECT_EQ(ReadAll(B), "aaaa456789");
  // ReadAll left B at 10, the end of the file, so these two bytes extend it to 12.
  Write(B, "bb");
  EXPECT_EQ(GetFileInfo(A).FileSize, 12u);
  A->Close(A);
  B->Close(B);
}

TEST_F(FileTest, AttributesOfNewFiles) {
  EFI_FILE_PROTOCOL *F = Must(u"NEW.TXT", CRW);
  FileInfo I = GetFileInfo(F);
  EXPECT_EQ(I.Attribute, 0x00u);
  EXPECT_EQ(I.FileSize, 0u);
  EXPECT_EQ(I.PhysicalSize, 0u);
  Write(F, std::string(256, 'w'));
  // The archive bit, 0x20, appears only through a handle opened after the write, while the new
  // size and contents are shared at once.
  EXPECT_EQ(GetFileInfo(F).Attribute, 0x00u) << "not yet through the writing handle";
  EFI_FILE_PROTOCOL *Second = Must(u"NEW.TXT", R);
  I = GetFileInfo(Second);
  EXPECT_EQ(I.Attribute, 0x20u);
  EXPECT_EQ(I.FileSize, 256u);
  // Space is given out in clusters of 2048 bytes, so 256 bytes occupy one whole cluster.
  EXPECT_EQ(I.PhysicalSize, 2048u);
  // The fixed part of the record is 80 bytes, and "NEW.TXT" with its null has 8 characters of 2
  // bytes each.
  EXPECT_EQ(I.Size, 80u + 2 * 8);
  Second->Close(Second);
  F->Close(F);
}

TEST_F(FileTest, RootAndDirectoryInfo) {
  FileInfo I = GetFileInfo(Root);
  // The root has an empty name, so the record is 80 bytes plus a lone null.
  EXPECT_EQ(I.Size, 82u);
  EXPECT_EQ(I.Name, u"");
  EXPECT_EQ(I.Attribute, 0x10u);
  EXPECT_EQ(I.FileSize, 0u);
  EXPECT_EQ(I.Modified.Year, 1980);
  // The root reports month 0, which is no calendar month, so its time cannot be used as a date.
  EXPECT_EQ(I.Modified.Month, 0);
  EFI_FILE_PROTOCOL *F = Must(u"X", CRW);
  F->Close(F);
  // The archive bit joins the directory bit, 0x10, and here the handle that was already open shows
  // it.
  EXPECT_EQ(GetFileInfo(Root).Attribute, 0x30u) << "the root changed";

  EFI_FILE_PROTOCOL *D = Must(u"DIR1", R);
  EXPECT_EQ(GetFileInfo(D).Attribute, 0x10u);
  EXPECT_EQ(GetFileInfo(D).FileSize, 2048u);
  D->Close(D);
  // 62 more 8.3 names fill 64 slots with "." and ".."; one more needs a second cluster.
  for (int K = 0; K < 62; ++K) View().WriteFile("FULL/F" + std::to_string(K), "");
  D = Must(u"FULL", R);
  EXPECT_EQ(GetFileInfo(D).FileSize, 2048u);
  // This 65th entry does not fit into one cluster. D was opened before it was added and still
  // reports the new size.
  View().WriteFile("FULL/ONEMORE", "");
  EXPECT_EQ(GetFileInfo(D).FileSize, 4096u);
  EXPECT_EQ(GetFileInfo(D).PhysicalSize, 4096u);
  D->Close(D);
}

TEST_F(FileTest, GetInfoSizes) {
  UINTN Size = 0;
  // A size of 0 with a null buffer is the way to ask how much room is needed.
  EXPECT_EQ(Root->GetInfo(Root, &gEfiFileInfoGuid, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 82u);
  EFI_FILE_PROTOCOL *F = Must(u"PAK.HDR", R);
  // One byte short of the 96 needed, 80 + 2 * 8, so the limit is checked exactly.
  Size = 95;
  std::vector<uint64_t> Buf(512);
  EXPECT_EQ(F->GetInfo(F, &gEfiFileInfoGuid, &Size, Buf.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 96u);

  Size = 0;
  EXPECT_EQ(F->GetInfo(F, &gEfiFileSystemInfoGuid, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // The fixed part is 36 bytes, followed by the label's eight characters and a null: 36 + 2 * 9 =
  // 54.
  EXPECT_EQ(Size, 54u) << "CEKERNEL";
  Size = 4096;
  ASSERT_EQ(F->GetInfo(F, &gEfiFileSystemInfoGuid, &Size, Buf.data()), EFI_SUCCESS) << "any handle of the volume";
  auto *Fs = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Buf.data());
  EXPECT_EQ(Size, 54u);
  EXPECT_EQ(Fs->Size, 54u);
  EXPECT_EQ(Fs->ReadOnly, 0);
  // This is 10211 clusters of 2048 bytes.
  EXPECT_EQ(Fs->VolumeSize, 20912128u);
  EXPECT_EQ(Fs->FreeSpace, 20912128u - 4 * 2048) << "three one-cluster files and DIR1";
  EXPECT_EQ(Fs->BlockSize, 2048u);
  EXPECT_EQ(std::u16string(Fs->VolumeLabel), u"CEKERNEL");

  Size = 0;
  EXPECT_EQ(F->GetInfo(F, &gEfiFileSystemVolumeLabelInfoIdGuid, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // The label record is just the text with its null, 2 * 9 bytes.
  EXPECT_EQ(Size, 18u);
  EFI_GUID Unknown = {9, 9, 9, {9}};
  Size = 4096;
  EXPECT_EQ(F->GetInfo(F, &Unknown, &Size, Buf.data()), EFI_UNSUPPORTED);
  // An unknown type leaves the size alone, so it cannot be mistaken for a buffer that is too
  // small.
  EXPECT_EQ(Size, 4096u);
  F->Close(F);
}

TEST_F(FileTest, UnlabelledVolumeInfo) {
  EFI_FILE_PROTOCOL *Other = OpenRoot(Fw.AddVolume(0, u""));
  UINTN Size = 0;
  EXPECT_EQ(Other->GetInfo(Other, &gEfiFileSystemInfoGuid, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // With no label only the null follows the fixed part: 36 + 2.
  EXPECT_EQ(Size, 38u);
  Other->Close(Other);
}

TEST_F(FileTest, SetInfoResizesAndRenames) {
  EFI_FILE_PROTOCOL *F = Must(u"PAK.HDR", RW);
  std::vector<uint64_t> Buf(512);
  UINTN Size = 4096;
  ASSERT_EQ(F->GetInfo(F, &gEfiFileInfoGuid, &Size, Buf.data()), EFI_SUCCESS);
  // Info points into Buf, so the fields that are not edited go back to SetInfo just as GetInfo
  // returned them.
  auto *Info = reinterpret_cast<EFI_FILE_INFO *>(Buf.data());
  Info->FileSize = 10;
  EXPECT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, UINTN(Info->Size), Info), EFI_SUCCESS);
  EXPECT_EQ(GetFileInfo(F).FileSize, 10u);
  // Growing from 10 to 30 does not clear anything: the bytes from 10 on are the old ones that the
  // shrink left in the cluster.
  Info->FileSize = 30;
  EXPECT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, UINTN(Info->Size), Info), EFI_SUCCESS);
  std::u16string NewName = u"RENAMED.TXT";
  std::copy(NewName.begin(), NewName.end() + 1, Info->FileName);
  // A longer name needs a larger record: 80 + 2 * (11 + 1) = 104. The size passed to SetInfo
  // follows from it.
  Info->Size = 80 + 2 * (NewName.size() + 1);
  EXPECT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, UINTN(Info->Size), Info), EFI_SUCCESS);
  F->Close(F);
  EXPECT_EQ(View().List(""), (std::vector<std::string>{"TEN.TXT", "DIR1", "RENAMED.TXT"})) << "moved to the end";
  EXPECT_EQ(View().ReadFile("RENAMED.TXT"), Bytes(std::string(30, 'p'))) << "the cluster still held them";
  EXPECT_FALSE(View().Exists("PAK.HDR"));

  EFI_FILE_PROTOCOL *Ro = Must(u"TEN.TXT", R);
  Size = 4096;
  // Buf is filled anew, so Info now describes TEN.TXT and no longer the renamed file.
  Ro->GetInfo(Ro, &gEfiFileInfoGuid, &Size, Buf.data());
  Info->FileSize = 2;
  // Resizing needs a handle opened for writing, and the refusal leaves the size at 10.
  EXPECT_EQ(Ro->SetInfo(Ro, &gEfiFileInfoGuid, UINTN(Info->Size), Info), EFI_ACCESS_DENIED);
  EXPECT_EQ(GetFileInfo(Ro).FileSize, 10u);
  Ro->Close(Ro);
}

TEST_F(FileTest, SetInfoRefusals) {
  View().MakeDir("EMPTY");
  std::vector<uint64_t> Buf(512);
  // Reads the current record afresh, so an edit refused in one case does not carry over to the
  // next. All results share Buf: each call overwrites the record returned before.
  auto InfoOf = [&](EFI_FILE_PROTOCOL *F) {
    UINTN Size = 4096;
    F->GetInfo(F, &gEfiFileInfoGuid, &Size, Buf.data());
    return reinterpret_cast<EFI_FILE_INFO *>(Buf.data());
  };
  auto Rename = [](EFI_FILE_INFO *I, const std::u16string &Name) {
    std::copy(Name.begin(), Name.end() + 1, I->FileName);
    // The record's size must grow or shrink with the name, or a case would fail for its size and
    // not for the reason it tests.
    I->Size = 80 + 2 * (Name.size() + 1);
  };
  EFI_FILE_PROTOCOL *F = Must(u"PAK.HDR", RW), *D = Must(u"EMPTY", RW);
  // Each row spoils one thing in an otherwise valid record. "ten.txt" collides with TEN.TXT
  // because case is ignored, and 81 bytes cannot hold the 96-byte record of PAK.HDR.
  struct {
    const char *What;
    EFI_FILE_PROTOCOL *On;
    std::function<void(EFI_FILE_INFO *)> Edit;
    UINTN Size;  // 0: the record's own
    EFI_STATUS Status;
  } Cases[] = {
      {"onto another name", F, [&](EFI_FILE_INFO *I) { Rename(I, u"ten.txt"); }, 0, EFI_ACCESS_DENIED},
      {"a bad character", F, [&](EFI_FILE_INFO *I) { Rename(I, u"A*B"); }, 0, EFI_INVALID_PARAMETER},
      {"a path", F, [&](EFI_FILE_INFO *I) { Rename(I, u"DIR1\\X"); }, 0, EFI_INVALID_PARAMETER},
      {"a bad attribute", F, [](EFI_FILE_INFO *I) { I->Attribute |= 0x40; }, 0, EFI_INVALID_PARAMETER},
      {"file into directory", F, [](EFI_FILE_INFO *I) { I->Attribute |= EFI_FILE_DIRECTORY; }, 0, EFI_ACCESS_DENIED},
      {"directory into file", D, [](EFI_FILE_INFO *I) { I->Attribute = 0; }, 0, EFI_ACCESS_DENIED},
      {"the root", Root, [](EFI_FILE_INFO *) {}, 0, EFI_ACCESS_DENIED},
      {"a short buffer", F, [](EFI_FILE_INFO *) {}, 81, EFI_BAD_BUFFER_SIZE},
  };
  for (auto &C : Cases) {
    EFI_FILE_INFO *I = InfoOf(C.On);
    C.Edit(I);
    // A Size of 0 in the row stands for the record's own size after the edit, which covers a
    // changed name.
    EXPECT_EQ(C.On->SetInfo(C.On, &gEfiFileInfoGuid, C.Size ? C.Size : UINTN(I->Size), I), C.Status) << C.What;
  }
  EXPECT_EQ(View().List(""), (std::vector<std::string>{"PAK.HDR", "TEN.TXT", "DIR1", "EMPTY"}));
  uint64_t Changes = Fw.VolumeChangeCount();
  EFI_FILE_INFO *Same = InfoOf(F);
  // Writing back an unedited record succeeds but is not counted as a change.
  EXPECT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, UINTN(Same->Size), Same), EFI_SUCCESS);
  EXPECT_EQ(Fw.VolumeChangeCount(), Changes) << "nothing changed";
  F->Close(F);
  D->Close(D);
}

TEST_F(FileTest, ShrinkThenGrowShowsTheClusterAgain) {
  EFI_FILE_PROTOCOL *F = Must(u"TEN.TXT", RW);
  std::vector<uint64_t> Buf(512);
  UINTN Size = 4096;
  F->GetInfo(F, &gEfiFileInfoGuid, &Size, Buf.data());
  auto *Info = reinterpret_cast<EFI_FILE_INFO *>(Buf.data());
  Info->FileSize = 4;
  ASSERT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, UINTN(Info->Size), Info), EFI_SUCCESS);
  // The file now ends at 4, so the write at 10 leaves a gap of six bytes. It is not cleared and
  // shows the old "456789" again. In WriteRules the gap held zeros, because nothing had been
  // written there before.
  F->SetPosition(F, 10);
  Write(F, "XY");
  F->Close(F);
  EXPECT_EQ(View().ReadFile("TEN.TXT"), Bytes("0123456789XY"));
}

TEST_F(FileTest, DirectoryListing) {
  EFI_FILE_PROTOCOL *D = Must(u"FWORDER", CRW, EFI_FILE_DIRECTORY), *F = nullptr;
  // One short name and one long name are deleted from the middle of this list below, to see
  // whether their places are used again.
  for (const char16_t *Name : {u"CCC", u"AAA.TXT", u"BBB", u"a_long_name_here.txt", u"ZZZ"}) {
    ASSERT_EQ(Open(D, Name, CRW, &F), EFI_SUCCESS);
    F->Close(F);
  }
  for (const char16_t *Name : {u"AAA.TXT", u"a_long_name_here.txt"}) {
    ASSERT_EQ(Open(D, Name, RW, &F), EFI_SUCCESS);
    EXPECT_EQ(F->Delete(F), EFI_SUCCESS);
  }
  for (const char16_t *Name : {u"DDD.TXT", u"another_long_name.txt"}) {
    ASSERT_EQ(Open(D, Name, CRW, &F), EFI_SUCCESS);
    F->Close(F);
  }
  // The two new names come last, so the places freed by the deletes were not filled. The order is
  // that of creation, with no sorting.
  EXPECT_EQ(ListDir(D), (std::vector<std::u16string>{u".", u"..", u"CCC", u"BBB", u"ZZZ", u"DDD.TXT",
                                                     u"another_long_name.txt"}));
  EXPECT_EQ(ListDir(Root), (std::vector<std::u16string>{u"PAK.HDR", u"TEN.TXT", u"DIR1", u"FWORDER"})) << "no dots in the root";
  D->Close(D);
}

TEST_F(FileTest, DirectoryReadProtocol) {
  EFI_FILE_PROTOCOL *D = Must(u"DIR1", R);
  std::vector<uint64_t> Buf(512);
  // The first record is ".", which needs 80 + 2 * (1 + 1) = 84 bytes. 83 is the largest size that
  // must still fail.
  for (UINTN Small : {0u, 10u, 83u}) {
    // Read overwrites the size with the one needed, so each try works on its own copy.
    UINTN Size = Small;
    EXPECT_EQ(D->Read(D, &Size, Small ? Buf.data() : nullptr), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Size, 84u);
  }
  UINTN Size = 84;
  ASSERT_EQ(D->Read(D, &Size, Buf.data()), EFI_SUCCESS);
  FileInfo Dot = InfoFromRecord(reinterpret_cast<EFI_FILE_INFO *>(Buf.data()));
  EXPECT_EQ(Dot.Name, u".") << "no advance on BUFFER_TOO_SMALL";
  EXPECT_EQ(Dot.Attribute, 0x10u);
  // "." carries the directory's own size, one cluster.
  EXPECT_EQ(Dot.FileSize, 2048u);
  Size = 4096;
  ASSERT_EQ(D->Read(D, &Size, Buf.data()), EFI_SUCCESS);
  FileInfo DotDot = InfoFromRecord(reinterpret_cast<EFI_FILE_INFO *>(Buf.data()));
  EXPECT_EQ(DotDot.Name, u"..");
  EXPECT_EQ(DotDot.FileSize, 0u) << "the parent is the root";
  // Neither position is accepted on a directory, not even the all-ones value that means the end
  // for a file. The listing goes on where it was, as the next Read shows.
  EXPECT_EQ(D->SetPosition(D, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(D->SetPosition(D, ~0ull), EFI_UNSUPPORTED);
  Size = 4096;
  ASSERT_EQ(D->Read(D, &Size, Buf.data()), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<EFI_FILE_INFO *>(Buf.data())->FileName), u"FILE1.TXT") << "position kept";
  for (int K = 0; K < 2; ++K) {
    Size = 4096;
    EXPECT_EQ(D->Read(D, &Size, Buf.data()), EFI_SUCCESS);
    // The end of a directory is a success with size 0, so a loop over the entries must test the
    // size and not the status.
    EXPECT_EQ(Size, 0u) << "the end, again and again";
  }
  UINT64 Pos = 77;
  // A directory has no byte position to report, and the output stays as it was.
  EXPECT_EQ(D->GetPosition(D, &Pos), EFI_UNSUPPORTED);
  EXPECT_EQ(Pos, 77u);
  UINTN N = 4;
  EXPECT_EQ(D->Write(D, &N, Buf.data()), EFI_UNSUPPORTED);
  EXPECT_EQ(N, 4u);
  EXPECT_EQ(D->Flush(D), EFI_ACCESS_DENIED);
  D->Close(D);
}

TEST_F(FileTest, DeleteOutcomes) {
  View().WriteFile("FULLDIR/X.TXT", "x");
  View().MakeDir("EMPTYDIR");
  // The rows run in order on the same volume: the read-only handle must fail to delete a name
  // before the writable one removes it.
  struct {
    const char16_t *Name;
    UINT64 Mode;
    EFI_STATUS Status;
    bool Stays;
  } Cases[] = {
      {u"TEN.TXT", R, EFI_WARN_DELETE_FAILURE, true},
      {u"TEN.TXT", RW, EFI_SUCCESS, false},
      {u"EMPTYDIR", R, EFI_WARN_DELETE_FAILURE, true},
      {u"EMPTYDIR", RW, EFI_SUCCESS, false},
      {u"FULLDIR", RW, EFI_WARN_DELETE_FAILURE, true},
  };
  for (auto &C : Cases) {
    EFI_FILE_PROTOCOL *F = Must(C.Name, C.Mode);
    EXPECT_EQ(F->Delete(F), C.Status) << ToUtf8Name(C.Name);
    EXPECT_EQ(View().Exists(ToUtf8Name(C.Name)), C.Stays) << ToUtf8Name(C.Name);
    // Only Root remains, even after the warning, so a caller must not close a handle once it has
    // called Delete.
    EXPECT_EQ(Fw.OpenFileHandles(), 1u) << "Delete consumed the handle";
  }
  // A second root handle is used up here, because TearDown still needs the first.
  EFI_FILE_PROTOCOL *Second = OpenRoot(Vol);
  EXPECT_EQ(Second->Delete(Second), EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(GetFileInfo(Root).Status, EFI_SUCCESS) << "the first root handle still works";
}

TEST_F(FileTest, OtherHandlesOnADeletedFile) {
  // Both handles are open before the delete, so B outlives its file.
  EFI_FILE_PROTOCOL *A = Must(u"TEN.TXT", RW), *B = Must(u"TEN.TXT", RW);
  ASSERT_EQ(A->Delete(A), EFI_SUCCESS);
  char Buf[16];
  UINTN N = 10;
  EXPECT_EQ(B->Read(B, &N, Buf), EFI_DEVICE_ERROR);
  EXPECT_EQ(N, 10u);
  EXPECT_EQ(Write(B, "xx"), EFI_DEVICE_ERROR);
  EXPECT_EQ(GetFileInfo(B).Status, EFI_DEVICE_ERROR);
  EXPECT_EQ(B->SetPosition(B, 0), EFI_DEVICE_ERROR);
  // Flush differs from the other calls on such a handle, which give a device error.
  EXPECT_EQ(B->Flush(B), EFI_NOT_FOUND);
  // Deleting a file that is already gone succeeds, and it releases B, which TearDown would
  // otherwise find open.
  EXPECT_EQ(B->Delete(B), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *F = nullptr;
  EXPECT_EQ(Open(Root, u"TEN.TXT", R, &F), EFI_NOT_FOUND);
}

TEST_F(FileTest, UsingAHandleAfterItWasFreedAborts) {
  // The handles opened in these blocks exist only in the child processes, so the count that
  // TearDown checks is not affected.
  EXPECT_DEATH(
      {
        EFI_FILE_PROTOCOL *F = Must(u"TEN.TXT", R);
        F->Close(F);
        F->Close(F);
      },
      "Close called on the handle of \"TEN.TXT\" after Close");
  EXPECT_DEATH(
      {
        EFI_FILE_PROTOCOL *F = Must(u"TEN.TXT", R);
        F->Delete(F);
        GetFileInfo(F);
      },
      "GetInfo called on the handle of \"TEN.TXT\" after Delete");
  EXPECT_DEATH(
      {
        EFI_FILE_PROTOCOL Fake = *Root;
        Fake.Close(&Fake);
      },
      "Close called on 0x[0-9a-f]+, which was never a file handle");
}

TEST_F(FileTest, ReadOnlyVolumeRefusesWrites) {
  EFI_FILE_PROTOCOL *F = Must(u"TEN.TXT", R);
  // Set after the open, so a handle that already exists is covered too.
  View().SetReadOnly(true);
  UINTN Size = 4096;
  std::vector<uint64_t> Buf(512);
  ASSERT_EQ(F->GetInfo(F, &gEfiFileSystemInfoGuid, &Size, Buf.data()), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Buf.data())->ReadOnly, 1);
  // F was opened for reading only, yet the result is not the access error seen in WriteRules: the
  // state of the volume takes precedence.
  EXPECT_EQ(Write(F, "abcd"), EFI_WRITE_PROTECTED);
  EXPECT_EQ(F->Delete(F), EFI_WARN_DELETE_FAILURE);
}

TEST_F(FileTest, FullVolume) {
  // Root and Vol are replaced by those of the small volume, so Must and TearDown work on it
  // unchanged.
  Root->Close(Root);
  Vol = Fw.AddVolume(0, u"TINY", {.Clusters = 3});
  Root = OpenRoot(Vol);
  EFI_FILE_PROTOCOL *F = Must(u"BIG.BIN", CRW);
  // Exactly the three clusters, 6144 bytes. Creating the empty file used none of them.
  EXPECT_EQ(Write(F, std::string(3 * 2048, 'b')), EFI_SUCCESS);
  EXPECT_EQ(Write(F, "!"), EFI_VOLUME_FULL);
  // The write that did not fit left the size as it was.
  EXPECT_EQ(GetFileInfo(F).FileSize, 3u * 2048);
  F->Close(F);
}

}  // namespace
