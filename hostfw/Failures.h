// Which failure each service can really return, for sweeps that make every
// call of a run fail in turn and for `zelmark run --fail-call`.
#pragma once

#include <optional>

#include "hostfw/HostFirmware.h"

namespace hostfw {

// A status the firmware returns when this service fails on a sound call, or
// nothing for services that cannot fail so (FreePool of a live block, Close,
// CopyMem, SetMem).
std::optional<EFI_STATUS> RealisticFailure(Service S);

}  // namespace hostfw
