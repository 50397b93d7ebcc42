// The install-mode flags file: reading, rewriting, their checks and messages.
#include "install/InstallMode.h"

#include <string>
#include <vector>

#include "firmware/Owners.h"
#include "storage/FileAccess.h"
#include "tests/support/SimFixture.h"

namespace {

using hostfw::Service;
using Bytes_t = std::vector<uint8_t>;

// The same path in two spellings: the narrow one addresses the file through the volume view, the
// UTF-16 one names it to the fault injection. They have to stay equal, or a fault set by path
// would not meet the file the test wrote.
constexpr char kFlagsPath[] = "Repository\\group\\pak\\installflags";
constexpr char16_t kFlagsPath16[] = u"Repository\\group\\pak\\installflags";

// The tests call GetInstallMode and SetInstallMode on one shared directory handle, but write and
// check the file's bytes through the firmware's volume view, so neither function is judged by the
// other alone. OpenFlagsDir comes first in a test, since it starts the firmware and fills
// FlagsDir.
class InstallModeTest : public SimTest {
 protected:
  using SimTest::SimTest;
  // The flags directory opened as the pak opening opens it: read-only.
  void OpenFlagsDir() {
    // The directory has to exist already, because a read-only open does not create it.
    Fw.View(ImagePart).MakeDir("Repository\\group\\pak");
    Init();
    ASSERT_EQ(OpenFsPath(ImagePart, OPEN_MODE_READ, EFI_FILE_DIRECTORY, &FlagsDir, u"Repository\\group\\pak"), EFI_SUCCESS);
    // Drops what the setup captured, so a test can compare the whole console text with what its
    // own calls print.
    Fw.ClearCaptures();
  }
  void TearDown() override {
    // The handle counts as an open file, so it is closed before the check that nothing is held. It
    // is still null if the setup stopped before the open succeeded.
    if (FlagsDir != nullptr) FlagsDir->Close(FlagsDir);
    ExpectNothingHeld();
  }
  void WriteFlags(const Bytes_t &B) { Fw.View(ImagePart).WriteFile(kFlagsPath, B); }
  // No value means there is no file; an empty vector means a file of zero bytes. Comparisons with
  // an optional keep the two apart.
  std::optional<Bytes_t> Flags() { return Fw.View(ImagePart).ReadFile(kFlagsPath); }

  EFI_FILE_HANDLE FlagsDir = nullptr;
};

TEST_F(InstallModeTest, GetTakesTheFirstFourBytesLittleEndianOrReportsWhyNot) {
  struct Case {
    const char *Name;
    std::optional<Bytes_t> File;  // none: no flags file
    EFI_STATUS Status;
    UINT32 Mode;  // 0xA5A5A5A5: left as the caller preset it
    const char *Console;
  };
  // Differs from every mode the table expects on success, so an output that was never written
  // cannot pass for a result. In the little-endian row the bytes 04 03 02 01 give 0x01020304; read
  // the other way round they would give 0x04030201.
  const UINT32 Untouched = 0xA5A5A5A5;
  const Case Cases[] = {
      {"missing", std::nullopt, EFI_NOT_FOUND, Untouched, ""},
      {"auto", Bytes_t{0, 0, 0, 0}, EFI_SUCCESS, INSTALL_MODE_AUTO, ""},
      {"disable", Bytes_t{1, 0, 0, 0}, EFI_SUCCESS, INSTALL_MODE_DISABLE, ""},
      {"force", Bytes_t{2, 0, 0, 0}, EFI_SUCCESS, INSTALL_MODE_FORCE, ""},
      {"little-endian", Bytes_t{0x04, 0x03, 0x02, 0x01}, EFI_SUCCESS, 0x01020304, ""},
      {"out of range, not checked", Bytes_t{3, 0, 0, 0}, EFI_SUCCESS, 3, ""},
      {"longer: the tail is ignored", Bytes_t{2, 0, 0, 0, 1, 1, 1, 1, 'x'}, EFI_SUCCESS, INSTALL_MODE_FORCE, ""},
      {"empty", Bytes_t{}, EFI_VOLUME_CORRUPTED, Untouched, "Unable to read flags file\r\n"},
      {"one byte", Bytes_t{2}, EFI_VOLUME_CORRUPTED, Untouched, "Unable to read flags file\r\n"},
      {"three bytes", Bytes_t{2, 0, 0}, EFI_VOLUME_CORRUPTED, Untouched, "Unable to read flags file\r\n"},
  };
  OpenFlagsDir();
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // All rows share one directory handle and one file name, so the previous row's file goes
    // first; the "missing" row depends on it.
    Fw.View(ImagePart).Remove(kFlagsPath);
    if (C.File) WriteFlags(*C.File);
    Fw.ClearCaptures();
    UINT32 Mode = Untouched;
    EXPECT_EQ(GetInstallMode(FlagsDir, &Mode), C.Status);
    EXPECT_EQ(Mode, C.Mode);
    EXPECT_EQ(Console(), C.Console);
    EXPECT_EQ(Fw.OpenFileHandles(), 1u);  // the flags directory only
    EXPECT_EQ(Fw.LivePoolBlocks(), 0u);
    EXPECT_EQ(Flags(), C.File);  // reading changes nothing
  }
}

TEST_F(InstallModeTest, GetRefusesNullArguments) {
  OpenFlagsDir();
  WriteFlags({2, 0, 0, 0});
  EXPECT_EQ(GetInstallMode(FlagsDir, nullptr), EFI_INVALID_PARAMETER);
  UINT32 Mode = 7;
  EXPECT_EQ(GetInstallMode(nullptr, &Mode), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Mode, 7u);
  // The console is not cleared between the calls, so this shows one line from each of the two
  // refusals.
  EXPECT_EQ(Console(), "Invalid parameter!\r\nInvalid parameter!\r\n");
}

TEST_F(InstallModeTest, GetPassesOnFailuresOfOpenSilentlyAndOfReadWithItsMessage) {
  OpenFlagsDir();
  WriteFlags({2, 0, 0, 0});
  // Preset to a mode other than the 2 in the file, so the check after the third call shows that
  // none of the three failures stored a value.
  UINT32 Mode = INSTALL_MODE_AUTO;
  Fw.FailOnPath(Service::Open, kFlagsPath16, EFI_ACCESS_DENIED);
  EXPECT_EQ(GetInstallMode(FlagsDir, &Mode), EFI_ACCESS_DENIED);
  EXPECT_EQ(Console(), "");
  // Cleared before the next fault is set, so that the second call gets past the open and reaches
  // the read.
  Fw.ClearFaults();

  Fw.FailOnPath(Service::Read, kFlagsPath16, EFI_DEVICE_ERROR);
  EXPECT_EQ(GetInstallMode(FlagsDir, &Mode), EFI_DEVICE_ERROR);
  EXPECT_EQ(Console(), "Unable to read flags file\r\n");
  Fw.ClearFaults();

  // The size query fails: a read failure too, nothing allocated.
  Fw.FailOnPath(Service::GetInfo, kFlagsPath16, EFI_DEVICE_ERROR);
  EXPECT_EQ(GetInstallMode(FlagsDir, &Mode), EFI_DEVICE_ERROR);
  EXPECT_EQ(Mode, INSTALL_MODE_AUTO);
  // The text accumulates over the test: one line from the failed read, one from the failed size
  // query, none from the open.
  EXPECT_EQ(Console(), "Unable to read flags file\r\nUnable to read flags file\r\n");
}

TEST_F(InstallModeTest, SetCreatesAMissingFileWithExactlyTheFourModeBytes) {
  OpenFlagsDir();
  // Both modes fit in one byte, so the expected file is that byte and three zeros: FORCE gives 2,
  // 0, 0, 0. The 0xFF preset below equals neither mode, so a match has to come from the file.
  for (UINT32 Mode : {INSTALL_MODE_FORCE, INSTALL_MODE_AUTO}) {
    Fw.View(ImagePart).Remove(kFlagsPath);
    EXPECT_EQ(SetInstallMode(FlagsDir, Mode), EFI_SUCCESS);
    EXPECT_EQ(Flags(), (Bytes_t{uint8_t(Mode), 0, 0, 0}));
    UINT32 Read = 0xFF;
    EXPECT_EQ(GetInstallMode(FlagsDir, &Read), EFI_SUCCESS);
    EXPECT_EQ(Read, Mode);
  }
  EXPECT_EQ(Console(), "");  // success prints nothing
}

// On both families; U-Boot ends a file where a write ends (measured), so the
// tail is written again after the mode.
class InstallModeOnEachFirmware : public InstallModeTest, public ::testing::WithParamInterface<hostfw::Profile> {
 protected:
  // The base fixture takes the profile while it is being constructed, before the parameter
  // interface base is. That works because GetParam is static.
  InstallModeOnEachFirmware() : InstallModeTest(GetParam()) {}
};

TEST_P(InstallModeOnEachFirmware, SetReplacesTheFirstFourBytesAndLeavesTheTail) {
  OpenFlagsDir();
  WriteFlags({2, 0, 0, 0, 'k', 'e', 'e', 'p'});
  EXPECT_EQ(SetInstallMode(FlagsDir, INSTALL_MODE_AUTO), EFI_SUCCESS);
  EXPECT_EQ(Flags(), (Bytes_t{0, 0, 0, 0, 'k', 'e', 'e', 'p'}));
  // Shorter than four bytes: the write extends it to the whole mode.
  WriteFlags({9, 9});
  // The old bytes 9, 9 are no valid mode and do not matter: they are overwritten and the file
  // grows to 1, 0, 0, 0. The next step relies on this four-byte result.
  EXPECT_EQ(SetInstallMode(FlagsDir, INSTALL_MODE_DISABLE), EFI_SUCCESS);
  EXPECT_EQ(Flags(), (Bytes_t{1, 0, 0, 0}));
  // Exactly four bytes, and a missing file.
  EXPECT_EQ(SetInstallMode(FlagsDir, INSTALL_MODE_FORCE), EFI_SUCCESS);
  EXPECT_EQ(Flags(), (Bytes_t{2, 0, 0, 0}));
  Fw.View(ImagePart).Remove(kFlagsPath);
  EXPECT_EQ(SetInstallMode(FlagsDir, INSTALL_MODE_AUTO), EFI_SUCCESS);
  EXPECT_EQ(Flags(), (Bytes_t{0, 0, 0, 0}));
  EXPECT_EQ(Console(), "");
}

// A file whose content cannot be read still gets its mode, silently: what
// the firmware keeps of the tail is its own (edk2 all of it, U-Boot none).
TEST_P(InstallModeOnEachFirmware, SetWritesTheModeWhenTheOldContentCannotBeRead) {
  OpenFlagsDir();
  // Keeping the tail takes a size query, a buffer and a read; each in turn fails at its first
  // call. The file is rewritten on every pass before the fault is set, because the pass before may
  // have lost the tail.
  for (Service Which : {Service::GetInfo, Service::Read, Service::AllocatePool}) {
    SCOPED_TRACE(hostfw::ServiceName(Which));
    WriteFlags({2, 0, 0, 0, 'k', 'e', 'e', 'p'});
    Fw.FailNth(Which, 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(SetInstallMode(FlagsDir, INSTALL_MODE_AUTO), EFI_SUCCESS);
    Fw.ClearFaults();
    EXPECT_EQ(Flags(), GetParam() == hostfw::Profile::Uboot ? (Bytes_t{0, 0, 0, 0})
                                                            : (Bytes_t{0, 0, 0, 0, 'k', 'e', 'e', 'p'}));
    EXPECT_EQ(Console(), "");
    // Holds for the failed read as well, where the buffer had already been allocated.
    EXPECT_EQ(Fw.LivePoolBlocks(), 0u);
  }
}

// The generator names each instance after its profile instead of an index. GoogleTest needs these
// names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Families, InstallModeOnEachFirmware, ::testing::Values(hostfw::Profile::Edk2, hostfw::Profile::Uboot),
                         [](const auto &Info) { return std::string(hostfw::ProfileName(Info.param)); });

TEST_F(InstallModeTest, SetChecksTheModeBeforeTheDirectory) {
  struct Case {
    UINT32 Mode;
    bool NullDir;
    const char *Console;
  };
  // The first row breaks both rules and gets the mode's message, which proves the order of the
  // checks. 3 is the first value past FORCE; 0x80000000 and 0xFFFFFFFF would be negative as signed
  // numbers and slip under a signed upper limit.
  const Case Cases[] = {
      {3, true, "Invalid Install Mode Flag!\r\nError: Invalid Parameter\r\n"},
      {3, false, "Invalid Install Mode Flag!\r\nError: Invalid Parameter\r\n"},
      {0xFFFFFFFF, false, "Invalid Install Mode Flag!\r\nError: Invalid Parameter\r\n"},
      {0x80000000, false, "Invalid Install Mode Flag!\r\nError: Invalid Parameter\r\n"},
      {INSTALL_MODE_AUTO, true, "Invalid parameter!\r\nError: Invalid Parameter\r\n"},
      {INSTALL_MODE_FORCE, true, "Invalid parameter!\r\nError: Invalid Parameter\r\n"},
  };
  OpenFlagsDir();
  // Holds DISABLE, a mode no row passes, so a write by a refused call would show.
  WriteFlags({1, 0, 0, 0});
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Mode);
    Fw.ClearCaptures();
    EXPECT_EQ(SetInstallMode(C.NullDir ? nullptr : FlagsDir, C.Mode), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Console(), C.Console);
    EXPECT_EQ(Flags(), (Bytes_t{1, 0, 0, 0}));
  }
}

TEST_F(InstallModeTest, SetReportsEachFailureAndEndsWithTheErrorLine) {
  struct Case {
    const char *Name;
    bool FileExists;
    Service Which;
    // Counted within the SetInstallMode call. For a missing file the first Open is the attempt on
    // an existing file and the second is the create, so 2 reaches the create.
    uint64_t Nth;
    EFI_STATUS Status;
    const char *Console;
  };
  const Case Cases[] = {
      {"open for writing", true, Service::Open, 1, EFI_ACCESS_DENIED, "Failed to open flags file!\r\nError: Access Denied\r\n"},
      {"open of a missing file other than not found", false, Service::Open, 1, EFI_DEVICE_ERROR,
       "Failed to open flags file!\r\nError: Device Error\r\n"},
      {"create", false, Service::Open, 2, EFI_VOLUME_FULL,
       "Unable to create flags file in this directory\r\nError: Volume Full\r\n"},
      {"set position", true, Service::SetPosition, 1, EFI_DEVICE_ERROR, "Error: Device Error\r\n"},
      {"write", true, Service::Write, 1, EFI_VOLUME_FULL, "Unable to write flags file\r\nError: Volume Full\r\n"},
  };
  OpenFlagsDir();
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Fw.View(ImagePart).Remove(kFlagsPath);
    // The fifth byte makes a lost tail visible as well as a changed mode.
    if (C.FileExists) WriteFlags({2, 0, 0, 0, 'x'});
    Fw.ClearCaptures();
    Fw.FailNth(C.Which, C.Nth, C.Status);
    EXPECT_EQ(SetInstallMode(FlagsDir, INSTALL_MODE_AUTO), C.Status);
    Fw.ClearFaults();
    EXPECT_EQ(Console(), C.Console);
    // Each fault strikes before any byte has changed, so an existing file keeps all five bytes and
    // a missing one stays missing.
    EXPECT_EQ(Flags(), C.FileExists ? std::optional<Bytes_t>(Bytes_t{2, 0, 0, 0, 'x'}) : std::nullopt);
    EXPECT_EQ(Fw.OpenFileHandles(), 1u);  // the file was closed
    EXPECT_EQ(Fw.LivePoolBlocks(), 0u);
  }
}

// The firmware answers a write open on read-only media with WRITE_PROTECTED,
// not NOT_FOUND, so no create is tried.
TEST_F(InstallModeTest, SetOnAReadOnlyVolumeFailsToOpen) {
  OpenFlagsDir();
  // The flags file does not exist here, so NOT_FOUND would have led on to the create and its
  // different message.
  Fw.View(ImagePart).SetReadOnly(true);
  EXPECT_EQ(SetInstallMode(FlagsDir, INSTALL_MODE_AUTO), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Console(), "Failed to open flags file!\r\nError: Write Protected\r\n");
  EXPECT_FALSE(Fw.View(ImagePart).Exists(kFlagsPath));
}

TEST_F(InstallModeTest, SetDoesNotExamineTheCountAWriteReports) {
  OpenFlagsDir();
  WriteFlags({2, 2, 2, 2});
  // The file is exactly four bytes long, so there is no tail and the first write is the mode's.
  // Only one of its four zero bytes lands, which turns 2, 2, 2, 2 into 0, 2, 2, 2 while the call
  // still returns success.
  Fw.ShortCount(Service::Write, 1, 1);
  EXPECT_EQ(SetInstallMode(FlagsDir, INSTALL_MODE_AUTO), EFI_SUCCESS);
  EXPECT_EQ(Flags(), (Bytes_t{0, 2, 2, 2}));
  EXPECT_EQ(Console(), "");
}

}  // namespace
