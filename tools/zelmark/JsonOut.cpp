#include "tools/zelmark/JsonOut.h"

#include <cstdio>

#include "firmware/EfiDriverLib.h"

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

Json StatusJson(EFI_STATUS Status) {
  char Hex[16];
  std::snprintf(Hex, sizeof(Hex), "0x%08X", static_cast<unsigned>(Status));
  const char *Text = StatusText(Status);
  Json Out;
  Out["code"] = Hex;
  Out["text"] = Text != nullptr ? Json(Text) : Json(nullptr);
  return Out;
}

void PrintJson(const Json &Document) {
  // Names the firmware reports are UTF-8 already; anything that is not still
  // makes a valid document.
  std::string Text = Document.dump(2, ' ', false, Json::error_handler_t::replace);
  std::fwrite(Text.data(), 1, Text.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace zelmark
