// zelmark repo build: the whole repository of an image partition written from
// a manifest, touching only the files whose bytes change.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelmark {

struct RepoBuildOptions {
  std::filesystem::path Manifest, ImageDir;
  std::optional<std::filesystem::path> VolumeImage;  // --image FILE
  std::optional<std::filesystem::path> Efi;          // --efi FILE; default the build's application
  bool WithoutEfi = false;                           // --no-efi
  std::string Arch;                                  // --arch; "" the default architecture
  bool Prune = false;                                // remove what the manifest does not name
  bool Check = true;                                 // repo check on the result
};

struct RepoBuildResult {
  std::vector<std::string> Written, Unchanged, Removed, LeftAlone;  // paths relative to IMAGE_DIR
  size_t Problems = 0;  // found by the check
};

// Prints what it writes and removes; CommandError for a bad manifest or a
// failed write, before anything is written when the manifest is at fault.
RepoBuildResult BuildRepository(const RepoBuildOptions &Options);

void RegisterRepoBuildCommands();  // repo build

}  // namespace zelmark
