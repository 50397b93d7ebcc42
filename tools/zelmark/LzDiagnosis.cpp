// Why a container fails in the installer's decoder, in its author's words.
// The verdict is always the product's; this only explains it, decoding on the
// host with the same LZMA SDK decoder to tell a cut stream from a damaged one.
#include <cstdlib>
#include <cstring>

#include "firmware/EfiDriverLib.h"
#include "hostfw/HostFirmware.h"
#include "storage/FileAccess.h"
#include "storage/LzmaDecompressLib.h"
#include "storage/ProductConstants.h"
#include "tools/zelmark/Lzma.h"
#include "tools/zelmark/PakRules.h"
#include "tools/zelmark/ProductCalls.h"
#include "tools/zelmark/SimulatedDevice.h"

#include ZELMARK_LZMA_DEC_H

namespace zelmark {

namespace {

// The SDK passes its allocator record as the first argument; it is ignored because these two keep
// no state.
void *HostAlloc(void *, size_t Size) { return std::malloc(Size); }
void HostFree(void *, void *Address) { std::free(Address); }

// Written to follow a semicolon inside a longer message, hence the small first letter and no full
// stop.
const char kRemake[] = "make it again from the original image with zelmark lz compress IMAGE OUT.lz";

}  // namespace

// Asks the decoder itself instead of applying a rule: one byte is compressed with the caller's
// options and decoded again. An empty string means the options are accepted.
std::string LzOptionsProblem(const LzmaOptions &Options) {
  LzmaOptions Probe = Options;
  // The smallest dictionary --dict accepts keeps the trial cheap, so this function says nothing
  // about the caller's dictionary size.
  Probe.DictSize = 4096;
  std::vector<uint8_t> Container = CompressLzma({'z'}, Probe);
  DecodeOutcome Decoded = DecodeContainer(Container);
  if (!EFI_ERROR(Decoded.Status)) return "";
  std::string Why = "the installer's decoder refuses containers with lc " + std::to_string(Options.Lc) + " and lp " +
                    std::to_string(Options.Lp) + " (" + DescribeStatus(Decoded.Status) + ")";
  // The literal table doubles with each step of lc + lp: 768 << 5 is 24576 entries, 768 << 6 is
  // 49152. A refusal for another reason is reported with its status alone.
  if (Options.Lc + Options.Lp > 5) {
    Why += ": with lc + lp of " + std::to_string(Options.Lc + Options.Lp) + " its table does not fit the " +
           std::to_string(LZMA_SCRATCH_SIZE / 1024) + " KiB it has; choose lc + lp of at most 5 (the default is lc 3, lp 0)";
  }
  return Why;
}

// Call this only for a container the decoder has refused. The tests go from the header to the
// stream and each relies on those before it, so their order matters: fields are read only once a
// header exists, and the stream is decoded only once the size and properties are usable.
std::string LzFailureText(const std::vector<uint8_t> &Container, EFI_STATUS Status) {
  const std::string Code = " (" + DescribeStatus(Status) + ")";
  auto H = ReadLzHeader(Container);
  if (!H) {
    return "truncated: the file holds " + std::to_string(Container.size()) + " bytes, fewer than the " +
           std::to_string(LZMA_HEADER_SIZE) + "-byte header" + Code + "; " + kRemake;
  }
  // Must come before the size test below, which would call the all-ones marker too large.
  if (H->UncompressedSize == kLzUnknownSize) {
    return "made by xz or lzma: its header leaves the uncompressed size unknown, and the installer needs it to size "
           "its output" + Code + "; compress the image with zelmark lz compress IMAGE OUT.lz instead";
  }
  if (!H->PropsValid) {
    return "corrupt, or not an .lz container: the properties byte is " + std::to_string(H->Props) + ", and valid ones are below 225" +
           Code + "; " + kRemake;
  }
  // The decoder has refused it already; its table for lc + lp above 5 does
  // not fit the scratch area (storage/LzmaDecompressLib.cpp asserts it).
  if (H->Lc + H->Lp > 5) {
    return "made with lc " + std::to_string(H->Lc) + " and lp " + std::to_string(H->Lp) + ": the installer takes lc + lp of at most 5" +
           Code + "; " + kRemake + " (its default lc 3, lp 0)";
  }
  // The full value is compared first because the low half alone can look harmless: 0x140000000 (5
  // GiB) would shrink to 1 GiB. Past this test Output is the whole declared size, and the sum
  // cannot overflow in 64 bits.
  uint64_t Output = H->UncompressedSize & 0xFFFFFFFFull;
  if (H->UncompressedSize > 0xFFFFFFFFull || Output > MAX_DATA_BUFFER_BYTES ||
      Output + Container.size() + LZMA_SCRATCH_SIZE > hostfw::kDefaultPoolLimit) {
    return "too large for the device: it declares " + std::to_string(H->UncompressedSize) +
           " bytes uncompressed, more than the installer can hold in memory together with the container" + Code +
           "; split the image into smaller files, or check that the header's size is right";
  }
  // Decoded on the host as far as it goes: where the stream ends or breaks.
  std::vector<uint8_t> Out(size_t(Output) + 1);
  // Both lengths are limits going in and counts coming out. The buffer's one extra byte is not
  // offered to the decoder; it gives an empty output a real address.
  SizeT OutLength = SizeT(Output);
  SizeT InLength = Container.size() - LZMA_HEADER_SIZE;
  ELzmaStatus Ended = LZMA_STATUS_NOT_SPECIFIED;
  ISzAlloc Alloc = {HostAlloc, HostFree};
  SRes Result = LzmaDecode(Out.data(), &OutLength, Container.data() + LZMA_HEADER_SIZE, &InLength, Container.data(), LZMA_PROPS_SIZE,
                           LZMA_FINISH_ANY, &Ended, &Alloc);
  // OutLength now holds what was really produced, so a stream cut early reads like "1000 of the
  // 4096 bytes".
  const std::string Of = std::to_string(OutLength) + " of the " + std::to_string(Output) + " bytes its header declares";
  if (Result == SZ_ERROR_DATA) {
    return "corrupt: the compressed stream is damaged" + Code + "; " + kRemake;
  }
  if (Result == SZ_ERROR_INPUT_EOF) {
    return "truncated: the stream ends after " + Of + Code + "; copy the file again whole, or " + kRemake;
  }
  // An end marker is a proper end, so the SDK reports success; only the short output shows that
  // the header declares too much.
  if (Result == SZ_OK && Ended == LZMA_STATUS_FINISHED_WITH_MARK && OutLength < Output) {
    return "corrupt: the stream's end marker comes after " + Of + ", so the header's size is wrong" + Code + "; " + kRemake;
  }
  // None of the stream faults above applied, so the installer's own status decides between lack of
  // memory and the general answer.
  if (Status == EFI_OUT_OF_RESOURCES) {
    return "the device's memory pool cannot hold its output and the container together" + Code +
           "; split the image into smaller files";
  }
  return "corrupt: the installer's decoder refuses it" + Code + "; " + kRemake;
}

}  // namespace zelmark
