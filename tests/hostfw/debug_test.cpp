// The debug channel: status-code records decoded and formatted by the
// simulator's own formatter.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "hostfw/HostFirmware.h"

using namespace hostfw;

namespace {

// A debug record laid out as DebugPrint sends it: header, ErrorLevel, twelve
// 64-bit argument slots, the format.
std::vector<uint64_t> Record(UINT32 Level, const char *Format, std::initializer_list<UINT64> Args) {
  // The terminating null is part of the record, since nothing else in it marks where the format
  // ends.
  size_t FormatBytes = std::strlen(Format) + 1;
  // The format begins at byte 120: 20 for the header, 4 for the level and 12 * 8 for the
  // arguments. "x" with its null makes 122 bytes, which round up to 16 words of storage.
  size_t Bytes = 20 + 4 + DEBUG_ARG_SLOTS * 8 + FormatBytes;
  // Words of 64 bits give the record its alignment, and the vector starts them at zero, so unused
  // argument slots read as 0.
  std::vector<uint64_t> Storage((Bytes + 7) / 8);
  auto *P = reinterpret_cast<uint8_t *>(Storage.data());
  // The size field counts what follows the 20-byte header and has 16 bits, so that part must stay
  // below 65536 bytes.
  EFI_STATUS_CODE_DATA Header{20, UINT16(Bytes - 20), gEfiStatusCodeDataTypeDebugGuid};
  std::memcpy(P, &Header, 20);
  std::memcpy(P + 20, &Level, 4);
  size_t Slot = 0;
  // Args may hold at most DEBUG_ARG_SLOTS values; a further one would land where the format goes.
  for (UINT64 A : Args) std::memcpy(P + 24 + 8 * Slot++, &A, 8);
  std::memcpy(P + 24 + DEBUG_ARG_SLOTS * 8, Format, FormatBytes);
  return Storage;
}

// Sends records the way a driver does, through the status code protocol, so that each test covers
// the lookup, the decoding and the capture in DebugMessages() together.
class DebugTest : public ::testing::Test {
 protected:
  // Returns the status of ReportStatusCode itself. The record is held in a local that outlives the
  // call, as the protocol gets only a raw pointer into it.
  EFI_STATUS Report(UINT32 Level, const char *Format, std::initializer_list<UINT64> Args = {}) {
    void *I = nullptr;
    Fw.SystemTable()->BootServices->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, nullptr, &I);
    auto *Sc = static_cast<EFI_STATUS_CODE_PROTOCOL *>(I);
    auto R = Record(Level, Format, Args);
    return Sc->ReportStatusCode(EFI_DEBUG_CODE, EFI_DEBUG_CODE_VALUE, 0, &gEfiCallerIdGuid,
                                reinterpret_cast<EFI_STATUS_CODE_DATA *>(R.data()));
  }
  // An argument slot has 64 bits whatever the pointer size, so the pointer is widened through
  // uintptr_t.
  static UINT64 Ptr(const void *P) { return UINT64(uintptr_t(P)); }

  Firmware Fw;
};

TEST_F(DebugTest, Directives) {
  static const char Ascii[] = "ascii";
  static const char16_t Wide[] = u"wide";
  // Rules the rows pin down: %a takes narrow text, %s and %S take wide text. Without the l, %d
  // reads 32 bits, so 0xFFFFFFFF prints as -1. %x prints no leading zeros, while %X fills up to 16
  // digits. A status without a text, such as 0x80005A5A, is printed as 16 hex digits.
  struct {
    const char *Format;
    std::initializer_list<UINT64> Args;
    const char *Text;
  } Cases[] = {
      {"plain\n", {}, "plain\n"},
      {"%a/%s/%S", {Ptr(Ascii), Ptr(Wide), Ptr(Wide)}, "ascii/wide/wide"},
      {"%a %s", {0, 0}, "<null string> <null string>"},
      {"%d %d %ld", {42, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull}, "42 -1 -1"},
      {"%x %lx", {0xBEEF, 0x123456789ABull}, "BEEF 123456789AB"},
      {"%X|%lX", {0x1F, 0x1F}, "000000000000001F|000000000000001F"},
      {"[%5d][%05d][%08x][%3a]", {42, 42, 0xAB, Ptr("x")}, "[   42][00042][000000AB][  x]"},
      {"%c%c %%", {'o', 'k'}, "ok %"},
      {"%r|%r|%r", {EFI_SUCCESS, EFI_NOT_FOUND, EFI_WARN_DELETE_FAILURE}, "Success|Not Found|Warning Delete Failure"},
      {"%r|%r", {EFI_CONNECTION_REFUSED, 0x80005A5Au}, "TCP Connection Refused|0000000080005A5A"},
  };
  for (auto &C : Cases) {
    // Messages pile up across reports, and the checks below expect the new one to be alone at
    // index 0.
    Fw.ClearCaptures();
    ASSERT_EQ(Report(DEBUG_ERROR, C.Format, C.Args), EFI_SUCCESS);
    // This has to stop the test on failure, because the next lines index the first message.
    ASSERT_EQ(Fw.DebugMessages().size(), 1u) << C.Format;
    EXPECT_EQ(Fw.DebugMessages()[0].Text, C.Text) << C.Format;
    EXPECT_EQ(Fw.DebugMessages()[0].Level, DEBUG_ERROR);
  }
}

TEST_F(DebugTest, EveryStatusTextOfTheTable) {
  // The position is the code: error K has its text at index K - 1, so the order of both lists
  // matters.
  const char *Errors[] = {"Load Error",      "Invalid Parameter", "Unsupported",     "Bad Buffer Size", "Buffer Too Small",
                          "Not Ready",       "Device Error",      "Write Protected", "Out of Resources", "Volume Corrupt",
                          "Volume Full",     "No Media",          "Media changed",   "Not Found",       "Access Denied",
                          "No Response",     "No mapping",        "Time out",        "Not started",     "Already started",
                          "Aborted",         "ICMP Error",        "TFTP Error",      "Protocol Error"};
  const char *Warnings[] = {"Warning Unknown Glyph", "Warning Delete Failure", "Warning Write Failure",
                            "Warning Buffer Too Small"};
  std::string Expected;
  for (UINT32 K = 1; K <= 24; ++K) {
    Report(DEBUG_INFO, "%r", {EncodeError(K)});
    Expected += Errors[K - 1];
  }
  for (UINT32 K = 1; K <= 4; ++K) {
    // Warnings are passed as the bare number, while the errors above go through EncodeError. The
    // same K therefore gives "Load Error" there and "Warning Unknown Glyph" here.
    Report(DEBUG_INFO, "%r", {K});
    Expected += Warnings[K - 1];
  }
  std::string Got;
  for (auto &M : Fw.DebugMessages()) Got += M.Text;
  // All 28 texts are joined and compared at once, which also catches a missing or doubled message.
  EXPECT_EQ(Got, Expected);
}

TEST_F(DebugTest, OtherStatusCodesShowNothing) {
  // The record itself is valid, so the first call below can be ignored only because of its code
  // type, and the second only because it has no data.
  auto R = Record(DEBUG_ERROR, "x", {});
  void *I = nullptr;
  Fw.SystemTable()->BootServices->LocateProtocol(&gEfiStatusCodeRuntimeProtocolGuid, nullptr, &I);
  auto *Sc = static_cast<EFI_STATUS_CODE_PROTOCOL *>(I);
  EXPECT_EQ(Sc->ReportStatusCode(0x1, EFI_DEBUG_CODE_VALUE, 0, nullptr, reinterpret_cast<EFI_STATUS_CODE_DATA *>(R.data())),
            EFI_SUCCESS);
  EXPECT_EQ(Sc->ReportStatusCode(EFI_DEBUG_CODE, EFI_DEBUG_CODE_VALUE, 0, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Fw.DebugMessages().empty());
  // Ignored reports still return success and count as calls.
  EXPECT_EQ(Fw.CallCount(Service::ReportStatusCode), 2u);
}

TEST_F(DebugTest, AFailedReportCapturesNothing) {
  // The count covers ReportStatusCode alone, so the LocateProtocol call that Report makes first
  // does not use up the fault.
  Fw.FailNth(Service::ReportStatusCode, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Report(DEBUG_ERROR, "lost"), EFI_DEVICE_ERROR);
  EXPECT_TRUE(Fw.DebugMessages().empty());
}

}  // namespace
