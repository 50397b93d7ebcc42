/*
 * Declares the entry point, with C linkage so its name stays unmangled.
 */
#pragma once

#include "firmware/Efi.h"

extern "C" EFI_STATUS EFIAPI ZelmarkInstallerEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
