// zelmark repo check: everything in a repository that the installer would
// refuse, skip or fail on, each with the line or pak it concerns and the fix.
// Every verdict is the product's own, on the simulated firmware.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hostfw/Profile.h"
#include "tools/zelmark/SimulatedDevice.h"

namespace zelmark {

enum class ProblemKind {
  Skip,     // the run skips the line's pak
  Fail,     // the run fails on it (when it gets there)
  Nothing,  // the run installs nothing because of it
  Warn,     // the run goes on, but not as one would expect
};

struct Problem {
  std::string Where;  // "Repository", or the list line: line 2 "kernel"
  std::string What;
  ProblemKind Kind = ProblemKind::Warn;
  size_t Line = 0;  // 1-based, 0 when not about a line
};

struct CheckOptions {
  std::filesystem::path OsPart;  // empty: every pak judged against an empty OS partition
  uint64_t PartitionMiB = kDefaultPartitionMiB;
  hostfw::Profile Firmware = hostfw::Profile::Edk2;
};

// ImagePart is the image partition's root, the directory holding Repository.
std::vector<Problem> CheckRepository(const std::filesystem::path &ImagePart, const CheckOptions &Options = {});

}  // namespace zelmark
