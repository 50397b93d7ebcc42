// The manifest of `zelmark repo build`: a TOML file that names the package
// list and, pak by pak, its header fields, install mode and image files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/zelmark/Lzma.h"

namespace zelmark {

struct ManifestFile {
  std::filesystem::path Source;  // resolved against the manifest's directory
  std::string Stored;            // its name in the pak directory
  std::optional<LzmaOptions> Lz;  // compressed into an .lz container with these
  std::string Key;               // e.g. pak[2].file[1], for messages
  size_t Line = 0;
};

struct ManifestPak {
  std::string Dir;  // the package list's line: relative to Repository, '\\' between directories
  std::string Group, Name, Revision;
  std::optional<uint64_t> Datecode;  // nullopt: "now"
  uint32_t Mode = 0;
  std::vector<ManifestFile> Files;
  std::string Key;  // pak[N]
  size_t Line = 0, DirLine = 0, NameLine = 0;
};

struct Manifest {
  std::filesystem::path Path;
  uint64_t ListNumber = 0;
  bool Crlf = false;
  std::vector<ManifestPak> Paks;
};

// Reads and checks the manifest; anything wrong is a CommandError
// "MANIFEST:LINE: KEY: what is wrong; what to do".
Manifest ReadManifest(const std::filesystem::path &Path);

// "MANIFEST:LINE: KEY: " for messages about a part of it.
std::string ManifestPlace(const Manifest &M, size_t Line, const std::string &Key);

}  // namespace zelmark
