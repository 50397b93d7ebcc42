/*
 * Builds .lz containers in memory with the LZMA SDK encoder and takes their headers apart again.
 * Both directions share one layout: a properties byte, the dictionary size in four bytes and the
 * uncompressed size in eight, then the stream. The encoder pulls input, pushes output and reports
 * progress through small records that start with the SDK's interface, so a callback can cast the
 * pointer it gets back to the whole record. Encoding failures are thrown as CommandError, while
 * unusable headers and size texts come back as nullopt.
 */
#include "tools/zelmark/Lzma.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "storage/ProductConstants.h"
#include "tools/zelmark/Authoring.h"
#include "tools/zelmark/Cli.h"

#include ZELMARK_LZMA_ENC_H

namespace zelmark {

std::optional<LzHeader> ReadLzHeader(const std::vector<uint8_t> &Container) {
  if (Container.size() < LZMA_HEADER_SIZE) return std::nullopt;
  LzHeader H;
  H.Props = Container[0];
  H.PropsValid = H.Props < 9 * 5 * 5;
  // The byte is (pb * 5 + lp) * 9 + lc. For 93: 93 % 9 is lc 3, 93 / 9 = 10 and 10 % 5 is lp 0, 93
  // / 45 is pb 2. An invalid byte is split the same way, so callers check PropsValid.
  H.Lc = H.Props % 9;
  H.Lp = H.Props / 9 % 5;
  H.Pb = H.Props / 45;
  H.DictSize = ReadLe32(&Container[1]);
  H.UncompressedSize = ReadLe64(&Container[5]);
  return H;
}

std::optional<uint32_t> ParseDictionarySize(const std::string &Text) {
  unsigned long long Scale = 1;
  std::string Digits = Text;
  if (!Digits.empty() && (Digits.back() == 'K' || Digits.back() == 'k')) Scale = 1024, Digits.pop_back();
  else if (!Digits.empty() && (Digits.back() == 'M' || Digits.back() == 'm')) Scale = 1024 * 1024, Digits.pop_back();
  // The digit test also keeps out signs and spaces, which strtoull would take. Ten digits are
  // enough for 1073741824 (1 GiB) and too few to overflow the conversion.
  if (Digits.empty() || Digits.size() > 10 || Digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  unsigned long long Value = std::strtoull(Digits.c_str(), nullptr, 10);
  // Dividing the limit avoids a large product: with M it is 1024, so "1024M" passes and "1025M"
  // does not. "3K" is 3072 and falls to the second test.
  if (Value > (1ull << 30) / Scale || Value * Scale < 4096) return std::nullopt;
  return uint32_t(Value * Scale);
}

namespace {

struct InStream {
  ISeqInStream Base;  // first, so the SDK's pointer is the whole record
  const uint8_t *Data;
  size_t Size, Pos;
};

// Size is the room in Buffer going in and the bytes delivered coming out; 0 tells the encoder that
// the input has ended.
SRes ReadIn(void *P, void *Buffer, size_t *Size) {
  InStream *S = static_cast<InStream *>(P);
  size_t N = std::min(*Size, S->Size - S->Pos);
  if (N != 0) std::memcpy(Buffer, S->Data + S->Pos, N);  // an empty input has no data pointer
  S->Pos += N;
  *Size = N;
  return SZ_OK;
}

// Points at the container vector itself, not its bytes, so it stays valid when appending moves the
// storage.
struct OutStream {
  ISeqOutStream Base;
  std::vector<uint8_t> *Data;
};

// The SDK takes a count smaller than Size as a write error, so the full size is returned.
size_t WriteOut(void *P, const void *Buffer, size_t Size) {
  OutStream *S = static_cast<OutStream *>(P);
  const uint8_t *Bytes = static_cast<const uint8_t *>(Buffer);
  S->Data->insert(S->Data->end(), Bytes, Bytes + Size);
  return Size;
}

struct ProgressSink {
  ICompressProgress Base;
  const std::function<void(uint64_t, uint64_t)> *Report;
  uint64_t Total;
};

SRes OnProgress(void *P, UInt64 InSize, UInt64) {
  ProgressSink *S = static_cast<ProgressSink *>(P);
  // Progress is optional, and calling an empty std::function would throw. All ones is the SDK's
  // mark for an unknown count.
  if (*S->Report && InSize != ~UInt64(0)) (*S->Report)(InSize, S->Total);
  return SZ_OK;
}

void *Allocate(void *, size_t Size) { return Size == 0 ? nullptr : std::malloc(Size); }
void Release(void *, void *Address) { std::free(Address); }
ISzAlloc gHeap = {Allocate, Release};

std::string EncoderError(SRes Result) {
  switch (Result) {
    case SZ_ERROR_MEM: return "the encoder ran out of memory";
    case SZ_ERROR_PARAM: return "the encoder refused the parameters";
    case SZ_ERROR_WRITE: return "the encoder could not write its output";
    default: return "the encoder failed (SDK result " + std::to_string(Result) + ")";
  }
}

}  // namespace

std::vector<uint8_t> CompressLzma(const uint8_t *Input, size_t Size, const LzmaOptions &Options,
                                  const std::function<void(uint64_t, uint64_t)> &Progress) {
  CLzmaEncProps Props;
  LzmaEncProps_Init(&Props);
  // LzmaEncProps_Init leaves the fields unset, and the SDK derives those still unset from the
  // level, which is how FastBytes gets its default.
  Props.level = Options.Level;
  Props.lc = int(Options.Lc);
  Props.lp = int(Options.Lp);
  Props.pb = int(Options.Pb);
  Props.writeEndMark = Options.EndMarker ? 1 : 0;
  if (Options.FastBytes) Props.fb = *Options.FastBytes;
  Props.numThreads = 1;
  if (Options.DictSize) {
    Props.dictSize = *Options.DictSize;
  } else {
    // The device decodes into the output buffer whatever the field says, so a
    // dictionary beyond the input only costs encoder memory.
    Props.reduceSize = Size > 0xFFFFFFFFu ? 0xFFFFFFFFu : UInt32(Size);
  }

  CLzmaEncHandle Encoder = LzmaEnc_Create(&gHeap);
  if (Encoder == nullptr) throw CommandError("the encoder ran out of memory");
  // The header's 13 bytes are reserved first, so the stream that WriteOut appends lands right
  // behind them.
  std::vector<uint8_t> Out(LZMA_HEADER_SIZE);
  SRes Result = LzmaEnc_SetProps(Encoder, &Props);
  SizeT PropsSize = LZMA_PROPS_SIZE;
  // Fills the first five bytes; PropsSize tells the SDK how much room it has.
  if (Result == SZ_OK) Result = LzmaEnc_WriteProperties(Encoder, Out.data(), &PropsSize);
  if (Result == SZ_OK) {
    PutLe64(&Out[LZMA_PROPS_SIZE], Size);
    InStream In = {{ReadIn}, Input, Size, 0};
    OutStream Sink = {{WriteOut}, &Out};
    ProgressSink Report = {{OnProgress}, &Progress, Size};
    Result = LzmaEnc_Encode(Encoder, &Sink.Base, &In.Base, &Report.Base, &gHeap, &gHeap);
  }
  // Freed before the result is tested, so the throw below does not leak the encoder.
  LzmaEnc_Destroy(Encoder, &gHeap, &gHeap);
  if (Result != SZ_OK) throw CommandError(EncoderError(Result));
  return Out;
}

}  // namespace zelmark
