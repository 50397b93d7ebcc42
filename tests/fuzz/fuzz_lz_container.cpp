// A ".lz" container through ReadAndDecompressFileToBuffer.
#include "firmware/Owners.h"
#include "storage/CompressedFile.h"
#include "storage/FileAccess.h"
#include "tests/fuzz/FuzzDevice.h"
#include "tests/fuzz/FuzzFixtures.h"

// Stores the input as a pak's container on a fresh device, decompresses it and reads the result.
// Rejected input is fine, but a handle or pool block still held at the end aborts the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzDevice D;
  fuzzfixtures::LzContainer(D.Fw.View(D.ImagePart), D.Fw.View(D.OsPart), FuzzDevice::Bytes(Data, Size));
  D.Init();
  {
    // The inner scope ends the file's ownership before CheckNothingHeld counts handles.
    FileOwner File;
    if (!EFI_ERROR(OpenFsPath(D.ImagePart, OPEN_MODE_READ, 0, File, u"%a", fuzzfixtures::kContainer))) {
      VOID *Out = nullptr;
      UINT64 OutSize = 0;
      if (!EFI_ERROR(ReadAndDecompressFileToBuffer(File.Get(), &Out, &OutSize)) && Out != nullptr) {
        // Every byte handed out must have been written by the decoder.
        volatile UINT8 Sum = 0;
        for (UINT64 I = 0; I < OutSize; I++) Sum ^= ((UINT8 *)Out)[I];
        FreePool(Out);
      }
    }
  }
  D.CheckNothingHeld();
  return 0;
}
