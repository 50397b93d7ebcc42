// The driver library: formatting directives, limits, console and debug delivery.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "firmware/EfiDriverLib.h"
#include "tests/support/Transcript.h"
#include "tools/zelmark/SimulatedDevice.h"

namespace {

// Capacity is in bytes, as the formatter takes it: 640 gives 320 characters, terminator included.
// The buffer has 8 characters more and is filled with U+FFFF, so a missing terminator or a write
// just past the limit shows up in the text instead of passing as a zero.
std::u16string Format(UINTN Capacity, const CHAR16 *Fmt, ...) {
  std::u16string Buffer(Capacity / 2 + 8, u'\xFFFF');
  va_list Args;
  va_start(Args, Fmt);
  UINTN Length = FormatToBufferV(Buffer.data(), Capacity, Fmt, Args);
  va_end(Args);
  // Reading stops at the first zero character, so the returned length must leave the terminator
  // out. A string's own final zero keeps this read in bounds even if the formatter wrote none.
  std::u16string Out(Buffer.c_str());
  EXPECT_EQ(Length, Out.size());
  return Out;
}

// Error code N at the build's width: 0x8000000N with 32 bits, 0x800000000000000N with 64.
constexpr EFI_STATUS Err(UINTN Code) { return (EFI_STATUS(1) << (8 * sizeof(UINTN) - 1)) | Code; }

// Make is a callable because the arguments differ in number and type from case to case, and a
// variadic call has to be written out where those types are known.
struct FormatCase {
  const char *Name;
  std::function<std::u16string()> Make;
  std::u16string Expected;
};

TEST(FormatToBuffer, Directives) {
  // Nulls of a declared pointer type, so the variadic call passes what %s and %a read: a wide and
  // a narrow text pointer.
  const CHAR16 *NullWide = nullptr;
  const CHAR8 *NullNarrow = nullptr;
  // Numbers are cast because a variadic call converts nothing to the type the directive reads:
  // UINTN for %d and %x, UINT64 for %ld and %lx. A plain int would be too narrow where UINTN has
  // 64 bits. Decimals are unsigned, so the top-bit case prints 9223372036854775808 without a minus
  // sign.
  const FormatCase Cases[] = {
      {"newline in format", [] { return Format(640, u"a\nb\n"); }, u"a\r\nb\r\n"},
      {"newline in argument", [] { return Format(640, u"%s|%a", u"x\ny", "p\nq"); }, u"x\ny|p\nq"},
      {"wide and narrow text", [] { return Format(640, u"%s-%S-%a", u"wide", u"Wide", "narrow"); }, u"wide-Wide-narrow"},
      {"null texts", [&] { return Format(640, u"%s %a", NullWide, NullNarrow); }, u"<null string> <null string>"},
      {"decimal", [] { return Format(640, u"%d %d", (UINTN)0, (UINTN)4294967295u); }, u"0 4294967295"},
      {"64-bit decimal", [] { return Format(640, u"%s\\%ld\\%s", u"Repository", (UINT64)42, u"packages"); }, u"Repository\\42\\packages"},
      {"64-bit decimal, top bit", [] { return Format(640, u"%ld", (UINT64)0x8000000000000000ull); }, u"9223372036854775808"},
      {"hex", [] { return Format(640, u"%x %x", (UINTN)0x8000000E, (UINTN)0); }, u"8000000E 0"},
      {"long hex", [] { return Format(640, u"%lx", (UINT64)0x123456789ABull); }, u"123456789AB"},
      {"hex, 16 digits", [] { return Format(640, u"0x%X", (UINTN)0xCBF43926); }, u"0x00000000CBF43926"},
      {"width with blanks", [] { return Format(640, u"[%5d]", (UINTN)42); }, u"[   42]"},
      {"width with zeros", [] { return Format(640, u"[%08x]", (UINTN)0xBEEF); }, u"[0000BEEF]"},
      {"two-digit width", [] { return Format(640, u"[%12d]", (UINTN)42); }, u"[          42]"},
      {"width shorter than number", [] { return Format(640, u"[%2d]", (UINTN)12345); }, u"[12345]"},
      {"status texts", [] { return Format(640, u"%r|%r|%r", EFI_SUCCESS, EFI_NOT_FOUND, EFI_WARN_DELETE_FAILURE); }, u"Success|Not Found|Warning Delete Failure"},
      {"status outside the table", [] { return Format(640, u"%r", Err(0x99)); },
       sizeof(UINTN) == 4 ? u"0000000080000099" : u"8000000000000099"},
      // The error bit is UINTN's top bit, so the status's digits follow the width.
      {"final run line", [] { return Format(640, u"Zelmark Error: %r (%x)\n", EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER); },
       sizeof(UINTN) == 4 ? u"Zelmark Error: Invalid Parameter (80000002)\r\n" : u"Zelmark Error: Invalid Parameter (8000000000000002)\r\n"},
      {"percent", [] { return Format(640, u"100%%"); }, u"100%"},
  };
  for (const FormatCase &C : Cases) EXPECT_EQ(C.Make(), C.Expected) << C.Name;
}

// Shared by both directions, status to text and text to status. Error and warning codes overlap in
// their low bits: Err(0x02) is "Invalid Parameter" while plain 2 is "Warning Delete Failure", so a
// lookup must compare the whole status.
const std::pair<EFI_STATUS, const char16_t *> kStatusTable[] = {
      {0x00000000, u"Success"}, {Err(0x01), u"Load Error"}, {Err(0x02), u"Invalid Parameter"}, {Err(0x03), u"Unsupported"},
      {Err(0x04), u"Bad Buffer Size"}, {Err(0x05), u"Buffer Too Small"}, {Err(0x06), u"Not Ready"}, {Err(0x07), u"Device Error"},
      {Err(0x08), u"Write Protected"}, {Err(0x09), u"Out of Resources"}, {Err(0x0A), u"Volume Corrupt"}, {Err(0x0B), u"Volume Full"},
      {Err(0x0C), u"No Media"}, {Err(0x0D), u"Media changed"}, {Err(0x0E), u"Not Found"}, {Err(0x0F), u"Access Denied"},
      {Err(0x10), u"No Response"}, {Err(0x11), u"No mapping"}, {Err(0x12), u"Time out"}, {Err(0x13), u"Not started"},
      {Err(0x14), u"Already started"}, {Err(0x15), u"Aborted"}, {Err(0x16), u"ICMP Error"}, {Err(0x17), u"TFTP Error"},
      {Err(0x18), u"Protocol Error"}, {0x00000001, u"Warning Unknown Glyph"}, {0x00000002, u"Warning Delete Failure"},
      {0x00000003, u"Warning Write Failure"}, {0x00000004, u"Warning Buffer Too Small"}, {Err(0x68), u"TCP Connection FIN"},
      {Err(0x69), u"TCP Connection Reset"}, {Err(0x6A), u"TCP Connection Refused"},
};

TEST(FormatToBuffer, EveryStatusTextOfTheTable) {
  for (const auto &[Status, Text] : kStatusTable) EXPECT_EQ(Format(640, u"%r", Status), Text) << std::hex << Status;
}

// The reverse lookup needs the texts in the table to be distinct; two equal ones would make one of
// the statuses unreachable.
TEST(StatusFromText, EveryTextOfTheTableGivesItsStatusAndNothingElseMatches) {
  for (const auto &[Status, Text] : kStatusTable) {
    // The range constructor narrows character by character, which loses nothing because the
    // table's texts are ASCII.
    std::string Narrow(Text, Text + std::char_traits<char16_t>::length(Text));
    // The seed is no status of the table, so a lookup that returns TRUE without storing a result
    // fails the comparison below.
    EFI_STATUS Found = 0x12345678;
    EXPECT_TRUE(StatusFromText(Narrow.c_str(), &Found)) << Narrow;
    EXPECT_EQ(Found, Status) << Narrow;
  }
  EFI_STATUS Untouched = 0x12345678;
  // A match takes the whole text exactly: other case, a trailing blank, a mere beginning and a
  // number are all refused.
  for (const char *Unknown : {"", "success", "Not Found ", "Not", "0x8000000E"}) {
    EXPECT_FALSE(StatusFromText(Unknown, &Untouched)) << Unknown;
  }
  // One variable serves all five lookups, so a store by a single refused text would show here.
  EXPECT_EQ(Untouched, 0x12345678u);
}

// The terminator counts toward the byte limit: 1024 / 2 - 1 = 511 characters, 640 / 2 - 1 = 319,
// and 2 bytes hold the terminator alone.
TEST(FormatToBuffer, CutsAtCapacityAndAlwaysTerminates) {
  std::u16string Long(700, u'x');
  EXPECT_EQ(Format(1024, u"%s", Long.c_str()).size(), 511u);
  EXPECT_EQ(Format(640, u"%s", Long.c_str()).size(), 319u);
  EXPECT_EQ(Format(2, u"abc"), u"");
  // A "\n" that no longer fits whole is cut after its CR.
  EXPECT_EQ(Format(8, u"abc\n"), u"abc");
  // Ten bytes are five characters: a, b, CR, LF and the terminator. The pair fits exactly and "cd"
  // is dropped.
  EXPECT_EQ(Format(10, u"ab\ncd"), u"ab\r\n");
}

// Init is called by the tests themselves rather than from SetUp, because some of them must change
// the firmware before the library starts.
class ConsoleAndDebug : public ::testing::Test {
 protected:
  // The mask goes on the image handle before the library is initialized, since the library's first
  // message is already judged by it.
  void Init(std::optional<UINTN> Mask = std::nullopt) {
    Image = Device.Image();
    if (Mask) Fw.InstallDebugMask(Image, *Mask);
    ASSERT_EQ(Device.InitializeLibrary(), EFI_SUCCESS);
  }
  // Declared before Fw, which refers into it; members are built in declaration order.
  zelmark::SimulatedDevice Device{zelmark::DeviceLayout::Empty()};
  hostfw::Firmware &Fw = Device.Firmware();
  EFI_HANDLE Image = nullptr;
};

TEST_F(ConsoleAndDebug, ConsolePrintCutsAt319Characters) {
  Init();
  std::u16string Long(400, u'y');
  ConsolePrint(u"%s", Long.c_str());
  EXPECT_EQ(Fw.Console(), std::u16string(319, u'y'));
}

TEST_F(ConsoleAndDebug, ConsolePrintAsciiCutsAt159AndKeepsLowBytes) {
  Init();
  std::u16string Wide = u"\u0141\u00E9z";  // the high byte of U+0141 is lost
  // U+0141 keeps its low byte 0x41, which is "A", while U+00E9 fits in a byte and survives. The
  // newline still becomes CR LF on the console.
  ConsolePrintAscii("%s %a\n", Wide.c_str(), "ok");
  EXPECT_EQ(Fw.Console(), std::u16string(u"\u0041\u00E9z ok\r\n"));
  Fw.ClearCaptures();
  std::string Long(300, 'z');
  ConsolePrintAscii("%a", Long.c_str());
  EXPECT_EQ(Fw.Console(), std::u16string(159, u'z'));
}

TEST_F(ConsoleAndDebug, DebugFormatsAreCutAt199Characters) {
  Init();
  std::string Long(300, 'd');
  // The long text is the format itself and has no percent sign, so this measures the limit on the
  // format, not on an inserted argument.
  DebugPrint(DEBUG_ERROR, Long.c_str());
  ASSERT_EQ(Fw.DebugMessages().size(), 1u);
  EXPECT_EQ(Fw.DebugMessages()[0].Text, std::string(199, 'd'));
}

TEST_F(ConsoleAndDebug, DefaultMaskLetsErrorsThroughButNotInfo) {
  Init();
  DebugPrint(DEBUG_INFO, "hidden %d\n", (UINTN)1);
  DebugPrint(DEBUG_ERROR, "Invalid HdrCrc32: calculated 0x%X, read from pak 0x%X\n", (UINTN)0xCBF43926, (UINTN)0x1234);
  ASSERT_EQ(Fw.DebugMessages().size(), 1u);
  EXPECT_EQ(Fw.DebugMessages()[0].Level, DEBUG_ERROR);
  // Debug text keeps its bare newline, unlike console text, and %X pads to 16 digits whatever the
  // width of UINTN.
  EXPECT_EQ(Fw.DebugMessages()[0].Text, "Invalid HdrCrc32: calculated 0x00000000CBF43926, read from pak 0x0000000000001234\n");
  EXPECT_EQ(Fw.Console(), u"");
}

TEST_F(ConsoleAndDebug, MaskProtocolDecidesAndInitAnnouncesItself) {
  Init(DEBUG_INFO);
  // The library's own start message is the first one, so the count begins at 1 and becomes 2 after
  // one dropped and one delivered message.
  ASSERT_EQ(Fw.DebugMessages().size(), 1u);
  EXPECT_EQ(Fw.DebugMessages()[0].Level, DEBUG_INFO);
  EXPECT_EQ(Fw.DebugMessages()[0].Text, "EfiInitializeDriverLib: Started\n");
  DebugPrint(DEBUG_ERROR, "dropped\n");
  DebugPrint(DEBUG_INFO, "%a:%S -> %S size=%X %ld %r\n", "Z", u"a.lz", u"a", (UINTN)16, (UINT64)1 << 40, EFI_SUCCESS);
  ASSERT_EQ(Fw.DebugMessages().size(), 2u);
  EXPECT_EQ(Fw.DebugMessages()[1].Text, "Z:a.lz -> a size=0000000000000010 1099511627776 Success\n");
}

TEST_F(ConsoleAndDebug, MessagesWithoutStatusCodeProtocolAreDroppedAndLookupRetried) {
  // Set before Init, so a lookup made during initialization fails as well. If that failure were
  // remembered, "found" would be lost too; "lost" is discarded, not kept for later.
  Fw.SetStatusCodeAvailable(false);
  Init();
  DebugPrint(DEBUG_ERROR, "lost\n");
  EXPECT_TRUE(Fw.DebugMessages().empty());
  Fw.SetStatusCodeAvailable(true);
  DebugPrint(DEBUG_ERROR, "found\n");
  ASSERT_EQ(Fw.DebugMessages().size(), 1u);
  EXPECT_EQ(Fw.DebugMessages()[0].Text, "found\n");
}

TEST_F(ConsoleAndDebug, InitRefusesMissingTables) {
  Init();
  // The changed table is a copy, so the firmware's own stays whole for the successful call that
  // follows.
  EFI_SYSTEM_TABLE Copy = *Fw.SystemTable();
  Copy.RuntimeServices = nullptr;
  EXPECT_EQ(EfiInitializeDriverLib(Image, &Copy), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiInitializeDriverLib(Image, Fw.SystemTable()), EFI_SUCCESS);
}

TEST_F(ConsoleAndDebug, PoolHelpersAndDevicePathCopy) {
  Init();
  // 33 is not a multiple of a word, so clearing whole words alone would leave the last byte to
  // chance.
  UINT8 *Zero = (UINT8 *)AllocateZeroPool(33);
  ASSERT_NE(Zero, nullptr);
  for (int I = 0; I < 33; I++) EXPECT_EQ(Zero[I], 0);
  FreePool(Zero);
  // The count starts when the fault is set: this hits the next pool request and leaves the later
  // device path copy alone.
  Fw.FailNth(hostfw::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(AllocatePool(8), nullptr);

  const UINT8 Path[] = {1, 4, 8, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0x7F, 0xFF, 4, 0};
  // The size takes in the closing node, so it equals the full array; the copy needs that node to
  // stay walkable.
  EXPECT_EQ(DevicePathSize((const EFI_DEVICE_PATH_PROTOCOL *)Path), 12u);
  EXPECT_EQ(DevicePathSize(nullptr), 0u);
  EXPECT_EQ(DuplicateDevicePath(nullptr), nullptr);
  EFI_DEVICE_PATH_PROTOCOL *Copy = DuplicateDevicePath((const EFI_DEVICE_PATH_PROTOCOL *)Path);
  ASSERT_NE(Copy, nullptr);
  EXPECT_EQ(CompareMem(Copy, Path, sizeof(Path)), 0);
  FreePool(Copy);
  EXPECT_EQ(Fw.LivePoolBlocks(), 0u);
}

// U-Boot answers AllocatePool(0) with Success and NULL (measured); the
// driver library's zero-byte request is still a block to use and free.
TEST(PoolOnEachFirmware, AZeroByteRequestGivesABlock) {
  for (hostfw::Profile Family : {hostfw::Profile::Edk2, hostfw::Profile::Uboot}) {
    SCOPED_TRACE(hostfw::ProfileName(Family));
    zelmark::DeviceLayout Layout = zelmark::DeviceLayout::Empty();
    Layout.Firmware = Family;
    zelmark::SimulatedDevice Device(Layout);
    ASSERT_EQ(Device.InitializeLibrary(), EFI_SUCCESS);
    // Both blocks are allocated while the list is built, before the first is freed, so two
    // zero-byte blocks are live together.
    for (VOID *Block : {AllocatePool(0), AllocateZeroPool(0)}) {
      ASSERT_NE(Block, nullptr);
      FreePool(Block);
    }
    EXPECT_EQ(Device.Firmware().LivePoolBlocks(), 0u);
  }
}

// The trailing blank is tried on either side, so a comparison that stops at the end of one
// particular argument is caught.
TEST(StringCompare, ExactAndCaseSensitive) {
  EXPECT_EQ(StrCmp(u"CEKERNEL", u"CEKERNEL"), 0);
  EXPECT_NE(StrCmp(u"CEKERNEL", u"cekernel"), 0);
  EXPECT_NE(StrCmp(u"CEKERNEL ", u"CEKERNEL"), 0);
  EXPECT_NE(StrCmp(u"CEKERNEL", u"CEKERNEL "), 0);
  EXPECT_NE(StrCmp(u"", u"A"), 0);
  EXPECT_EQ(AsciiStrCmp("ab", "ab"), 0);
  EXPECT_LT(AsciiStrCmp("ab", "abc"), 0);
}

}  // namespace
