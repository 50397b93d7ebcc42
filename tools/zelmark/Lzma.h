// The ".lz" container on the host: its 13-byte header, and compression with
// the LZMA SDK encoder (decompression goes through the product's own code).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelmark {

constexpr uint64_t kLzUnknownSize = ~0ull;  // what `xz --format=lzma` stores

struct LzHeader {
  uint8_t Props = 0;
  bool PropsValid = false;  // below 225
  unsigned Lc = 0, Lp = 0, Pb = 0;
  uint32_t DictSize = 0;
  uint64_t UncompressedSize = 0;
};
// nullopt for fewer than 13 bytes.
std::optional<LzHeader> ReadLzHeader(const std::vector<uint8_t> &Container);

struct LzmaOptions {
  unsigned Lc = 3, Lp = 0, Pb = 2;
  std::optional<uint32_t> DictSize;  // without it, fitted to the input
  bool EndMarker = false;
  int Level = 9;
  std::optional<int> FastBytes;  // without it, the level's
};
// A dictionary size as bytes, or with a K or M suffix (KiB, MiB), within
// 4096 bytes and 1 GiB, what the encoder takes; nullopt otherwise.
std::optional<uint32_t> ParseDictionarySize(const std::string &Text);

// A whole container: header with the true uncompressed size, then the stream.
// Progress gets (bytes read, total) now and then.
std::vector<uint8_t> CompressLzma(const uint8_t *Input, size_t Size, const LzmaOptions &Options,
                                  const std::function<void(uint64_t, uint64_t)> &Progress = {});
inline std::vector<uint8_t> CompressLzma(const std::vector<uint8_t> &Input, const LzmaOptions &Options,
                                         const std::function<void(uint64_t, uint64_t)> &Progress = {}) {
  return CompressLzma(Input.data(), Input.size(), Options, Progress);
}

}  // namespace zelmark
