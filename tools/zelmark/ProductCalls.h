// Single product operations run on the simulated firmware for the commands
// that judge files the way the device would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/Efi.h"

namespace zelmark {

struct DecodeOutcome {
  EFI_STATUS Status = EFI_SUCCESS;  // of ReadAndDecompressFileToBuffer
  bool HandedBack = false;          // a buffer came back (not for a declared size of 0)
  std::vector<uint8_t> Output;
  std::string Messages;  // what the product printed and sent to the debug channel meanwhile, one line each
};

// ReadAndDecompressFileToBuffer on the file at Path ('/'-separated) of Volume,
// on the current firmware, whose driver library is initialised.
DecodeOutcome DecodeOnDevice(EFI_HANDLE Volume, const std::string &Path);
// The same on a private firmware that holds Container as its only file.
DecodeOutcome DecodeContainer(const std::vector<uint8_t> &Container);

// The product's own lines of a capture without CR and empty lines, joined by "; ".
std::string JoinLines(const std::string &Text);

}  // namespace zelmark
