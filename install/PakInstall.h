// Installing the selected paks onto the OS partition.
#pragma once

#include "firmware/Efi.h"
#include "install/InstallDecision.h"
#include "install/PakRoom.h"
#include "repository/Pak.h"

// Per pak: old version file deleted, image files copied, new version file
// written, a FORCE mode reset to AUTO. Stops at the first failure; a pak that
// fails has no version file and is installed again on the next run. Neither
// keeps nor releases the list; NULL slots are passed over.
EFI_STATUS InstallPaks(EFI_HANDLE OsPartition, UINTN Count, PAK_ENTRY **Paks);

// Where an installation stopped, for the tools that explain a run.
enum PAK_INSTALL_STEP {
  PAK_INSTALL_PRODUCT_DIR,   // the product directory neither opens nor can be made
  PAK_INSTALL_ROOM,          // the pak cannot fit, or its room cannot be worked out
  PAK_INSTALL_OLD_VERSION,   // removing the old version file
  PAK_INSTALL_IMAGES,        // copying the image files
  PAK_INSTALL_VERSION_FILE,  // writing the new version file
  PAK_INSTALL_DONE,          // every pak installed
};

struct PAK_INSTALL_REPORT {
  PAK_INSTALL_STEP Step;  // of the last pak tried
  EFI_STATUS Status;      // what InstallPaks returns
  UINTN Pak;              // the index of the last pak tried
  BOOLEAN HasFreeSpace;   // the firmware gave a free-space figure for it
  UINT64 FreeSpace;
  BOOLEAN HasRoom;        // Room was worked out
  PAK_ROOM Room;
  UINTN ImagesTried;      // its image files whose copy began, the failing one included
};

// InstallPaks, telling where it stopped. Report may be NULL.
EFI_STATUS InstallPaksReported(EFI_HANDLE OsPartition, UINTN Count, PAK_ENTRY **Paks, PAK_INSTALL_REPORT *Report);
