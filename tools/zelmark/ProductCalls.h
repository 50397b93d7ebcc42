// Single product operations run on the simulated firmware for the commands
// that judge files the way the device would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "firmware/Efi.h"

namespace hostfw {
class Firmware;
}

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

// ReadAndDecompressFileToBuffer on the host file at Path, read straight into
// the product's pool buffer, on a private firmware with the device's limits.
// On success Use gets the output (empty for a declared size of 0) while it is
// still the product's buffer. CommandError when Path cannot be opened or is
// 4 GiB or more.
struct HostDecode {
  EFI_STATUS Status = EFI_SUCCESS;  // of ReadAndDecompressFileToBuffer
  uint64_t ContainerBytes = 0;
  std::string Messages;  // as in DecodeOutcome
  std::vector<uint8_t> Piped;  // on failure, what a pipe or standard input held (it cannot be read again)
};
HostDecode DecodeHostFile(const std::filesystem::path &Path, const std::function<void(const uint8_t *, size_t)> &Use);

// What the product printed and sent to the debug channel at DEBUG_ERROR since
// the captures were last cleared, one line each, joined by "; ".
std::string ProductMessages(const hostfw::Firmware &Fw);

// The product's own lines of a capture without CR and empty lines, joined by "; ".
std::string JoinLines(const std::string &Text);

}  // namespace zelmark
