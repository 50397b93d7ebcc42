// The --json output of the commands: one JSON document on standard output.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "firmware/Efi.h"

namespace zelmark {

// Fields keep the order they are set in.
using Json = nlohmann::ordered_json;

// Text taken from a file, as the device reads it: each byte one character of
// the same value (U+0000 to U+00FF), so any bytes make valid JSON and the
// original bytes come back by taking each character's value.
std::string JsonBytes(const std::string &Bytes);
// {"code": "0x8000000E", "text": "Not Found"}; text null for a status without one.
Json StatusJson(EFI_STATUS Status);
// The document and a line end on standard output.
void PrintJson(const Json &Document);

}  // namespace zelmark
