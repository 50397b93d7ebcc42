// An installer is trusted when no failing call and no power cut can leave a
// device that claims to be up to date while it is not. These sweeps make every
// firmware call of whole runs fail in turn, and cut the power after every
// volume change, then check what the device holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hostfw/FileCalls.h"
#include "hostfw/Failures.h"
#include "tests/support/RunFixture.h"
#include "tests/support/CliFixture.h"

namespace {

using hostfw::Service;
using runfixture::Bytes;
using Snapshot = std::map<std::string, std::vector<uint8_t>>;

struct ScenarioPak {
  std::string Dir;
  pakfixture::HeaderFields Fields;
  std::map<std::string, Bytes> Files;      // as they lie in the repository
  std::map<std::string, Bytes> Installed;  // as they must lie in zelmark
  uint32_t Mode = INSTALL_MODE_AUTO;
};

struct Scenario {
  std::string Name;
  std::vector<ScenarioPak> Paks;
  std::map<std::string, Bytes> OsFiles;  // on the OS partition before the first run
  bool Preinstalled = false;             // the sweep is over a second run
  EFI_STATUS Expected = EFI_SUCCESS;     // what a run without faults returns
  uint64_t LeaveFree = 0;                // bytes left free on the OS partition (0: as it is)
};

// FAT names compare without case; VolumeView lookups would also take a short
// name, which is the very confusion these checks must see through.
std::string Folded(std::string S) {
  for (char &C : S) C = char(std::toupper((unsigned char)C));
  return S;
}
const Bytes *Entry(const Snapshot &State, const std::string &Path) {
  for (const auto &[Key, Data] : State)
    if (Folded(Key) == Folded(Path)) return &Data;
  return nullptr;
}

// The device of a scenario on a fresh simulated firmware.
class Device {
 public:
  explicit Device(const Scenario &S) : Sim(LayoutFor(S)), S_(S) {
    std::string List;
    for (const ScenarioPak &P : S.Paks) {
      pakfixture::WritePak(Fw.View(ImagePart), P.Dir, P.Fields, P.Mode);
      for (const auto &[Name, Data] : P.Files) Fw.View(ImagePart).WriteFile("Repository/" + P.Dir + "/" + Name, Data);
      List += P.Dir + "\n";
    }
    pakfixture::WriteList(Fw.View(ImagePart), 3, List);
    for (const auto &[Path, Data] : S.OsFiles) Fw.View(OsPart).WriteFile(Path, Data);
    if (S.LeaveFree != 0) {
      uint64_t Free = FreeBytes();
      EXPECT_GE(Free, S.LeaveFree) << S.Name;
      Fw.View(OsPart).WriteFile("filler.bin", Bytes(size_t(Free - S.LeaveFree), 0xF1));
      EXPECT_EQ(FreeBytes(), S.LeaveFree) << S.Name;
    }
    if (S.Preinstalled) EXPECT_EQ(Run(), S.Expected) << S.Name << ": the first install";
    Before = State();
  }
  uint64_t FreeBytes() {
    EFI_FILE_PROTOCOL *Root = hostfw::calls::OpenRoot(OsPart);
    std::vector<uint64_t> Info(64);
    UINTN Size = Info.size() * 8;
    EXPECT_EQ(Root->GetInfo(Root, &gEfiFileSystemInfoGuid, &Size, Info.data()), EFI_SUCCESS);
    Root->Close(Root);
    return reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Info.data())->FreeSpace;
  }
  EFI_STATUS Run() {
    testsupport::DumpFixture(Fw, ImagePart, OsPart);
    EFI_HANDLE Image = Fw.CreateImage(ImagePart);
    Fw.ClearCaptures();
    return ZelmarkInstallerEntryPoint(Image, Fw.SystemTable());
  }
  Snapshot State() {
    Snapshot All;
    for (auto &[Path, Data] : Fw.View(ImagePart).Snapshot()) All["image:" + Path] = Data;
    for (auto &[Path, Data] : Fw.View(OsPart).Snapshot()) All["os:" + Path] = Data;
    return All;
  }
  // No pak that the next run would pass over (its own version file names the
  // repository's revision and it is not forced) lacks an image, byte for byte.
  std::string ClaimsUpToDateWrongly() {
    Snapshot Now = State();
    for (const ScenarioPak &P : S_.Paks) {
      const Bytes *Flags = Entry(Now, "image:Repository/" + P.Fields.PakGroupName + "/" + P.Fields.PakName + "/installflags");
      if (Flags && Flags->size() >= 4 && (*Flags)[0] == INSTALL_MODE_FORCE && (*Flags)[1] == 0 && (*Flags)[2] == 0 && (*Flags)[3] == 0) continue;
      const Bytes *Version = Entry(Now, "os:zelmark/" + P.Fields.PakName + ".ver");
      if (!Version || *Version != runfixture::VersionRecord(P.Fields.Datecode, P.Fields.Revision)) continue;
      for (const auto &[Name, Data] : P.Installed) {
        const Bytes *Got = Entry(Now, "os:zelmark/" + Name);
        if (!Got) return P.Dir + ": version file without " + Name;
        if (*Got != Data) return P.Dir + ": version file with a wrong " + Name;
      }
    }
    return "";
  }
  // After a success every pak with its own version file has all its images.
  std::string SuccessWithoutImages() {
    Snapshot Now = State();
    for (const ScenarioPak &P : S_.Paks) {
      if (!Entry(Now, "os:zelmark/" + P.Fields.PakName + ".ver")) continue;
      for (const auto &[Name, Data] : P.Installed) {
        const Bytes *Got = Entry(Now, "os:zelmark/" + Name);
        if (!Got || *Got != Data) return P.Dir + ": " + Name + " missing or wrong after success";
      }
    }
    return "";
  }
  // Nothing changed, made or removed on the OS partition that no pak owns:
  // its images under their installed names and its version file.
  std::string WroteWhatNoPakOwns() {
    Snapshot Now = State();
    auto Owned = [this](const std::string &Path) {
      for (const ScenarioPak &P : S_.Paks) {
        if (Folded(Path) == Folded("os:zelmark/" + P.Fields.PakName + ".ver")) return true;
        for (const auto &[Name, Data] : P.Installed)
          if (Folded(Path) == Folded("os:zelmark/" + Name)) return true;
      }
      return Path == "os:zelmark/";
    };
    for (const auto &[Path, Data] : Before) {
      if (Path.rfind("os:", 0) != 0 || Owned(Path)) continue;
      auto It = Now.find(Path);
      if (It == Now.end()) return Path + " was removed";
      if (It->second != Data) return Path + " was changed";
    }
    for (const auto &[Path, Data] : Now) {
      if (Path.rfind("os:", 0) == 0 && !Owned(Path) && !Before.count(Path)) return Path + " was made";
    }
    return "";
  }

  Snapshot Before;  // as the scenario set the device up

  // A partition to be filled is a small one, so that each run of the sweep
  // copies little.
  static zelmark::DeviceLayout LayoutFor(const Scenario &S) {
    zelmark::DeviceLayout Layout = zelmark::DeviceLayout::Empty();
    if (S.LeaveFree != 0) Layout.PartitionMiB = 1;
    return Layout;
  }
  // The CLI's device builder; the scenario fills the empty partitions.
  zelmark::SimulatedDevice Sim;
  hostfw::Firmware &Fw = Sim.Firmware();
  EFI_HANDLE ImagePart = Sim.ImagePartition();
  EFI_HANDLE OsPart = Sim.OsPartition();

 private:
  const Scenario &S_;
};

const Bytes &Compressed(const Bytes &Plain) {
  static std::map<Bytes, Bytes> Cache;
  auto It = Cache.find(Plain);
  if (It == Cache.end()) It = Cache.emplace(Plain, runfixture::Compress(Plain)).first;
  return It->second;
}

std::vector<Scenario> Scenarios() {
  using runfixture::SampleImage;
  Bytes Kernel = SampleImage(6000, 1), Driver = SampleImage(900, 2), Packed = SampleImage(20000, 3), Tools = SampleImage(3000, 4);
  Bytes Forced = SampleImage(1500, 5), Old = SampleImage(9000, 6);

  ScenarioPak Plain{"base", {}, {{"kernel.bin", Kernel}, {"drv.dll", Driver}, {"notes.txt", runfixture::FromString("x")}},
                    {{"kernel.bin", Kernel}, {"drv.dll", Driver}}};
  Plain.Fields.PakName = "base";
  ScenarioPak Lz{"apps\\packed", {}, {{"packed.bin.lz", Compressed(Packed)}, {"tools.bin", Tools}},
                 {{"packed.bin", Packed}, {"tools.bin", Tools}}};
  Lz.Fields.PakName = "packed";
  Lz.Fields.Revision = "2.0";
  ScenarioPak Force{"forced", {}, {{"forced.bin", Forced}}, {{"forced.bin", Forced}}, INSTALL_MODE_FORCE};
  Force.Fields.PakName = "forced";

  // Longer leftovers of a decompressed image: a copy must replace, not overwrite.
  Scenario Fresh{"fresh install", {Plain, Lz, Force}, {}, false};
  Fresh.OsFiles["zelmark/packed.bin"] = SampleImage(30000, 7);

  // The forced pak is up to date and installed again; the plain pak replaces
  // a longer image of the same name.
  Scenario Reinstall{"forced reinstall", {Plain, Force}, {}, false};
  Reinstall.OsFiles["zelmark/forced.ver"] = runfixture::VersionRecord(Force.Fields.Datecode, Force.Fields.Revision);
  Reinstall.OsFiles["zelmark/forced.bin"] = Forced;
  Reinstall.OsFiles["zelmark/kernel.bin"] = Old;

  Scenario Rerun{"up-to-date rerun", {Plain, Lz}, {}, true};

  // Names that reach another pak's file by its 8.3 short name: an image and
  // a version file. Pak one installs; the other is refused every time.
  Bytes Long = SampleImage(2500, 8), Short = SampleImage(1800, 9);
  ScenarioPak One{"one", {}, {{"longname_x.bin", Long}}, {{"longname_x.bin", Long}}};
  One.Fields.PakName = "one";
  ScenarioPak Two{"two", {}, {{"longna~1.bin", Short}}, {{"longna~1.bin", Short}}};
  Two.Fields.PakName = "two";
  Scenario AliasImage{"alias image", {One, Two}, {}, false, EFI_ACCESS_DENIED};
  ScenarioPak VeryLong{"g1pak", {}, {{"long.bin", Kernel}}, {{"long.bin", Kernel}}};
  VeryLong.Fields.PakName = "verylongpakname";
  VeryLong.Fields.PakGroupName = "g1";  // flags directories of their own
  ScenarioPak Alias{"g2pak", {}, {{"short.bin", Driver}}, {{"short.bin", Driver}}};
  Alias.Fields.PakName = "verylo~1";  // the same date code and revision
  Alias.Fields.PakGroupName = "g2";
  Scenario AliasVersion{"alias version file", {VeryLong, Alias}, {}, true, EFI_ACCESS_DENIED};

  // A partition with the room for the plain pak to its last cluster: its
  // image clusters (3 + 1), the version file's and a directory cluster.
  Scenario NearlyFull{"nearly full", {Plain}, {{"zelmark/other.bin", runfixture::FromString("not ours")}}, false};
  NearlyFull.LeaveFree = 6 * 2048;
  Scenario NoRoom = NearlyFull;
  NoRoom.Name = "short of room";
  NoRoom.LeaveFree = 4 * 2048;  // the images' clusters, not the version file's
  NoRoom.Expected = EFI_VOLUME_FULL;
  return {Fresh, Reinstall, Rerun, AliasImage, AliasVersion, NearlyFull, NoRoom};
}

std::string FirstDifference(const Snapshot &Got, const Snapshot &Want) {
  for (const auto &[Path, Data] : Want) {
    auto It = Got.find(Path);
    if (It == Got.end()) return Path + " is missing";
    if (It->second != Data) return Path + " differs from a clean install";
  }
  for (const auto &[Path, Data] : Got) {
    if (!Want.count(Path)) return Path + " is not in a clean install";
  }
  return "";
}

struct SweepResult {
  int Points = 0;
  std::vector<std::string> Findings;
};

// One point of a sweep: Arm sets the fault, then the run, the checks, and a
// run without faults that must reach the clean state.
void CheckPoint(const Scenario &S, const Snapshot &Clean, const std::string &Label, const std::function<void(hostfw::Firmware &)> &Arm,
                SweepResult &R) {
  Device D(S);
  Arm(D.Fw);
  EFI_STATUS Status = D.Run();
  D.Fw.ClearFaults();
  D.Fw.PowerOn();
  auto Finding = [&](const std::string &What) { R.Findings.push_back(S.Name + ", " + Label + ": " + What); };
  if (D.Fw.OpenFileHandles() != 0) Finding(std::to_string(D.Fw.OpenFileHandles()) + " handles left open");
  if (D.Fw.LivePoolBlocks() != 0) Finding(std::to_string(D.Fw.LivePoolBlocks()) + " pool blocks left");
  if (std::string W = D.ClaimsUpToDateWrongly(); !W.empty()) Finding(W);
  if (std::string W = D.WroteWhatNoPakOwns(); !W.empty()) Finding(W);
  if (Status == EFI_SUCCESS) {
    if (std::string W = D.SuccessWithoutImages(); !W.empty()) Finding(W);
  }
  // Where a clean run fails, a fault may let through what it refuses (a pak
  // skipped leaves the next one's name clashing with nothing), and what the
  // failing run copied stays: there the whole-run invariants are the check.
  bool Refusing = S.Expected != EFI_SUCCESS;
  EFI_STATUS Again = D.Run();
  if (Again != S.Expected && !(Refusing && Again == EFI_SUCCESS)) Finding("the run after it returned " + std::to_string(Again));
  if (std::string W = D.ClaimsUpToDateWrongly(); !W.empty()) Finding("after recovery " + W);
  if (std::string W = D.WroteWhatNoPakOwns(); !W.empty()) Finding("after recovery " + W);
  if (Again == EFI_SUCCESS) {
    if (std::string W = D.SuccessWithoutImages(); !W.empty()) Finding("after recovery " + W);
  }
  if (!Refusing) {
    if (std::string W = FirstDifference(D.State(), Clean); !W.empty()) Finding("after recovery " + W);
  }
  R.Points++;
}

struct Baseline {
  Snapshot Clean;
  std::vector<hostfw::CallRecord> Calls;
  uint64_t Changes = 0;
};

Baseline Measure(const Scenario &S) {
  Baseline B;
  Device D(S);
  size_t Base = D.Fw.Calls().size();
  uint64_t ChangesBefore = D.Fw.VolumeChangeCount();
  EXPECT_EQ(D.Run(), S.Expected) << S.Name;
  B.Calls.assign(D.Fw.Calls().begin() + long(Base), D.Fw.Calls().end());
  B.Changes = D.Fw.VolumeChangeCount() - ChangesBefore;
  B.Clean = D.State();
  return B;
}

TEST(ReliabilitySweep, EveryFirmwareCallFailingInTurn) {
  SweepResult R;
  size_t Swept = 0;
  for (const Scenario &S : Scenarios()) {
    Baseline B = Measure(S);
    std::map<Service, uint64_t> Nth;
    for (size_t K = 0; K < B.Calls.size(); K++) {
      Service Which = B.Calls[K].Which;
      uint64_t N = ++Nth[Which];
      std::optional<EFI_STATUS> Failure = hostfw::RealisticFailure(Which);
      if (!Failure) continue;
      Swept++;
      std::string Label = "call " + std::to_string(K + 1) + " " + hostfw::ServiceName(Which);
      CheckPoint(S, B.Clean, Label, [&](hostfw::Firmware &Fw) { Fw.FailCall(K + 1, *Failure); }, R);
      if (Which == Service::Read || Which == Service::Write) {
        CheckPoint(S, B.Clean, Label + " short", [&](hostfw::Firmware &Fw) { Fw.ShortCount(Which, N, 1); }, R);
      }
    }
  }
  std::printf("fault sweep: %zu calls swept, %d runs, %zu failures found\n", Swept, R.Points, R.Findings.size());
  for (const std::string &F : R.Findings) ADD_FAILURE() << F;
}

TEST(ReliabilitySweep, PowerCutAfterEveryVolumeChange) {
  SweepResult R;
  uint64_t Points = 0;
  for (const Scenario &S : Scenarios()) {
    Baseline B = Measure(S);
    for (uint64_t K = 1; K <= B.Changes; K++) {
      Points++;
      CheckPoint(S, B.Clean, "cut after change " + std::to_string(K), [&](hostfw::Firmware &Fw) { Fw.PowerCutAtChange(K); }, R);
    }
  }
  std::printf("crash-point sweep: %llu points (100%% of the volume changes), %zu divergences\n", (unsigned long long)Points, R.Findings.size());
  for (const std::string &F : R.Findings) ADD_FAILURE() << F;
}

// On an up-to-date device a run changes nothing and reads only the small
// files that tell it so: the list, the headers, the version and flags files.
TEST(ReliabilitySweep, UpToDateRunWritesNothing) {
  for (const Scenario &S : Scenarios()) {
    if (S.Expected != EFI_SUCCESS) continue;  // never up to date
    Device D(S);
    ASSERT_EQ(D.Run(), EFI_SUCCESS);
    Snapshot Before = D.State();
    uint64_t Changes = D.Fw.VolumeChangeCount();
    uint64_t Read = D.Fw.BytesRead(), Written = D.Fw.BytesWritten();
    size_t Base = D.Fw.Calls().size();
    ASSERT_EQ(D.Run(), EFI_SUCCESS);
    EXPECT_EQ(D.Fw.VolumeChangeCount(), Changes) << S.Name;
    EXPECT_EQ(D.Fw.BytesWritten(), Written) << S.Name;
    EXPECT_EQ(D.State(), Before) << S.Name;
    std::map<Service, int> Made;
    for (size_t I = Base; I < D.Fw.Calls().size(); I++) Made[D.Fw.Calls()[I].Which]++;
    EXPECT_EQ(Made[Service::Write] + Made[Service::Delete] + Made[Service::Flush] + Made[Service::SetInfo], 0) << S.Name;

    uint64_t Expected = 8 + Before.at("image:Repository/3/packages").size();
    for (const ScenarioPak &P : S.Paks) {
      std::string Dir = P.Dir;
      std::replace(Dir.begin(), Dir.end(), '\\', '/');
      Expected += Before.at("image:Repository/" + Dir + "/pak.hdr").size();
      Expected += Before.at("image:Repository/" + P.Fields.PakGroupName + "/" + P.Fields.PakName + "/installflags").size();
      Expected += Before.at("os:zelmark/" + P.Fields.PakName + ".ver").size();
    }
    EXPECT_EQ(D.Fw.BytesRead() - Read, Expected) << S.Name;
    std::printf("up-to-date run, %s: %llu bytes read (list, headers, version and flags files), 0 written\n", S.Name.c_str(),
                (unsigned long long)(D.Fw.BytesRead() - Read));
  }
}

// The dry run and the run agree: the verdict of each pak and the files with
// their sizes that `zelmark plan` names are what the run then prints and writes.
TEST(ReliabilitySweep, PlanAgreesWithTheRun) {
  for (const Scenario &S : Scenarios()) {
    if (S.Expected != EFI_SUCCESS) continue;  // the plan names no refusals yet
    Device D(S);
    std::filesystem::path Dir = std::filesystem::temp_directory_path() / ("zelmark-plan-" + std::to_string(getpid()));
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir / "img");
    std::filesystem::create_directories(Dir / "os");
    D.Fw.WriteBackToHostDir(D.ImagePart, Dir / "img");
    D.Fw.WriteBackToHostDir(D.OsPart, Dir / "os");
    clitest::CliResult Plan = clitest::RunCli({"plan", "--image-part", "img", "--os-part", "os"}, Dir);
    ASSERT_EQ(Plan.Code, 0) << S.Name << "\n" << Plan.Out << Plan.Err;

    size_t Base = D.Fw.Calls().size();
    ASSERT_EQ(D.Run(), EFI_SUCCESS) << S.Name;
    std::string Console = D.Fw.ConsoleUtf8();
    for (const ScenarioPak &P : S.Paks) {
      std::string Checking = "Checking " + P.Fields.PakGroupName + "\\" + P.Fields.PakName + "\\" + P.Fields.Revision + "\r\n";
      size_t At = Console.find(Checking);
      ASSERT_NE(At, std::string::npos) << S.Name << ": " << P.Dir;
      size_t From = At + Checking.size();
      std::string RunVerdict = Console.substr(From, Console.find("\r\n", From) - From);
      std::string Planned = clitest::PlanVerdict(Plan.Out, P.Fields.PakGroupName + "\\" + P.Fields.PakName);
      EXPECT_EQ(Planned.substr(Planned.find(": ") + 2), RunVerdict) << S.Name << ": " << P.Dir << "\n" << Plan.Out;
    }
    std::map<std::string, uint64_t> Written;
    for (size_t I = Base; I < D.Fw.Calls().size(); I++) {
      const hostfw::CallRecord &Call = D.Fw.Calls()[I];
      std::string Path(Call.Path.begin(), Call.Path.end());
      if (Call.Which != Service::Write || Path.rfind("zelmark\\", 0) != 0) continue;
      std::string Name = Path.substr(8);
      Written[Name] = D.Fw.View(D.OsPart).ReadFile("zelmark/" + Name)->size();
    }
    EXPECT_EQ(clitest::PlannedFiles(Plan.Out), Written) << S.Name << "\n" << Plan.Out;
    std::filesystem::remove_all(Dir);
  }
}

}  // namespace
