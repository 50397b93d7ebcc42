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

// Each rejected form ends in the same message, since ParseDictionarySize returns nothing for a bad
// suffix, stray characters and a size out of range alike. "64K" gives 65536; "2K" is 2048, below
// the lower limit, and is refused.
uint32_t ParseSize(const std::string &Text) {
  auto Size = ParseDictionarySize(Text);
  if (!Size) throw UsageError("--dict must be between 4096 bytes and 1 GiB (digits, with K or M for KiB or MiB), got " + Text);
  return *Size;
}

// The order of the steps is what protects OUT. Options are checked first, then the input is
// opened, then the whole container is built in memory, and only after that is OUT touched. A bad
// argument, an unreadable input or an encoder failure therefore ends the command by an exception
// with OUT as it was.
int Compress(const ParsedArgs &P) {
  LzmaOptions Options;
  // An option that is not given keeps its default from LzmaOptions. The limits here are checked
  // one option at a time: lc 4 and lp 2 both pass, and their sum of 6 is left to LzOptionsProblem
  // below.
  if (P.Has("--lc")) Options.Lc = unsigned(ParseNumberIn(P.Get("--lc"), "--lc", 0, 8));
  if (P.Has("--lp")) Options.Lp = unsigned(ParseNumberIn(P.Get("--lp"), "--lp", 0, 4));
  if (P.Has("--pb")) Options.Pb = unsigned(ParseNumberIn(P.Get("--pb"), "--pb", 0, 4));
  if (P.Has("--dict")) Options.DictSize = ParseSize(P.Get("--dict"));
  if (P.Has("--level")) Options.Level = int(ParseNumberIn(P.Get("--level"), "--level", 0, 9));
  Options.EndMarker = P.Has("--eos");
  // The installer's own decoder decides which properties it takes.
  if (std::string Why = LzOptionsProblem(Options); !Why.empty()) throw UsageError(Why);

  fs::path In = P.Positional[0], Out = P.Positional[1];
  // The encoder reads straight through this object's pointer, so it has to live until CompressLzma
  // has returned. For an empty file the pointer is null and the size 0, which the encoder's input
  // callback allows for.
  MappedHostFile Input(In);
  // The installer's output buffer and size are 32-bit.
  if (Input.Size() > 0xFFFFFFFEull) throw CommandError(In.string() + ": too large for the installer (4 GiB or more)");
  std::vector<uint8_t> Container;
  {
    // The inner block ends the status line's life before the report is printed: the destructor
    // clears the line, so the two do not mix on a terminal.
    Progress Bar("compressing " + In.filename().string());
    // The callback holds Bar by reference, which is enough because CompressLzma calls it only
    // while it runs and does not keep it.
    Container = CompressLzma(Input.Data(), Input.Size(), Options,
                             [&Bar](uint64_t Done, uint64_t Total) { Bar.Fraction(Done, Total); });
  }
  // Written in place, OUT may be the standard output that carries the data.
  std::FILE *Report =
      WriteOutputFile(Out, Container.data(), Container.size(), Durability::Cached) == OutputKind::File ? stdout : stderr;
  // Read back from the finished container so that the report shows what the encoder stored,
  // including the dictionary size it settled on when --dict was not given. The result can be used
  // without a test, since CompressLzma starts each container with a full header.
  auto H = ReadLzHeader(Container);
  std::fprintf(Report, "%s: %zu -> %zu bytes (lc %u, lp %u, pb %u, dictionary %u bytes%s)\n", Out.c_str(), Input.Size(),
              Container.size(), H->Lc, H->Lp, H->Pb, H->DictSize, Options.EndMarker ? ", end marker" : "");
  return 0;
}

// The flag shares its name with the Json document type, but hides it only inside this struct; in
// Info the flag is reached as O.Json and plain Json still means the type.
struct InfoOptions {
  fs::path File;
  bool Json = false;
};

// Combines three separate looks at the same bytes: the header fields, the list of header problems
// and a trial decode. The exit code is 0 only when the decode succeeds and the list is empty, so a
// container that decodes but has a problem listed gives 1. Both output forms follow this rule and
// must be changed together.
int Info(const InfoOptions &O) {
  std::vector<uint8_t> Container = ReadHostFile(O.File);
  auto H = ReadLzHeader(Container);
  std::vector<std::string> Problems = LzHeaderProblems(Container);
  DecodeOutcome Decoded = DecodeContainer(Container);
  bool Decodes = !EFI_ERROR(Decoded.Status);
  // Asked for only after a failed decode, because LzFailureText takes the refusal as given and
  // names some cause whatever the bytes are.
  std::string Failure = Decodes ? "" : LzFailureText(Container, Decoded.Status);
  if (O.Json) {
    Json Doc;
    Doc["file"] = O.File.string();
    Doc["bytes"] = Container.size();
    if (H) {
      Json Header;
      Header["props"] = H->Props;
      // The next three fields are filled in even when this is false, so a reader has to look here
      // first. A properties byte of 255 would still give lc 3, lp 3 and pb 5.
      Header["props_valid"] = H->PropsValid;
      Header["lc"] = H->Lc;
      Header["lp"] = H->Lp;
      Header["pb"] = H->Pb;
      Header["dictionary_size"] = H->DictSize;
      // Null keeps the all-ones marker from being taken for a real size of 18446744073709551615
      // bytes.
      Header["uncompressed_size"] = H->UncompressedSize == kLzUnknownSize ? Json(nullptr) : Json(H->UncompressedSize);
      Doc["header"] = Header;
      // The subtraction cannot wrap, because a header exists only when the file holds at least 13
      // bytes. A file of exactly 13 gives 0.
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
    // For a byte of 225 or more the divided-out lc, lp and pb mean nothing, so the other branch
    // prints the byte alone.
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
  // Header problems and the decoder's verdict are independent, so both are printed; a failed
  // decode may come with an empty problem list.
  for (const std::string &Why : Problems) std::printf("%-20s %s\n", "problem:", Why.c_str());
  if (!Decodes) {
    std::printf("%-20s the installer fails on it: %s\n", "verdict:", Failure.c_str());
  } else {
    std::printf("%-20s the installer decodes it, but see the problems above\n", "verdict:");
  }
  return 1;
}

int InfoCommand(const ParsedArgs &P) { return Info({P.Positional[0], P.Has("--json")}); }

// The output is written from inside the decoder's callback, and Kind and Written carry the result
// out of it by reference for the report at the end. A refusal is turned into an explanation
// afterwards, from the container's own bytes.
int Decompress(const ParsedArgs &P) {
  fs::path In = P.Positional[0], Out = P.Positional[1];
  size_t Written = 0;
  OutputKind Kind = OutputKind::File;
  HostDecode Decoded;
  {
    Progress Bar("decompressing " + In.filename().string());
    // Called once up front, since no callback here tells how far the decoder has come.
    Bar.Elapsed();
    Decoded = DecodeHostFile(In, [&](const uint8_t *Data, size_t Size) {
      // The status line has to go before the first output byte, as OUT may be standard output on
      // the same terminal.
      Bar.Done();
      Kind = WriteOutputFile(Out, Data, Size, Durability::Cached);
      Written = Size;
    });
  }
  if (EFI_ERROR(Decoded.Status)) {
    // LzFailureText needs the container again. Bytes kept in Piped are used first; otherwise the
    // file is read a second time by name. Standard input cannot be read twice, so when nothing was
    // kept from it the text is made from an empty container and reports 0 bytes.
    std::vector<uint8_t> Container = std::move(Decoded.Piped);
    if (Container.empty() && !IsStandardStream(In)) Container = ReadHostFile(In);
    throw CommandError(In.string() + ": the installer cannot decode it: " + LzFailureText(Container, Decoded.Status));
  }
  // Written in place, OUT may be the standard output that carries the data.
  std::fprintf(Kind == OutputKind::File ? stdout : stderr, "%s: %llu -> %zu bytes\n", Out.c_str(),
               static_cast<unsigned long long>(Decoded.ContainerBytes), Written);
  return 0;
}

}  // namespace

// The tables below are tied to the functions above by plain strings and positions: an option's
// name must match what Compress passes to Has and Get, and the order of the Positional entries
// decides which is Positional[0]. The ranges and defaults in the help text repeat the
// ParseNumberIn limits and the LzmaOptions initial values, so a change to one needs the other.
void RegisterLzCommands() {
  Commands().push_back(
      {"lz compress",
       "compress a file into an .lz container (LZMA SDK encoder)",
       {Positional("IN", "the file to compress ('-': standard input)"),
        Positional("OUT", "the container to write ('-': standard output)"),
        Option("--lc", "N", "literal context bits, 0-8 (default 3)"),
        Option("--lp", "N", "literal position bits, 0-4 (default 0)"),
        Option("--pb", "N",
               "position bits, 0-4 (default 2). The installer decodes only containers with lc + lp of 5 or less; "
               "others are refused before anything is written (exit code 2)"),
        Option("--dict", "SIZE", "dictionary size in bytes, 4096 to 1 GiB; a K or M suffix counts KiB or MiB (default: fitted to the input)"),
        Option("--level", "N", "encoder effort, 0-9 (default 9)"),
        Flag("--eos", "end the stream with an end marker")},
       "Compresses IN into the .lz container OUT with the LZMA SDK encoder: the 13-byte .lzma header "
       "(properties, dictionary size, the true uncompressed size) and the raw LZMA1 stream.\n\n"
       "Progress is shown on a terminal. A regular file OUT is written whole or not at all; anything else "
       "(standard output, a pipe, a device) is written in place. Like cp and xz, OUT is left to the system to "
       "put on disk, not flushed: after a power cut soon after, run the command again.",
       "0 written, 1 failure, 2 bad arguments",
       Compress});
  // The field names in the --json help are the keys Info sets, kept in step by hand.
  Commands().push_back(
      {"lz info",
       "show an .lz container's header and whether the installer decodes it",
       {Positional("FILE", "the container ('-': standard input)"),
        Flag("--json",
             "print one JSON document instead: file, bytes, header (null when the file is shorter than one: props, "
             "props_valid, lc, lp, pb, dictionary_size, uncompressed_size, null when unknown), stream_bytes, "
             "decodes, output_bytes, problems, failure")},
       "Shows the container header of FILE (properties lc, lp and pb, dictionary size, uncompressed "
       "size, stream length) and decodes it through the installer's own decompression code, naming "
       "every reason for which the installer would fail on it, and what to do.",
       "0 when the installer decodes it, 1 when it would fail or FILE cannot be read, 2 bad arguments",
       InfoCommand});
  Commands().push_back(
      {"lz decompress",
       "decompress an .lz container with the installer's own code",
       {Positional("IN", "the container ('-': standard input)"),
        Positional("OUT", "the file to write ('-': standard output)")},
       "Decompresses the .lz container IN into OUT through the installer's own decompression code "
       "on the simulated firmware (with the device's memory limits), so OUT is exactly the file the "
       "installer would write. A regular file OUT is written whole or not at all; anything else is "
       "written in place. Like cp and xz, OUT is left to the system to put on disk, not flushed: after a "
       "power cut soon after, run the command again.",
       "0 written, 1 when the installer's decoder refuses IN, 2 bad arguments",
       Decompress});
}

}  // namespace zelmark
