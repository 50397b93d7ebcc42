// Copying a pak's image files: which entries are images, plain and compressed
// copies with their messages, statuses and clean-up, and replacing what the
// product directory already holds.
#include "install/ImageCopy.h"

#include <cstdio>
#include <string>
#include <vector>

#include "firmware/Owners.h"
#include "storage/FileAccess.h"
#include "tests/support/RunFixture.h"

namespace {

using hostfw::Service;
using runfixture::Blob;
using runfixture::Compress;
using runfixture::FromString;
using runfixture::SampleImage;

// For tests that read the progress messages; the default mask would drop DEBUG_INFO.
constexpr UINTN kErrorAndInfo = DEBUG_ERROR | DEBUG_INFO;

// Mirrors the 16 padded digits of the library's %X, so expected messages can be built from a size:
// 30000 becomes 0000000000007530.
std::string Hex16(uint64_t V) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "%016llX", (unsigned long long)V);
  return Text;
}

TEST(ImageNames, ExtensionsMatchExactlyAtTheEndOfTheName) {
  struct Case {
    const char16_t *Name;
    bool Image;
    bool Compressed;
  };
  // The extension may be the whole name, as in ".bin". Names shorter than the extension, down to
  // the empty one, must be refused without looking before their first character.
  const Case Cases[] = {
      {u"kernel.bin", true, false},
      {u"driver.dll", true, false},
      {u"app.bin.lz", true, true},
      {u"boot.lz", true, true},
      {u".bin", true, false},
      {u".dll", true, false},
      {u".lz", true, true},
      {u"a.b.dll", true, false},
      {u"KERNEL.BIN", false, false},
      {u"driver.Dll", false, false},
      {u"boot.LZ", false, false},
      {u"bin", false, false},
      {u"lz", false, false},
      {u"z", false, false},
      {u"", false, false},
      {u"kernel.bin.txt", false, false},
      {u"kernel.binx", false, false},
      {u"kernel.bin ", false, false},
      {u"pak.hdr", false, false},
      {u"lzbin", false, false},
      {u"kernel.bak", false, false},  // every character of the extension counts
      {u"boot.lx", false, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Name, C.Name + std::char_traits<char16_t>::length(C.Name)));
    EXPECT_EQ(IsImageFile((const CHAR16 *)C.Name), C.Image ? TRUE : FALSE);
    // The compressed test is asked only about names that are images, so the Compressed value of
    // the other rows is not checked.
    if (C.Image) {
      EXPECT_EQ(IsCompressedFile((const CHAR16 *)C.Name), C.Compressed ? TRUE : FALSE);
    }
  }
  EXPECT_EQ(IsImageFile(nullptr), FALSE);
  EXPECT_EQ(IsCompressedFile(nullptr), FALSE);
}

// Runs the copy functions between two open directories of the simulated firmware. Those two
// handles are the fixture's own; whatever else a copy opens or allocates must be released before
// it returns, on failure too.
class CopyTest : public runfixture::RunTest {
 protected:
  using RunTest::RunTest;
  // The product directory and the pak directory, opened as an installation
  // opens them.
  void Open(std::optional<UINTN> Mask = std::nullopt) {
    // The image handle comes first because the mask is installed on it, and the mask comes before
    // initialization because the library already logs there.
    Image = Fw.CreateImage(ImagePart);
    if (Mask) Fw.InstallDebugMask(Image, *Mask);
    ASSERT_EQ(EfiInitializeDriverLib(Image, Fw.SystemTable()), EFI_SUCCESS);
    // Both directories are made through the volume view first, since the opens below do not ask
    // for creation.
    Os().MakeDir("zelmark");
    Repo().MakeDir("Repository\\p");
    // The destination needs write access because files are deleted and created through this
    // handle; the pak directory is only read.
    ASSERT_EQ(OpenFsPath(OsPart, OPEN_MODE_READ_WRITE, EFI_FILE_DIRECTORY, &Dest, u"zelmark"), EFI_SUCCESS);
    ASSERT_EQ(OpenFsPath(ImagePart, OPEN_MODE_READ, EFI_FILE_DIRECTORY, &Source, u"Repository\\p"), EFI_SUCCESS);
    // Drops what the set-up itself logged, so a test with the info mask sees messages of its copy
    // alone.
    Fw.ClearCaptures();
  }
  // The handles are closed before the final check, which expects none. The null tests cover an
  // Open that stopped halfway.
  void TearDown() override {
    if (Dest != nullptr) Dest->Close(Dest);
    if (Source != nullptr) Source->Close(Source);
    ExpectNothingHeld();
  }
  // Nothing but the two directories stays open or allocated.
  void ExpectOnlyDirectoriesHeld() {
    // The two are Dest and Source; a third would be a file some copy forgot to close.
    EXPECT_EQ(Fw.OpenFileHandles(), 2u);
    EXPECT_EQ(Fw.LivePoolBlocks(), 0u);
  }
  void Src(const std::string &Name, const Blob &Data) { Repo().WriteFile("Repository\\p\\" + Name, Data); }
  // A missing file gives no value and an empty file gives an empty blob; the failure tests depend
  // on that difference.
  std::optional<Blob> Dst(const std::string &Name) { return Os().ReadFile("zelmark\\" + Name); }
  EFI_STATUS Copy(const char16_t *Name) { return CopyFile(Dest, Source, (const CHAR16 *)Name); }
  EFI_STATUS CopyLz(const char16_t *Name) { return CopyCompressedFile(Dest, Source, (const CHAR16 *)Name); }
  EFI_STATUS CopyAll() {
    // Reading a directory moves its position and CopyImageFiles starts from where it stands, so a
    // second run without this rewind would find no entries.
    EXPECT_EQ(Source->SetPosition(Source, 0), EFI_SUCCESS);
    Fw.ClearCaptures();
    return CopyImageFiles(Dest, Source);
  }
  // Counts opens by full path from the volume root, which tells a source in the pak from a
  // destination of the same name.
  uint64_t OpensOf(const std::u16string &Path) const {
    uint64_t N = 0;
    for (const hostfw::CallRecord &C : Fw.Calls())
      if (C.Which == Service::Open && C.Path == Path) N++;
    return N;
  }

  EFI_FILE_HANDLE Dest = nullptr;
  EFI_FILE_HANDLE Source = nullptr;
};

// ---------------------------------------------------------------- CopyImageFiles

// A delete that a power cut tore leaves an entry whose clusters are free; a
// new image may take them, and a later delete of the entry would free them
// under it. So every old destination goes, and the directory is flushed,
// before the first image is written.
TEST_F(CopyTest, EveryOldDestinationIsRemovedBeforeAnyImageIsWritten) {
  Open();
  // Three situations in one pak: a.bin has no old destination, b.bin.lz has one under its
  // shortened name b.bin, and c.dll has a longer one under its own name.
  Src("a.bin", SampleImage(3000, 1));
  Src("b.bin.lz", Compress(SampleImage(4000, 2)));
  Src("c.dll", SampleImage(100, 3));
  Os().WriteFile("zelmark\\b.bin", Blob(9000, 7));
  Os().WriteFile("zelmark\\c.dll", Blob(5000, 7));
  EXPECT_EQ(CopyAll(), EFI_SUCCESS);
  std::vector<std::string> Order;
  for (const hostfw::CallRecord &C : Fw.Calls()) {
    // Opens, reads and closes are left out, so the comparison pins the order of the changes to the
    // volume and nothing else.
    if (C.Which == Service::Delete || C.Which == Service::Write || C.Which == Service::Flush) {
      std::string Name(C.Path.begin(), C.Path.end());
      Order.push_back((C.Which == Service::Delete ? "delete " : C.Which == Service::Write ? "write " : "flush ") + Name);
    }
  }
  // A single flush of the directory stands between the last delete and the first write. There is
  // no delete for a.bin, which had nothing to remove.
  EXPECT_EQ(Order, (std::vector<std::string>{"delete zelmark\\b.bin", "delete zelmark\\c.dll", "flush zelmark", "write zelmark\\a.bin",
                                             "write zelmark\\b.bin", "write zelmark\\c.dll"}));
  EXPECT_EQ(Dst("c.dll"), SampleImage(100, 3));
  ExpectOnlyDirectoriesHeld();
}

TEST_F(CopyTest, CopiesOnlyImageFilesInListingOrder) {
  const Blob Kernel = SampleImage(5000, 1), Boot = SampleImage(12000, 2), Tiny = {7};
  Open();
  Src("pak.hdr", Blob(816, 1));
  Src("kernel.bin", Kernel);
  Src("boot.lz", Compress(Boot));
  Src("DRIVER.DLL", {1, 2});
  Src("notes.txt", FromString("text"));
  // Its name passes the extension test, so the entry has to be recognized as a directory for it to
  // be skipped.
  Repo().WriteFile("Repository\\p\\sub.bin\\inner.bin", Blob{3});  // a directory named like an image
  Src(".bin", Tiny);

  EXPECT_EQ(CopyAll(), EFI_SUCCESS);
  EXPECT_EQ(Console(), "Processing kernel.bin\r\nProcessing boot.lz\r\nProcessing .bin\r\n");
  // The order is that of the pak's directory, not the alphabet, and boot.lz arrives without its
  // extension.
  EXPECT_EQ(Os().List("zelmark"), (std::vector<std::string>{"kernel.bin", "boot", ".bin"}));
  EXPECT_EQ(Dst("kernel.bin"), Kernel);
  EXPECT_EQ(Dst("boot"), Boot);
  EXPECT_EQ(Dst(".bin"), Tiny);
  // At the end of the directory: another call finds nothing more.
  Fw.ClearCaptures();
  // Called directly because CopyAll would rewind the source directory first.
  EXPECT_EQ(CopyImageFiles(Dest, Source), EFI_SUCCESS);
  EXPECT_EQ(Console(), "");
  ExpectOnlyDirectoriesHeld();
}

TEST_F(CopyTest, ADirectoryWithoutImagesCopiesNothing) {
  Open();
  Src("pak.hdr", Blob(816, 1));
  Src("readme", FromString("x"));
  EXPECT_EQ(CopyAll(), EFI_SUCCESS);
  EXPECT_EQ(Console(), "");
  EXPECT_TRUE(Os().List("zelmark").empty());
  ExpectOnlyDirectoriesHeld();
}

TEST_F(CopyTest, TheFirstFailingCopyEndsThePak) {
  Open();
  Src("a.bin", {1});
  Src("b.bin", {2});
  Src("c.bin", {3});
  // Bound to the path rather than to a read number, because listing the directory also goes
  // through Read.
  Fw.FailOnPath(Service::Read, u"Repository\\p\\b.bin", EFI_DEVICE_ERROR);
  EXPECT_EQ(CopyAll(), EFI_DEVICE_ERROR);
  // The failing step is reported by CopyFile and then once more by its caller, which adds its own
  // name. No line is printed for c.bin.
  EXPECT_EQ(Console(),
            "Processing a.bin\r\nProcessing b.bin\r\n"
            "ZelMark: CopyFile: ReadFileIntoBuffer: Device Error\r\n"
            "ZelMark: CopyImageFiles: CopyFile: Device Error\r\n");
  EXPECT_EQ(Dst("a.bin"), Blob{1});  // what was copied stays
  // The source is read whole before its destination is created, so a failed read leaves no file
  // behind.
  EXPECT_FALSE(Dst("b.bin"));
  EXPECT_FALSE(Dst("c.bin"));
  // Removing old destinations does not open the pak's files, so an image after the failure is
  // never touched.
  EXPECT_EQ(OpensOf(u"Repository\\p\\c.bin"), 0u);
  ExpectOnlyDirectoriesHeld();
}

TEST_F(CopyTest, ACompressedCopyFailureEndsThePakWithTheSameLine) {
  Open();
  Src("bad.lz", Blob(12, 0));  // shorter than the container header
  Src("later.bin", {1});
  EXPECT_EQ(CopyAll(), EFI_INVALID_PARAMETER);
  // The last line says CopyFile for a compressed image as well; the caller uses one text for both
  // kinds of copy.
  EXPECT_EQ(Console(),
            "Processing bad.lz\r\n"
            "Failed to get decompress buffer info: Invalid Parameter\r\n"
            "ZelMark: CopyImageFiles: CopyFile: Invalid Parameter\r\n");
  EXPECT_TRUE(Os().List("zelmark").empty());
  ExpectOnlyDirectoriesHeld();
}

TEST_F(CopyTest, DirectoryReadAndBufferFailures) {
  Open();
  Src("a.bin", {1});
  // The first Read of the call is the directory's, before any image is opened.
  Fw.FailNth(Service::Read, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(CopyAll(), EFI_DEVICE_ERROR);
  EXPECT_EQ(Console(), "ZelMark: CopyImageFiles: SourceDir->Read: Device Error\r\n");

  // An entry whose record does not fit the 1112-byte buffer.
  Fw.FailNth(Service::Read, 1, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(CopyAll(), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Console(), "ZelMark: CopyImageFiles: SourceDir->Read: Buffer Too Small\r\n");

  // Running out of memory is reported by the status alone, without a console line.
  Fw.FailNth(Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(CopyAll(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Console(), "");
  EXPECT_TRUE(Os().List("zelmark").empty());
  ExpectOnlyDirectoriesHeld();
}

TEST_F(CopyTest, ALongNameIsCopiedUnderItself) {
  Open();
  // 236 characters and the four of ".bin" make a name of 240.
  const std::string Long = std::string(236, 'n') + ".bin";
  Src(Long, {9});
  EXPECT_EQ(CopyAll(), EFI_SUCCESS);
  // The console line holds at most 159 characters.
  EXPECT_EQ(Console(), ("Processing " + Long).substr(0, 159));
  EXPECT_EQ(Dst(Long), Blob{9});
  ExpectOnlyDirectoriesHeld();
}

// ---------------------------------------------------------------- CopyFile

TEST_F(CopyTest, CopyFileReplacesALongerDestinationWhole) {
  Open();
  Src("k.bin", FromString("new"));
  // Writing over the start would not shorten the file on this firmware family: "new" over this
  // text would leave "new content, longer". The old file therefore has to be deleted first.
  Os().WriteFile("zelmark\\k.bin", FromString("old content, longer"));
  EXPECT_EQ(Copy(u"k.bin"), EFI_SUCCESS);
  EXPECT_EQ(Dst("k.bin"), FromString("new"));
  // An empty source gives an empty destination.
  Src("e.bin", {});
  Os().WriteFile("zelmark\\e.bin", FromString("stale"));
  EXPECT_EQ(Copy(u"e.bin"), EFI_SUCCESS);
  EXPECT_EQ(Dst("e.bin"), Blob{});
  // The "Processing" line belongs to CopyImageFiles; a successful CopyFile prints nothing.
  EXPECT_EQ(Console(), "");
  ExpectOnlyDirectoriesHeld();
}

TEST_F(CopyTest, CopyFileFailures) {
  struct Case {
    const char *Name;
    bool DestExists;
    // Arms one fault on the firmware. It is a function because the faults are chosen in different
    // ways: by path, by call number or as a short count.
    std::function<void(hostfw::Firmware &)> Fault;
    EFI_STATUS Status;
    const char *Console;
    std::optional<std::string> DestAfter;  // none: no destination file
  };
  const std::string Old = "old and longer destination";
  // The cases follow the steps of a copy. Until the delete succeeds the old file survives; after
  // that a failed write leaves an empty file and a short one its first 4 bytes. A delete warning
  // is no error code, yet the file is still there, so the copy answers Access Denied while the
  // line shows the warning. A short write comes back from the firmware as a success, so the count
  // decides, and no line is printed.
  const Case Cases[] = {
      {"source open", false, [](hostfw::Firmware &Fw) { Fw.FailOnPath(Service::Open, u"Repository\\p\\a.bin", EFI_DEVICE_ERROR); },
       EFI_DEVICE_ERROR, "ZelMark: CopyFile: OpenFsPathDir: Device Error\r\n", std::nullopt},
      {"source read", true, [](hostfw::Firmware &Fw) { Fw.FailOnPath(Service::Read, u"Repository\\p\\a.bin", EFI_DEVICE_ERROR); },
       EFI_DEVICE_ERROR, "ZelMark: CopyFile: ReadFileIntoBuffer: Device Error\r\n", Old},
      {"source size", false,
       [](hostfw::Firmware &Fw) { Fw.FailOnPath(Service::GetInfo, u"Repository\\p\\a.bin", EFI_DEVICE_ERROR); }, EFI_DEVICE_ERROR,
       "ZelMark: CopyFile: ReadFileIntoBuffer: Device Error\r\n", std::nullopt},
      // Opens: the source, the destination for deleting, the create.
      {"destination open for deleting", true, [](hostfw::Firmware &Fw) { Fw.FailNth(Service::Open, 2, EFI_ACCESS_DENIED); },
       EFI_ACCESS_DENIED, "ZelMark: CopyFile: OpenFsPathDir: Access Denied\r\n", Old},
      {"destination delete", true, [](hostfw::Firmware &Fw) { Fw.FailNth(Service::Delete, 1, EFI_DEVICE_ERROR); },
       EFI_DEVICE_ERROR, "ZelMark: CopyFile: DstFile->Delete: Device Error\r\n", Old},
      {"destination delete warns", true,
       [](hostfw::Firmware &Fw) { Fw.FailNth(Service::Delete, 1, EFI_WARN_DELETE_FAILURE); }, EFI_ACCESS_DENIED,
       "ZelMark: CopyFile: DstFile->Delete: Warning Delete Failure\r\n", Old},
      {"create", false, [](hostfw::Firmware &Fw) { Fw.FailNth(Service::Open, 3, EFI_VOLUME_FULL); }, EFI_VOLUME_FULL,
       "ZelMark: CopyFile: OpenFsPathDir: Volume Full\r\n", std::nullopt},
      {"write", true, [](hostfw::Firmware &Fw) { Fw.FailNth(Service::Write, 1, EFI_VOLUME_FULL); }, EFI_VOLUME_FULL,
       "ZelMark: CopyFile: DstFile->Write: Volume Full\r\n", ""},
      {"short write", false, [](hostfw::Firmware &Fw) { Fw.ShortCount(Service::Write, 1, 4); }, EFI_DEVICE_ERROR, "",
       "0123"},
  };
  Open();
  Src("a.bin", FromString("0123456789"));
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Removed first because the case before may have left a file, and some cases must start
    // without one.
    Os().Remove("zelmark\\a.bin");
    if (C.DestExists) Os().WriteFile("zelmark\\a.bin", FromString(Old));
    Fw.ClearCaptures();
    // Armed after the files are in place, so the call numbers count the copy's own calls.
    C.Fault(Fw);
    EXPECT_EQ(Copy(u"a.bin"), C.Status);
    // Cleared before the next case, since a fault whose call never came would otherwise carry
    // over.
    Fw.ClearFaults();
    EXPECT_EQ(Console(), C.Console);
    std::optional<Blob> After = Dst("a.bin");
    // Turned into text so a mismatch is readable, keeping "no file" apart from an empty one.
    EXPECT_EQ(After ? std::optional<std::string>(std::string(After->begin(), After->end())) : std::nullopt, C.DestAfter);
    ExpectOnlyDirectoriesHeld();
  }
  // A missing source is the open's status.
  Fw.ClearCaptures();
  EXPECT_EQ(Copy(u"nosuch.bin"), EFI_NOT_FOUND);
  EXPECT_EQ(Console(), "ZelMark: CopyFile: OpenFsPathDir: Not Found\r\n");
  ExpectOnlyDirectoriesHeld();
}

TEST_F(CopyTest, CopyFileOnAReadOnlyOsPartition) {
  Open();
  Src("a.bin", {1});
  // Set after Open, which needs the product directory writable. The refusal then comes from
  // opening the destination, not from the write.
  Os().SetReadOnly(true);
  EXPECT_EQ(Copy(u"a.bin"), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Console(), "ZelMark: CopyFile: OpenFsPathDir: Write Protected\r\n");
  ExpectOnlyDirectoriesHeld();
}

// ---------------------------------------------------------------- CopyCompressedFile

TEST_F(CopyTest, CompressedImagesAreWrittenDecompressedUnderTheShortName) {
  const Blob Data = SampleImage(30000, 7);
  Open(kErrorAndInfo);
  Src("app.bin.lz", Compress(Data));
  // The old file stands under the shortened name, so the replacement must work on app.bin and not
  // on the name in the pak.
  Os().WriteFile("zelmark\\app.bin", SampleImage(40000, 8));  // longer: replaced whole
  EXPECT_EQ(CopyLz(u"app.bin.lz"), EFI_SUCCESS);
  EXPECT_EQ(Dst("app.bin"), Data);
  EXPECT_FALSE(Dst("app.bin.lz"));
  EXPECT_EQ(Console(), "");  // the compressed path reports on the debug channel only
  const std::vector<std::string> Info = DebugTexts(DEBUG_INFO);
  // Asserted because back() on an empty vector is undefined.
  ASSERT_FALSE(Info.empty());
  EXPECT_EQ(Info.back(), "ZelmarkInstaller: CompressedFile:app.bin.lz -> DestFile:app.bin UncompressedSize=" + Hex16(Data.size()) +
                             " Expected DestFileSize\n");
  EXPECT_TRUE(DebugTexts(DEBUG_ERROR).empty());
  ExpectOnlyDirectoriesHeld();
}

TEST_F(CopyTest, CompressedProgressIsNotShownAtTheDefaultMask) {
  Open();
  Src("a.lz", Compress(SampleImage(100, 1)));
  EXPECT_EQ(CopyLz(u"a.lz"), EFI_SUCCESS);
  EXPECT_EQ(Dst("a"), SampleImage(100, 1));
  // With the default mask errors would pass, so an empty list also shows that the copy reported
  // none.
  EXPECT_TRUE(Fw.DebugMessages().empty());
  ExpectOnlyDirectoriesHeld();
}

TEST_F(CopyTest, AContainerThatDeclaresNothingGivesAnEmptyFile) {
  Open(kErrorAndInfo);
  // A complete container of zero bytes, unlike a file too short for its header, which is refused.
  Src("empty.lz", Compress({}));
  Os().WriteFile("zelmark\\empty", FromString("stale"));
  EXPECT_EQ(CopyLz(u"empty.lz"), EFI_SUCCESS);
  EXPECT_EQ(Dst("empty"), Blob{});
  EXPECT_EQ(DebugTexts(DEBUG_INFO).back(),
            "ZelmarkInstaller: CompressedFile:empty.lz -> DestFile:empty UncompressedSize=" + Hex16(0) + " Expected DestFileSize\n");
  ExpectOnlyDirectoriesHeld();
}

// On U-Boot an empty container asks the pool for 0 bytes and writes 0 bytes
// from no buffer: AllocatePool(0) answers NULL and Write(NULL) INVALID_PARAMETER
// there (both measured). Empty images still install as empty files.
class CopyOnUboot : public CopyTest {
 protected:
  // Only the firmware family changes; the directories and helpers are those of CopyTest.
  CopyOnUboot() : CopyTest(hostfw::Profile::Uboot) {}
};

TEST_F(CopyOnUboot, EmptyImagesInstallAsEmptyFiles) {
  Open();
  Src("empty.bin.lz", Compress({}));
  Src("e.bin", {});
  // A real image after the two empty ones shows that the pak goes on past them.
  Src("k.bin.lz", Compress(FromString("kernel")));
  Os().WriteFile("zelmark\\empty.bin", FromString("stale"));
  Os().WriteFile("zelmark\\e.bin", FromString("stale"));
  EXPECT_EQ(CopyAll(), EFI_SUCCESS);
  EXPECT_EQ(Dst("empty.bin"), Blob{});
  EXPECT_EQ(Dst("e.bin"), Blob{});
  EXPECT_EQ(Dst("k.bin"), FromString("kernel"));
  EXPECT_EQ(Console(), "Processing empty.bin.lz\r\nProcessing e.bin\r\nProcessing k.bin.lz\r\n");
  ExpectOnlyDirectoriesHeld();
}

TEST_F(CopyTest, CompressedNamesThatLeaveNoFileNameAreRefusedBeforeAnyRead) {
  struct Case {
    std::u16string Name;
    bool Refused;
  };
  // These bracket the length limit of the shortened name: 255 characters are accepted and 256 are
  // refused.
  const std::u16string Base255(255, u'c'), Base256(256, u'c');
  // Taking off ".lz" must leave a usable file name. Nothing, dots alone, or blanks and dots
  // together are refused; one other character is enough, as in ".a.lz". None of these files
  // exists, so an accepted name fails at the source's open.
  const Case Cases[] = {
      {u".lz", true},
      {u"..lz", true},   // "." is the product directory itself
      {u"...lz", true},  // ".." its parent
      {u"....lz", true},
      {u" .lz", true},
      {u". ..lz", true},
      {Base256 + u".lz", true},
      {u"x.bin", true},  // not a compressed name at all
      {u"a.lz", false},
      {u".a.lz", false},
      {Base255 + u".lz", false},
  };
  Open(kErrorAndInfo);
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Name.begin(), C.Name.end()));
    Fw.ClearCaptures();
    // Taken before the call, so the difference tells how far the copy got: no open for a refused
    // name and exactly one for an accepted name.
    const uint64_t Opens = Fw.CallCount(Service::Open);
    EFI_STATUS Status = CopyLz(C.Name.c_str());
    const std::vector<std::string> Errors = DebugTexts(DEBUG_ERROR);
    // One error is expected either way, and the assertion protects the use of Errors[0] below.
    ASSERT_EQ(Errors.size(), 1u);
    if (C.Refused) {
      EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
      EXPECT_EQ(Fw.CallCount(Service::Open), Opens);
      const std::string Want =
          "ZelmarkInstaller: CopyCompressedFile: No valid destination name for " + std::string(C.Name.begin(), C.Name.end()) +
          ": Invalid Parameter\n";
      // Debug text ends at 255 characters. That matters for the 259-character name, whose message
      // loses its end; the others are compared whole.
      EXPECT_EQ(Errors[0], Want.substr(0, 255));
    } else {
      // Accepted: the source is looked for, and is not there (or, at 258
      // characters, too long a name for the firmware).
      EXPECT_EQ(Fw.CallCount(Service::Open), Opens + 1);
      EXPECT_TRUE(Status == EFI_NOT_FOUND || Status == EFI_INVALID_PARAMETER) << Status;
      EXPECT_EQ(Errors[0].rfind("ZelmarkInstaller: CopyCompressedFile: OpenFsPathDir: ", 0), 0u) << Errors[0];
    }
    EXPECT_EQ(Console(), "");
    // Holds for the accepted names too, since the destination is not created before the source has
    // been opened.
    EXPECT_TRUE(Os().List("zelmark").empty());
    ExpectOnlyDirectoriesHeld();
  }
}

TEST_F(CopyTest, CopyCompressedFileFailures) {
  const Blob Data = SampleImage(3000, 3);
  // The write failure's message prints the size in decimal, here 3000.
  const std::string Required = std::to_string(Data.size());
  struct Case {
    const char *Name;
    bool DestExists;
    std::function<void(hostfw::Firmware &)> Fault;
    EFI_STATUS Status;
    std::vector<std::string> Errors;
    std::optional<Blob> DestAfter;  // none: no destination file
  };
  const Blob Old = SampleImage(5000, 4);
  // The steps and the surviving content match those of CopyFile, but the errors go to the debug
  // channel. On a failed write the message gives 3000 as both the required and the completed
  // count, although the file stays empty. A short write leaves the first 1000 bytes and logs
  // nothing, so only the status tells.
  const Case Cases[] = {
      {"source open", true, [](hostfw::Firmware &Fw) { Fw.FailOnPath(Service::Open, u"Repository\\p\\a.bin.lz", EFI_DEVICE_ERROR); },
       EFI_DEVICE_ERROR, {"ZelmarkInstaller: CopyCompressedFile: OpenFsPathDir: Device Error\n"}, Old},
      {"source read", false, [](hostfw::Firmware &Fw) { Fw.FailOnPath(Service::Read, u"Repository\\p\\a.bin.lz", EFI_DEVICE_ERROR); },
       EFI_DEVICE_ERROR, {"ZelmarkInstaller: CopyCompressedFile: ReadFileToBuffer: Device Error\n"}, std::nullopt},
      // Opens: the source, the destination for deleting, the create.
      {"destination open for deleting", true, [](hostfw::Firmware &Fw) { Fw.FailNth(Service::Open, 2, EFI_ACCESS_DENIED); },
       EFI_ACCESS_DENIED, {"ZelmarkInstaller: CopyCompressedFile: OpenFsPathDir: Access Denied\n"}, Old},
      {"destination delete", true, [](hostfw::Firmware &Fw) { Fw.FailNth(Service::Delete, 1, EFI_DEVICE_ERROR); },
       EFI_DEVICE_ERROR, {"ZelmarkInstaller: CopyCompressedFile: DestFile->Delete: Device Error\n"}, Old},
      {"destination delete warns", true,
       [](hostfw::Firmware &Fw) { Fw.FailNth(Service::Delete, 1, EFI_WARN_DELETE_FAILURE); }, EFI_ACCESS_DENIED,
       {"ZelmarkInstaller: CopyCompressedFile: DestFile->Delete: Warning Delete Failure\n"}, Old},
      {"create", false, [](hostfw::Firmware &Fw) { Fw.FailNth(Service::Open, 3, EFI_VOLUME_FULL); }, EFI_VOLUME_FULL,
       {"ZelmarkInstaller: CopyCompressedFile: OpenFsPathDir: Volume Full\n"}, std::nullopt},
      {"write", false, [](hostfw::Firmware &Fw) { Fw.FailNth(Service::Write, 1, EFI_VOLUME_FULL); }, EFI_VOLUME_FULL,
       {"ZelmarkInstaller: CopyCompressedFile: Unable to complete write: Required:" + Required + " Completed:" + Required +
        " Write returned with Status: Volume Full\n"},
       Blob{}},
      {"short write", true, [](hostfw::Firmware &Fw) { Fw.ShortCount(Service::Write, 1, 1000); }, EFI_DEVICE_ERROR, {},
       Blob(Data.begin(), Data.begin() + 1000)},
  };
  Open(kErrorAndInfo);
  Src("a.bin.lz", Compress(Data));
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Os().Remove("zelmark\\a.bin");
    if (C.DestExists) Os().WriteFile("zelmark\\a.bin", Old);
    Fw.ClearCaptures();
    C.Fault(Fw);
    EXPECT_EQ(CopyLz(u"a.bin.lz"), C.Status);
    Fw.ClearFaults();
    // The whole list is compared, so an additional error message fails the case as well as a wrong
    // one.
    EXPECT_EQ(DebugTexts(DEBUG_ERROR), C.Errors);
    EXPECT_EQ(Console(), "");
    EXPECT_EQ(Dst("a.bin"), C.DestAfter);
    ExpectOnlyDirectoriesHeld();
  }
}

// Which pool request is the one for the name depends on how many the read and the decompression
// make. The test therefore finds its number in a first run and fails that request in a second.
TEST_F(CopyTest, NoMemoryForTheDestinationName) {
  Open();
  Src("a.lz", Compress(SampleImage(500, 1)));
  // A first copy shows which allocation follows the source's close.
  const size_t From = Fw.Calls().size();
  ASSERT_EQ(CopyLz(u"a.lz"), EFI_SUCCESS);
  uint64_t Allocations = 0;
  bool Closed = false;
  for (size_t I = From; I < Fw.Calls().size(); I++) {
    const hostfw::CallRecord &C = Fw.Calls()[I];
    if (C.Which == Service::Close && C.Path == u"Repository\\p\\a.lz") Closed = true;
    // The counter includes the request it stops at: with three before the close and one after it,
    // the result is 4, the number FailNth needs.
    if (C.Which == Service::AllocatePool) {
      Allocations++;
      if (Closed) break;
    }
  }
  // Without the close in the record the loop would have counted all requests, and the number would
  // mean something else.
  ASSERT_TRUE(Closed);
  // Puts the product directory back as it was before the first run, so a file found afterwards can
  // come only from the second.
  Os().Remove("zelmark\\a");
  Fw.ClearCaptures();
  Fw.FailNth(Service::AllocatePool, Allocations, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(CopyLz(u"a.lz"), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(Dst("a"));
  // Errors pass the default mask, so this shows that the shortage is reported by the status alone.
  EXPECT_TRUE(Fw.DebugMessages().empty());
  ExpectOnlyDirectoriesHeld();
}

}  // namespace
