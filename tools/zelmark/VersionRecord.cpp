/*
 * Builds the bytes of a version record in memory, letting a long revision run on past the fixed
 * structure.
 */
#include "tools/zelmark/VersionRecord.h"

#include <algorithm>
#include <cstring>

namespace zelmark {

std::vector<uint8_t> VersionRecordBytes(uint64_t Datecode, const std::string &Revision, size_t Size) {
  IMG_VER_RECORD Record = {};
  // Stores the lowest byte first whatever the host's byte order: 0x0102 begins 02 01.
  for (size_t I = 0; I < sizeof(Record.Datecode); I++) Record.Datecode[I] = uint8_t(Datecode >> (8 * I));
  const size_t InField = std::min(Revision.size(), sizeof(Record.Revision));
  std::memcpy(Record.Revision, Revision.data(), InField);
  // Zeros fill what the record and the revision leave, the NUL among them.
  std::vector<uint8_t> Bytes(std::max(Size, offsetof(IMG_VER_RECORD, Revision) + Revision.size() + 1), 0);
  // A small Size can make Bytes shorter than the record, so the shorter length bounds the copy.
  std::memcpy(Bytes.data(), &Record, std::min(Bytes.size(), sizeof(Record)));
  if (Revision.size() > InField) std::memcpy(Bytes.data() + sizeof(Record), Revision.data() + InField, Revision.size() - InField);
  return Bytes;
}

}  // namespace zelmark
