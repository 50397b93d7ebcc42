// Decode throughput of one .lzma container (true size in its header) three ways:
//   ours  DecompressBuffer on the simulated firmware: header sizes, the pool
//         blocks, the scratch-area decoder call;
//   bare  one LzmaDecode call into a malloc'd buffer, the same compiled decoder;
//   xz    `xz -d --format=lzma -c FILE > /dev/null`, a whole process.
// Times are CPU seconds (this process's, or the xz child's from wait4), which a
// busy shared machine disturbs less than wall time. Rounds alternate the three
// so drift hits them alike; medians are printed. Outputs are checked once,
// outside the timed rounds.
//
// usage: bench_lzma LABEL CONTAINER ORIGINAL [ROUNDS]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware/EfiDriverLib.h"
#include "hostfw/HostFirmware.h"
#include "storage/CompressedFile.h"
#include "storage/LzmaDecompressLib.h"
#include ZELMARK_LZMA_DEC_H

namespace {

std::vector<uint8_t> Load(const char *Path) {
  std::ifstream F(Path, std::ios::binary);
  if (!F) {
    std::fprintf(stderr, "bench_lzma: cannot read %s\n", Path);
    std::exit(2);
  }
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  const size_t N = V.size();
  return N % 2 ? V[N / 2] : (V[N / 2 - 1] + V[N / 2]) / 2;
}

double ProcessCpuSeconds() {
  timespec T;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return T.tv_sec + T.tv_nsec / 1e9;
}

template <typename F>
double Seconds(F &&Body) {
  const double Start = ProcessCpuSeconds();
  Body();
  return ProcessCpuSeconds() - Start;
}

void *HostAlloc(void *, size_t Size) { return std::malloc(Size); }
void HostFree(void *, void *Address) { std::free(Address); }

void Check(bool Ok, const char *What) {
  if (!Ok) {
    std::fprintf(stderr, "bench_lzma: %s\n", What);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_lzma LABEL CONTAINER ORIGINAL [ROUNDS]\n");
    return 2;
  }
  const char *Label = argv[1];
  const char *ContainerPath = argv[2];
  const int Rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 9;
  std::vector<uint8_t> Container = Load(ContainerPath);
  const std::vector<uint8_t> Original = Load(argv[3]);
  Check(Container.size() >= LZMA_HEADER_SIZE, "container shorter than its header");

  hostfw::Firmware Fw;
  const int Drive = Fw.AddDrive();
  EFI_HANDLE Volume = Fw.AddVolume(Drive, u"IMAGES");
  EFI_HANDLE Image = Fw.CreateImage(Volume);
  Check(EfiInitializeDriverLib(Image, Fw.SystemTable()) == EFI_SUCCESS, "driver library did not start");

  bool Verify = true;
  auto Ours = [&] {
    VOID *Out = nullptr;
    UINT32 Size = 0;
    Check(DecompressBuffer(Container.data(), (UINT32)Container.size(), &Out, &Size) == EFI_SUCCESS, "DecompressBuffer failed");
    if (Verify) Check(Size == Original.size() && std::memcmp(Out, Original.data(), Size) == 0, "DecompressBuffer output differs");
    FreePool(Out);
  };
  auto Bare = [&] {
    ISzAlloc Alloc = {HostAlloc, HostFree};
    SizeT OutLen = Original.size(), InLen = Container.size() - LZMA_HEADER_SIZE;
    Byte *Out = (Byte *)std::malloc(OutLen);
    ELzmaStatus Status;
    Check(LzmaDecode(Out, &OutLen, Container.data() + LZMA_HEADER_SIZE, &InLen, Container.data(), LZMA_PROPS_SIZE,
                     LZMA_FINISH_END, &Status, &Alloc) == SZ_OK,
          "LzmaDecode failed");
    if (Verify) Check(OutLen == Original.size() && std::memcmp(Out, Original.data(), OutLen) == 0, "LzmaDecode output differs");
    std::free(Out);
  };
  double XzChildSeconds = 0;
  auto Xz = [&] {
    const pid_t Child = fork();
    if (Child == 0) {
      const int Null = open("/dev/null", O_WRONLY);
      if (Null < 0 || dup2(Null, 1) < 0) _exit(126);
      execlp("xz", "xz", "-d", "--format=lzma", "-c", ContainerPath, (char *)nullptr);
      _exit(127);
    }
    int Status = 0;
    rusage Usage{};
    Check(wait4(Child, &Status, 0, &Usage) == Child, "wait4 failed");
    Check(WIFEXITED(Status) && WEXITSTATUS(Status) == 0, "xz -d --format=lzma failed");
    XzChildSeconds = Usage.ru_utime.tv_sec + Usage.ru_utime.tv_usec / 1e6 + Usage.ru_stime.tv_sec + Usage.ru_stime.tv_usec / 1e6;
  };

  // Checked once, and each side's first-touch costs paid, outside the rounds.
  Ours();
  Bare();
  Xz();
  Verify = false;
  std::vector<double> TOurs, TBare, TXz, VsBare, VsXz;
  for (int R = 0; R < Rounds; ++R) {
    // Which of the two goes first alternates, so neither always follows xz.
    if (R % 2 == 0) {
      TOurs.push_back(Seconds(Ours));
      TBare.push_back(Seconds(Bare));
    } else {
      TBare.push_back(Seconds(Bare));
      TOurs.push_back(Seconds(Ours));
    }
    Xz();
    TXz.push_back(XzChildSeconds);
    VsBare.push_back(TBare.back() / TOurs.back());
    VsXz.push_back(TXz.back() / TOurs.back());
  }
  const double MB = Original.size() / 1e6;
  const double Os = Median(TOurs), Bs = Median(TBare), Xs = Median(TXz);
  std::printf("%-8s %6.1f MB -> %6.1f MB compressed, %d rounds, medians of CPU time\n", Label, MB, Container.size() / 1e6, Rounds);
  std::printf("  ours (DecompressBuffer on hostfw) %8.1f MB/s  %7.3f s\n", MB / Os, Os);
  std::printf("  bare LzmaDecode                   %8.1f MB/s  %7.3f s\n", MB / Bs, Bs);
  std::printf("  xz -d --format=lzma (process)     %8.1f MB/s  %7.3f s\n", MB / Xs, Xs);
  // Ratios round by round, then their median: each pair ran back to back.
  const double RBare = Median(VsBare), RXz = Median(VsXz);
  std::printf("  ours / bare throughput  %.3f  (%+.1f%%)\n", RBare, (RBare - 1) * 100);
  std::printf("  ours / xz   throughput  %.3f\n", RXz);
  return 0;
}
