// ".lz" containers for the tests, made in-process by the tools' encoder. The
// settings are those of the SDK's command-line encoder with -d16 (level 5, 128
// fast bytes, lc3 lp0 pb2, a 64 KiB dictionary), so the streams are the ones
// the repository's images are made of; the header carries the true size, with
// an end marker too.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/zelmark/Lzma.h"

namespace testsupport {

inline zelmark::LzmaOptions ContainerOptions(unsigned Lc = 3, unsigned Lp = 0, unsigned Pb = 2, bool EndMarker = false,
                                             unsigned DictionaryLog = 16) {
  zelmark::LzmaOptions O;
  O.Lc = Lc;
  O.Lp = Lp;
  O.Pb = Pb;
  O.EndMarker = EndMarker;
  O.DictSize = 1u << DictionaryLog;
  O.Level = 5;
  O.FastBytes = 128;
  return O;
}

inline std::vector<uint8_t> Compress(const std::vector<uint8_t> &Data, const zelmark::LzmaOptions &Options = ContainerOptions()) {
  return zelmark::CompressLzma(Data, Options);
}

}  // namespace testsupport
