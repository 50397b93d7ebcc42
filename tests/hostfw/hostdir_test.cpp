// Volumes filled from host directories and written back to them.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "hostfw/FileCalls.h"

using namespace hostfw;
using namespace hostfw::calls;
namespace fs = std::filesystem;

namespace {

class HostDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("hostfw_hostdir_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    Vol = Fw.AddVolume(Fw.AddDrive(), u"CEKERNEL");
  }
  void TearDown() override { fs::remove_all(Dir); }
  void Put(const std::string &Path, const std::string &Data) {
    fs::create_directories((Dir / Path).parent_path());
    std::ofstream(Dir / Path, std::ios::binary) << Data;
  }
  std::string Get(const std::string &Path) {
    std::ifstream In(Dir / Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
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
  fs::last_write_time(Dir / "KEEP.BIN", Past);

  VolumeView V = Fw.View(Vol);
  V.WriteFile("CHANGE.BIN", "new contents");
  V.Remove("GONE.BIN");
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
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<std::string>{"CHANGE.BIN", "KEEP.BIN", "NEWDIR"}));
}

}  // namespace
