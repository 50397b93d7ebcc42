/*
 * Fills a buffer to exactly Size bytes from a seeded generator, each step adding one raw byte or
 * one word, the last word cut to fit.
 */
#include "tools/zelmark/SampleData.h"

namespace zelmark {

std::vector<uint8_t> SampleBytes(size_t Size, uint32_t Seed, SampleKind Kind) {
  static const char *const Words[] = {"kernel ", "driver ", "display ", "touch ", "image ", "update ", "boot ",
                                      "device ", "module ", "table ",  "entry ",  "0x1F00 ", "\n"};
  std::vector<uint8_t> Out;
  Out.reserve(Size);
  uint32_t State = Seed;
  while (Out.size() < Size) {
    State = State * 1664525u + 1013904223u;
    // Two bits of State are zero in one of four values, which gives the stray bytes their share.
    if (Kind == SampleKind::Random || (Kind == SampleKind::TextWithStrayBytes && (State >> 12) % 4 == 0)) {
      Out.push_back(uint8_t(State >> 24));
    } else {
      const char *W = Words[(State >> 16) % (sizeof(Words) / sizeof(Words[0]))];
      for (const char *P = W; *P != 0 && Out.size() < Size; P++) Out.push_back(uint8_t(*P));
    }
  }
  return Out;
}

}  // namespace zelmark
