// ".lz" containers: the scratch allocator, the header sizes, the decoder's
// outcomes, and the whole-file path with its messages and memory. Containers
// come from the SDK's encoder, run in-process.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "firmware/Owners.h"
#include "storage/CompressedFile.h"
#include "storage/FileAccess.h"
#include "storage/LzmaDecompressLib.h"
#include "tests/support/Containers.h"
#include "tests/support/HugeFile.h"
#include "tests/support/SimFixture.h"
#include "tools/zelmark/SampleData.h"

namespace {

using hostfw::Service;
using Bytes_t = std::vector<uint8_t>;

// Lets the informational messages through too; under DEBUG_MASK_DEFAULT the decompression code's
// size and completion lines are not captured.
constexpr UINTN kErrorAndInfo = DEBUG_ERROR | DEBUG_INFO;
// Console lines end in \r\n, whereas the debug messages expected further down end in \n. Both are
// compared as exact text.
constexpr const char *kDecodeFailed = "Decompress Failed with error - Invalid Parameter\r\n";
constexpr const char *kInfoFailed = "Failed to get decompress buffer info: Invalid Parameter\r\n";

// The tests fill this by position, as in {3, 0, 2, false, 12}, so the order of the fields must not
// change.
struct EncodeOptions {
  int Lc = 3;
  int Lp = 0;
  int Pb = 2;
  bool EndMarker = false;
  // The base-2 logarithm of the size: 16 gives 64 KiB and 12 gives 4096 bytes.
  int DictionaryLog = 16;
};

// Reads the 8-byte little-endian field at offset 5, highest byte first. For 24000 (0x5DC0) the
// last two rounds turn 0 into 0x5D and then into 0x5DC0. The container must hold the full 13-byte
// header.
uint64_t DeclaredSize(const Bytes_t &C) {
  uint64_t V = 0;
  for (int I = 7; I >= 0; --I) V = (V << 8) | C[5 + I];
  return V;
}
// Patches the header alone. The stream behind it keeps its real length, which is how the tests
// make the two disagree.
void SetDeclaredSize(Bytes_t &C, uint64_t Size) {
  for (int I = 0; I < 8; ++I) C[5 + I] = uint8_t(Size >> (8 * I));
}
void SetDictionarySize(Bytes_t &C, uint32_t Size) {
  for (int I = 0; I < 4; ++I) C[1 + I] = uint8_t(Size >> (8 * I));
}

// A container of Data made with O; the header carries the true size.
Bytes_t Encode(const Bytes_t &Data, const EncodeOptions &O = {}) {
  Bytes_t C = testsupport::Compress(Data, testsupport::ContainerOptions(unsigned(O.Lc), unsigned(O.Lp), unsigned(O.Pb),
                                                                         O.EndMarker, unsigned(O.DictionaryLog)));
  // Checked before the header bytes are read below. ASSERT macros cannot be used in a function
  // that returns a value, so a failure is recorded and an empty container returned, which many
  // callers test for.
  if (C.size() < LZMA_HEADER_SIZE) {
    ADD_FAILURE() << "the encoder wrote " << C.size() << " bytes";
    return {};
  }
  // The three settings share one byte: 3, 0 and 2 give (2 * 5 + 0) * 9 + 3 = 93.
  EXPECT_EQ(C[0], (O.Pb * 5 + O.Lp) * 9 + O.Lc);
  EXPECT_EQ(DeclaredSize(C), Data.size());
  return C;
}

class Lzma : public SimTest {
 protected:
  // Runs after the test body has returned, so tests that make no such check themselves are covered
  // as well.
  void TearDown() override { ExpectNothingHeld(); }
  // The debug mask is the image's, so it is installed before the library starts.
  void InitWithMask(UINTN Mask) {
    Image = Fw.CreateImage(ImagePart);
    Fw.InstallDebugMask(Image, Mask);
    ASSERT_EQ(EfiInitializeDriverLib(Image, Fw.SystemTable()), EFI_SUCCESS);
    // Drops whatever was captured during start-up, so that later comparisons see only the output
    // of the code under test.
    Fw.ClearCaptures();
  }

  // Picks the messages whose level equals Level exactly and keeps the order in which they were
  // sent.
  std::vector<std::string> DebugTexts(UINTN Level) const {
    std::vector<std::string> Out;
    for (const auto &M : Fw.DebugMessages())
      if (M.Level == Level) Out.push_back(M.Text);
    return Out;
  }

  // The length 24000 is repeated in the expected messages and in sizes such as 23999 and 24001.
  // The text also needs matches more than 4096 bytes back, or the mutation that shrinks the
  // dictionary field would decode.
  const Bytes_t Data = zelmark::SampleBytes(24000, 1, zelmark::SampleKind::TextWithStrayBytes);
};

// ---------------------------------------------------------------- ScratchAlloc

TEST_F(Lzma, ScratchAllocHandsOutConsecutiveBytesWithoutAlignment) {
  UINT8 Area[100];
  SCRATCH_AREA A{Area, sizeof(Area)};
  struct Step {
    size_t Request;
    long Offset;  // of the address handed out; -1 for NULL
    UINTN LeftAfter;
  };
  // After 30 and 7 bytes the next address is offset 37, with 63 left. A request for 64 fails
  // without using anything up, so 63 still fits exactly. A request for 0 succeeds even when the
  // area is full and yields its end address, offset 100.
  const Step Steps[] = {
      {0, 0, 100}, {30, 0, 70}, {7, 30, 63}, {64, -1, 63},  // more than is left: nothing changes
      {63, 37, 0}, {1, -1, 0},  {0, 100, 0},
  };
  for (const Step &S : Steps) {
    VOID *P = ScratchAlloc(&A, S.Request);
    if (S.Offset < 0) {
      EXPECT_EQ(P, nullptr) << S.Request;
    } else {
      EXPECT_EQ(P, Area + S.Offset) << S.Request;
    }
    EXPECT_EQ(A.Left, S.LeftAfter) << S.Request;
    // Next and Left must move together: with 63 bytes left, Next points at offset 37.
    EXPECT_EQ(A.Next, Area + (100 - S.LeftAfter));
  }
}

TEST_F(Lzma, ScratchAllocRefusesRequestsBeyondThirtyTwoBits) {
  UINT8 Area[16];
  SCRATCH_AREA A{Area, sizeof(Area)};
  // With a 32-bit size_t the cast itself would produce 8, a request that fits the area, so this
  // case is only for wider types.
  if (sizeof(size_t) > 4) {
    // Truncated to 32 bits this would be a request of 8 bytes.
    EXPECT_EQ(ScratchAlloc(&A, (size_t)((1ull << 32) + 8)), nullptr);
  }
  // The largest possible request: a check that added it to a used count would wrap round and
  // accept it.
  EXPECT_EQ(ScratchAlloc(&A, (size_t)-1), nullptr);
  EXPECT_EQ(A.Left, 16u);
  EXPECT_EQ(A.Next, Area);
}

TEST_F(Lzma, ScratchFreeGivesNothingBack) {
  UINT8 Area[64];
  SCRATCH_AREA A{Area, sizeof(Area)};
  VOID *P = ScratchAlloc(&A, 40);
  ASSERT_EQ(P, Area);
  ScratchFree(&A, P);
  ScratchFree(&A, nullptr);
  EXPECT_EQ(A.Left, 24u);
  EXPECT_EQ(A.Next, Area + 40);
  // 24 bytes are left of 64, so the 40 bytes just freed cannot be handed out again.
  EXPECT_EQ(ScratchAlloc(&A, 40), nullptr);
}

// ---------------------------------------------------------------- LzmaGetInfo

TEST_F(Lzma, GetInfoReadsTheLowHalfOfTheSizeField) {
  struct Case {
    // The length passed to LzmaGetInfo. The vector has 40 bytes in every case, so short lengths
    // are judged by this argument alone.
    size_t Length;
    uint64_t SizeField;
    EFI_STATUS Status;
    UINT32 Output;
  };
  // 12 is one byte short of a header and 13 is exactly one. 0x0000000100005DC0 yields 0x5DC0, that
  // is 24000, because the upper half is dropped; all ones yields 0xFFFFFFFF and is not treated
  // specially here.
  const Case Cases[] = {
      {0, 0, EFI_INVALID_PARAMETER, 0},
      {12, 0, EFI_INVALID_PARAMETER, 0},
      {13, 0, EFI_SUCCESS, 0},
      {13, 24000, EFI_SUCCESS, 24000},
      {40, 0x0000000100005DC0ull, EFI_SUCCESS, 0x5DC0},
      {13, ~0ull, EFI_SUCCESS, 0xFFFFFFFFu},
  };
  for (const Case &C : Cases) {
    Bytes_t Container(40, 0xFF);  // properties byte 255: not examined here
    SetDeclaredSize(Container, C.SizeField);
    // Start values that no case returns, so that a refused header can be shown to write neither
    // result.
    UINT32 Output = 77, Scratch = 88;
    EXPECT_EQ(LzmaGetInfo(Container.data(), (UINT32)C.Length, &Output, &Scratch), C.Status) << C.Length;
    if (C.Status == EFI_SUCCESS) {
      EXPECT_EQ(Output, C.Output);
      // The scratch size is the same for every accepted header, even with a properties byte of
      // 255.
      EXPECT_EQ(Scratch, 65536u);
    } else {
      EXPECT_EQ(Output, 77u);
      EXPECT_EQ(Scratch, 88u);
    }
  }
}

// ---------------------------------------------------------------- LzmaDecompress

// The decoder initialises its whole probability table, whose last entry is an
// 11-bit value: the last byte it touched can never keep the fill pattern.
TEST_F(Lzma, DecoderUsesOnlyItsProbabilityTableOfTheScratchArea) {
  struct Case {
    int Lc, Lp, Pb;
    size_t TableBytes;
  };
  // The sizes follow 2 * (1846 + (768 << (Lc + Lp))). A sum of 3 gives 2 * (1846 + 6144) = 15980,
  // and a sum of 5 gives 52844 however it is split. Pb has no influence.
  const Case Cases[] = {
      {3, 0, 2, 15980}, {0, 0, 0, 5228}, {3, 2, 2, 52844}, {4, 1, 0, 52844}, {5, 0, 4, 52844}, {0, 4, 2, 28268},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << "lc" << C.Lc << " lp" << C.Lp << " pb" << C.Pb);
    const Bytes_t Container = Encode(Data, {C.Lc, C.Lp, C.Pb, false});
    ASSERT_FALSE(Container.empty());
    Bytes_t Scratch(LZMA_SCRATCH_SIZE, 0xA5);
    Bytes_t Output(Data.size());
    ASSERT_EQ(LzmaDecompress(Container.data(), (UINT32)Container.size(), Output.data(), Scratch.data()), EFI_SUCCESS);
    EXPECT_EQ(Output, Data);
    // Walks back from the end to the last byte that lost the fill pattern. The high byte of an
    // 11-bit value is at most 7, so the table's last byte cannot be mistaken for 0xA5.
    size_t Touched = Scratch.size();
    while (Touched > 0 && Scratch[Touched - 1] == 0xA5) --Touched;
    EXPECT_EQ(Touched, C.TableBytes);
  }
}

// The containers a mutation starts from: 64 KiB dictionary with and without an
// end marker, and one whose matches all lie within 4096 bytes.
enum Base { kPlain, kMarked, kSmallDictionary };

struct Mutation {
  const char *Name;
  Base From;
  // Works on a private copy of the base container and may change its length as well as its bytes.
  std::function<void(Bytes_t &)> Apply;
  EFI_STATUS Status;
};

// The highest valid properties byte is (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first refused.
// Bytes 9 and 12 lie in the upper half of the size field, which starts at 5, so setting them
// leaves the declared 24000 as it was.
const Mutation kMutations[] = {
    {"complete, no end marker", kPlain, [](Bytes_t &) {}, EFI_SUCCESS},
    {"complete, end marker", kMarked, [](Bytes_t &) {}, EFI_SUCCESS},
    // Below 4096 counts as 4096; the field bounds the match distances.
    {"dictionary-size field 0", kSmallDictionary, [](Bytes_t &C) { SetDictionarySize(C, 0); }, EFI_SUCCESS},
    {"dictionary-size field 0, matches beyond 4096", kPlain, [](Bytes_t &C) { SetDictionarySize(C, 0); }, EFI_INVALID_PARAMETER},
    {"dictionary-size field all ones", kMarked, [](Bytes_t &C) { SetDictionarySize(C, 0xFFFFFFFF); }, EFI_SUCCESS},
    {"size field upper half non-zero", kPlain, [](Bytes_t &C) { C[9] = 1; C[12] = 0x80; }, EFI_SUCCESS},
    // The consumed input is not examined: bytes after a finished stream are ignored.
    {"bytes after the stream", kPlain, [](Bytes_t &C) { C.insert(C.end(), 16, 0x5A); }, EFI_SUCCESS},
    {"header only", kPlain, [](Bytes_t &C) { C.resize(13); }, EFI_INVALID_PARAMETER},
    {"stream of 4 bytes", kPlain, [](Bytes_t &C) { C.resize(17); }, EFI_INVALID_PARAMETER},
    {"properties byte 225", kPlain, [](Bytes_t &C) { C[0] = 225; }, EFI_INVALID_PARAMETER},
    {"properties byte 255", kPlain, [](Bytes_t &C) { C[0] = 255; }, EFI_INVALID_PARAMETER},
    {"lc + lp = 6 patched in", kPlain, [](Bytes_t &C) { C[0] = (2 * 5 + 3) * 9 + 3; }, EFI_INVALID_PARAMETER},
    {"lc 8 lp 4", kPlain, [](Bytes_t &C) { C[0] = (2 * 5 + 4) * 9 + 8; }, EFI_INVALID_PARAMETER},
    {"truncated to half", kPlain, [](Bytes_t &C) { C.resize(13 + (C.size() - 13) / 2); }, EFI_INVALID_PARAMETER},
    {"last byte missing", kPlain, [](Bytes_t &C) { C.pop_back(); }, EFI_INVALID_PARAMETER},
    {"end marker cut off", kMarked, [](Bytes_t &C) { C.resize(C.size() - 4); }, EFI_INVALID_PARAMETER},
    {"first stream byte not 0", kPlain, [](Bytes_t &C) { C[13] = 1; }, EFI_INVALID_PARAMETER},
    {"corrupt middle", kPlain, [](Bytes_t &C) { C[C.size() / 2] ^= 0x10; }, EFI_INVALID_PARAMETER},
    {"corrupt middle, end marker", kMarked, [](Bytes_t &C) { C[C.size() / 2] ^= 0x10; }, EFI_INVALID_PARAMETER},
    {"goes on past the declared size by 1", kPlain, [](Bytes_t &C) { SetDeclaredSize(C, DeclaredSize(C) - 1); }, EFI_INVALID_PARAMETER},
    {"goes on past the declared size, end marker", kMarked, [](Bytes_t &C) { SetDeclaredSize(C, DeclaredSize(C) - 1); }, EFI_INVALID_PARAMETER},
    {"goes on past half the declared size", kPlain, [](Bytes_t &C) { SetDeclaredSize(C, DeclaredSize(C) / 2); }, EFI_INVALID_PARAMETER},
    {"upper half set, low half short", kPlain, [](Bytes_t &C) { SetDeclaredSize(C, (1ull << 32) + DeclaredSize(C) - 100); }, EFI_INVALID_PARAMETER},
    {"ends without marker before the declared size", kPlain, [](Bytes_t &C) { SetDeclaredSize(C, DeclaredSize(C) + 1); }, EFI_INVALID_PARAMETER},
    // Refused by decision: the output's tail would be unwritten pool memory.
    {"end marker 1 byte before the declared size", kMarked, [](Bytes_t &C) { SetDeclaredSize(C, DeclaredSize(C) + 1); }, EFI_INVALID_PARAMETER},
    {"end marker 1000 bytes before the declared size", kMarked, [](Bytes_t &C) { SetDeclaredSize(C, DeclaredSize(C) + 1000); }, EFI_INVALID_PARAMETER},
};

TEST_F(Lzma, DecoderOutcomes) {
  const Bytes_t Plain = Encode(Data, {});
  const Bytes_t Marked = Encode(Data, {3, 0, 2, true});
  // A dictionary of 2^12 = 4096 bytes keeps each match within that distance, so this container
  // still decodes when its dictionary field is set to 0.
  const Bytes_t Small = Encode(Data, {3, 0, 2, false, 12});
  ASSERT_FALSE(Plain.empty());
  ASSERT_FALSE(Marked.empty());
  ASSERT_FALSE(Small.empty());
  for (const Mutation &M : kMutations) {
    SCOPED_TRACE(M.Name);
    Bytes_t C = M.From == kPlain ? Plain : M.From == kMarked ? Marked : Small;
    M.Apply(C);
    // Taken after the mutation, because the buffer must follow the patched field. The cast drops
    // the upper half, as LzmaGetInfo does: (1 << 32) + 24000 - 100 becomes 23900.
    const UINT32 OutputSize = (UINT32)DeclaredSize(C);
    // A guard after the declared output catches any write beyond it.
    Bytes_t Output(OutputSize + 64, 0xC3);
    Bytes_t Scratch(LZMA_SCRATCH_SIZE + 64, 0xC3);
    EXPECT_EQ(LzmaDecompress(C.data(), (UINT32)C.size(), Output.data(), Scratch.data()), M.Status);
    // Checked for refused containers too, since a decoder that fails midway has already been
    // writing.
    EXPECT_EQ(Bytes_t(Output.begin() + OutputSize, Output.end()), Bytes_t(64, 0xC3));
    EXPECT_EQ(Bytes_t(Scratch.begin() + LZMA_SCRATCH_SIZE, Scratch.end()), Bytes_t(64, 0xC3));
    // After a failure the output may hold a partial result, so its content is compared only on
    // success. Those rows all keep a declared size of 24000, so Output is long enough for the
    // comparison.
    if (M.Status == EFI_SUCCESS) {
      EXPECT_TRUE(std::equal(Data.begin(), Data.end(), Output.begin()));
    }
  }
}

TEST_F(Lzma, EncodedLcPlusLpOfSixIsRefusedAndFiveDecodes) {
  // The encoder accepts a sum of 6, so this is a well-formed stream. Its table would need 2 *
  // (1846 + (768 << 6)) = 101996 bytes, more than the 65536 of the scratch area, whereas a sum of
  // 5 needs 52844.
  const Bytes_t Six = Encode(Data, {4, 2, 2, false});
  const Bytes_t Five = Encode(Data, {4, 1, 2, true});
  ASSERT_FALSE(Six.empty());
  ASSERT_FALSE(Five.empty());
  Bytes_t Output(Data.size()), Scratch(LZMA_SCRATCH_SIZE);
  EXPECT_EQ(LzmaDecompress(Six.data(), (UINT32)Six.size(), Output.data(), Scratch.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LzmaDecompress(Five.data(), (UINT32)Five.size(), Output.data(), Scratch.data()), EFI_SUCCESS);
  EXPECT_EQ(Output, Data);
}

TEST_F(Lzma, EmptyStreamsDeclaringZeroBytesDecode) {
  // Without a marker the stream ends because the declared 0 bytes are reached; with one, the
  // marker still follows and has to be accepted.
  for (bool EndMarker : {false, true}) {
    const Bytes_t C = Encode({}, {3, 0, 2, EndMarker});
    ASSERT_FALSE(C.empty());
    UINT8 Output[8] = {};
    Bytes_t Scratch(LZMA_SCRATCH_SIZE);
    EXPECT_EQ(LzmaDecompress(C.data(), (UINT32)C.size(), Output, Scratch.data()), EFI_SUCCESS) << EndMarker;
  }
}

TEST_F(Lzma, DecompressRefusesAContainerWithoutAWholeHeader) {
  const Bytes_t C = Encode(Data);
  Bytes_t Output(Data.size()), Scratch(LZMA_SCRATCH_SIZE);
  // One byte less than a header. LzmaDecompress is called directly here, so it has to check the
  // length itself and cannot rely on an earlier LzmaGetInfo.
  EXPECT_EQ(LzmaDecompress(C.data(), 12, Output.data(), Scratch.data()), EFI_INVALID_PARAMETER);
}

// ---------------------------------------------------------------- DecompressBuffer

TEST_F(Lzma, DecompressBufferHandsOutOnlyOnSuccess) {
  InitWithMask(DEBUG_MASK_DEFAULT);
  Bytes_t C = Encode(Data);
  VOID *Out = nullptr;
  UINT32 Size = 0;
  ASSERT_EQ(DecompressBuffer(C.data(), (UINT32)C.size(), &Out, &Size), EFI_SUCCESS);
  ASSERT_NE(Out, nullptr);
  EXPECT_EQ(Size, Data.size());
  EXPECT_EQ(Bytes_t((UINT8 *)Out, (UINT8 *)Out + Size), Data);
  EXPECT_EQ(Fw.LivePoolBlocks(), 1u);  // the output alone; the scratch area is gone
  FreePool(Out);
  EXPECT_EQ(Console(), "");

  // The two lengths fail at different stages: 12 is refused by LzmaGetInfo, while a container
  // lacking its last byte passes that and fails in the decoder.
  for (size_t Length : {(size_t)12, C.size() - 1}) {
    // The address of a local is non-null and cannot be a pool block, so it is clear whether Out
    // was written.
    VOID *Sentinel = &Length;
    Out = Sentinel;
    Size = 77;
    EXPECT_EQ(DecompressBuffer(C.data(), (UINT32)Length, &Out, &Size), EFI_INVALID_PARAMETER) << Length;
    EXPECT_EQ(Out, Sentinel);
    EXPECT_EQ(Size, 77u);
  }
  // The console text adds up over both rounds, so this also fixes the order: the header message
  // first, then the decoder's.
  EXPECT_EQ(Console(), std::string(kInfoFailed) + kDecodeFailed);
  EXPECT_TRUE(DebugTexts(DEBUG_ERROR).empty());  // the caller words those
  ExpectNothingHeld();
}

TEST_F(Lzma, DecompressBufferAllocatesScratchThenOutput) {
  InitWithMask(DEBUG_MASK_DEFAULT);
  Bytes_t C = Encode(Data);
  // Failing the second allocation happens while the first block is held, so this round also covers
  // its release.
  for (uint64_t Nth : {1, 2}) {
    Fw.FailNth(Service::AllocatePool, Nth, EFI_OUT_OF_RESOURCES);
    VOID *Out = nullptr;
    UINT32 Size = 0;
    EXPECT_EQ(DecompressBuffer(C.data(), (UINT32)C.size(), &Out, &Size), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Out, nullptr);
    EXPECT_EQ(Size, 0u);
    // Disarms the fault, so the next round begins its count anew.
    Fw.ClearFaults();
  }
  EXPECT_EQ(Console(), "");  // allocation failures print nothing here
  ExpectNothingHeld();
}

// ---------------------------------------------------------------- ReadAndDecompressFileToBuffer

struct FileResult {
  EFI_STATUS Status;
  // Compare this with the start value, but do not read through it after a successful read: Read
  // has by then copied the bytes to Content and freed the block.
  VOID *Buffer;
  UINT64 Size;
  Bytes_t Content;
  // Counted above what was already allocated when the call began, so the memory of the open file
  // is not included.
  size_t PeakBytes;
};

class LzmaFile : public Lzma {
 protected:
  // Reads "Repository\pak\image.lz" holding Container; the caller's
  // variables start as the given values and are reported back.
  FileResult Read(const Bytes_t &Container, VOID *Buffer = nullptr, UINT64 Size = 0, bool WithSize = true) {
    Fw.View(ImagePart).WriteFile("Repository/pak/image.lz", Container);
    // EFI_NOT_STARTED remains as the status if the file cannot be opened and the call under test
    // is never made.
    FileResult R{EFI_NOT_STARTED, Buffer, Size, {}, 0};
    FileOwner File;
    EFI_STATUS Open = OpenFsPath(ImagePart, OPEN_MODE_READ, 0, File, u"Repository\\pak\\image.lz");
    EXPECT_EQ(Open, EFI_SUCCESS);
    if (EFI_ERROR(Open)) return R;
    Fw.ClearCaptures();
    // Taken after the open and before the call. The peak is reset at the same point, so the
    // difference below measures this one call.
    const size_t Before = Fw.LivePoolBytes();
    Fw.ResetPeak();
    R.Status = ReadAndDecompressFileToBuffer(File.Get(), &R.Buffer, WithSize ? &R.Size : nullptr);
    R.PeakBytes = Fw.PeakPoolBytes() - Before;
    // A success that declares 0 bytes leaves the pointer as it was. It may then be null or the
    // address of a caller's local, which must not be freed.
    if (R.Status == EFI_SUCCESS && R.Buffer != Buffer) {
      // Without a size pointer R.Size still holds its start value, so the length comes from Data;
      // such callers must pass a container of Data.
      const size_t Length = WithSize ? (size_t)R.Size : Data.size();
      R.Content.assign((UINT8 *)R.Buffer, (UINT8 *)R.Buffer + Length);
      FreePool(R.Buffer);
    }
    return R;
  }
  // The compressed buffer (file size + 1), the output and the scratch area.
  static size_t MemoryBound(size_t ContainerSize, size_t OutputSize) { return ContainerSize + 1 + OutputSize + 65536; }
};

TEST_F(LzmaFile, DecodesContainersWithinTheirMemory) {
  InitWithMask(kErrorAndInfo);
  struct Case {
    const char *Name;
    EncodeOptions Options;
    // Signed and 64 bits wide, so that -1 stays distinct from the field value 0xFFFFFFFF.
    int64_t DictionaryField;  // -1: as encoded
  };
  const Case Cases[] = {
      {"lc3 lp0 pb2", {3, 0, 2, false}, -1},
      {"lc3 lp0 pb2, end marker", {3, 0, 2, true}, -1},
      {"lc + lp = 5", {3, 2, 0, false}, -1},
      {"lc + lp = 5, end marker", {4, 1, 2, true}, -1},
      {"dictionary field 0", {3, 0, 2, false, 12}, 0},
      {"dictionary field says 4 GiB", {3, 0, 2, false}, 0xFFFFFFFF},
  };
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.Name);
    Bytes_t C = Encode(Data, K.Options);
    if (K.DictionaryField >= 0) SetDictionarySize(C, (uint32_t)K.DictionaryField);
    const FileResult R = Read(C);
    ASSERT_EQ(R.Status, EFI_SUCCESS);
    EXPECT_EQ(R.Size, Data.size());
    EXPECT_EQ(R.Content, Data);
    // The bound ignores the dictionary field. A container that claims 4 GiB must still decode in
    // its own size + 1 + 24000 + 65536 bytes, as matches are copied from the output itself.
    EXPECT_LE(R.PeakBytes, MemoryBound(C.size(), Data.size()));
    // Output and scratch area are alive together, so the peak is at least 24000 + 65536 = 89536
    // bytes. A lower figure would mean that the measurement missed one of them.
    EXPECT_GE(R.PeakBytes, Data.size() + 65536);
    EXPECT_EQ(Console(), "");
    EXPECT_EQ(DebugTexts(DEBUG_INFO),
              (std::vector<std::string>{"Decompression info: DestSize: 24000 ScratchSize: 65536\n", "Decompression completed\n"}));
    EXPECT_TRUE(DebugTexts(DEBUG_ERROR).empty());
    ExpectNothingHeld();
  }
}

TEST_F(LzmaFile, OneReadAndOneBlockPerBuffer) {
  InitWithMask(DEBUG_MASK_DEFAULT);
  const Bytes_t C = Encode(Data);
  Fw.View(ImagePart).WriteFile("Repository/pak/image.lz", C);
  FileOwner File;
  ASSERT_EQ(OpenFsPath(ImagePart, OPEN_MODE_READ, 0, File, u"Repository\\pak\\image.lz"), EFI_SUCCESS);
  // Read after the open, so that the differences count only what the decompression call does.
  const uint64_t Reads = Fw.CallCount(Service::Read), Allocs = Fw.CallCount(Service::AllocatePool);
  VOID *Buffer = nullptr;
  ASSERT_EQ(ReadAndDecompressFileToBuffer(File.Get(), &Buffer, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Fw.CallCount(Service::Read) - Reads, 1u);
  // File information, compressed data, scratch area, output.
  EXPECT_EQ(Fw.CallCount(Service::AllocatePool) - Allocs, 4u);
  EXPECT_EQ(Fw.LivePoolBlocks(), 1u);
  EXPECT_EQ(Bytes_t((UINT8 *)Buffer, (UINT8 *)Buffer + Data.size()), Data);
  FreePool(Buffer);
  File.Close();
  ExpectNothingHeld();
}

TEST_F(LzmaFile, FailuresReleaseEverythingAndLeaveTheCallersVariables) {
  InitWithMask(kErrorAndInfo);
  const Bytes_t Plain = Encode(Data);
  const Bytes_t Marked = Encode(Data, {3, 0, 2, true});
  const Bytes_t Six = Encode(Data, {4, 2, 2, false});
  struct Case {
    const char *Name;
    Bytes_t Container;
    EFI_STATUS Status;
    std::string Console;
    std::string Info;  // the sizes line, "" when LzmaGetInfo failed
  };
  // Takes the container by value, so Plain and Marked stay intact for the other rows.
  auto With = [](Bytes_t C, const std::function<void(Bytes_t &)> &F) {
    F(C);
    return C;
  };
  const std::string Sizes = "Decompression info: DestSize: 24000 ScratchSize: 65536\n";
  // The 12-byte and 13-byte files mark the border between the two messages: with 13 bytes the
  // header is whole, so the sizes line appears and it is the decoder that fails.
  const Case Cases[] = {
      {"empty file", {}, EFI_INVALID_PARAMETER, kInfoFailed, ""},
      {"12-byte file", Bytes_t(Plain.begin(), Plain.begin() + 12), EFI_INVALID_PARAMETER, kInfoFailed, ""},
      {"header only", Bytes_t(Plain.begin(), Plain.begin() + 13), EFI_INVALID_PARAMETER, kDecodeFailed, Sizes},
      {"lc + lp = 6", Six, EFI_INVALID_PARAMETER, kDecodeFailed, Sizes},
      {"truncated", Bytes_t(Plain.begin(), Plain.end() - 40), EFI_INVALID_PARAMETER, kDecodeFailed, Sizes},
      {"corrupt", With(Plain, [](Bytes_t &C) { C[C.size() / 3] ^= 0x40; }), EFI_INVALID_PARAMETER, kDecodeFailed, Sizes},
      {"goes on past the declared size", With(Plain, [](Bytes_t &C) { SetDeclaredSize(C, 23999); }),
       EFI_INVALID_PARAMETER, kDecodeFailed, "Decompression info: DestSize: 23999 ScratchSize: 65536\n"},
      {"end marker before the declared size", With(Marked, [](Bytes_t &C) { SetDeclaredSize(C, 24001); }),
       EFI_INVALID_PARAMETER, kDecodeFailed, "Decompression info: DestSize: 24001 ScratchSize: 65536\n"},
      // The .lzma mark for a size not stored: a 4 GiB output the pool cannot give.
      // The debug channel formats %d signed, as the firmware does.
      {"size field all ones", With(Marked, [](Bytes_t &C) { SetDeclaredSize(C, ~0ull); }), EFI_OUT_OF_RESOURCES, "",
       "Decompression info: DestSize: -1 ScratchSize: 65536\n"},
  };
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.Name);
    UINT64 Marker = 0;
    // Both start values are recognisable and non-zero, so a failure path that clears the caller's
    // variables is noticed as well.
    const FileResult R = Read(K.Container, &Marker, 0xDEAD);
    EXPECT_EQ(R.Status, K.Status);
    EXPECT_EQ(R.Buffer, &Marker);
    EXPECT_EQ(R.Size, 0xDEADu);
    EXPECT_EQ(Console(), K.Console);
    const std::string Text = K.Status == EFI_OUT_OF_RESOURCES ? "Out of Resources" : "Invalid Parameter";
    EXPECT_EQ(DebugTexts(DEBUG_ERROR),
              std::vector<std::string>{"FileInstaller: ReadAndDecompressFileToBuffer: Decompressed failed: " + Text + "\n"});
    EXPECT_EQ(DebugTexts(DEBUG_INFO), K.Info.empty() ? std::vector<std::string>{} : std::vector<std::string>{K.Info});
    // The bound uses the true size of 24000, and the extra 1 covers the row that declares 24001.
    // The row with all ones fits too, because its refused output was never allocated.
    EXPECT_LE(R.PeakBytes, MemoryBound(K.Container.size(), (size_t)DeclaredSize(Plain)) + 1);
    ExpectNothingHeld();
    Fw.ClearCaptures();
  }
}

TEST_F(LzmaFile, DeclaredZeroBytesIsSuccessWithNothingHandedBack) {
  InitWithMask(kErrorAndInfo);
  for (bool EndMarker : {false, true}) {
    SCOPED_TRACE(EndMarker ? "end marker" : "no end marker");
    const Bytes_t C = Encode({}, {3, 0, 2, EndMarker});
    const FileResult R = Read(C, nullptr, 0);
    EXPECT_EQ(R.Status, EFI_SUCCESS);
    // The start value was null and stays so, which also keeps Read from copying or freeing
    // anything.
    EXPECT_EQ(R.Buffer, nullptr);
    EXPECT_EQ(R.Size, 0u);
    EXPECT_EQ(Console(), "");
    EXPECT_EQ(DebugTexts(DEBUG_ERROR),
              std::vector<std::string>{"FileInstaller: ReadAndDecompressFileToBuffer: Decompressed failed: Success\n"});
    EXPECT_EQ(DebugTexts(DEBUG_INFO), std::vector<std::string>{"Decompression info: DestSize: 0 ScratchSize: 65536\n"});
    ExpectNothingHeld();
    Fw.ClearCaptures();
  }
}

TEST_F(LzmaFile, DefaultMaskShowsOnlyTheErrorMessage) {
  InitWithMask(DEBUG_MASK_DEFAULT);
  Bytes_t C = Encode(Data);
  EXPECT_EQ(Read(C).Status, EFI_SUCCESS);
  // The size and completion messages are sent at DEBUG_INFO, which this mask filters out, so a
  // successful run is silent.
  EXPECT_TRUE(Fw.DebugMessages().empty());
  // Offset 13 is the first byte after the header. The decoder requires it to be 0, so this forces
  // a failure while the header stays valid.
  C[13] = 1;
  EXPECT_EQ(Read(C).Status, EFI_INVALID_PARAMETER);
  ASSERT_EQ(Fw.DebugMessages().size(), 1u);
  EXPECT_EQ(Fw.DebugMessages()[0].Level, DEBUG_ERROR);
  ExpectNothingHeld();
}

TEST_F(LzmaFile, SizePointerIsOptional) {
  InitWithMask(DEBUG_MASK_DEFAULT);
  // With WithSize false the call gets a null size pointer, so the 5 must come back unchanged.
  const FileResult R = Read(Encode(Data), nullptr, 5, false);
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Size, 5u);
  EXPECT_EQ(R.Content, Data);
  ExpectNothingHeld();
}

// Failures before decoding print nothing and leave nothing allocated.
TEST_F(LzmaFile, FirmwareFailures) {
  InitWithMask(kErrorAndInfo);
  const Bytes_t C = Encode(Data);
  struct Case {
    const char *Name;
    Service Which;
    uint64_t Nth;
    EFI_STATUS Status;
    bool Decoded;  // reached DecompressBuffer, which sends the error message
  };
  // The allocations come in a fixed order: file information, compressed data, scratch area,
  // output. Adding or moving one in the product code shifts these numbers.
  const Case Cases[] = {
      {"GetInfo", Service::GetInfo, 1, EFI_DEVICE_ERROR, false},
      {"file information buffer", Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, false},
      {"compressed buffer", Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES, false},
      {"Read", Service::Read, 1, EFI_VOLUME_CORRUPTED, false},
      {"scratch area", Service::AllocatePool, 3, EFI_OUT_OF_RESOURCES, true},
      {"output buffer", Service::AllocatePool, 4, EFI_OUT_OF_RESOURCES, true},
  };
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.Name);
    Fw.View(ImagePart).WriteFile("Repository/pak/image.lz", C);
    FileOwner File;
    ASSERT_EQ(OpenFsPath(ImagePart, OPEN_MODE_READ, 0, File, u"Repository\\pak\\image.lz"), EFI_SUCCESS);
    Fw.ClearCaptures();
    // Armed after the open, whose own allocations would otherwise use up the count.
    Fw.FailNth(K.Which, K.Nth, K.Status);
    UINT64 Marker = 0;
    VOID *Buffer = &Marker;
    UINT64 Size = 0xDEAD;
    EXPECT_EQ(ReadAndDecompressFileToBuffer(File.Get(), &Buffer, &Size), K.Status);
    Fw.ClearFaults();
    EXPECT_EQ(Buffer, &Marker);
    EXPECT_EQ(Size, 0xDEADu);
    // Holds for the two decoding rows as well: running out of memory there is reported on the
    // debug channel and not on the console.
    EXPECT_EQ(Console(), "");
    if (K.Decoded) {
      EXPECT_EQ(DebugTexts(DEBUG_ERROR),
                std::vector<std::string>{"FileInstaller: ReadAndDecompressFileToBuffer: Decompressed failed: Out of Resources\n"});
    } else {
      EXPECT_TRUE(Fw.DebugMessages().empty());
    }
    File.Close();
    ExpectNothingHeld();
  }
}

// The byte count that Read delivers is what gets decoded.
TEST_F(LzmaFile, ShortReadDecodesWhatWasDelivered) {
  InitWithMask(DEBUG_MASK_DEFAULT);
  const Bytes_t C = Encode(Data);
  struct Case {
    UINTN Count;
    std::string Console;
  };
  // Ten bytes short still includes the whole header, so the decoder fails on the cut stream. With
  // 12 bytes delivered the header is incomplete and LzmaGetInfo refuses it.
  const Case Cases[] = {{(UINTN)C.size() - 10, kDecodeFailed}, {12, kInfoFailed}};
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.Count);
    Fw.ShortCount(Service::Read, 1, K.Count);
    const FileResult R = Read(C);
    Fw.ClearFaults();
    EXPECT_EQ(R.Status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(Console(), K.Console);
    ExpectNothingHeld();
    Fw.ClearCaptures();
  }
}

}  // namespace

namespace {


TEST_F(Lzma, FilesOf4GiBMinusOneOrMoreAreRefusedBeforeReading) {
  InitWithMask(kErrorAndInfo);
  // The limit is the same as for a plain read, since the compressed file is loaded with a spare
  // byte too: 0xFFFFFFFF + 1 no longer fits in 32 bits.
  for (UINT64 Size : {0xFFFFFFFFull, 0x100000000ull}) {
    HugeFile File(Size);
    uint64_t Allocations = Fw.CallCount(Service::AllocatePool);
    VOID *Buffer = nullptr;
    UINT64 OutSize = 7;
    EXPECT_EQ(ReadAndDecompressFileToBuffer(&File.Protocol, &Buffer, &OutSize), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Fw.CallCount(Service::AllocatePool), Allocations + 1);  // the info buffer only
    EXPECT_EQ(Buffer, nullptr);
    EXPECT_EQ(OutSize, 7u);
    EXPECT_EQ(Fw.Console(), u"");
    // The refusal comes before DecompressBuffer is reached, so not even the error message is sent,
    // although the mask would let it through.
    EXPECT_TRUE(Fw.DebugMessages().empty());
  }
}

}  // namespace
