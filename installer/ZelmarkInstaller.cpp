// The application's entry point: one install run from the banner to the
// final line, whose status goes back to the firmware.
#include "installer/ZelmarkInstaller.h"

#include "firmware/EfiDriverLib.h"
#include "install/InstallDecision.h"
#include "install/PakInstall.h"
#include "repository/Pak.h"
#include "storage/PartitionDiscovery.h"
#include "storage/ProductConstants.h"

// The status doubles as control flow: a failure to find either partition returns at once, while
// later results fall through to the shared clean-up and final message.
extern "C" EFI_STATUS EFIAPI ZelmarkInstallerEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  UINTN PakCount = 0;
  PAK_ENTRY **Paks = nullptr;
  EfiInitializeDriverLib(ImageHandle, SystemTable);
  ConsolePrintAscii(ZELMARK_BANNER);

  // Used twice below: the label search and the choice of paks both take this handle.
  EFI_HANDLE ImagePartition = nullptr;
  EFI_STATUS Status = GetImagePartHandle(ImageHandle, &ImagePartition);
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"Zelmark:ZelmarkInstallerEntryPoint: GetImagePartHandle Error%r\n", Status);
    return Status;
  }

  ConsolePrint(u"Searching for OS partition: %s\n", OS_PARTITION_LABEL);
  EFI_HANDLE OsPartition = nullptr;
  Status = FindPartitionByLabel(ImagePartition, OS_PARTITION_LABEL, &OsPartition);
  if (EFI_ERROR(Status)) {
    ConsolePrint(u"ZelmarkInstaller: ERROR: unable to locate OS partition (%s)\n", OS_PARTITION_LABEL);
    ConsolePrint(u"Ensure that the filesystem label is correct and the filesystem exists\n\n");
    return Status;
  }

  Status = GetPaksToInstall(ImagePartition, OsPartition, &PakCount, &Paks);
  // Only the choice of paks has this status turned into success. A missing OS partition has
  // already returned above, and an EFI_NOT_FOUND from InstallPaks, set in the other branch, is
  // still reported as an error.
  if (Status == EFI_NOT_FOUND) {
    Status = EFI_SUCCESS;  // nothing needs installing
  } else if (!EFI_ERROR(Status)) {
    Status = InstallPaks(OsPartition, PakCount, Paks);
    if (EFI_ERROR(Status)) ConsolePrint(u"Zelmark:ZelmarkInstallerEntryPoint: InstallPaks Error%r\n", Status);
  }

  // InstallPaks does not release the list, so it is freed here whether installing succeeded or
  // failed. Paks stays NULL when no list was handed out.
  if (Paks != nullptr) FreePakList(PakCount, Paks);

  // Exactly success: a warning is reported too.
  if (Status == EFI_SUCCESS) {
    ConsolePrint(u"Zelmark install complete (or not needed)\n");
  } else {
    ConsolePrint(u"Zelmark Error: %r (%x)\n", Status, Status);
  }
  return Status;
}
