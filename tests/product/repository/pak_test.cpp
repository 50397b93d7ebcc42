// Opening and validating paks, loading the repository's paks, releasing lists.
#include "repository/Pak.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "firmware/Owners.h"
#include "repository/PackageList.h"
#include "storage/FileAccess.h"
#include "tests/support/PakFixture.h"
#include "tests/support/SimFixture.h"

namespace {

using hostfw::Service;
using pakfixture::HeaderFields;

// Writes pak headers, flags directories and package lists to the simulated image partition, then
// opens them through OpenPak, OpenPakReported and LoadRepositoryPaks. PakTest covers a single pak:
// which header, name or line is refused, with what status and at which step. LoadPaks builds on it
// for whole lists, where a pak that does not open is skipped. Tests fill the volume and set faults
// before the call, and what an open hands out goes back through FreePak or FreePakList before the
// check that nothing is held.
class PakTest : public SimTest {
 protected:
  hostfw::VolumeView Repo() { return Fw.View(ImagePart); }
  // Writes the header alone, without a flags directory. With the default names the open then ends
  // in EFI_NOT_FOUND until the test makes "Repository\group\pak"; pakfixture::WritePak leaves a
  // pak that opens.
  void WriteHeader(const std::string &Dir, const HeaderFields &F) { Repo().WriteFile("Repository\\" + Dir + "\\pak.hdr", pakfixture::HeaderBytes(F)); }

  // OpenPak on a failing pak: the status, the out pointer NULL, nothing held.
  EFI_STATUS OpenFailing(const char *Line) {
    // Starts as a non-null dummy, so the NULL expected below can only have been stored by OpenPak
    // itself.
    PAK_ENTRY *Entry = (PAK_ENTRY *)0x1234;
    EFI_STATUS Status = OpenPak(ImagePart, Line, &PAK_TYPE_GUID, &Entry);
    EXPECT_NE(Status, EFI_SUCCESS);
    EXPECT_EQ(Entry, nullptr);
    ExpectNothingHeld();
    return Status;
  }

  // The stored and computed CRC-32 as the debug message shows them.
  static std::string CrcMessage(uint32_t Computed, uint32_t Stored) {
    char Text[128];
    // The message pads these 32-bit values to 16 digits, so a CRC of 1 reads 0x0000000000000001.
    // The text is compared whole, so the width matters.
    snprintf(Text, sizeof(Text), "Invalid HdrCrc32: calculated 0x%016X, read from pak 0x%016X\n", Computed, Stored);
    return Text;
  }

  std::vector<std::string> DebugTexts() const {
    std::vector<std::string> Texts;
    for (const hostfw::DebugMessage &M : Fw.DebugMessages()) Texts.push_back(M.Text);
    return Texts;
  }

  void Release(PAK_ENTRY *Entry) {
    // A fault still armed could otherwise hit the calls made while releasing. Faults a test needs
    // afterwards have to be set again.
    Fw.ClearFaults();
    FreePak(Entry);
  }

  // The name of the file or directory behind a handle.
  static std::u16string NameOf(EFI_FILE_HANDLE Handle) {
    // Asks with size 0 first: the expected EFI_BUFFER_TOO_SMALL brings back the size needed, and
    // the second call fills a buffer of that size.
    UINTN Size = 0;
    if (Handle->GetInfo(Handle, &gEfiFileInfoGuid, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) return u"<no info>";
    std::vector<uint8_t> Info(Size);
    if (Handle->GetInfo(Handle, &gEfiFileInfoGuid, &Size, Info.data()) != EFI_SUCCESS) return u"<no info>";
    // The returned string copies the name before the Info buffer goes away.
    return ((EFI_FILE_INFO *)Info.data())->FileName;
  }
};

// The first three GUID fields are stored little-endian: bytes 22 39 93 3C are Data1 0x3C933922, 98
// AC are Data2 0xAC98 and A5 43 are Data3 0x43A5. The last eight bytes stand in written order.
TEST_F(PakTest, TypeGuidHasTheHeaderByteLayout) {
  const uint8_t Stored[16] = {0x22, 0x39, 0x93, 0x3C, 0x98, 0xAC, 0xA5, 0x43, 0xB3, 0x20, 0x02, 0x6D, 0x61, 0xA8, 0xA6, 0x8C};
  EXPECT_EQ(memcmp(&PAK_TYPE_GUID, Stored, 16), 0);
  const std::vector<uint8_t> Header = pakfixture::HeaderBytes();
  ASSERT_EQ(Header.size(), 816u);
  EXPECT_EQ(memcmp(Header.data(), "ipkg", 4), 0);
  // The type GUID is the last of the fixed fields: 800 + 16 gives the 816 bytes that a header must
  // have at least.
  EXPECT_EQ(memcmp(Header.data() + 800, Stored, 16), 0);
}

TEST_F(PakTest, OpensAValidPak) {
  HeaderFields F;
  F.FileSize = 900;  // bytes after the fields are covered and otherwise ignored
  F.Edit = [](std::vector<uint8_t> &B) {
    for (size_t I = 16; I < 24; I++) B[I] = 0xA5;  // Reserved: any value
    for (size_t I = 816; I < 900; I++) B[I] = uint8_t(I);
  };
  pakfixture::WritePak(Repo(), "apps\\extra", F);
  // Built from the same fields as the file just written, so it holds the same bytes, stored CRC
  // included.
  const std::vector<uint8_t> File = pakfixture::HeaderBytes(F);
  Init();

  PAK_ENTRY *Entry = nullptr;
  ASSERT_EQ(OpenPak(ImagePart, "apps\\extra", &PAK_TYPE_GUID, &Entry), EFI_SUCCESS);
  ASSERT_NE(Entry, nullptr);
  // One open asks for one CRC, which the loading test further down relies on when it fails the Nth
  // call.
  EXPECT_EQ(Fw.CallCount(Service::CalculateCrc32), 1u);
  // The header buffer is the file byte for byte, its CRC put back.
  ASSERT_NE(Entry->Header, nullptr);
  EXPECT_EQ(memcmp(Entry->Header, File.data(), File.size()), 0);
  EXPECT_STREQ(Entry->Header->PakName, "pak");
  // Two directories stay open: the pak's own and its flags directory.
  EXPECT_EQ(Fw.OpenFileHandles(), 2u);
  EXPECT_EQ(NameOf(Entry->SourceDir), u"extra");
  EXPECT_EQ(NameOf(Entry->FlagsDir), u"pak");
  // NameOf shows only the last path component. Opening a known child through each handle also
  // shows that it is the right directory and still usable.
  FileOwner Flags;
  EXPECT_EQ(OpenFsPathDir(Entry->FlagsDir, OPEN_MODE_READ, 0, Flags, u"installflags"), EFI_SUCCESS);
  FileOwner Hdr;
  EXPECT_EQ(OpenFsPathDir(Entry->SourceDir, OPEN_MODE_READ, 0, Hdr, u"pak.hdr"), EFI_SUCCESS);
  // Both have to be closed before ExpectNothingHeld below, which runs while the owners are still
  // in scope.
  Flags.Close();
  Hdr.Close();
  EXPECT_TRUE(Fw.DebugMessages().empty());

  Release(Entry);
  ExpectNothingHeld();
}

// The tests of a header in their order: each case breaks one or more things
// and expects the status of the first test that notices.
TEST_F(PakTest, HeaderTestsInOrder) {
  // HdrCrc32 occupies bytes 12 to 15. Flipping its lowest bit makes the stored value wrong and
  // leaves the other bytes as they were.
  auto BadCrc = [](std::vector<uint8_t> &B) { B[12] ^= 0x01; };
  // Used through Edit, which is applied before the CRC is computed. The CRC then matches the
  // changed bytes, and the open gets as far as the signature test.
  auto UpperSignature = [](std::vector<uint8_t> &B) { memcpy(B.data(), "IPKG", 4); };
  struct Case {
    const char *Name;
    HeaderFields F;
    EFI_STATUS Expected;
    bool CrcMessage;
  };
  std::vector<Case> Cases;
  // Each case starts from a fresh default header, so Change states just what differs. Message
  // tells whether the CRC debug message is expected.
  auto Add = [&Cases](const char *Name, EFI_STATUS Expected, bool Message, auto &&Change) {
    HeaderFields F;
    Change(F);
    Cases.push_back({Name, F, Expected, Message});
  };
  Add("valid", EFI_SUCCESS, false, [](HeaderFields &) {});
  Add("wrong CRC", EFI_VOLUME_CORRUPTED, true, [&](HeaderFields &F) { F.EditAfterCrc = BadCrc; });
  Add("covered byte changed", EFI_VOLUME_CORRUPTED, true, [](HeaderFields &F) { F.EditAfterCrc = [](std::vector<uint8_t> &B) { B[300] ^= 0x20; }; });
  Add("upper-case signature", EFI_VOLUME_CORRUPTED, false, [&](HeaderFields &F) { F.Edit = UpperSignature; });
  // Both faults give the same status; the expected message is what shows that the CRC is tested
  // before the signature.
  Add("upper-case signature, wrong CRC", EFI_VOLUME_CORRUPTED, true, [&](HeaderFields &F) {
    F.Edit = UpperSignature;
    F.EditAfterCrc = BadCrc;
  });
  Add("version low bits", EFI_UNSUPPORTED, false, [](HeaderFields &F) { F.Version = 0x00030000; });
  Add("version high bits", EFI_UNSUPPORTED, false, [](HeaderFields &F) { F.Version = 0x00020001; });
  // Would be EFI_UNSUPPORTED if the version were looked at before the CRC.
  Add("version, wrong CRC", EFI_VOLUME_CORRUPTED, true, [&](HeaderFields &F) {
    F.Version = 0;
    F.EditAfterCrc = BadCrc;
  });
  // The two tests give different statuses, so EFI_VOLUME_CORRUPTED shows that the signature comes
  // first.
  Add("signature before version", EFI_VOLUME_CORRUPTED, false, [&](HeaderFields &F) {
    F.Version = 0;
    F.Edit = UpperSignature;
  });
  // HeaderSize 0: the CRC-32 of nothing is 0.
  Add("HeaderSize 0, HdrCrc32 0", EFI_SUCCESS, false, [](HeaderFields &F) { F.HeaderSize = 0; });
  // The computed CRC is 0 and the flipped bit makes the stored one 1, so even an empty range is
  // compared.
  Add("HeaderSize 0, HdrCrc32 set", EFI_VOLUME_CORRUPTED, true, [&](HeaderFields &F) {
    F.HeaderSize = 0;
    F.EditAfterCrc = BadCrc;
  });
  // Only bytes 0 to 15 are covered, so the change at byte 40 goes unnoticed by the CRC.
  Add("HeaderSize 16 leaves the fields uncovered", EFI_SUCCESS, false, [](HeaderFields &F) {
    F.HeaderSize = 16;
    F.EditAfterCrc = [](std::vector<uint8_t> &B) { B[40] = 'x'; };
  });
  // The CRC covers bytes 0 to 849 of the 900, and byte 880 lies beyond them.
  Add("bytes past HeaderSize are free", EFI_SUCCESS, false, [](HeaderFields &F) {
    F.FileSize = 900;
    F.HeaderSize = 850;
    F.EditAfterCrc = [](std::vector<uint8_t> &B) { B[880] = 0xFF; };
  });
  // HeaderSize is left unset here and follows FileSize, so all 900 bytes are covered and the same
  // change at byte 880 now counts.
  Add("bytes past 816 within HeaderSize count", EFI_VOLUME_CORRUPTED, true, [](HeaderFields &F) {
    F.FileSize = 900;
    F.EditAfterCrc = [](std::vector<uint8_t> &B) { B[880] = 0xFF; };
  });
  // The limits: refused as corrupt before any CRC, with no message.
  Add("file of 815 bytes", EFI_VOLUME_CORRUPTED, false, [](HeaderFields &F) {
    F.FileSize = 815;
    F.HeaderSize = 815;
  });
  Add("file of 10 bytes", EFI_VOLUME_CORRUPTED, false, [](HeaderFields &F) { F.FileSize = 10; });
  Add("empty file", EFI_VOLUME_CORRUPTED, false, [](HeaderFields &F) { F.FileSize = 0; });
  Add("HeaderSize one past the file", EFI_VOLUME_CORRUPTED, false, [](HeaderFields &F) { F.HeaderSize = 817; });
  // The largest 32-bit value, where a limit computed by adding in 32 bits would wrap to a small
  // number.
  Add("HeaderSize 0xFFFFFFFF", EFI_VOLUME_CORRUPTED, false, [](HeaderFields &F) { F.HeaderSize = 0xFFFFFFFF; });
  // A text field without its NUL, after the version test.
  const std::string Full(256, 'r');
  // 256 characters fill the whole field and leave no room for the NUL. The next two cases do the
  // same to the other two text fields.
  Add("Revision without NUL", EFI_VOLUME_CORRUPTED, false, [&](HeaderFields &F) { F.Revision = Full; });
  Add("PakGroupName without NUL", EFI_VOLUME_CORRUPTED, false, [&](HeaderFields &F) { F.PakGroupName = Full; });
  Add("PakName without NUL", EFI_VOLUME_CORRUPTED, false, [&](HeaderFields &F) { F.PakName = Full; });
  Add("version before the NUL test", EFI_UNSUPPORTED, false, [&](HeaderFields &F) {
    F.Version = 0x00030002;
    F.PakName = Full;
  });
  // 255 characters and the NUL fill the 256-byte field exactly, the longest text that passes.
  Add("Revision of 255 characters", EFI_SUCCESS, false, [](HeaderFields &F) { F.Revision = std::string(255, 'r'); });
  // Flips one bit in the last GUID byte, so a comparison that stopped short of the full 16 bytes
  // would accept it. The header itself is sound, hence EFI_NOT_FOUND and no message.
  Add("other type", EFI_NOT_FOUND, false, [](HeaderFields &F) { F.PakTypeGuid.Data4[7] ^= 1; });

  Init();
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Repo().Remove("Repository");
    pakfixture::WriteList(Repo(), 1, "p\n");  // keeps the tree realistic
    Repo().WriteFile("Repository\\p\\pak.hdr", pakfixture::HeaderBytes(C.F));
    // With the flags directory in place, the EFI_NOT_FOUND of the "other type" case can come only
    // from the type test.
    Repo().MakeDir("Repository\\group\\pak");
    // Drops the messages of earlier cases, since the checks below compare the complete list of
    // messages.
    Fw.ClearCaptures();
    PAK_ENTRY *Entry = (PAK_ENTRY *)0x1234;
    EXPECT_EQ(OpenPak(ImagePart, "p", &PAK_TYPE_GUID, &Entry), C.Expected);
    if (C.Expected == EFI_SUCCESS) {
      ASSERT_NE(Entry, nullptr);
      Release(Entry);
    } else {
      EXPECT_EQ(Entry, nullptr);
    }
    ExpectNothingHeld();
    // Rebuilds the bytes that were written, to work out both CRC values independently of the code
    // under test.
    std::vector<uint8_t> B = pakfixture::HeaderBytes(C.F);
    if (C.CrcMessage) {
      uint32_t Stored, Size;
      memcpy(&Stored, &B[12], 4);
      memcpy(&Size, &B[8], 4);
      // The CRC is taken with its own field as zero, so the stored value has to be read out before
      // this line.
      B[12] = B[13] = B[14] = B[15] = 0;
      uint32_t Computed = Size == 0 ? 0 : pakfixture::Crc32(B.data(), Size);
      EXPECT_EQ(DebugTexts(), std::vector<std::string>{CrcMessage(Computed, Stored)});
      EXPECT_EQ(Fw.DebugMessages().at(0).Level, DEBUG_ERROR);
    } else {
      EXPECT_TRUE(Fw.DebugMessages().empty());
    }
  }
}

// The table above checks the status of such files. Here the call count shows that the CRC service
// is never asked, so an oversized HeaderSize cannot make it read past the buffer.
TEST_F(PakTest, LimitsAreTestedBeforeTheCrc) {
  HeaderFields F;
  F.FileSize = 815;
  WriteHeader("short", F);
  F.FileSize = 816;
  F.HeaderSize = 2000;
  WriteHeader("long", F);
  Init();
  EXPECT_EQ(OpenFailing("short"), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(OpenFailing("long"), EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Fw.CallCount(Service::CalculateCrc32), 0u);
}

// A service that fails is not a mismatch: its own status comes back and the CRC message stays out.
TEST_F(PakTest, FailingCrcServicePassesItsStatusOn) {
  pakfixture::WritePak(Repo(), "p");
  Init();
  Fw.FailNth(Service::CalculateCrc32, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(OpenFailing("p"), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Fw.DebugMessages().empty());
}

// Adds one missing piece at a time, so that each open gets one step further than the last.
TEST_F(PakTest, OpenFailuresInOrder) {
  Init();
  EXPECT_EQ(OpenFailing("p"), EFI_NOT_FOUND);  // no source directory
  Repo().MakeDir("Repository\\p");
  EXPECT_EQ(OpenFailing("p"), EFI_NOT_FOUND);  // no "pak.hdr"
  WriteHeader("p", {});
  EXPECT_EQ(OpenFailing("p"), EFI_NOT_FOUND);  // no flags directory
  // The flags directory is still missing, so EFI_NO_MEDIA rather than EFI_NOT_FOUND shows that the
  // header is read before that directory is opened.
  Fw.FailOnPath(Service::Read, u"Repository\\p\\pak.hdr", EFI_NO_MEDIA);
  EXPECT_EQ(OpenFailing("p"), EFI_NO_MEDIA);
  Fw.ClearFaults();
  Fw.FailOnPath(Service::Open, u"Repository\\p\\pak.hdr", EFI_ACCESS_DENIED);
  EXPECT_EQ(OpenFailing("p"), EFI_ACCESS_DENIED);
  Fw.ClearFaults();

  // The flags directory is opened before the type test: with another type,
  // the open's failure wins when there is one.
  HeaderFields Other;
  Other.PakTypeGuid.Data1 ^= 1;
  WriteHeader("p", Other);
  Repo().MakeDir("Repository\\group\\pak");
  // The flags directory exists by now, so this status comes from the type test.
  EXPECT_EQ(OpenFailing("p"), EFI_NOT_FOUND);
  Fw.FailOnPath(Service::Open, u"Repository\\group\\pak", EFI_ACCESS_DENIED);
  EXPECT_EQ(OpenFailing("p"), EFI_ACCESS_DENIED);
  Fw.ClearFaults();
}

// OpenPakReported says at which step OpenPak stopped and, for the header,
// which test refused it: what the tools word their reports from.
TEST_F(PakTest, TheReportNamesTheStepAndTheHeaderTest) {
  const std::string Full(256, 'x');
  struct Case {
    const char *Name;
    const char *Line;
    std::function<void(HeaderFields &)> Change;  // nullptr: no pak.hdr file
    bool FlagsDir;
    PAK_OPEN_STEP Step;
    PAK_HEADER_FAULT Fault;
    PAK_NAME_FAULT NameFault;
    EFI_STATUS Status;
  } Cases[] = {
      {"climbing line", "..\\p", [](HeaderFields &) {}, true, PAK_OPEN_LINE, PAK_HEADER_ACCEPTED, PAK_NAME_USABLE, EFI_INVALID_PARAMETER},
      {"no directory", "ghost", [](HeaderFields &) {}, true, PAK_OPEN_SOURCE_DIR, PAK_HEADER_ACCEPTED, PAK_NAME_USABLE, EFI_NOT_FOUND},
      {"no pak.hdr", "p", nullptr, true, PAK_OPEN_HEADER_FILE, PAK_HEADER_ACCEPTED, PAK_NAME_USABLE, EFI_NOT_FOUND},
      {"short", "p", [](HeaderFields &F) { F.FileSize = F.HeaderSize.emplace(100); }, true, PAK_OPEN_HEADER_CHECK,
       PAK_HEADER_SHORT_FILE, PAK_NAME_USABLE, EFI_VOLUME_CORRUPTED},
      {"size beyond", "p", [](HeaderFields &F) { F.HeaderSize = 900; }, true, PAK_OPEN_HEADER_CHECK, PAK_HEADER_SIZE_BEYOND_FILE,
       PAK_NAME_USABLE, EFI_VOLUME_CORRUPTED},
      {"crc", "p", [](HeaderFields &F) { F.EditAfterCrc = [](std::vector<uint8_t> &B) { B[40] ^= 1; }; }, true,
       PAK_OPEN_HEADER_CHECK, PAK_HEADER_CRC_MISMATCH, PAK_NAME_USABLE, EFI_VOLUME_CORRUPTED},
      {"signature", "p", [](HeaderFields &F) { F.Signature ^= 0x20; }, true, PAK_OPEN_HEADER_CHECK, PAK_HEADER_BAD_SIGNATURE,
       PAK_NAME_USABLE, EFI_VOLUME_CORRUPTED},
      {"version", "p", [](HeaderFields &F) { F.Version = 2; }, true, PAK_OPEN_HEADER_CHECK, PAK_HEADER_BAD_VERSION, PAK_NAME_USABLE,
       EFI_UNSUPPORTED},
      {"revision", "p", [&](HeaderFields &F) { F.Revision = Full; }, true, PAK_OPEN_HEADER_CHECK, PAK_HEADER_REVISION_UNTERMINATED,
       PAK_NAME_USABLE, EFI_VOLUME_CORRUPTED},
      {"group", "p", [&](HeaderFields &F) { F.PakGroupName = Full; }, true, PAK_OPEN_HEADER_CHECK, PAK_HEADER_GROUP_UNTERMINATED,
       PAK_NAME_USABLE, EFI_VOLUME_CORRUPTED},
      {"name", "p", [&](HeaderFields &F) { F.PakName = Full; }, true, PAK_OPEN_HEADER_CHECK, PAK_HEADER_NAME_UNTERMINATED,
       PAK_NAME_USABLE, EFI_VOLUME_CORRUPTED},
      {"group of dots", "p", [](HeaderFields &F) { F.PakGroupName = ". ."; }, true, PAK_OPEN_HEADER_CHECK,
       PAK_HEADER_GROUP_UNUSABLE, PAK_NAME_DOTS_AND_BLANKS, EFI_INVALID_PARAMETER},
      {"name with a separator", "p", [](HeaderFields &F) { F.PakName = "a/b"; }, true, PAK_OPEN_HEADER_CHECK,
       PAK_HEADER_NAME_UNUSABLE, PAK_NAME_SEPARATOR, EFI_INVALID_PARAMETER},
      {"no flags directory", "p", [](HeaderFields &) {}, false, PAK_OPEN_FLAGS_DIR, PAK_HEADER_ACCEPTED, PAK_NAME_USABLE, EFI_NOT_FOUND},
      {"other type", "p", [](HeaderFields &F) { F.PakTypeGuid.Data1 ^= 1; }, true, PAK_OPEN_TYPE, PAK_HEADER_ACCEPTED,
       PAK_NAME_USABLE, EFI_NOT_FOUND},
      {"opens", "p", [](HeaderFields &) {}, true, PAK_OPEN_DONE, PAK_HEADER_ACCEPTED, PAK_NAME_USABLE, EFI_SUCCESS},
  };
  Init();
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Repo().Remove("Repository");
    Repo().MakeDir("Repository\\p");
    HeaderFields F;
    // Without a Change no header file is written, and the open stops at PAK_OPEN_HEADER_FILE.
    if (C.Change) {
      C.Change(F);
      Repo().WriteFile("Repository\\p\\pak.hdr", pakfixture::HeaderBytes(F));
    }
    if (C.FlagsDir) Repo().MakeDir("Repository\\group\\pak");
    PAK_ENTRY *Entry = nullptr;
    PAK_OPEN_REPORT Report{};
    EXPECT_EQ(OpenPakReported(ImagePart, C.Line, &PAK_TYPE_GUID, &Entry, &Report), C.Status);
    EXPECT_EQ(Report.Status, C.Status);
    EXPECT_EQ(Report.Step, C.Step);
    // Fault stays PAK_HEADER_ACCEPTED for a stop at any other step, even one before the header is
    // read, as with "no directory". Step therefore has to be looked at before Fault.
    EXPECT_EQ(Report.Header.Fault, C.Fault);
    EXPECT_EQ(Report.Header.Name, C.NameFault);
    if (C.Fault == PAK_HEADER_CRC_MISMATCH) {
      std::vector<uint8_t> B = pakfixture::HeaderBytes(F);
      // The reported CRC is the one computed with bytes 12 to 15 as zero. The whole buffer is
      // covered, since this case leaves HeaderSize unset.
      std::fill(B.begin() + 12, B.begin() + 16, 0);
      EXPECT_EQ(Report.Header.ComputedCrc, pakfixture::Crc32(B.data(), B.size()));
    }
    if (Entry != nullptr) Release(Entry);
    ExpectNothingHeld();
  }
}

// Header names become path components: refused before the flags directory is
// opened when they could name something outside it.
TEST_F(PakTest, UnsafeHeaderNamesAreRefused) {
  // Two kinds: names made up of dots and blanks alone, and names with a slash or backslash
  // anywhere. " .." and ".. " belong to the first, because trimming the blank would leave "..".
  const char *Refused[] = {".", "..", "...", " ", ". .", " ..", ".. ", "a\\b", "a/b", "\\", "/", "..\\x", "\\\\x", "x\\"};
  Init();
  for (const char *Name : Refused) {
    // Field 0 puts the name into PakGroupName and 1 into PakName; the other field keeps its usable
    // default.
    for (int Field = 0; Field < 2; Field++) {
      SCOPED_TRACE(std::string(Field ? "PakName " : "PakGroupName ") + "'" + Name + "'");
      HeaderFields F;
      (Field ? F.PakName : F.PakGroupName) = Name;
      Repo().Remove("Repository");
      WriteHeader("p", F);
      Repo().MakeDir("Repository\\group\\pak");
      // The counter runs on through the loop, so the check below uses the difference.
      uint64_t Opens = Fw.CallCount(Service::Open);
      EXPECT_EQ(OpenFailing("p"), EFI_INVALID_PARAMETER);
      EXPECT_EQ(Fw.CallCount(Service::Open) - Opens, 2u);  // the source directory and "pak.hdr" only
    }
  }
}

// An empty name adds no path level: the separators around it collapse, so
// the flags directory is the one the other name gives, inside Repository.
TEST_F(PakTest, AnEmptyHeaderNameIsAccepted) {
  struct Case {
    const char *Group, *Name, *FlagsDir;
  } Cases[] = {
      {"", "en", "Repository\\en"},
      {"g", "", "Repository\\g"},
  };
  Init();
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string("'") + C.Group + "' '" + C.Name + "'");
    HeaderFields F;
    F.PakGroupName = C.Group;
    F.PakName = C.Name;
    Repo().Remove("Repository");
    WriteHeader("p", F);
    PAK_ENTRY *Entry = nullptr;
    EXPECT_EQ(OpenPak(ImagePart, "p", &PAK_TYPE_GUID, &Entry), EFI_NOT_FOUND);  // no flags directory yet
    // Making this one directory turns the same open from EFI_NOT_FOUND into success, which shows
    // where the empty name led.
    Repo().MakeDir(C.FlagsDir);
    ASSERT_EQ(OpenPak(ImagePart, "p", &PAK_TYPE_GUID, &Entry), EFI_SUCCESS);
    Release(Entry);
    ExpectNothingHeld();
  }
}

TEST_F(PakTest, OrdinaryOddNamesAreKept) {
  // Names that stay inside their directory, however the firmware trims them.
  const std::string Kept[] = {".x", "a..b", "x y", "..x", "-", "x.y.z", std::string(200, 'n')};
  Init();
  for (const std::string &Name : Kept) {
    SCOPED_TRACE(Name);
    HeaderFields F;
    F.PakName = Name;
    F.PakGroupName = Name.size() < 100 ? Name : "g";  // keeps the flags path short of the firmware's limit
    Repo().Remove("Repository");
    pakfixture::WritePak(Repo(), "p", F);
    PAK_ENTRY *Entry = nullptr;
    EXPECT_EQ(OpenPak(ImagePart, "p", &PAK_TYPE_GUID, &Entry), EFI_SUCCESS);
    if (Entry != nullptr) Release(Entry);
    ExpectNothingHeld();
  }
}

// A line may name nested directories but not climb out of "Repository".
TEST_F(PakTest, LinesThatClimbAreRefusedBeforeAnyOpen) {
  // One component of ".." is enough, even where the path would end inside: "apps\.." and "a/../b"
  // are refused too. Both kinds of slash separate components, and "..." or ". ." is treated like
  // "..".
  const char *Refused[] = {"..", "..\\p", "apps\\..\\..\\p", "apps\\..", "...", ". .", " ..", ".. ", "..\\", "a/../b", "\\..\\p"};
  pakfixture::WritePak(Repo(), "p");
  Init();
  for (const char *Line : Refused) {
    SCOPED_TRACE(Line);
    // Counted over all services rather than Open alone, so the refusal must come before any
    // counted firmware call.
    uint64_t Calls = Fw.CallCount();
    EXPECT_EQ(OpenFailing(Line), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Fw.CallCount(), Calls);
  }
}

TEST_F(PakTest, LinesThatStayInsideAreOpened) {
  // A lone "." and a doubled separator are fine in a line, although "." is refused as a header
  // name. "..x" is an ordinary name that merely begins with dots.
  const char *Lines[] = {"apps\\extra", "apps\\.\\extra", "apps\\\\extra", ".\\apps\\extra", "apps\\..x", "..x"};
  pakfixture::WritePak(Repo(), "apps\\extra");
  pakfixture::WritePak(Repo(), "apps\\..x");
  pakfixture::WritePak(Repo(), "..x");
  Init();
  for (const char *Line : Lines) {
    SCOPED_TRACE(Line);
    PAK_ENTRY *Entry = nullptr;
    EXPECT_EQ(OpenPak(ImagePart, Line, &PAK_TYPE_GUID, &Entry), EFI_SUCCESS);
    if (Entry != nullptr) Release(Entry);
    ExpectNothingHeld();
  }
}

// Every allocation and every file or CRC call in turn fails once.
TEST_F(PakTest, EveryFailurePointCleansUp) {
  pakfixture::WritePak(Repo(), "p");
  Init();
  const Service Services[] = {Service::AllocatePool, Service::HandleProtocol, Service::OpenVolume, Service::Open,
                              Service::Read,         Service::GetInfo,        Service::CalculateCrc32};
  for (Service S : Services) {
    // Has no end condition because the number of calls is not fixed here. If a service were used
    // four times, N of 1 to 4 would fail and 5 would succeed and leave the loop.
    for (uint64_t N = 1;; N++) {
      SCOPED_TRACE(std::string(hostfw::ServiceName(S)) + " #" + std::to_string(N));
      Fw.ClearFaults();
      Fw.FailNth(S, N, EFI_NO_MEDIA);
      PAK_ENTRY *Entry = (PAK_ENTRY *)0x1234;
      EFI_STATUS Status = OpenPak(ImagePart, "p", &PAK_TYPE_GUID, &Entry);
      if (Status == EFI_SUCCESS) {
        // Success with N at 1 would mean that the service is not used at all and its failures went
        // untested.
        ASSERT_GT(N, 1u);
        Release(Entry);
        ExpectNothingHeld();
        break;
      }
      // AllocatePool reports failure as a null pointer, so the injected status is lost and OpenPak
      // answers EFI_OUT_OF_RESOURCES.
      EXPECT_EQ(Status, S == Service::AllocatePool ? EFI_OUT_OF_RESOURCES : EFI_NO_MEDIA);
      EXPECT_EQ(Entry, nullptr);
      ExpectNothingHeld();
      // Stops the loop should the open never succeed.
      ASSERT_LT(N, 100u);
    }
  }
  Fw.ClearFaults();
}

// Adds helpers for whole lists. The paks and the list are written with the inherited helpers and
// pakfixture::WriteList before loading.
class LoadPaks : public PakTest {
 protected:
  // Loads, returns the PakName of each slot, releases the list.
  std::vector<std::string> LoadAndRelease(EFI_GUID *Type = &PAK_TYPE_GUID) {
    UINTN Count = 0xDEAD;
    PAK_ENTRY **Paks = nullptr;
    EXPECT_EQ(LoadRepositoryPaks(ImagePart, Type, &Count, &Paks), EFI_SUCCESS);
    std::vector<std::string> Names;
    if (Paks == nullptr) return {"<failed>"};
    // Two directories stay open per loaded entry. A higher count would mean that a skipped pak
    // kept one of its handles.
    EXPECT_EQ(Fw.OpenFileHandles(), 2 * Count);
    for (UINTN I = 0; I < Count; I++) Names.push_back(Paks[I] ? Paks[I]->Header->PakName : "<null>");
    FreePakList(Count, Paks);
    ExpectNothingHeld();
    return Names;
  }
  // Unlike OpenPak, which sets its out pointer to NULL, a failed load leaves both outputs as they
  // were. The dummy values make any write visible.
  void ExpectLoadFailure(EFI_STATUS Expected) {
    UINTN Count = 0xDEAD;
    PAK_ENTRY **Paks = (PAK_ENTRY **)0x1234;
    EXPECT_EQ(LoadRepositoryPaks(ImagePart, &PAK_TYPE_GUID, &Count, &Paks), Expected);
    EXPECT_EQ(Count, 0xDEADu);
    EXPECT_EQ(Paks, (PAK_ENTRY **)0x1234);
    ExpectNothingHeld();
  }
  // Changes PakName and keeps the default group, so paks with different names get different flags
  // directories.
  static HeaderFields Named(const std::string &Name) {
    HeaderFields F;
    F.PakName = Name;
    return F;
  }
};

// The second of three lines fails, so "three" moves up to slot 1 and the count is 2, not 3.
TEST_F(LoadPaks, KeepsListOrderWithoutGaps) {
  pakfixture::WritePak(Repo(), "p1", Named("one"));
  WriteHeader("p2", {});  // no flags directory: fails to open
  pakfixture::WritePak(Repo(), "apps\\p3", Named("three"));
  pakfixture::WriteList(Repo(), 4, "p1\r\np2\r\napps\\p3\r\n");
  Init();
  EXPECT_EQ(LoadAndRelease(), (std::vector<std::string>{"one", "three"}));
}

TEST_F(LoadPaks, SkipsACorruptPakWithItsMessage) {
  pakfixture::WritePak(Repo(), "p1", Named("one"));
  HeaderFields Bad = Named("bad");
  Bad.EditAfterCrc = [](std::vector<uint8_t> &B) { B[13] ^= 0x10; };
  pakfixture::WritePak(Repo(), "p2", Bad);
  pakfixture::WritePak(Repo(), "p3", Named("three"));
  // The last line is refused for climbing and prints nothing, so the single message expected below
  // belongs to p2.
  pakfixture::WriteList(Repo(), 1, "p1\np2\np3\n..\\p1\n");
  Init();
  EXPECT_EQ(LoadAndRelease(), (std::vector<std::string>{"one", "three"}));
  ASSERT_EQ(Fw.DebugMessages().size(), 1u);
  // rfind from position 0 matches only at the start, which makes this a prefix check that leaves
  // the CRC values open.
  EXPECT_EQ(Fw.DebugMessages()[0].Text.rfind("Invalid HdrCrc32: calculated 0x", 0), 0u);
}

// Nothing is shared between the two entries, so releasing one cannot close or free what the other
// uses. Two entries with two directories each give the four open handles.
TEST_F(LoadPaks, SameLineTwiceGivesTwoEntries) {
  pakfixture::WritePak(Repo(), "p1", Named("one"));
  pakfixture::WriteList(Repo(), 1, "p1\np1");
  Init();
  UINTN Count = 0;
  PAK_ENTRY **Paks = nullptr;
  ASSERT_EQ(LoadRepositoryPaks(ImagePart, &PAK_TYPE_GUID, &Count, &Paks), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_NE(Paks[0], Paks[1]);
  EXPECT_NE(Paks[0]->SourceDir, Paks[1]->SourceDir);
  EXPECT_NE(Paks[0]->FlagsDir, Paks[1]->FlagsDir);
  EXPECT_NE(Paks[0]->Header, Paks[1]->Header);
  EXPECT_EQ(Fw.OpenFileHandles(), 4u);
  FreePakList(Count, Paks);
  ExpectNothingHeld();
}

TEST_F(LoadPaks, NoPakOpeningIsSuccessWithNone) {
  pakfixture::WritePak(Repo(), "p1");
  // Two lines, "missing" and an empty one, and neither opens.
  pakfixture::WriteList(Repo(), 1, "missing\n\n");
  Init();
  EXPECT_EQ(LoadAndRelease(), std::vector<std::string>{});
  // Another type: every pak is skipped.
  pakfixture::WriteList(Repo(), 1, "p1\n");
  EFI_GUID Other = PAK_TYPE_GUID;
  Other.Data2 ^= 1;
  EXPECT_EQ(LoadAndRelease(&Other), std::vector<std::string>{});
  // The same list loads with the real type, so the type alone caused the skip before.
  EXPECT_EQ(LoadAndRelease(), std::vector<std::string>{"pak"});
}

// A list without lines is EFI_NOT_FOUND, whereas a list whose paks all fail to open is a success
// with a count of 0.
TEST_F(LoadPaks, EmptyListIsNotFound) {
  pakfixture::WriteList(Repo(), 1, "");
  Init();
  ExpectLoadFailure(EFI_NOT_FOUND);
}

TEST_F(LoadPaks, ListFailuresPassUnchanged) {
  Init();
  ExpectLoadFailure(EFI_NOT_FOUND);  // no "current"
  // Three bytes instead of the eight that the list number needs.
  Repo().WriteFile("Repository\\current", std::vector<uint8_t>{1, 0, 0});
  ExpectLoadFailure(EFI_VOLUME_CORRUPTED);
  // WriteList also replaces the short number file, so the read now reaches the list itself.
  pakfixture::WriteList(Repo(), 1, "p1\n");
  Fw.FailOnPath(Service::Read, u"Repository\\1\\packages", EFI_DEVICE_ERROR);
  ExpectLoadFailure(EFI_DEVICE_ERROR);
  Fw.ClearFaults();
}

TEST_F(LoadPaks, EveryFailurePointCleansUp) {
  pakfixture::WritePak(Repo(), "p1", Named("one"));
  pakfixture::WritePak(Repo(), "p2", Named("two"));
  pakfixture::WriteList(Repo(), 1, "p1\np2\n");
  Init();
  const Service Services[] = {Service::AllocatePool, Service::HandleProtocol, Service::OpenVolume, Service::Open,
                              Service::Read,         Service::GetInfo,        Service::CalculateCrc32};
  for (Service S : Services) {
    for (uint64_t N = 1;; N++) {
      SCOPED_TRACE(std::string(hostfw::ServiceName(S)) + " #" + std::to_string(N));
      Fw.ClearFaults();
      Fw.FailNth(S, N, EFI_NO_MEDIA);
      UINTN Count = 0xDEAD;
      PAK_ENTRY **Paks = (PAK_ENTRY **)0x1234;
      EFI_STATUS Status = LoadRepositoryPaks(ImagePart, &PAK_TYPE_GUID, &Count, &Paks);
      // Cleared before anything is released, so that a fault not yet used up cannot disturb
      // FreePakList.
      Fw.ClearFaults();
      if (Status == EFI_SUCCESS) {
        // A failing pak is skipped; the other stays, in order.
        ASSERT_LE(Count, 2u);
        std::string Names;
        for (UINTN I = 0; I < Count; I++) {
          ASSERT_NE(Paks[I], nullptr);
          Names += std::string(Paks[I]->Header->PakName) + ";";
        }
        // One fault costs one pak at most, so an empty result is not accepted. Failing the first
        // CRC call leaves "two;", failing the second leaves "one;", and the third is never made,
        // so both load.
        EXPECT_TRUE(Names == "one;" || Names == "two;" || Names == "one;two;") << Names;
        bool AllDone = Count == 2;
        FreePakList(Count, Paks);
        ExpectNothingHeld();
        // Success alone does not end the loop as it does for a single pak, because a load that
        // skipped one also succeeds. Only with both paks present has N passed the last call.
        if (AllDone) break;
      } else {
        // The load as a whole fails only where the fault hits something other than a single pak,
        // such as reading the list.
        EXPECT_EQ(Status, S == Service::AllocatePool ? EFI_OUT_OF_RESOURCES : EFI_NO_MEDIA);
        EXPECT_EQ(Count, 0xDEADu);
        EXPECT_EQ(Paks, (PAK_ENTRY **)0x1234);
        ExpectNothingHeld();
      }
      ASSERT_LT(N, 200u);
    }
  }
  Fw.ClearFaults();
}

TEST_F(LoadPaks, FreePakListSkipsNullSlotsAndLooksNoFurther) {
  pakfixture::WritePak(Repo(), "p1", Named("one"));
  pakfixture::WritePak(Repo(), "p2", Named("two"));
  pakfixture::WriteList(Repo(), 1, "p1\np2\n");
  Init();
  UINTN Count = 0;
  PAK_ENTRY **Paks = nullptr;
  ASSERT_EQ(LoadRepositoryPaks(ImagePart, &PAK_TYPE_GUID, &Count, &Paks), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  // Move the first entry out, as the install decision does, into a list with
  // a NULL slot and a slot past the count that must not be touched.
  PAK_ENTRY **Moved = (PAK_ENTRY **)AllocatePool(3 * sizeof(PAK_ENTRY *));
  Moved[0] = nullptr;
  Moved[1] = Paks[0];
  // Not a real entry: following this pointer would go to address 1. The count of 2 passed below
  // has to keep FreePakList away from it.
  Moved[2] = (PAK_ENTRY *)0x1;
  // Hands the entry over to Moved. With the pointer left in both lists, it would be released
  // twice.
  Paks[0] = nullptr;
  FreePakList(Count, Paks);
  // The second entry's two directories are closed, and the two of the moved entry are still open.
  EXPECT_EQ(Fw.OpenFileHandles(), 2u);
  FreePakList(2, Moved);
  ExpectNothingHeld();

  // An entry whose fields were never set is released alone.
  PAK_ENTRY **Bare = (PAK_ENTRY **)AllocatePool(sizeof(PAK_ENTRY *));
  // Zeroed, so both directory handles and the header are NULL, and releasing has to pass over
  // them.
  Bare[0] = (PAK_ENTRY *)AllocateZeroPool(sizeof(PAK_ENTRY));
  FreePakList(1, Bare);
  ExpectNothingHeld();

  uint64_t Calls = Fw.CallCount();
  // A null list makes no firmware call, even with a count that is not zero.
  FreePakList(5, nullptr);
  EXPECT_EQ(Fw.CallCount(), Calls);
}

}  // namespace
