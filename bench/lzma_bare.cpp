// The bare SDK program that `zelmark lz decompress` is held against: the
// whole container read in one go, one LzmaDecode call (the same compiled
// decoder as the product's) into a buffer of the header's size, one write.
//
// usage: lzma_bare IN OUT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include ZELMARK_LZMA_DEC_H

namespace {

void *HostAlloc(void *, size_t Size) { return std::malloc(Size); }
void HostFree(void *, void *Address) { std::free(Address); }

int Fail(const char *What) {
  std::perror(What);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lzma_bare IN OUT\n");
    return 2;
  }
  int In = open(argv[1], O_RDONLY);
  struct stat Info;
  if (In < 0 || fstat(In, &Info) != 0) return Fail(argv[1]);
  const size_t InSize = size_t(Info.st_size);
  Byte *Container = static_cast<Byte *>(std::malloc(InSize + 1));
  size_t Got = 0;
  while (Got < InSize) {
    ssize_t N = read(In, Container + Got, InSize - Got);
    if (N <= 0) return Fail(argv[1]);
    Got += size_t(N);
  }
  close(In);
  if (InSize < LZMA_PROPS_SIZE + 8) return Fail("short container");
  SizeT OutLen = 0;
  for (int I = 0; I < 4; I++) OutLen |= SizeT(Container[LZMA_PROPS_SIZE + I]) << (8 * I);
  Byte *Out = static_cast<Byte *>(std::malloc(OutLen == 0 ? 1 : OutLen));
  SizeT InLen = InSize - LZMA_PROPS_SIZE - 8;
  ISzAlloc Alloc = {HostAlloc, HostFree};
  ELzmaStatus Status;
  if (LzmaDecode(Out, &OutLen, Container + LZMA_PROPS_SIZE + 8, &InLen, Container, LZMA_PROPS_SIZE, LZMA_FINISH_END,
                 &Status, &Alloc) != SZ_OK) {
    return Fail("LzmaDecode");
  }
  int Dest = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (Dest < 0) return Fail(argv[2]);
  size_t Done = 0;
  while (Done < OutLen) {
    ssize_t N = write(Dest, Out + Done, OutLen - Done);
    if (N <= 0) return Fail(argv[2]);
    Done += size_t(N);
  }
  return close(Dest) == 0 ? 0 : Fail(argv[2]);
}
