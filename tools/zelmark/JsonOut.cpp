#include "tools/zelmark/JsonOut.h"

#include <cstdio>

namespace zelmark {

std::string JsonBytes(const std::string &Bytes) {
  std::string Out;
  for (unsigned char C : Bytes) {
    if (C < 0x80) {
      Out += char(C);
    } else {
      Out += char(0xC0 | C >> 6);
      Out += char(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

void PrintJson(const Json &Document) {
  std::string Text = Document.dump(2);
  std::fwrite(Text.data(), 1, Text.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace zelmark
