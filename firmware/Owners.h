// Move-only owners for the two resources every operation holds: an open file
// handle and a pool block. Declared at the call that acquires the resource,
// they release it on every path; release() hands ownership out.
#pragma once

#include "firmware/EfiDriverLib.h"

class FileOwner {
 public:
  FileOwner() = default;
  explicit FileOwner(EFI_FILE_HANDLE Handle) : Handle_(Handle) {}
  FileOwner(const FileOwner &) = delete;
  FileOwner &operator=(const FileOwner &) = delete;
  FileOwner(FileOwner &&Other) : Handle_(Other.release()) {}
  FileOwner &operator=(FileOwner &&Other) {
    if (this != &Other) {
      Close();
      Handle_ = Other.release();
    }
    return *this;
  }
  ~FileOwner() { Close(); }

  EFI_FILE_HANDLE get() const { return Handle_; }
  EFI_FILE_HANDLE operator->() const { return Handle_; }
  explicit operator bool() const { return Handle_ != nullptr; }
  // The out-parameter for an Open call; the owner must be empty.
  EFI_FILE_HANDLE *Out() { return &Handle_; }
  EFI_FILE_HANDLE release() {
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
  // Delete consumes the handle whatever it returns.
  EFI_STATUS Delete() {
    EFI_FILE_HANDLE Handle = release();
    return Handle->Delete(Handle);
  }

 private:
  EFI_FILE_HANDLE Handle_ = nullptr;
};

template <typename T>
class PoolOwner {
 public:
  PoolOwner() = default;
  explicit PoolOwner(T *Buffer) : Buffer_(Buffer) {}
  PoolOwner(const PoolOwner &) = delete;
  PoolOwner &operator=(const PoolOwner &) = delete;
  PoolOwner(PoolOwner &&Other) : Buffer_(Other.release()) {}
  PoolOwner &operator=(PoolOwner &&Other) {
    if (this != &Other) {
      Free();
      Buffer_ = Other.release();
    }
    return *this;
  }
  ~PoolOwner() { Free(); }

  T *get() const { return Buffer_; }
  T *operator->() const { return Buffer_; }
  explicit operator bool() const { return Buffer_ != nullptr; }
  // The out-parameter for a call that allocates; the owner must be empty.
  VOID **Out() { return reinterpret_cast<VOID **>(&Buffer_); }
  T **TypedOut() { return &Buffer_; }
  T *release() {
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
