/*
 * Maps a service to the status an injected failure should carry, in one stateless switch. It has
 * no default label, so a compiler that warns about unhandled enumerators can flag a Service added
 * without a choice here.
 */
#include "hostfw/Failures.h"

namespace hostfw {

std::optional<EFI_STATUS> RealisticFailure(Service S) {
  switch (S) {
    case Service::AllocatePool:
      return EFI_OUT_OF_RESOURCES;
    case Service::HandleProtocol:
    case Service::OpenProtocol:
      return EFI_UNSUPPORTED;
    case Service::LocateDevicePath:
    case Service::LocateHandleBuffer:
    case Service::LocateProtocol:
      return EFI_NOT_FOUND;
    // The same status both services give for a null output pointer.
    case Service::CalculateCrc32:
    case Service::GetDebugMask:
      return EFI_INVALID_PARAMETER;
    case Service::OutputString:
    case Service::ReportStatusCode:
    case Service::OpenVolume:
    case Service::Open:
    case Service::Read:
    case Service::Write:
    case Service::GetPosition:
    case Service::SetPosition:
    case Service::GetInfo:
    case Service::SetInfo:
    case Service::Flush:
    case Service::ReadBlocks:
    case Service::ReadDisk:
      return EFI_DEVICE_ERROR;
    // A warning lacks the error bit, so EFI_ERROR() is false for this status.
    case Service::Delete:
      // Delete reports trouble only as this warning.
      return EFI_WARN_DELETE_FAILURE;
    // These leave the switch and yield nullopt.
    case Service::FreePool:
    case Service::Close:
    case Service::CopyMem:
    case Service::SetMem:
    case Service::Unmodelled:
    case Service::kCount:
      break;
  }
  return std::nullopt;
}

}  // namespace hostfw
