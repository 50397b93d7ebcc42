/*
 * Keeps a file's bytes in a reference-counted block that is either in memory or just a host path
 * and size. Reads choose between the two by whether the block's Bytes is null. Changes go through
 * Resize, which works in place only on an in-memory block with a single owner and otherwise builds
 * a private one. LoadFromHost fills the shared block itself, so its other copies see the bytes in
 * memory too.
 */
#include "hostfw/FileBytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "hostfw/Internal.h"

namespace hostfw {

namespace {

constexpr size_t kHugePage = 2u << 20;

void ReadHost(const std::filesystem::path &Path, size_t Offset, size_t Count, uint8_t *To) {
  int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) Fatal("cannot read %s", Path.c_str());
  while (Count != 0) {
    ssize_t Got = ::pread(Fd, To, Count, off_t(Offset));
    // pread may return less than asked, hence the loop; 0 means the file ended early.
    if (Got <= 0) Fatal("%s changed while the volume held it (%zu bytes missing at %zu)", Path.c_str(), Count, Offset);
    To += Got, Offset += size_t(Got), Count -= size_t(Got);
  }
  ::close(Fd);
}

}  // namespace

void ReleaseBytes::operator()(uint8_t *P) const {
  if (Mapped != 0) ::munmap(P, Mapped);
  else delete[] P;
}

// The bytes are left unset: every caller overwrites them (new[] without "()").
FileBytes::Memory FileBytes::Unfilled(size_t Count) {
  if (Count < kHugePage) return Memory(new uint8_t[Count], ReleaseBytes{});
  size_t Mapped = (Count + kHugePage - 1) / kHugePage * kHugePage;
  // One huge page extra leaves room to align: 3 MiB rounds to 4 MiB and maps 6. A start 0.5 MiB
  // past a boundary then drops 1.5 MiB in front and 0.5 MiB behind.
  void *P = ::mmap(nullptr, Mapped + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (P == MAP_FAILED) Fatal("the host cannot give %zu bytes", Count);
  // Aligned to a huge page, the rest unmapped again.
  auto *Start = static_cast<uint8_t *>(P);
  auto *Aligned = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(Start) + kHugePage - 1) & ~(kHugePage - 1));
  if (Aligned != Start) ::munmap(Start, size_t(Aligned - Start));
  if (size_t Tail = kHugePage - size_t(Aligned - Start); Tail != 0) ::munmap(Aligned + Mapped, Tail);
  ::madvise(Aligned, Mapped, MADV_HUGEPAGE);
  // One call faults the whole block in (the bytes are written next anyway);
  // hosts without it fault page by page.
  ::madvise(Aligned, Mapped, MADV_POPULATE_WRITE);
  return Memory(Aligned, ReleaseBytes{Mapped});
}

FileBytes::FileBytes(const std::vector<uint8_t> &Data) {
  Resize(Data.size());
  if (!Data.empty()) std::memcpy(B_->Bytes.get(), Data.data(), Data.size());
}

FileBytes FileBytes::FromHost(const std::filesystem::path &Path, size_t Size) {
  FileBytes F;
  F.B_ = std::make_shared<Block>();
  F.B_->Size = Size;
  F.B_->Host = Path;
  // A non-null empty block keeps OnlyOnHost false, so an empty file is never opened on the host.
  if (Size == 0) F.B_->Bytes = Unfilled(0);
  return F;
}

void FileBytes::ReadAt(size_t Offset, size_t Count, uint8_t *To) const {
  if (Count == 0) return;
  // Subtracting, once Offset is known to be within Size, avoids the wrap that Offset + Count could
  // have.
  if (B_ == nullptr || Offset > B_->Size || Count > B_->Size - Offset) Fatal("FileBytes: read past the end");
  if (B_->Bytes == nullptr) return ReadHost(B_->Host, Offset, Count, To);
  std::memcpy(To, B_->Bytes.get() + Offset, Count);
}

void FileBytes::LoadFromHost() {
  if (!OnlyOnHost()) return;
  Memory Bytes = Unfilled(B_->Size);
  ReadHost(B_->Host, 0, B_->Size, Bytes.get());
  B_->Bytes = std::move(Bytes);
  B_->Capacity = B_->Size;
}

std::vector<uint8_t> FileBytes::ToVector() const {
  std::vector<uint8_t> Out;
  Out.reserve(size());
  if (B_ == nullptr || size() == 0) return Out;
  if (B_->Bytes != nullptr) {
    Out.assign(B_->Bytes.get(), B_->Bytes.get() + B_->Size);
  } else {
    Memory Tmp = Unfilled(B_->Size);
    ReadAt(0, B_->Size, Tmp.get());
    Out.assign(Tmp.get(), Tmp.get() + B_->Size);
  }
  return Out;
}

uint8_t *FileBytes::Resize(size_t NewSize) {
  if (B_ != nullptr && B_.use_count() == 1 && B_->Bytes != nullptr) {
    // Shrinking lowers Size alone and keeps the capacity. Growing from capacity 100 to 101 bytes
    // allocates 150, to 400 allocates 400.
    if (NewSize > B_->Capacity) {
      // Grows by half at least, so many small writes stay linear.
      size_t Capacity = std::max(NewSize, B_->Capacity + B_->Capacity / 2);
      Memory Bigger = Unfilled(Capacity);
      std::memcpy(Bigger.get(), B_->Bytes.get(), B_->Size);
      B_->Bytes = std::move(Bigger);
      B_->Capacity = Capacity;
    }
    B_->Size = NewSize;
    return B_->Bytes.get();
  }
  // Shared or still on the host: a block of this copy's own.
  auto Own = std::make_shared<Block>();
  Own->Bytes = Unfilled(NewSize);
  Own->Capacity = NewSize;
  Own->Size = NewSize;
  // Reads the old block, so it must precede the assignment to B_; with no block the count is 0 and
  // ReadAt returns at once.
  ReadAt(0, std::min(size(), NewSize), Own->Bytes.get());
  B_ = std::move(Own);
  return B_->Bytes.get();
}

bool operator==(const FileBytes &A, const std::vector<uint8_t> &B) {
  // Comparing sizes first spares reading a host file of another length.
  return A.size() == B.size() && A.ToVector() == B;
}

}  // namespace hostfw
