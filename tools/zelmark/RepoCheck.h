// zelmark repo check: everything in a repository that the installer would
// refuse, skip or mishandle, each with the pak it concerns.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelmark {

struct Problem {
  std::string Where;  // "Repository", or the list line: line 2 "kernel"
  std::string What;
};

// ImagePart is the image partition's root, the directory holding Repository.
std::vector<Problem> CheckRepository(const std::filesystem::path &ImagePart);

}  // namespace zelmark
