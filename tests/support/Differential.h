// The differential check of the toolkit against the installer: on one device
// (two host directories), plan's verdicts, files and bytes must be what the
// run then does, and repo check's problems must fall where the run refuses,
// skips or fails something. Each side loads the directories into a device
// of its own; nothing is written back.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hostfw/HostFirmware.h"
#include "install/InstallDecision.h"
#include "storage/ProductConstants.h"
#include "tools/zelmark/Cli.h"
#include "tools/zelmark/DeviceFiles.h"
#include "tools/zelmark/Plan.h"
#include "tools/zelmark/PakRules.h"
#include "tools/zelmark/RepoCheck.h"
#include "tools/zelmark/SimulatedDevice.h"

namespace differential {

namespace fs = std::filesystem;

struct RunRecord {
  EFI_STATUS Status = EFI_SUCCESS;
  std::vector<std::string> Console;  // lines without CR LF
  std::map<std::string, std::vector<uint8_t>> ImageAfter, OsAfter;
  std::set<std::string> Written;  // folded paths of product-directory files written
};

inline RunRecord RunOnce(const zelmark::DeviceLayout &Layout) {
  RunRecord R;
  zelmark::SimulatedDevice Device(Layout);
  size_t First = Device.Firmware().Calls().size();
  R.Status = Device.Run();
  std::istringstream Text(Device.Firmware().ConsoleUtf8());
  for (std::string Line; std::getline(Text, Line);) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    R.Console.push_back(Line);
  }
  const auto &Calls = Device.Firmware().Calls();
  const std::string Product = zelmark::FoldPath(PRODUCT_DIR_A.Text) + "/";
  for (size_t I = First; I < Calls.size(); I++) {
    std::string Path = zelmark::FoldPath(zelmark::Utf8(Calls[I].Path));
    if (Calls[I].Which == hostfw::Service::Write && Path.rfind(Product, 0) == 0) R.Written.insert(Path);
  }
  R.ImageAfter = Device.Firmware().View(Device.ImagePartition()).Snapshot();
  R.OsAfter = Device.Firmware().View(Device.OsPartition()).Snapshot();
  return R;
}

// The verdict a console line ends with, or "": a "Checking" line cut short by
// the console's format buffer runs on into it.
inline std::string VerdictOf(const std::string &Line) {
  for (UINT32 V = INSTALL_NO_VERSION_FILE; V <= INSTALL_UP_TO_DATE; V++) {
    std::string Text = zelmark::VerdictText(INSTALL_VERDICT(V));
    if (Line.size() >= Text.size() && Line.compare(Line.size() - Text.size(), Text.size(), Text) == 0) return Text;
  }
  return "";
}

// Every disagreement, one line each; empty when the tools agree with the run.
inline std::vector<std::string> Compare(const fs::path &Image, const fs::path &Os, uint64_t PartitionMiB = 20) {
  std::vector<std::string> Out;
  zelmark::DeviceLayout Layout;
  Layout.ImagePart = Image;
  Layout.OsPart = Os;
  Layout.PartitionMiB = PartitionMiB;
  zelmark::PlanReport Plan = zelmark::MakePlan(Layout);
  RunRecord Run = RunOnce(Layout);

  auto Fail = [&Out](const std::string &What) { Out.push_back(What); };
  if (Plan.RunStatus != Run.Status) {
    Fail("plan says the run ends with " + zelmark::DescribeStatus(Plan.RunStatus) + ", it ends with " + zelmark::DescribeStatus(Run.Status));
  }

  // Verdicts: one per pak that opens, in list order.
  std::vector<std::string> RunVerdicts, PlanVerdicts;
  for (const std::string &Line : Run.Console) {
    if (std::string V = VerdictOf(Line); !V.empty()) RunVerdicts.push_back(V);
  }
  for (const zelmark::PlannedPak &P : Plan.Paks) PlanVerdicts.push_back(zelmark::VerdictText(P.Verdict));
  if (RunVerdicts != PlanVerdicts) {
    std::string Text = "verdicts differ: plan";
    for (auto &V : PlanVerdicts) Text += " [" + V + "]";
    Text += ", run";
    for (auto &V : RunVerdicts) Text += " [" + V + "]";
    Fail(Text);
  }

  // Files written, and the device as the run leaves it.
  std::set<std::string> PlanWritten;
  for (const std::string &W : Plan.Written) PlanWritten.insert(zelmark::FoldPath(W));
  if (PlanWritten != Run.Written) {
    std::string Text = "written files differ: plan";
    for (auto &W : PlanWritten) Text += " " + W;
    Text += "; run";
    for (auto &W : Run.Written) Text += " " + W;
    Fail(Text);
  }
  std::set<std::string> Rows;
  for (const zelmark::PlannedPak &P : Plan.Paks) {
    for (const zelmark::PlannedFile &F : P.Files) {
      if (F.Failure.empty()) Rows.insert(zelmark::FoldPath(std::string(PRODUCT_DIR_A.Text) + "/" + F.Installed));
    }
  }
  for (const std::string &R : Rows) {
    if (Run.Written.count(R) == 0) Fail("plan lists " + R + " as written; the run does not write it");
  }
  for (const std::string &W : Run.Written) {
    if (Rows.count(W) == 0) {
      // A copy that fails after it began writing (a full volume) leaves a file behind.
      bool Failed = false;
      for (const zelmark::PlannedPak &P : Plan.Paks) {
        for (const zelmark::PlannedFile &F : P.Files) {
          Failed = Failed || (!F.Failure.empty() && zelmark::FoldPath(std::string(PRODUCT_DIR_A.Text) + "/" + F.Installed) == W);
        }
      }
      if (!Failed) Fail("the run writes " + W + ", which plan does not list");
    }
  }
  for (const zelmark::PlannedPak &P : Plan.Paks) {
    for (const zelmark::PlannedFile &F : P.Files) {
      if (!F.Failure.empty()) continue;
      // The bytes of the last pak to write a file are what the run leaves.
      std::string Key = zelmark::FoldPath(std::string(PRODUCT_DIR_A.Text) + "/" + F.Installed);
      for (const auto &[Path, Data] : Run.OsAfter) {
        if (zelmark::FoldPath(Path) == Key && Data.size() != F.Bytes) {
          bool Later = false;
          for (const zelmark::PlannedPak &Q : Plan.Paks) {
            if (&Q <= &P) continue;
            for (const zelmark::PlannedFile &G : Q.Files) {
              Later = Later || zelmark::FoldPath(std::string(PRODUCT_DIR_A.Text) + "/" + G.Installed) == Key;
            }
          }
          if (!Later) Fail("plan says " + Key + " gets " + std::to_string(F.Bytes) + " bytes; the run leaves " + std::to_string(Data.size()));
        }
      }
    }
  }
  if (Plan.OsAfter != Run.OsAfter) Fail("the OS partition after the plan's installation is not the one the run leaves");
  if (Plan.ImageAfter != Run.ImageAfter) Fail("the image partition after the plan's installation is not the one the run leaves");

  // Where it stops: the last image the run processed is the plan's failing one.
  std::string LastProcessed;
  bool CopyFailed = false;
  size_t Resets = 0;
  for (const std::string &Line : Run.Console) {
    if (Line.rfind("Processing ", 0) == 0) LastProcessed = Line.substr(11);
    if (Line.rfind("ZelMark: CopyImageFiles: CopyFile: ", 0) == 0) CopyFailed = true;
    if (Line == "Setting install mode flags back to auto") Resets++;
  }
  std::string PlanFailingSource;
  size_t PlanResets = 0;
  for (const zelmark::PlannedPak &P : Plan.Paks) {
    PlanResets += P.ResetsForce;
    for (const zelmark::PlannedFile &F : P.Files) {
      if (!F.Failure.empty() && !F.IsRecord) PlanFailingSource = F.Source;
    }
  }
  if (CopyFailed && PlanFailingSource != LastProcessed) {
    Fail("the run fails copying " + LastProcessed + "; plan says " + (PlanFailingSource.empty() ? "nothing" : PlanFailingSource));
  }
  if (!CopyFailed && !PlanFailingSource.empty()) Fail("plan says the copy of " + PlanFailingSource + " fails; the run's copies do not");
  if (Resets != PlanResets) {
    Fail("the run sets " + std::to_string(Resets) + " forced modes back to auto, plan says " + std::to_string(PlanResets));
  }

  // repo check on the same partitions: a skip problem on exactly the lines
  // that do not open, a failure on the line the run fails at.
  std::vector<zelmark::Problem> Problems = zelmark::CheckRepository(Image, {Os, PartitionMiB, Layout.Firmware});
  std::set<size_t> Skipped, CheckSkips, CheckFails;
  for (const zelmark::SkippedLine &S : Plan.Skipped) Skipped.insert(S.Line);
  bool ListProblem = false;
  for (const zelmark::Problem &P : Problems) {
    if (P.Kind == zelmark::ProblemKind::Skip) CheckSkips.insert(P.Line);
    if (P.Kind == zelmark::ProblemKind::Fail && P.Line != 0) CheckFails.insert(P.Line);
    if (P.Line == 0 && (P.Kind == zelmark::ProblemKind::Fail || P.Kind == zelmark::ProblemKind::Nothing)) ListProblem = true;
  }
  if (Skipped != CheckSkips) {
    std::string Text = "repo check's skipped lines differ from the lines the run skips:";
    for (size_t L : CheckSkips) Text += " " + std::to_string(L);
    Text += " vs";
    for (size_t L : Skipped) Text += " " + std::to_string(L);
    Fail(Text);
  }
  for (const zelmark::PlannedPak &P : Plan.Paks) {
    if (P.Outcome == zelmark::PakOutcome::Fails && CheckFails.count(P.Line) == 0) {
      Fail("the run fails at line " + std::to_string(P.Line) + "; repo check reports no failure there");
    }
  }
  bool ListFails = EFI_ERROR(Plan.ListStatus) || Plan.LineCount == 0;
  if (ListFails != ListProblem) Fail(std::string("repo check ") + (ListProblem ? "reports" : "misses") + " a problem with the list itself");
  if (!Plan.Fails && Skipped.empty() && !ListFails) {
    for (size_t L : CheckFails) {
      bool Installed = false;
      for (const zelmark::PlannedPak &P : Plan.Paks) Installed = Installed || (P.Line == L && P.Outcome == zelmark::PakOutcome::Installed);
      if (Installed) Fail("repo check says line " + std::to_string(L) + " fails; the run installs it");
    }
  }
  return Out;
}

}  // namespace differential
