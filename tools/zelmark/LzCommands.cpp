// zelmark lz compress / info / decompress: the ".lz" image container.
#include <cstdio>
#include <iostream>

#include "storage/ProductConstants.h"
#include "tools/zelmark/Cli.h"
#include "tools/zelmark/HostFiles.h"
#include "tools/zelmark/Lzma.h"
#include "tools/zelmark/PakRules.h"
#include "tools/zelmark/ProductCalls.h"
#include "tools/zelmark/SimulatedDevice.h"

namespace fs = std::filesystem;

namespace zelmark {
namespace {

const char kCompressUsage[] =
    "usage: zelmark lz compress IN OUT [--lc N] [--lp N] [--pb N] [--dict SIZE] [--level N] [--eos]\n\n"
    "Compresses IN into the .lz container OUT with the LZMA SDK encoder: the 13-byte .lzma header\n"
    "(properties, dictionary size, the true uncompressed size) and the raw LZMA1 stream.\n\n"
    "  --lc N       literal context bits, 0-8 (default 3)\n"
    "  --lp N       literal position bits, 0-4 (default 0)\n"
    "  --pb N       position bits, 0-4 (default 2)\n"
    "                 The installer decodes only containers with lc + lp of 5 or less.\n"
    "  --dict SIZE  dictionary size in bytes, 4096 to 1 GiB; a K or M suffix counts KiB or MiB\n"
    "               (default: fitted to the input)\n"
    "  --level N    encoder effort, 0-9 (default 9)\n"
    "  --eos        end the stream with an end marker\n\n"
    "Progress is shown on a terminal. OUT is written whole or not at all: a temporary file beside it,\n"
    "renamed over it (a pipe or a device is written straight). Like cp and xz, OUT is left to the\n"
    "system to put on disk, not flushed: after a power cut soon after, run the command again.\n"
    "Exit code: 0 written, 1 failure, 2 bad arguments.\n";

const char kInfoUsage[] =
    "usage: zelmark lz info FILE\n\n"
    "Shows the container header of FILE (properties lc, lp and pb, dictionary size, uncompressed\n"
    "size, stream length) and decodes it through the installer's own decompression code, naming\n"
    "every reason for which the installer would fail on it.\n\n"
    "Exit code: 0 when the installer decodes it, 1 when it would fail or FILE cannot be read,\n"
    "2 for bad arguments.\n";

const char kDecompressUsage[] =
    "usage: zelmark lz decompress IN OUT\n\n"
    "Decompresses the .lz container IN into OUT through the installer's own decompression code\n"
    "on the simulated firmware (with the device's memory limits), so OUT is exactly the file the\n"
    "installer would write. OUT is written whole or not at all: a temporary file beside it, renamed\n"
    "over it (a pipe or a device is written straight). Like cp and xz, OUT is left to the system to\n"
    "put on disk, not flushed: after a power cut soon after, run the command again.\n"
    "Exit code: 0 written, 1 when the installer's decoder refuses IN, 2 bad arguments.\n";

uint32_t ParseSize(const std::string &Text) {
  unsigned long long Scale = 1;
  std::string Digits = Text;
  if (!Digits.empty() && (Digits.back() == 'K' || Digits.back() == 'k')) Scale = 1024, Digits.pop_back();
  else if (!Digits.empty() && (Digits.back() == 'M' || Digits.back() == 'm')) Scale = 1024 * 1024, Digits.pop_back();
  unsigned long long Value = ParseNumber(Digits, "--dict");
  if (Value > (1ull << 30) / Scale || Value * Scale < 4096) {
    throw UsageError("--dict must be between 4096 bytes and 1 GiB, got " + Text);
  }
  return uint32_t(Value * Scale);
}

int Compress(const std::vector<std::string> &Args) {
  ParsedArgs P = ParseArgs(Args, {"--lc", "--lp", "--pb", "--dict", "--level"}, {"--eos"});
  ExpectPositionals(P, 2, 2, "IN and OUT");
  LzmaOptions Options;
  if (P.Has("--lc")) Options.Lc = unsigned(ParseNumberIn(P.Get("--lc"), "--lc", 0, 8));
  if (P.Has("--lp")) Options.Lp = unsigned(ParseNumberIn(P.Get("--lp"), "--lp", 0, 4));
  if (P.Has("--pb")) Options.Pb = unsigned(ParseNumberIn(P.Get("--pb"), "--pb", 0, 4));
  if (P.Has("--dict")) Options.DictSize = ParseSize(P.Get("--dict"));
  if (P.Has("--level")) Options.Level = int(ParseNumberIn(P.Get("--level"), "--level", 0, 9));
  Options.EndMarker = P.Has("--eos");

  fs::path In = P.Positional[0], Out = P.Positional[1];
  MappedHostFile Input(In);
  // The installer's output buffer and size are 32-bit.
  if (Input.Size() > 0xFFFFFFFEull) throw CommandError(In.string() + ": too large for the installer (4 GiB or more)");
  std::vector<uint8_t> Container;
  {
    Progress Bar("compressing " + In.filename().string());
    Container = CompressLzma(Input.Data(), Input.Size(), Options,
                             [&Bar](uint64_t Done, uint64_t Total) { Bar.Fraction(Done, Total); });
  }
  WriteFileAtomically(Out, Container.data(), Container.size(), Durability::Cached);
  auto H = ReadLzHeader(Container);
  std::printf("%s: %zu -> %zu bytes (lc %u, lp %u, pb %u, dictionary %u bytes%s)\n", Out.c_str(), Input.Size(),
              Container.size(), H->Lc, H->Lp, H->Pb, H->DictSize, Options.EndMarker ? ", end marker" : "");
  if (Options.Lc + Options.Lp > 5) {
    std::fprintf(stderr, "zelmark lz compress: warning: lc + lp is %u; the installer refuses containers above 5\n",
                 Options.Lc + Options.Lp);
  }
  return 0;
}

int Info(const std::vector<std::string> &Args) {
  ParsedArgs P = ParseArgs(Args, {});
  ExpectPositionals(P, 1, 1, "FILE");
  fs::path Path = P.Positional[0];
  std::vector<uint8_t> Container = ReadHostFile(Path);
  std::printf("%-20s %s (%zu bytes)\n", "file:", Path.c_str(), Container.size());
  auto H = ReadLzHeader(Container);
  if (H) {
    if (H->PropsValid) std::printf("%-20s 0x%02X (lc %u, lp %u, pb %u)\n", "properties:", H->Props, H->Lc, H->Lp, H->Pb);
    else std::printf("%-20s 0x%02X (not a valid properties byte)\n", "properties:", H->Props);
    std::printf("%-20s %u\n", "dictionary size:", H->DictSize);
    if (H->UncompressedSize == kLzUnknownSize) std::printf("%-20s unknown (all ones)\n", "uncompressed size:");
    else std::printf("%-20s %llu\n", "uncompressed size:", static_cast<unsigned long long>(H->UncompressedSize));
    std::printf("%-20s %zu bytes\n", "stream:", Container.size() - LZMA_HEADER_SIZE);
  }
  std::vector<std::string> Problems = LzHeaderProblems(Container);
  DecodeOutcome Decoded = DecodeContainer(Container);
  bool Decodes = !EFI_ERROR(Decoded.Status);
  if (Decodes && Problems.empty()) {
    std::printf("%-20s the installer decodes it to %zu bytes\n", "verdict:", Decoded.Output.size());
    return 0;
  }
  for (const std::string &Why : Problems) std::printf("%-20s %s\n", "problem:", Why.c_str());
  if (!Decodes) {
    std::printf("%-20s the installer fails on it: %s (%s)\n", "verdict:", DescribeStatus(Decoded.Status).c_str(),
                Decoded.Messages.c_str());
  } else {
    std::printf("%-20s the installer decodes it, but see the problems above\n", "verdict:");
  }
  return 1;
}

int Decompress(const std::vector<std::string> &Args) {
  ParsedArgs P = ParseArgs(Args, {});
  ExpectPositionals(P, 2, 2, "IN and OUT");
  fs::path In = P.Positional[0], Out = P.Positional[1];
  size_t Written = 0;
  HostDecode Decoded;
  {
    Progress Bar("decompressing " + In.filename().string());
    Bar.Elapsed();
    Decoded = DecodeHostFile(In, [&](const uint8_t *Data, size_t Size) {
      Bar.Done();
      WriteFileAtomically(Out, Data, Size, Durability::Cached);
      Written = Size;
    });
  }
  if (EFI_ERROR(Decoded.Status)) {
    std::string Why = Decoded.Messages.empty() ? "" : " (" + Decoded.Messages + ")";
    throw CommandError(In.string() + ": the installer's decoder fails: " + DescribeStatus(Decoded.Status) + Why);
  }
  std::printf("%s: %llu -> %zu bytes\n", Out.c_str(), static_cast<unsigned long long>(Decoded.ContainerBytes), Written);
  return 0;
}

}  // namespace

void RegisterLzCommands() {
  Commands().push_back({"lz compress", "compress a file into an .lz container (LZMA SDK encoder)", kCompressUsage, Compress});
  Commands().push_back({"lz info", "show an .lz container's header and whether the installer decodes it", kInfoUsage, Info});
  Commands().push_back({"lz decompress", "decompress an .lz container with the installer's own code", kDecompressUsage, Decompress});
}

}  // namespace zelmark
