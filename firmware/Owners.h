// Move-only owners for the two resources every operation holds: an open file
// handle and a pool block. An owner is filled only by a call that succeeded,
// so a failed open or allocation leaves nothing to clean up; from then on it
// releases on every path, and Release() hands ownership out.
#pragma once

#include "firmware/EfiDriverLib.h"

class FileOwner {
 public:
  FileOwner() = default;
  // Takes a handle that an open already delivered.
  explicit FileOwner(EFI_FILE_HANDLE Handle) : Handle_(Handle) {}
  FileOwner(const FileOwner &) = delete;
  FileOwner &operator=(const FileOwner &) = delete;
  FileOwner(FileOwner &&Other) : Handle_(Other.Release()) {}
  FileOwner &operator=(FileOwner &&Other) {
    if (this != &Other) {
      Close();
      Handle_ = Other.Release();
    }
    return *this;
  }
  ~FileOwner() { Close(); }

  EFI_FILE_HANDLE Get() const { return Handle_; }
  EFI_FILE_HANDLE operator->() const { return Handle_; }
  explicit operator bool() const { return Handle_ != nullptr; }
  EFI_FILE_HANDLE Release() {
    EFI_FILE_HANDLE Handle = Handle_;
    Handle_ = nullptr;
    return Handle;
  }
  VOID Close() {
    if (Handle_ != nullptr) {
      Handle_->Close(Handle_);
      Handle_ = nullptr;
    }
  }
  // Delete consumes the handle whatever it returns; an empty owner has no
  // file to delete.
  EFI_STATUS Delete() {
    EFI_FILE_HANDLE Handle = Release();
    if (Handle == nullptr) return EFI_INVALID_PARAMETER;
    return Handle->Delete(Handle);
  }

 private:
  EFI_FILE_HANDLE Handle_ = nullptr;
};

template <typename T>
class PoolOwner {
 public:
  PoolOwner() = default;
  // Takes a block that an allocation already delivered (NULL leaves it empty).
  explicit PoolOwner(T *Buffer) : Buffer_(Buffer) {}
  PoolOwner(const PoolOwner &) = delete;
  PoolOwner &operator=(const PoolOwner &) = delete;
  PoolOwner(PoolOwner &&Other) : Buffer_(Other.Release()) {}
  PoolOwner &operator=(PoolOwner &&Other) {
    if (this != &Other) {
      Free();
      Buffer_ = Other.Release();
    }
    return *this;
  }
  ~PoolOwner() { Free(); }

  T *Get() const { return Buffer_; }
  T *operator->() const { return Buffer_; }
  explicit operator bool() const { return Buffer_ != nullptr; }
  T *Release() {
    T *Buffer = Buffer_;
    Buffer_ = nullptr;
    return Buffer;
  }
  VOID Free() {
    if (Buffer_ != nullptr) {
      FreePool(const_cast<VOID *>(static_cast<const VOID *>(Buffer_)));
      Buffer_ = nullptr;
    }
  }

 private:
  T *Buffer_ = nullptr;
};

// Pool blocks owned from the allocation on; empty when the pool is exhausted.
template <typename T>
PoolOwner<T> Allocate(UINTN Bytes) {
  return PoolOwner<T>(static_cast<T *>(AllocatePool(Bytes)));
}
template <typename T>
PoolOwner<T> AllocateZero(UINTN Bytes) {
  return PoolOwner<T>(static_cast<T *>(AllocateZeroPool(Bytes)));
}

// Runs a call that hands out a handle or a block through an out-parameter,
// on a slot of its own: the owner takes what the call wrote only when it
// succeeded, and whatever a failed call left there is never owned.
template <typename Call>
EFI_STATUS Receive(FileOwner &File, Call Acquire) {
  EFI_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = Acquire(&Handle);
  if (!EFI_ERROR(Status)) File = FileOwner(Handle);
  return Status;
}
template <typename T, typename Call>
EFI_STATUS Receive(PoolOwner<T> &Buffer, Call Acquire) {
  VOID *Block = nullptr;
  EFI_STATUS Status = Acquire(&Block);
  if (!EFI_ERROR(Status)) Buffer = PoolOwner<T>(static_cast<T *>(Block));
  return Status;
}

// The firmware's own opens, into an owner. Open's name is an IN parameter
// that its prototype does not declare const.
inline EFI_STATUS OpenFile(EFI_FILE_HANDLE Directory, FileOwner &File, const CHAR16 *Name, UINT64 OpenMode, UINT64 Attributes) {
  return Receive(File, [&](EFI_FILE_HANDLE *Slot) {
    return Directory->Open(Directory, Slot, const_cast<CHAR16 *>(Name), OpenMode, Attributes);
  });
}
inline EFI_STATUS OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem, FileOwner &Root) {
  return Receive(Root, [&](EFI_FILE_HANDLE *Slot) { return FileSystem->OpenVolume(FileSystem, Slot); });
}
