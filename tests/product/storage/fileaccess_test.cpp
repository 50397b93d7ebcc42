// Opening by formatted path and whole-file reads.
#include "storage/FileAccess.h"

#include <cstring>

#include "firmware/Owners.h"
#include "tests/support/HugeFile.h"
#include "tests/support/SimFixture.h"

namespace {

using hostfw::Service;

class FileAccess : public SimTest {
 protected:
  // Both files are written before Init() runs. The tests rely on their exact shape: "current" has
  // 8 bytes and starts with 7, while "empty" exists but has length 0.
  void SetUp() override {
    SimTest::SetUp();
    Fw.View(ImagePart).WriteFile("Repository/current", std::vector<uint8_t>{7, 0, 0, 0, 0, 0, 0, 0});
    Fw.View(ImagePart).WriteFile("Repository/empty", std::vector<uint8_t>{});
    Init();
  }
};

TEST_F(FileAccess, OpensFormattedPathFromTheRootAndClosesTheRoot) {
  FileOwner File;
  // The format letters fix the argument types: %s takes a UTF-16 string and %a a char string, so
  // the u prefix on one argument and its absence on the other are both needed.
  ASSERT_EQ(OpenFsPath(ImagePart, OPEN_MODE_READ, 0, File, u"%s\\%a", u"Repository", "current"), EFI_SUCCESS);
  EXPECT_EQ(Fw.OpenFileHandles(), 1u);  // the file only; the root is closed again
  UINT64 Size = 0;
  ASSERT_EQ(GetFileSize(File.Get(), &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 8u);

  FileOwner Dir;
  ASSERT_EQ(OpenFsPath(ImagePart, OPEN_MODE_READ, EFI_FILE_DIRECTORY, Dir, u"%s", u"Repository"), EFI_SUCCESS);
  FileOwner Again;
  // The path is relative to Dir here, so "current" is found without the "Repository\" prefix that
  // an open from the root needs.
  EXPECT_EQ(OpenFsPathDir(Dir.Get(), OPEN_MODE_READ, 0, Again, u"%s", u"current"), EFI_SUCCESS);
  // Closed by hand because all three owners are still in scope when ExpectNothingHeld() counts the
  // open handles.
  File.Close();
  Dir.Close();
  Again.Close();
  ExpectNothingHeld();
}

TEST_F(FileAccess, FailedOpenStillClosesTheRootAndLeavesTheHandle) {
  // A made-up non-null value that is only compared. Starting from nullptr would not show a failed
  // open that clears the caller's handle.
  EFI_FILE_HANDLE File = (EFI_FILE_HANDLE)0x1234;
  EXPECT_EQ(OpenFsPath(ImagePart, OPEN_MODE_READ, 0, &File, u"%s\\%s", u"Repository", u"missing"), EFI_NOT_FOUND);
  EXPECT_EQ(File, (EFI_FILE_HANDLE)0x1234);
  ExpectNothingHeld();
}

TEST_F(FileAccess, HandleWithoutFileSystemGivesHandleProtocolStatus) {
  EFI_FILE_HANDLE File = nullptr;
  EXPECT_EQ(OpenFsPath(Image, OPEN_MODE_READ, 0, &File, u"x"), EFI_UNSUPPORTED);
  EXPECT_EQ(File, nullptr);
  ExpectNothingHeld();
}

TEST_F(FileAccess, OwnersTakeOnlyWhatASuccessfulCallHandsOut) {
  FileOwner File;
  EXPECT_EQ(OpenFsPath(ImagePart, OPEN_MODE_READ, 0, File, u"Repository\\missing"), EFI_NOT_FOUND);
  EXPECT_FALSE(File);
  // Whatever a failed call leaves in its slot is never owned, so never closed or freed.
  const auto Stray = reinterpret_cast<EFI_FILE_HANDLE>(0x1234);
  // Receive passes the call a slot and takes over its content only if the status is a success.
  // Here the slot is filled and an error returned, so the owner has to stay empty.
  EXPECT_EQ(Receive(File, [&](EFI_FILE_HANDLE *Slot) { *Slot = Stray; return EFI_DEVICE_ERROR; }), EFI_DEVICE_ERROR);
  EXPECT_FALSE(File);
  PoolOwner<UINT8> Buffer;
  EXPECT_EQ(Receive(Buffer, [&](VOID **Slot) { *Slot = Stray; return EFI_OUT_OF_RESOURCES; }), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(Buffer);
  // An empty owner has no file to delete.
  EXPECT_EQ(File.Delete(), EFI_INVALID_PARAMETER);

  // The owners that stayed empty through the failures above are used again, which shows that a
  // failed call leaves them ready for a later success.
  ASSERT_EQ(OpenFsPath(ImagePart, OPEN_MODE_READ, 0, File, u"Repository\\current"), EFI_SUCCESS);
  UINT64 Size = 0;
  ASSERT_EQ(ReadFileToBuffer(File.Get(), Buffer, &Size), EFI_SUCCESS);
  ASSERT_TRUE(Buffer);
  EXPECT_EQ(Size, 8u);
  EXPECT_EQ(Buffer.Get()[0], 7);
  File.Close();
  Buffer.Free();
  ExpectNothingHeld();
}

TEST_F(FileAccess, PathBufferFailureIsOutOfResources) {
  EFI_FILE_HANDLE File = nullptr;
  // The count starts when the fault is armed, and the fault fires once: the open that follows this
  // one succeeds without a ClearFaults().
  Fw.FailNth(Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(OpenFsPath(ImagePart, OPEN_MODE_READ, 0, &File, u"Repository"), EFI_OUT_OF_RESOURCES);
  FileOwner Dir;
  ASSERT_EQ(OpenFsPath(ImagePart, OPEN_MODE_READ, 0, Dir, u"Repository"), EFI_SUCCESS);
  // Armed a second time because OpenFsPathDir, called directly, needs a pool buffer for its path
  // as well.
  Fw.FailNth(Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(OpenFsPathDir(Dir.Get(), OPEN_MODE_READ, 0, &File, u"current"), EFI_OUT_OF_RESOURCES);
  Dir.Close();
  ExpectNothingHeld();
}

// A directory object that only records the name it is asked to open.
struct RecordingDir {
  // Has to stay the first member: Open receives a pointer to Protocol and casts it back to the
  // whole RecordingDir.
  EFI_FILE_PROTOCOL Protocol;
  std::u16string Name;
  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **, CHAR16 *FileName, UINT64, UINT64) {
    // The assignment copies the characters, so the test can compare the name after the caller's
    // path buffer is gone.
    reinterpret_cast<RecordingDir *>(This)->Name = FileName;
    return EFI_NOT_FOUND;
  }
};

TEST_F(FileAccess, PathsAreCutAt511Characters) {
  RecordingDir Dir = {};
  // The other function pointers stay null from the zero initialisation, so this directory supports
  // opening and nothing else.
  Dir.Protocol.Open = RecordingDir::Open;
  std::u16string Long(600, u'a');
  EFI_FILE_HANDLE File = nullptr;
  // The 600 letters alone exceed the limit, so the cut falls inside the %s text and neither the
  // backslash nor the "x" is left.
  EXPECT_EQ(OpenFsPathDir(&Dir.Protocol, OPEN_MODE_READ, 0, &File, u"%s\\%a", Long.c_str(), "x"), EFI_NOT_FOUND);
  EXPECT_EQ(Dir.Name, std::u16string(511, u'a'));
  // 505 letters and the backslash make 506 characters, which leaves room for 5 of the 6 digits:
  // 123456 ends as 12345. The cast matches the 64-bit argument that %ld reads.
  EXPECT_EQ(OpenFsPathDir(&Dir.Protocol, OPEN_MODE_READ, 0, &File, u"%s\\%ld", std::u16string(505, u'b').c_str(), (UINT64)123456), EFI_NOT_FOUND);
  EXPECT_EQ(Dir.Name, std::u16string(505, u'b') + u"\\12345");
  ExpectNothingHeld();
}

TEST_F(FileAccess, ReadsWholeFileWithSpareByte) {
  FileOwner File;
  ASSERT_EQ(OpenFsPath(ImagePart, OPEN_MODE_READ, 0, File, u"Repository\\current"), EFI_SUCCESS);
  VOID *Buffer = nullptr;
  UINT64 Size = 0;
  ASSERT_EQ(ReadFileToBuffer(File.Get(), &Buffer, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 8u);
  EXPECT_EQ(((UINT8 *)Buffer)[0], 7);
  EXPECT_EQ(Fw.LivePoolBytes(), 9u);  // the file and its spare byte
  FreePool(Buffer);
  File.Close();
  ExpectNothingHeld();
}

TEST_F(FileAccess, EmptyFileGivesOneByteBufferAndNullSizeIsAllowed) {
  FileOwner File;
  ASSERT_EQ(OpenFsPath(ImagePart, OPEN_MODE_READ, 0, File, u"Repository\\empty"), EFI_SUCCESS);
  VOID *Buffer = nullptr;
  ASSERT_EQ(ReadFileToBuffer(File.Get(), &Buffer, nullptr), EFI_SUCCESS);
  // A size of 0 still allocates the spare byte, so success gives a real block that the caller has
  // to free.
  EXPECT_EQ(Fw.LivePoolBytes(), 1u);
  FreePool(Buffer);
  File.Close();
  ExpectNothingHeld();
}

// Each failing step: its status, nothing held, the caller's variables untouched.
TEST_F(FileAccess, ReadFailuresLeaveNothingBehind) {
  struct Case {
    const char *Name;
    Service Which;
    // Counted from after the file is open. The information is fetched with two GetInfo calls, one
    // for its size and one for its content; the first allocation holds it and the second holds the
    // file.
    uint64_t Nth;
    EFI_STATUS Status;
    EFI_STATUS Expected;
  } Cases[] = {
      {"size query", Service::GetInfo, 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
      {"second GetInfo", Service::GetInfo, 2, EFI_VOLUME_CORRUPTED, EFI_VOLUME_CORRUPTED},
      {"info buffer", Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {"file buffer", Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {"read", Service::Read, 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
  };
  for (const Case &C : Cases) {
    FileOwner File;
    ASSERT_EQ(OpenFsPath(ImagePart, OPEN_MODE_READ, 0, File, u"Repository\\current"), EFI_SUCCESS);
    Fw.FailNth(C.Which, C.Nth, C.Status);
    // Neither start value is one a successful read of this 8-byte file would give, so any write on
    // a failure path shows.
    VOID *Buffer = (VOID *)0x77;
    UINT64 Size = 99;
    EXPECT_EQ(ReadFileToBuffer(File.Get(), &Buffer, &Size), C.Expected) << C.Name;
    EXPECT_EQ(Buffer, (VOID *)0x77) << C.Name;
    EXPECT_EQ(Size, 99u) << C.Name;
    File.Close();
    Fw.ClearFaults();
    ExpectNothingHeld();
  }
}

TEST_F(FileAccess, GetFileSizeWritesNothingWhenTheInfoReadFails) {
  FileOwner File;
  ASSERT_EQ(OpenFsPath(ImagePart, OPEN_MODE_READ, 0, File, u"Repository\\current"), EFI_SUCCESS);
  // The first GetInfo only asks for the size of the information, so failing the second one stops
  // GetFileSize after its buffer has been allocated.
  Fw.FailNth(Service::GetInfo, 2, EFI_VOLUME_CORRUPTED);
  UINT64 Size = 99;
  EXPECT_EQ(GetFileSize(File.Get(), &Size), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Size, 99u);
  File.Close();
  ExpectNothingHeld();
}

// A short read must not pass the unread rest of the buffer off as file content.
TEST_F(FileAccess, ShortReadIsADeviceError) {
  FileOwner File;
  ASSERT_EQ(OpenFsPath(ImagePart, OPEN_MODE_READ, 0, File, u"Repository\\current"), EFI_SUCCESS);
  // The first Read delivers 5 of the file's 8 bytes.
  Fw.ShortCount(Service::Read, 1, 5);
  VOID *Buffer = nullptr;
  UINT64 Size = 0;
  EXPECT_EQ(ReadFileToBuffer(File.Get(), &Buffer, &Size), EFI_DEVICE_ERROR);
  EXPECT_EQ(Buffer, nullptr);
  File.Close();
  ExpectNothingHeld();
}


TEST_F(FileAccess, FilesOf4GiBMinusOneOrMoreAreRefusedBeforeAllocating) {
  // With the spare byte, 0xFFFFFFFF would need 0x100000000 bytes, one more than 32 bits can
  // express. The larger sizes catch truncation: their low halves are 0 and 0xFFFFFFFF.
  for (UINT64 Size : {0xFFFFFFFFull, 0x100000000ull, 0xFFFFFFFFFFFFull}) {
    HugeFile File(Size);
    uint64_t Allocations = Fw.CallCount(Service::AllocatePool);
    VOID *Buffer = nullptr;
    EXPECT_EQ(ReadFileToBuffer(&File.Protocol, &Buffer, nullptr), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Fw.CallCount(Service::AllocatePool), Allocations + 1);  // the info buffer only
    ExpectNothingHeld();
  }
}

}  // namespace
