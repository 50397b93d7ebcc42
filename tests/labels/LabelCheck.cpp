// Run on a firmware that reports labels (edk2): for every file-system volume,
// the label the firmware reports beside the one the product reads from the
// FAT volume itself. Both must agree wherever the firmware reports one.
#include "firmware/EfiDriverLib.h"
#include "storage/FatVolumeLabel.h"

extern "C" EFI_STATUS EFIAPI LabelCheckEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = EfiInitializeDriverLib(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  ConsolePrint(u"LABELS START\n");
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles);
  UINTN Differ = 0;
  for (UINTN I = 0; !EFI_ERROR(Status) && I < Count; I++) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = nullptr;
    EFI_FILE_HANDLE Root = nullptr;
    static UINT8 Info[1024];
    UINTN Size = sizeof(Info);
    EFI_STATUS S = gBS->HandleProtocol(Handles[I], &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Fs);
    if (!EFI_ERROR(S)) S = Fs->OpenVolume(Fs, &Root);
    if (!EFI_ERROR(S)) {
      S = Root->GetInfo(Root, &gEfiFileSystemInfoGuid, &Size, Info);
      Root->Close(Root);
    }
    const CHAR16 *Reported = EFI_ERROR(S) ? u"?" : ((EFI_FILE_SYSTEM_INFO *)Info)->VolumeLabel;
    CHAR16 Fat[FAT_LABEL_CHARS] = u"?";
    EFI_STATUS FatStatus = ReadFatVolumeLabel(Handles[I], Fat);
    BOOLEAN Same = !EFI_ERROR(S) && !EFI_ERROR(FatStatus) && StrCmp(Reported, Fat) == 0;
    if (!Same) Differ++;
    ConsolePrint(u"LABEL %d firmware \"%s\" (%r) fat \"%s\" (%r) %s\n", I, Reported, S, Fat, FatStatus, Same ? u"same" : u"DIFFERENT");
  }
  if (Handles != nullptr) FreePool(Handles);
  ConsolePrint(u"LABELS DONE %d volumes, %d different (%r)\n", Count, Differ, Status);
  return EFI_SUCCESS;
}
