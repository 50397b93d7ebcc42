// The --json output of the commands: one JSON document on standard output.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace zelmark {

// Fields keep the order they are set in.
using Json = nlohmann::ordered_json;

// Text taken from a file, as the device reads it: each byte one character of
// the same value (U+0000 to U+00FF), so any bytes make valid JSON and the
// original bytes come back by taking each character's value.
std::string JsonBytes(const std::string &Bytes);
// The document and a line end on standard output.
void PrintJson(const Json &Document);

}  // namespace zelmark
