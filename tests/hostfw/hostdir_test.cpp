// Volumes filled from host directories and written back to them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "hostfw/FileCalls.h"

using namespace hostfw;
using namespace hostfw::calls;
namespace fs = std::filesystem;

namespace {

// Loads a temporary host directory into a volume, changes the volume through its view or through
// firmware file calls, writes it back and checks what happened on the host. Each test fills Dir
// with Put before loading, because the load takes the listing at that moment. Snapshots of inode
// and modification time then show whether write-back left unchanged entries alone. The last test
// covers trees that are refused at load, with the exact message.
class HostDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests running at the same time out of each other's
    // directories.
    Dir = fs::temp_directory_path() / ("hostfw_hostdir_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so leftovers from an aborted run are cleared first.
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    Vol = Fw.AddVolume(Fw.AddDrive(), u"CEKERNEL");
  }
  void TearDown() override { fs::remove_all(Dir); }
  // Creates missing parents and replaces an existing file. The stream is a temporary that closes
  // at the end of its statement, so the bytes have been handed to the host before Put returns.
  void Put(const std::string &Path, const std::string &Data) {
    fs::create_directories((Dir / Path).parent_path());
    std::ofstream(Dir / Path, std::ios::binary) << Data;
  }
  // A missing file reads as an empty string, so absence has to be checked with fs::exists instead.
  std::string Get(const std::string &Path) {
    std::ifstream In(Dir / Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  }

  // Inode and modification time: what a rewrite or a touch would change.
  std::pair<ino_t, int64_t> Identity(const std::string &Path) {
    struct stat St {};
    // A path that cannot be examined gives {0, 0}, which will not equal the identity of a real
    // file.
    if (::stat((Dir / Path).c_str(), &St) != 0) return {0, 0};
    // Seconds and nanoseconds are joined into one count of nanoseconds, so even a small shift in
    // time shows.
    return {St.st_ino, int64_t(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec};
  }
  // Covers directories as well as files, keyed by path relative to Dir, so two snapshots compare
  // directly and also reveal added or removed entries.
  std::map<std::string, std::pair<ino_t, int64_t>> Identities() {
    std::map<std::string, std::pair<ino_t, int64_t>> Out;
    for (auto &E : fs::recursive_directory_iterator(Dir)) Out[fs::relative(E.path(), Dir).string()] = Identity(fs::relative(E.path(), Dir));
    return Out;
  }
  bool HostWritable(const std::string &Path) {
    return (fs::status(Dir / Path).permissions() & fs::perms::owner_write) != fs::perms::none;
  }

  Firmware Fw;
  fs::path Dir;
  EFI_HANDLE Vol = nullptr;
};

TEST_F(HostDirTest, LoadsInByteOrderDepthFirst) {
  Put("b.txt", "b");
  Put("B/inner.bin", "i");
  Put("A.TXT", "a");
  Put("a/deep/x", "x");
  Fw.LoadFromHostDir(Vol, Dir);
  VolumeView V = Fw.View(Vol);
  // Byte order puts upper case before lower case: A is 0x41, B 0x42, a 0x61 and b 0x62.
  // Directories are not grouped apart from files.
  EXPECT_EQ(V.List(""), (std::vector<std::string>{"A.TXT", "B", "a", "b.txt"}));
  EXPECT_EQ(V.ReadFile("a/deep/x"), Bytes("x"));
  EFI_FILE_PROTOCOL *Root = OpenRoot(Vol), *F = nullptr;
  ASSERT_EQ(Open(Root, u"A.TXT", R, &F), EFI_SUCCESS);
  EXPECT_EQ(GetFileInfo(F).Attribute, 0x20u);
  F->Close(F);
  Root->Close(Root);
}

TEST_F(HostDirTest, WriteBackTouchesOnlyWhatChanged) {
  Put("KEEP.BIN", "keep");
  Put("CHANGE.BIN", "old");
  Put("GONE.BIN", "gone");
  Put("OLDDIR/X", "x");
  Fw.LoadFromHostDir(Vol, Dir);
  auto Past = fs::file_time_type::clock::now() - std::chrono::hours(24);
  // A time one day back makes any rewrite visible, however coarse the file system's clock is.
  fs::last_write_time(Dir / "KEEP.BIN", Past);

  VolumeView V = Fw.View(Vol);
  V.WriteFile("CHANGE.BIN", "new contents");
  V.Remove("GONE.BIN");
  // The directory still holds X, so this removes a whole subtree and the host copy must go with
  // it.
  V.Remove("OLDDIR");
  V.WriteFile("NEWDIR/SUB/N.BIN", "n");
  Fw.WriteBackToHostDir(Vol, Dir);

  EXPECT_EQ(Get("CHANGE.BIN"), "new contents");
  EXPECT_EQ(Get("NEWDIR/SUB/N.BIN"), "n");
  EXPECT_FALSE(fs::exists(Dir / "GONE.BIN"));
  EXPECT_FALSE(fs::exists(Dir / "OLDDIR"));
  EXPECT_EQ(fs::last_write_time(Dir / "KEEP.BIN"), Past) << "unchanged files are not rewritten";
  std::vector<std::string> Names;
  for (auto &E : fs::directory_iterator(Dir)) Names.push_back(E.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before comparing.
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<std::string>{"CHANGE.BIN", "KEEP.BIN", "NEWDIR"}));
}

TEST_F(HostDirTest, FirmwareChangesReachTheHostAndNothingElse) {
  for (const char *Name : {"KEEP.BIN", "READ.BIN", "CHANGE.BIN", "GONE.BIN", "OLD.BIN", "D/INNER.BIN", "D/SUB/DEEP.BIN"})
    Put(Name, std::string("contents of ") + Name);
  auto Past = fs::file_time_type::clock::now() - std::chrono::hours(24);
  // Runs after the last Put, since creating an entry updates its parent directory's time.
  // Directories are backdated too.
  for (auto &E : fs::recursive_directory_iterator(Dir)) fs::last_write_time(E.path(), Past);
  // Taken before the load, so the later comparison covers loading as well as writing back.
  auto Before = Identities();
  Fw.LoadFromHostDir(Vol, Dir);

  EFI_FILE_PROTOCOL *Root = OpenRoot(Vol), *F = nullptr;
  ASSERT_EQ(Open(Root, u"READ.BIN", R, &F), EFI_SUCCESS);
  // Pulls the bytes in without changing them. A file that was merely read must not be written
  // back.
  EXPECT_EQ(ReadAll(F), "contents of READ.BIN");
  F->Close(F);
  ASSERT_EQ(Open(Root, u"CHANGE.BIN", RW, &F), EFI_SUCCESS);
  // Writes 7 bytes at the start without truncating, so "contents of CHANGE.BIN" becomes "CHANGEDs
  // of CHANGE.BIN".
  ASSERT_EQ(Write(F, "CHANGED"), EFI_SUCCESS);
  F->Close(F);
  ASSERT_EQ(Open(Root, u"GONE.BIN", RW, &F), EFI_SUCCESS);
  // Delete also closes the handle, which is why no Close follows.
  ASSERT_EQ(F->Delete(F), EFI_SUCCESS);
  ASSERT_EQ(Open(Root, u"D\\NEW.BIN", CRW, &F), EFI_SUCCESS);
  ASSERT_EQ(Write(F, "new"), EFI_SUCCESS);
  F->Close(F);
  ASSERT_EQ(Open(Root, u"OLD.BIN", RW, &F), EFI_SUCCESS);
  FileInfo Info = GetFileInfo(F);
  // Room for the fixed part plus 8 UTF-16 units, the 7 characters of the new name and its
  // terminator. The vector is zero-filled, so fields not set below stay zero.
  std::vector<uint8_t> Record(SIZE_OF_EFI_FILE_INFO + 2 * 8);
  auto *Rename = reinterpret_cast<EFI_FILE_INFO *>(Record.data());
  Rename->Size = Record.size();
  // Size and attributes are carried over from the current file, so that the call changes nothing
  // but the name.
  Rename->FileSize = Info.FileSize;
  Rename->Attribute = Info.Attribute;
  std::memcpy(Rename->FileName, u"NEW.BIN", 16);
  ASSERT_EQ(F->SetInfo(F, &gEfiFileInfoGuid, Record.size(), Record.data()), EFI_SUCCESS);
  F->Close(F);
  Root->Close(Root);
  Fw.WriteBackToHostDir(Vol, Dir);

  EXPECT_EQ(Get("CHANGE.BIN"), "CHANGEDs of CHANGE.BIN");
  EXPECT_EQ(Get("D/NEW.BIN"), "new");
  EXPECT_EQ(Get("NEW.BIN"), "contents of OLD.BIN");
  auto After = Identities();
  for (const char *Gone : {"GONE.BIN", "OLD.BIN"}) EXPECT_EQ(After.count(Gone), 0u) << Gone;
  for (const auto &[Path, Id] : Before) {
    // The three files were changed, deleted or renamed on purpose. D is skipped because creating
    // NEW.BIN inside it alters the directory's own time, while D/SUB and the files already in D
    // must still match.
    if (Path == "CHANGE.BIN" || Path == "GONE.BIN" || Path == "OLD.BIN" || Path == "D") continue;
    // Indexing inserts {0, 0} for a path that has disappeared, so a lost file fails here as well.
    EXPECT_EQ(After[Path], Id) << Path << " was rewritten or touched";
  }
  // Up to date now: a second write-back touches nothing at all.
  After = Identities();
  Fw.WriteBackToHostDir(Vol, Dir);
  EXPECT_EQ(Identities(), After);
}

// The volume holds the listing; a file's bytes come from the host when a
// Read first wants them.
TEST_F(HostDirTest, BytesAreReadWhenFirstWanted) {
  Put("A.BIN", "before");
  Fw.LoadFromHostDir(Vol, Dir);
  // Both strings are 6 bytes long, so the size listed at load still fits the new contents.
  Put("A.BIN", "later!");
  EFI_FILE_PROTOCOL *Root = OpenRoot(Vol), *F = nullptr;
  ASSERT_EQ(Open(Root, u"A.BIN", R, &F), EFI_SUCCESS);
  EXPECT_EQ(GetFileInfo(F).FileSize, 6u);
  EXPECT_EQ(ReadAll(F), "later!");
  F->Close(F);
  Root->Close(Root);
}

TEST_F(HostDirTest, TheHostWriteBitIsTheReadOnlyAttribute) {
  Put("RO.VER", "ro");
  Put("FORCED.VER", "forced");
  Put("RW.VER", "rw");
  fs::permissions(Dir / "RO.VER", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
  // FORCED.VER is read-only in the volume although its host file can be written.
  Fw.LoadFromHostDir(Vol, Dir, {.ReadOnly = {"FORCED.VER"}});
  auto Before = Identities();

  EFI_FILE_PROTOCOL *Root = OpenRoot(Vol), *F = nullptr;
  // 0x21 is the archive bit 0x20 plus the read-only bit 0x01.
  for (auto [Name, Attr] : {std::pair{u"RO.VER", 0x21u}, {u"FORCED.VER", 0x21u}, {u"RW.VER", 0x20u}}) {
    ASSERT_EQ(Open(Root, Name, R, &F), EFI_SUCCESS);
    EXPECT_EQ(GetFileInfo(F).Attribute, Attr) << ToUtf8Name(Name);
    F->Close(F);
    EXPECT_EQ(Open(Root, Name, RW, &F), Attr == 0x21u ? EFI_ACCESS_DENIED : EFI_SUCCESS) << ToUtf8Name(Name);
    // A denied open gives no handle, so closing is limited to the writable file.
    if (Attr == 0x20u) F->Close(F);
  }
  Fw.WriteBackToHostDir(Vol, Dir);
  EXPECT_EQ(Identities(), Before) << "nothing changed, so no mode either";
  // The forced attribute stays inside the volume and does not cost the host file its write bit.
  EXPECT_TRUE(HostWritable("FORCED.VER"));

  // Clearing the attribute gives the owner the write bit back; setting it takes the write bits.
  Fw.View(Vol).SetAttributes("RO.VER", 0x20);
  Fw.View(Vol).SetAttributes("RW.VER", 0x21);
  Fw.WriteBackToHostDir(Vol, Dir);
  EXPECT_TRUE(HostWritable("RO.VER"));
  EXPECT_EQ(fs::status(Dir / "RW.VER").permissions() &
                (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
            fs::perms::none);
  // Compares the inode alone: the same file must still be there with a new mode, not a
  // replacement.
  EXPECT_EQ(Identity("RO.VER").first, Before["RO.VER"].first) << "a mode change rewrites nothing";
  Root->Close(Root);
}

// Trees FAT cannot hold as they are: refused before anything is loaded.
TEST_F(HostDirTest, TreesFatCannotHoldAreRefused) {
  // Each expected text names the entry that is refused, then the one it clashes with. In the third
  // case longname_x.bin sorts before longna~1.bin, as m is below ~, so it has already taken the
  // alias that the second file needs.
  const std::vector<std::pair<std::vector<std::string>, std::string>> Cases = {
      {{"g/a.bin", "g/A.BIN"}, "g/A.BIN and a.bin: names equal but for case"},
      {{"Readme", "README"}, "README and Readme: names equal but for case"},
      {{"z/longname_x.bin", "z/longna~1.bin"}, "z/longna~1.bin: the 8.3 alias FAT gives longname_x.bin"},
      {{"verylongpakname.ver", "verylo~1.ver"}, "verylo~1.ver: the 8.3 alias FAT gives verylongpakname.ver"},
      {{"name."}, "name.: a name FAT cannot hold"},
      {{"a:b"}, "a:b: a name FAT cannot hold"},
  };
  for (const auto &[Files, Why] : Cases) {
    // Put creates Dir again along with the parents.
    fs::remove_all(Dir);
    for (const std::string &F : Files) Put(F, "x");
    try {
      Fw.LoadFromHostDir(Vol, Dir);
      ADD_FAILURE() << Why << ": loaded";
    } catch (const std::runtime_error &E) {
      EXPECT_EQ(std::string(E.what()), Dir.string() + ": FAT cannot hold this tree: " + Why);
    }
    // The volume is shared by the cases, so each refusal has to leave it empty for the next.
    EXPECT_EQ(Fw.View(Vol).List(""), std::vector<std::string>{}) << Why;
    EXPECT_THROW(CheckHostDir(Dir), std::runtime_error);
  }
  // The alias FAT gives the long name avoids a short name loaded before it.
  fs::remove_all(Dir);
  // Upper case sorts first, so LONGNA~1 is loaded before longname_x, which then receives LONGNA~2.
  // The reverse order is what makes the similar cases above fail.
  Put("LONGNA~1", "short");
  Put("longname_x", "long");
  EXPECT_NO_THROW(CheckHostDir(Dir));
  Fw.LoadFromHostDir(Vol, Dir);
  EXPECT_EQ(Fw.View(Vol).ReadFile("LONGNA~2"), Bytes("long"));
}

}  // namespace
