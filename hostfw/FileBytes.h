// A file's bytes on the simulated volume. Copies share one block until one of
// them changes, so a file's live and durable states cost one copy of its data;
// a block taken from a host file holds only its name and size, and the host
// file is read when the bytes are wanted. No byte is filled that is about to
// be overwritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace hostfw {

// Large blocks are mapped in huge pages where the host gives them: a big
// install faults in every page it writes once.
struct ReleaseBytes {
  size_t Mapped = 0;  // bytes mapped, 0 for new[]
  void operator()(uint8_t *P) const;
};

class FileBytes {
 public:
  FileBytes() = default;
  explicit FileBytes(const std::vector<uint8_t> &Data);
  // Size bytes, read from Path when first wanted; Path must keep them until then.
  static FileBytes FromHost(const std::filesystem::path &Path, size_t Size);

  size_t size() const { return B_ ? B_->Size : 0; }
  bool empty() const { return size() == 0; }
  // Copies Count bytes from Offset (within size()) to To.
  void ReadAt(size_t Offset, size_t Count, uint8_t *To) const;
  std::vector<uint8_t> ToVector() const;
  // Makes the bytes this copy's own and sizes them to NewSize; bytes past the
  // old size are left unset for the caller to fill. Returns the bytes.
  uint8_t *Resize(size_t NewSize);
  uint8_t *Writable() { return Resize(size()); }
  // The same block, not merely the same bytes: nothing wrote this copy since.
  bool SameBlock(const FileBytes &Other) const { return B_ == Other.B_; }
  // Whether the bytes are still the host file's, never read into memory.
  bool OnlyOnHost() const { return B_ && B_->Bytes == nullptr; }
  // Reads a block that is only on the host into memory, for when the host
  // file is about to go; the bytes stay what they were.
  void LoadFromHost();
  // The bytes in memory, or nullptr while they are only on the host.
  const uint8_t *InMemory() const { return B_ ? B_->Bytes.get() : nullptr; }

 private:
  using Memory = std::unique_ptr<uint8_t[], ReleaseBytes>;
  static Memory Unfilled(size_t Count);
  struct Block {
    Memory Bytes;  // nullptr while the bytes are the host file's
    size_t Size = 0;
    size_t Capacity = 0;
    std::filesystem::path Host;
  };
  std::shared_ptr<Block> B_;
};

bool operator==(const FileBytes &A, const std::vector<uint8_t> &B);

}  // namespace hostfw
