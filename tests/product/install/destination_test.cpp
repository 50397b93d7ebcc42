// Where an image is installed and which file a name reaches: the name an
// image file is written under, names as the FAT driver compares them, the
// check that an open reached the file of that name, and the room a pak
// needs.
#include "install/Destination.h"

#include <string>
#include <vector>

#include "install/ImageCopy.h"
#include "install/PakRoom.h"
#include "storage/FileAccess.h"
#include "tests/support/RunFixture.h"

namespace {

using runfixture::Blob;
using runfixture::Compress;
using runfixture::SampleImage;

// Cuts each UTF-16 unit to one byte, which is enough for trace labels; the checks themselves
// compare the wide strings.
std::string Narrow(const std::u16string &S) { return std::string(S.begin(), S.end()); }

// The two arguments are not interchangeable: the wanted name is trimmed the way the driver trims
// it, the name on disk is taken as it stands.
TEST(Destination, NamesCompareAsTheDriverComparesThem) {
  struct Case {
    std::u16string Wanted, OnDisk;
    bool Same;
  };
  const Case Cases[] = {
      {u"a.bin", u"a.bin", true},
      {u"A.BIN", u"a.bin", true},
      {u"Core.Ver", u"CORE.VER", true},
      {u"caf\u00e9.bin", u"CAF\u00c9.BIN", true},  // Latin-1 letters fold too
      {u"a.bin.", u"a.bin", true},              // trailing dots and blanks are dropped
      {u"a.bin . ", u"a.bin", true},
      {u"  a.bin", u"a.bin", true},             // leading blanks too
      {u"a.bin", u"a.bin.", false},             // only from the wanted name
      {u"longna~1.bin", u"longname_x.bin", false},
      {u"longna~1.bin", u"LONGNA~1.BIN", true},
      {u"a.bin", u"a.bi", false},
      {u"a.bi", u"a.bin", false},
      {u"a b.bin", u"ab.bin", false},
      {u"", u"", true},
      {u"...", u"", true},
      {u"x", u"", false},
      {u"\u00f7", u"\u00d7", false},  // division and multiplication signs are no letters
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(Narrow(C.Wanted) + " / " + Narrow(C.OnDisk));
    EXPECT_EQ(SameFatName((const CHAR16 *)C.Wanted.c_str(), (const CHAR16 *)C.OnDisk.c_str()), C.Same ? TRUE : FALSE);
  }
  // A null on either side is a mismatch and not a crash.
  EXPECT_EQ(SameFatName(nullptr, (const CHAR16 *)u"a"), FALSE);
  EXPECT_EQ(SameFatName((const CHAR16 *)u"a", nullptr), FALSE);
}

// The driver library copies the name.
class DestinationNames : public SimTest {
 protected:
  // Has to run before GetImageDestination, which uses the library; the name comparison above needs
  // no device.
  void SetUp() override { Init(); }
};

TEST_F(DestinationNames, TheNameAnImageIsInstalledUnder) {
  // Fault defaults to DESTINATION_USABLE, which is also what names that are no image files report.
  // Only EFI_INVALID_PARAMETER comes with a fault.
  struct Case {
    std::u16string Source;
    EFI_STATUS Status;
    std::u16string Dest;
    IMAGE_KIND Kind;
    DESTINATION_FAULT Fault = DESTINATION_USABLE;
  };
  // The longest destination allowed and one character more. The limit applies after ".lz" is taken
  // off: 255 characters plus ".lz" make a source name of 258 and still pass.
  const std::u16string C255(255, u'c'), C256(256, u'c');
  // The image suffixes match in lower case only, while the check for a version file ignores case.
  // That check sees the name as the driver will store it: "core.ver..lz" loses ".lz", then the
  // trailing dot, and ends up as "core.ver". In the same way "..lz" comes down to nothing and has
  // no name.
  const Case Cases[] = {
      {u"kernel.bin", EFI_SUCCESS, u"kernel.bin", IMAGE_PLAIN},
      {u"hal.dll", EFI_SUCCESS, u"hal.dll", IMAGE_PLAIN},
      {u".bin", EFI_SUCCESS, u".bin", IMAGE_PLAIN},
      {u"app.bin.lz", EFI_SUCCESS, u"app.bin", IMAGE_COMPRESSED},
      {u"boot.lz", EFI_SUCCESS, u"boot", IMAGE_COMPRESSED},
      {u".a.lz", EFI_SUCCESS, u".a", IMAGE_COMPRESSED},
      {C255 + u".lz", EFI_SUCCESS, C255, IMAGE_COMPRESSED},
      {u"core.verx.lz", EFI_SUCCESS, u"core.verx", IMAGE_COMPRESSED},
      {u"core.ve.lz", EFI_SUCCESS, u"core.ve", IMAGE_COMPRESSED},
      {u"ver.lz", EFI_SUCCESS, u"ver", IMAGE_COMPRESSED},
      // Not image files.
      {u"KERNEL.BIN", EFI_NOT_FOUND, u"", IMAGE_PLAIN},
      {u"boot.LZ", EFI_NOT_FOUND, u"", IMAGE_PLAIN},
      {u"pak.hdr", EFI_NOT_FOUND, u"", IMAGE_PLAIN},
      {u"core.ver", EFI_NOT_FOUND, u"", IMAGE_PLAIN},
      {u"", EFI_NOT_FOUND, u"", IMAGE_PLAIN},
      // No valid destination.
      {u".lz", EFI_INVALID_PARAMETER, u"", IMAGE_PLAIN, DESTINATION_NO_NAME},
      {u"..lz", EFI_INVALID_PARAMETER, u"", IMAGE_PLAIN, DESTINATION_NO_NAME},
      {u". ..lz", EFI_INVALID_PARAMETER, u"", IMAGE_PLAIN, DESTINATION_NO_NAME},
      {C256 + u".lz", EFI_INVALID_PARAMETER, u"", IMAGE_PLAIN, DESTINATION_TOO_LONG},
      {C256 + u".bin", EFI_INVALID_PARAMETER, u"", IMAGE_PLAIN, DESTINATION_TOO_LONG},
      {u"core.ver.lz", EFI_INVALID_PARAMETER, u"", IMAGE_PLAIN, DESTINATION_VERSION_FILE},
      {u"CORE.VER.lz", EFI_INVALID_PARAMETER, u"", IMAGE_PLAIN, DESTINATION_VERSION_FILE},
      {u"core.Ver.lz", EFI_INVALID_PARAMETER, u"", IMAGE_PLAIN, DESTINATION_VERSION_FILE},
      {u".ver.lz", EFI_INVALID_PARAMETER, u"", IMAGE_PLAIN, DESTINATION_VERSION_FILE},
      {u"core.ver..lz", EFI_INVALID_PARAMETER, u"", IMAGE_PLAIN, DESTINATION_VERSION_FILE},  // the driver drops the dot
      {u"core.ver .lz", EFI_INVALID_PARAMETER, u"", IMAGE_PLAIN, DESTINATION_VERSION_FILE},  // and the blank
      {u"x.bin.ver.lz", EFI_INVALID_PARAMETER, u"", IMAGE_PLAIN, DESTINATION_VERSION_FILE},
  };
  for (const Case &C : Cases) {
    // Cut to 40 characters to keep the names of 255 and more out of the trace.
    SCOPED_TRACE(Narrow(C.Source.substr(0, 40)));
    // Both presets are tried, so a Kind written on failure is caught whichever value it gets.
    for (IMAGE_KIND Preset : {IMAGE_PLAIN, IMAGE_COMPRESSED}) {
      // The buffer size is given in bytes, hence the division. The fill character shows whether
      // anything was written.
      std::vector<CHAR16> Dest(DESTINATION_NAME_BUFFER_BYTES / sizeof(CHAR16), u'#');
      IMAGE_KIND Kind = Preset;
      EXPECT_EQ(GetImageDestination((const CHAR16 *)C.Source.c_str(), Dest.data(), &Kind), C.Status);
      if (C.Status == EFI_SUCCESS) {
        EXPECT_EQ(std::u16string((const char16_t *)Dest.data()), C.Dest);
        EXPECT_EQ(Kind, C.Kind);
      } else {
        EXPECT_EQ(Dest[0], u'#');  // written only on success
        EXPECT_EQ(Kind, Preset);
      }
    }
    // Both outputs are optional, and leaving them out does not change the status.
    EXPECT_EQ(GetImageDestination((const CHAR16 *)C.Source.c_str(), nullptr, nullptr), C.Status);
    // Preset to a fault, so the rows without one prove that DESTINATION_USABLE is really written.
    DESTINATION_FAULT Fault = DESTINATION_TOO_LONG;
    GetImageDestination((const CHAR16 *)C.Source.c_str(), nullptr, nullptr, &Fault);
    EXPECT_EQ(Fault, C.Fault);
  }
  // No name at all is treated like a name that is no image file.
  EXPECT_EQ(GetImageDestination(nullptr, nullptr, nullptr), EFI_NOT_FOUND);
}

// The product directory and a pak directory on the simulated device.
class DestinationTest : public runfixture::RunTest {
 protected:
  // Call it first in each test. The directories have to exist before they are opened, and Dir is
  // opened for writing while Source is only read.
  void Open() {
    Init();
    Os().MakeDir("zelmark");
    Repo().MakeDir("Repository\\p");
    ASSERT_EQ(OpenFsPath(OsPart, OPEN_MODE_READ_WRITE, EFI_FILE_DIRECTORY, Dir, u"zelmark"), EFI_SUCCESS);
    ASSERT_EQ(OpenFsPath(ImagePart, OPEN_MODE_READ, EFI_FILE_DIRECTORY, Source, u"Repository\\p"), EFI_SUCCESS);
  }
  void TearDown() override {
    // Both handles are closed before the check, which would otherwise count them as leaked.
    Dir.Close();
    Source.Close();
    ExpectNothingHeld();
  }
  // Dir is the product directory on the OS partition, Source the pak directory on the image
  // partition.
  FileOwner Dir, Source;
};

TEST_F(DestinationTest, AnOpenThatReachedAnotherFileByItsShortNameIsToldApart) {
  struct Case {
    const char16_t *Wanted;
    EFI_STATUS Status;
    const char16_t *Reached;  // the name GetInfo reports for an alias
  };
  // Case and a trailing dot do not make another file, so those rows pass. A short name does:
  // "verylo~1.ver" opens verylongpakname.ver, and writing through that handle would overwrite
  // another pak's version file.
  const Case Cases[] = {
      {u"longname_x.bin", EFI_SUCCESS, nullptr},
      {u"LONGNAME_X.BIN", EFI_SUCCESS, nullptr},
      {u"longname_x.bin.", EFI_SUCCESS, nullptr},
      {u"a.bin", EFI_SUCCESS, nullptr},
      {u"longna~1.bin", EFI_ACCESS_DENIED, u"longname_x.bin"},
      {u"LONGNA~1.BIN", EFI_ACCESS_DENIED, u"longname_x.bin"},
      {u"verylo~1.ver", EFI_ACCESS_DENIED, u"verylongpakname.ver"},
  };
  Open();
  Os().WriteFile("zelmark\\longname_x.bin", Blob{1});
  Os().WriteFile("zelmark\\a.bin", Blob{2});
  Os().WriteFile("zelmark\\verylongpakname.ver", Blob{3});
  for (const Case &C : Cases) {
    SCOPED_TRACE(Narrow(C.Wanted));
    FileOwner File;
    // The open succeeds for the short names as well, so its status cannot reveal that another file
    // was reached. That is why the name is checked afterwards.
    ASSERT_EQ(OpenFile(Dir.Get(), File, (const CHAR16 *)C.Wanted, OPEN_MODE_READ_WRITE, 0), EFI_SUCCESS);
    PoolOwner<EFI_FILE_INFO> Reached;
    EXPECT_EQ(CheckReachedName(Dir.Get(), File.Get(), (const CHAR16 *)C.Wanted, Reached), C.Status);
    // Reached is filled only when the names differ, so the caller can say which file was hit.
    ASSERT_EQ(bool(Reached), C.Reached != nullptr);
    if (Reached) EXPECT_EQ(std::u16string((const char16_t *)Reached->FileName), C.Reached);
  }
  // A directory read that fails is the check's failure, with nothing reached.
  FileOwner File;
  ASSERT_EQ(OpenFile(Dir.Get(), File, (const CHAR16 *)u"longna~1.bin", OPEN_MODE_READ_WRITE, 0), EFI_SUCCESS);
  // The check reads the directory to tell an alias from the real name. When that read fails its
  // own error is returned, not EFI_ACCESS_DENIED.
  Fw.FailOnPath(hostfw::Service::Read, u"zelmark", EFI_DEVICE_ERROR);
  PoolOwner<EFI_FILE_INFO> Reached;
  EXPECT_EQ(CheckReachedName(Dir.Get(), File.Get(), (const CHAR16 *)u"longna~1.bin", Reached), EFI_DEVICE_ERROR);
  EXPECT_FALSE(Reached);
  Fw.ClearFaults();
}

// The room of one pak in 2048-byte clusters: what it writes, what it frees,
// and the most it holds beyond today's use at any step.
TEST_F(DestinationTest, TheRoomAPakNeeds) {
  constexpr uint64_t K = 2048;
  // Room lists Needed, Freed and Peak in that order. In every row Peak equals Needed less Freed,
  // but not below zero, because the old files go before anything is written: 7 clusters needed and
  // 10 freed give 0, 7 needed and 2 freed give 5.
  struct Case {
    const char *Name;
    std::vector<std::pair<std::string, Blob>> Images;  // in the pak, in listing order
    std::vector<std::pair<std::string, size_t>> Installed;  // in zelmark before
    uint64_t Cluster;
    PAK_ROOM Room;
  };
  // Kb5 fills exactly five clusters of 2048 bytes. Kb1 is only 100 bytes and still takes a whole
  // one.
  const Blob Kb5 = SampleImage(5 * K, 1), Kb1 = SampleImage(100, 2);
  // 40 empty images of 42 characters: one 8.3 slot and four of the long name
  // each, 160 bytes; the version file 64 more.
  std::vector<std::pair<std::string, Blob>> LongNames;
  // The digit and letter keep the names distinct, from "0a" to "9d": 36 + 2 + 4 = 42 characters. A
  // long-name slot holds 13 of them, so four are needed, and with the 8.3 slot that is 5 * 32 =
  // 160 bytes.
  for (int I = 0; I < 40; I++) LongNames.push_back({std::string(36, 'l') + std::to_string(I % 10) + char('a' + I / 10) + ".bin", {}});
  // Needed is the images rounded up to clusters, plus the version file, plus the directory's
  // growth. The first replacement frees 9 clusters of image and one for the 264-byte version file,
  // 10 in all. Two images with one destination both count as written, but the old file is freed
  // once. The long names come to 40 * 160 + 64 = 6464 bytes, which is 12.6 clusters of 512 and so
  // 13.
  const Case Cases[] = {
      {"a fresh pak: its clusters, the version file's, one directory cluster", {{"a.bin", Kb5}, {"b.bin", Kb1}}, {}, K,
       {5 * K + K + K + K, 0, 8 * K}},
      {"an empty pak: the version file", {}, {}, K, {2 * K, 0, 2 * K}},
      {"a zero-byte image takes no cluster", {{"e.bin", {}}}, {}, K, {2 * K, 0, 2 * K}},
      {"a replacement frees the old image and version file first",
       {{"a.bin", Kb5}},
       {{"a.bin", 9 * K}, {"p.ver", 264}},
       K,
       {5 * K + K + K, 10 * K, 0}},
      {"a bigger replacement", {{"a.bin", Kb5}}, {{"a.bin", K + 1}}, K, {7 * K, 2 * K, 5 * K}},
      {"the old file is found whatever its case", {{"a.bin", Kb5}}, {{"A.BIN", 3 * K}}, K, {7 * K, 3 * K, 4 * K}},
      {"a shrink before a growth does not pay for it",
       {{"a.bin", Kb1}, {"b.bin", Kb5}},
       {{"a.bin", 6 * K}},
       K,
       {K + 5 * K + K + K, 6 * K, 2 * K}},
      {"old destinations are all removed first: a later shrink pays for a growth",
       {{"a.bin", Kb5}, {"b.bin", Kb1}},
       {{"b.bin", 6 * K}},
       K,
       {8 * K, 6 * K, 2 * K}},
      {"a compressed image by its declared size", {{"c.bin.lz", Compress(Kb5)}}, {}, K, {7 * K, 0, 7 * K}},
      {"a container too short to declare one counts nothing", {{"c.lz", Blob(12, 0)}}, {}, K, {2 * K, 0, 2 * K}},
      {"an image refused by name counts nothing", {{"core.ver.lz", Compress(Kb1)}, {".lz", Compress(Kb1)}}, {}, K,
       {2 * K, 0, 2 * K}},
      {"two images of one destination free it once",
       {{"a.bin", Kb1}, {"a.bin.lz", Compress(Kb1)}},
       {{"a.bin", 4 * K}},
       K,
       {K + K + K + K, 4 * K, 0}},
      {"a short-name clash frees nothing", {{"longna~1.bin", Kb1}}, {{"longname_x.bin", 4 * K}}, K, {3 * K, 0, 3 * K}},
      {"long names: 40 * 160 + 64 bytes of entries, 13 clusters of 512", LongNames, {}, 512, {512 + 13 * 512, 0, 512 + 13 * 512}},
      {"512-byte clusters", {{"a.bin", Kb1}, {"b.bin", SampleImage(513, 3)}}, {}, 512, {512 + 1024 + 512 + 512, 0, 2560}},
  };
  Open();
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Os().Remove("zelmark");
    Os().MakeDir("zelmark");
    Repo().Remove("Repository\\p");
    Repo().MakeDir("Repository\\p");
    // The handles still belong to the directories just removed, so they are opened anew for each
    // row.
    Source.Close();
    Dir.Close();
    ASSERT_EQ(OpenFsPath(OsPart, OPEN_MODE_READ_WRITE, EFI_FILE_DIRECTORY, Dir, u"zelmark"), EFI_SUCCESS);
    ASSERT_EQ(OpenFsPath(ImagePart, OPEN_MODE_READ, EFI_FILE_DIRECTORY, Source, u"Repository\\p"), EFI_SUCCESS);
    const PAK_ROOM Want = C.Room;
    for (const auto &[Name, Data] : C.Images) Repo().WriteFile("Repository\\p\\" + Name, Data);
    for (const auto &[Name, Size] : C.Installed) Os().WriteFile("zelmark\\" + Name, Blob(Size, 7));
    // Ones and not zeros, so a field that ought to become 0 has to be written.
    PAK_ROOM Room = {1, 1, 1};
    ASSERT_EQ(GetPakRoom(Dir.Get(), Source.Get(), (const CHAR16 *)u"p.ver", C.Cluster, &Room), EFI_SUCCESS);
    EXPECT_EQ(Room.Needed, Want.Needed);
    EXPECT_EQ(Room.Freed, Want.Freed);
    EXPECT_EQ(Room.Peak, Want.Peak);
    // The copy that follows reads the pak from where it stood.
    UINTN Size = 0;
    // A read with a zero-sized buffer reports the size the next entry needs without moving on, so
    // it shows the directory position and leaves it alone.
    EXPECT_EQ(Source->Read(Source.Get(), &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    // EFI_FILE_INFO has 80 bytes before the name, and "." with its NUL takes 4 more. Any other
    // size would mean that the listing had not been rewound.
    EXPECT_EQ(Size, 84u);  // "." comes first
    EXPECT_EQ(Fw.OpenFileHandles(), 2u);
    // The listing and the file information used for the sum must have been freed by now.
    EXPECT_EQ(Fw.LivePoolBlocks(), 0u);
  }
}

TEST_F(DestinationTest, FreeSpaceAsTheFirmwareReportsIt) {
  Open();
  UINT64 Free = 0, Cluster = 0;
  ASSERT_EQ(GetFreeSpace(Dir.Get(), &Free, &Cluster), EFI_SUCCESS);
  EXPECT_EQ(Cluster, 2048u);
  // 10210 clusters of 2048 bytes are left, 20910080 bytes.
  EXPECT_EQ(Free, (10211u - 1) * 2048);  // all but the product directory's cluster
  Fw.FailOnPath(hostfw::Service::GetInfo, u"zelmark", EFI_DEVICE_ERROR);
  Free = Cluster = 5;
  // A firmware that cannot answer counts as having no figure, so the device error is not passed
  // on.
  EXPECT_EQ(GetFreeSpace(Dir.Get(), &Free, &Cluster), EFI_UNSUPPORTED);
  // Both outputs still hold the 5 set before the call.
  EXPECT_EQ(Free + Cluster, 10u);
  Fw.ClearFaults();
  // Sizes are rounded up to whole clusters, so a cluster size of 0 is refused and not calculated
  // with. The result pointer is null here as well.
  EXPECT_EQ(GetPakRoom(Dir.Get(), Source.Get(), (const CHAR16 *)u"p.ver", 0, nullptr), EFI_INVALID_PARAMETER);
}

// U-Boot reports its volume size as free whatever the volume holds: no figure.
TEST(DestinationUboot, UbootGivesNoFreeSpaceFigure) {
  zelmark::DeviceLayout Layout = zelmark::DeviceLayout::Empty();
  // The profile goes into the layout before the device is built from it.
  Layout.Firmware = hostfw::Profile::Uboot;
  zelmark::SimulatedDevice Device(Layout);
  ASSERT_EQ(Device.InitializeLibrary(), EFI_SUCCESS);
  // Puts 5000 bytes on the volume, so that the whole volume size would be a wrong answer for its
  // free space.
  Device.Firmware().View(Device.OsPartition()).WriteFile("x.bin", Blob(5000, 1));
  FileOwner Root;
  ASSERT_EQ(OpenFsPath(Device.OsPartition(), OPEN_MODE_READ, 0, Root, u"\\"), EFI_SUCCESS);
  UINT64 Free = 0, Cluster = 0;
  // The same status as a failed query, so callers have one case to handle when the free space is
  // unknown.
  EXPECT_EQ(GetFreeSpace(Root.Get(), &Free, &Cluster), EFI_UNSUPPORTED);
}

}  // namespace
