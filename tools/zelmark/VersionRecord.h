// The version file an installation leaves on the OS partition, for the demo's
// older installation and the tests' fixtures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "install/InstallDecision.h"

namespace zelmark {

// The record with Datecode and Revision, zeros after; a revision longer than
// its field goes on past the record with its NUL. Size pads the file with
// zeros; a smaller Size cuts it, but never into the revision or its NUL.
std::vector<uint8_t> VersionRecordBytes(uint64_t Datecode, const std::string &Revision,
                                        size_t Size = sizeof(IMG_VER_RECORD));

}  // namespace zelmark
