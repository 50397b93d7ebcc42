// The call gate every entry point passes: it counts and logs the call and
// decides whether a test has made it fail.
//
// How a test makes a call fail:
//   FailNth(S, N, Status)      the N-th call of S from now
//   FailCall(K, Status)        the K-th call of any service from now
//   FailOnPath(S, Path, St)    every call of S on that volume-relative path
//   ShortCount(S, N, Count)    the N-th Read/Write moves at most Count bytes
// A failed call returns the status and does nothing else, with two
// exceptions that follow the firmware: AllocatePool sets *Buffer to NULL, and
// Close and Delete still free the handle. CopyMem and SetMem cannot fail; a
// fault aimed at them is spent without effect.
#include "hostfw/Internal.h"

namespace hostfw {

Gate detail::State::Enter(Service S, std::u16string Path) {
  uint64_t &Count = Counts[size_t(S)];
  ++Count;
  ++TotalCalls;
  Gate G;
  std::u16string Key;
  bool HaveKey = false;
  for (auto &F : Faults) {
    if (F.Spent) continue;
    switch (F.What) {
      case PendingFault::Call:
        if (TotalCalls == F.AtCount) F.Spent = true, G.Fail = G.Fail.value_or(F.Status);
        break;
      case PendingFault::Nth:
        if (F.Which == S && Count == F.AtCount) F.Spent = true, G.Fail = G.Fail.value_or(F.Status);
        break;
      case PendingFault::Short:
        if (F.Which == S && Count == F.AtCount) F.Spent = true, G.ShortCount = F.Count;
        break;
      case PendingFault::OnPath:
        if (F.Which != S) break;
        if (!HaveKey) Key = PathKey(Path), HaveKey = true;
        if (Key == F.PathKey) G.Fail = G.Fail.value_or(F.Status);
        break;
    }
  }
  Calls.push_back({S, std::move(Path)});
  return G;
}

void Firmware::FailNth(Service S, uint64_t N, EFI_STATUS Status) {
  if (N == 0) Fatal("FailNth: N counts from 1");
  I_->Faults.push_back({PendingFault::Nth, S, I_->Counts[size_t(S)] + N, {}, Status, 0});
}

void Firmware::FailCall(uint64_t K, EFI_STATUS Status) {
  if (K == 0) Fatal("FailCall: K counts from 1");
  I_->Faults.push_back({PendingFault::Call, Service::kCount, I_->TotalCalls + K, {}, Status, 0});
}

void Firmware::FailOnPath(Service S, const std::u16string &Path, EFI_STATUS Status) {
  I_->Faults.push_back({PendingFault::OnPath, S, 0, PathKey(Path), Status, 0});
}

void Firmware::ShortCount(Service S, uint64_t N, UINTN Count) {
  if (S != Service::Read && S != Service::Write) Fatal("ShortCount applies to Read and Write only, not %s", ServiceName(S));
  if (N == 0) Fatal("ShortCount: N counts from 1");
  I_->Faults.push_back({PendingFault::Short, S, I_->Counts[size_t(S)] + N, {}, EFI_SUCCESS, Count});
}

void Firmware::ClearFaults() { I_->Faults.clear(); }

}  // namespace hostfw
