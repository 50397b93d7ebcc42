// zelmark lz compress / info / decompress: the ".lz" image container.
#include <cstdio>
#include <iostream>

#include "storage/ProductConstants.h"
#include "tools/zelmark/Cli.h"
#include "tools/zelmark/HostFiles.h"
#include "tools/zelmark/JsonOut.h"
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
    "                 The installer decodes only containers with lc + lp of 5 or less;\n"
    "                 others are refused before anything is written (exit code 2).\n"
    "  --dict SIZE  dictionary size in bytes, 4096 to 1 GiB; a K or M suffix counts KiB or MiB\n"
    "               (default: fitted to the input)\n"
    "  --level N    encoder effort, 0-9 (default 9)\n"
    "  --eos        end the stream with an end marker\n\n"
    "Progress is shown on a terminal. OUT is written whole or not at all.\n"
    "Exit code: 0 written, 1 failure, 2 bad arguments.\n";

const char kInfoUsage[] =
    "usage: zelmark lz info FILE [--json]\n\n"
    "Shows the container header of FILE (properties lc, lp and pb, dictionary size, uncompressed\n"
    "size, stream length) and decodes it through the installer's own decompression code, naming\n"
    "every reason for which the installer would fail on it, and what to do.\n\n"
    "  --json   one JSON document instead: file, bytes, header (null when the file is shorter than\n"
    "           one: props, props_valid, lc, lp, pb, dictionary_size, uncompressed_size, null when\n"
    "           unknown), stream_bytes, decodes, output_bytes, problems, failure\n\n"
    "Exit code: 0 when the installer decodes it, 1 when it would fail or FILE cannot be read,\n"
    "2 for bad arguments.\n";

const char kDecompressUsage[] =
    "usage: zelmark lz decompress IN OUT\n\n"
    "Decompresses the .lz container IN into OUT through the installer's own decompression code\n"
    "on the simulated firmware (with the device's memory limits), so OUT is exactly the file the\n"
    "installer would write. OUT is written whole or not at all.\n"
    "Exit code: 0 written, 1 when the installer's decoder refuses IN, 2 bad arguments.\n";

uint32_t ParseSize(const std::string &Text) {
  auto Size = ParseDictionarySize(Text);
  if (!Size) throw UsageError("--dict must be between 4096 bytes and 1 GiB (digits, with K or M for KiB or MiB), got " + Text);
  return *Size;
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
  // The installer's own decoder decides which properties it takes.
  if (std::string Why = LzOptionsProblem(Options); !Why.empty()) throw UsageError(Why);

  fs::path In = P.Positional[0], Out = P.Positional[1];
  std::vector<uint8_t> Input = ReadHostFile(In);
  // The installer's output buffer and size are 32-bit.
  if (Input.size() > 0xFFFFFFFEull) throw CommandError(In.string() + ": too large for the installer (4 GiB or more)");
  std::vector<uint8_t> Container;
  {
    Progress Bar("compressing " + In.filename().string());
    Container = CompressLzma(Input, Options, [&Bar](uint64_t Done, uint64_t Total) { Bar.Fraction(Done, Total); });
  }
  WriteFileAtomically(Out, Container);
  auto H = ReadLzHeader(Container);
  std::printf("%s: %zu -> %zu bytes (lc %u, lp %u, pb %u, dictionary %u bytes%s)\n", Out.c_str(), Input.size(),
              Container.size(), H->Lc, H->Lp, H->Pb, H->DictSize, Options.EndMarker ? ", end marker" : "");
  return 0;
}

struct InfoOptions {
  fs::path File;
  bool Json = false;
};

int Info(const InfoOptions &O) {
  std::vector<uint8_t> Container = ReadHostFile(O.File);
  auto H = ReadLzHeader(Container);
  std::vector<std::string> Problems = LzHeaderProblems(Container);
  DecodeOutcome Decoded = DecodeContainer(Container);
  bool Decodes = !EFI_ERROR(Decoded.Status);
  std::string Failure = Decodes ? "" : LzFailureText(Container, Decoded.Status);
  if (O.Json) {
    Json Doc;
    Doc["file"] = O.File.string();
    Doc["bytes"] = Container.size();
    if (H) {
      Json Header;
      Header["props"] = H->Props;
      Header["props_valid"] = H->PropsValid;
      Header["lc"] = H->Lc;
      Header["lp"] = H->Lp;
      Header["pb"] = H->Pb;
      Header["dictionary_size"] = H->DictSize;
      Header["uncompressed_size"] = H->UncompressedSize == kLzUnknownSize ? Json(nullptr) : Json(H->UncompressedSize);
      Doc["header"] = Header;
      Doc["stream_bytes"] = Container.size() - LZMA_HEADER_SIZE;
    } else {
      Doc["header"] = nullptr;
      Doc["stream_bytes"] = nullptr;
    }
    Doc["decodes"] = Decodes;
    Doc["output_bytes"] = Decodes ? Json(Decoded.Output.size()) : Json(nullptr);
    Doc["problems"] = Problems;
    Doc["failure"] = Decodes ? Json(nullptr) : Json(Failure);
    PrintJson(Doc);
    return Decodes && Problems.empty() ? 0 : 1;
  }
  std::printf("%-20s %s (%zu bytes)\n", "file:", O.File.c_str(), Container.size());
  if (H) {
    if (H->PropsValid) std::printf("%-20s 0x%02X (lc %u, lp %u, pb %u)\n", "properties:", H->Props, H->Lc, H->Lp, H->Pb);
    else std::printf("%-20s 0x%02X (not a valid properties byte)\n", "properties:", H->Props);
    std::printf("%-20s %u\n", "dictionary size:", H->DictSize);
    if (H->UncompressedSize == kLzUnknownSize) std::printf("%-20s unknown (all ones)\n", "uncompressed size:");
    else std::printf("%-20s %llu\n", "uncompressed size:", static_cast<unsigned long long>(H->UncompressedSize));
    std::printf("%-20s %zu bytes\n", "stream:", Container.size() - LZMA_HEADER_SIZE);
  }
  if (Decodes && Problems.empty()) {
    std::printf("%-20s the installer decodes it to %zu bytes\n", "verdict:", Decoded.Output.size());
    return 0;
  }
  for (const std::string &Why : Problems) std::printf("%-20s %s\n", "problem:", Why.c_str());
  if (!Decodes) {
    std::printf("%-20s the installer fails on it: %s\n", "verdict:", Failure.c_str());
  } else {
    std::printf("%-20s the installer decodes it, but see the problems above\n", "verdict:");
  }
  return 1;
}

int InfoCommand(const std::vector<std::string> &Args) {
  ParsedArgs P = ParseArgs(Args, {}, {"--json"});
  ExpectPositionals(P, 1, 1, "FILE");
  return Info({P.Positional[0], P.Has("--json")});
}

int Decompress(const std::vector<std::string> &Args) {
  ParsedArgs P = ParseArgs(Args, {});
  ExpectPositionals(P, 2, 2, "IN and OUT");
  fs::path In = P.Positional[0], Out = P.Positional[1];
  std::vector<uint8_t> Container = ReadHostFile(In);
  if (Container.size() >= 0xFFFFFFFFull) throw CommandError(In.string() + ": too large for the installer (4 GiB or more)");
  DecodeOutcome Decoded;
  {
    Progress Bar("decompressing " + In.filename().string());
    Bar.Elapsed();
    Decoded = DecodeContainer(Container);
  }
  if (EFI_ERROR(Decoded.Status)) {
    throw CommandError(In.string() + ": the installer cannot decode it: " + LzFailureText(Container, Decoded.Status));
  }
  WriteFileAtomically(Out, Decoded.Output);
  std::printf("%s: %zu -> %zu bytes\n", Out.c_str(), Container.size(), Decoded.Output.size());
  return 0;
}

}  // namespace

void RegisterLzCommands() {
  Commands().push_back({"lz compress", "compress a file into an .lz container (LZMA SDK encoder)", kCompressUsage, Compress});
  Commands().push_back({"lz info", "show an .lz container's header and whether the installer decodes it", kInfoUsage, InfoCommand});
  Commands().push_back({"lz decompress", "decompress an .lz container with the installer's own code", kDecompressUsage, Decompress});
}

}  // namespace zelmark
