// plan --json: the plan's report as one JSON document.
#include "storage/ProductConstants.h"
#include "tools/zelmark/Authoring.h"
#include "tools/zelmark/JsonOut.h"
#include "tools/zelmark/PakRules.h"
#include "tools/zelmark/Plan.h"

namespace zelmark {

namespace {

// The switch has no default; the return after it covers a value that matches none of the
// enumerators, which is then reported as "kept".
const char *OutcomeName(PakOutcome Outcome) {
  switch (Outcome) {
    case PakOutcome::Kept: return "kept";
    case PakOutcome::Installed: return "installed";
    case PakOutcome::Fails: return "fails";
    case PakOutcome::NotReached: return "not reached";
  }
  return "kept";
}

// Group, name and revision are taken from the stored bytes and not from the escaped copies beside
// them, so the JSON is not built from text that was already escaped for display.
Json PakJson(const PlannedPak &P) {
  Json J;
  J["line"] = P.Line;
  J["list_line"] = JsonBytes(P.LineText);
  J["group"] = JsonBytes(P.GroupBytes);
  J["name"] = JsonBytes(P.NameBytes);
  J["revision"] = JsonBytes(P.RevisionBytes);
  J["datecode"] = FormatDatecode(P.Datecode);
  J["mode"] = P.Mode;
  if (P.HasRecord) {
    Json R;
    // RecordNote decides which half is filled. A usable version file gives its revision and date
    // code with a null "problem"; an unusable one gives null for both and the note as "problem". A
    // version file that did not open makes the whole "version_file" null, so a reader can tell the
    // three cases apart.
    R["revision"] = P.RecordNote.empty() ? Json(JsonBytes(P.RecordRevisionBytes)) : Json(nullptr);
    R["datecode"] = P.RecordNote.empty() ? Json(FormatDatecode(P.RecordDatecode)) : Json(nullptr);
    R["problem"] = P.RecordNote.empty() ? Json(nullptr) : Json(P.RecordNote);
    J["version_file"] = R;
  } else {
    J["version_file"] = nullptr;
  }
  J["verdict"] = VerdictText(P.Verdict);
  J["install"] = P.Install;
  J["outcome"] = OutcomeName(P.Outcome);
  J["status"] = StatusJson(P.Status);
  J["removes_version_file"] = P.RemovesVersionFile;
  J["resets_force"] = P.ResetsForce;
  J["force_stays"] = P.ForceStays;
  // Set before the loop because an untouched Json value is null: a pak without planned files then
  // shows [] and not null.
  J["files"] = Json::array();
  for (const PlannedFile &F : P.Files) {
    // The version file has no file in the pak directory behind it, so its source is null instead
    // of an empty string.
    J["files"].push_back({{"source", F.IsRecord ? Json(nullptr) : Json(F.Source)},
                          {"installed", F.Installed},
                          {"bytes", F.Bytes},
                          {"compressed", F.Compressed},
                          {"version_file", F.IsRecord},
                          {"failure", F.Failure.empty() ? Json(nullptr) : Json(F.Failure)}});
  }
  J["removed"] = P.Removed;
  J["stops_at"] = P.StopsAt.empty() ? Json(nullptr) : Json(P.StopsAt);
  return J;
}

}  // namespace

std::string PlanJson(const PlanReport &Plan) {
  Json Doc;
  Doc["outcome"] = Plan.Outcome;
  Doc["fails"] = Plan.Fails;
  Doc["status"] = StatusJson(Plan.RunStatus);
  Doc["list"] = {{"status", StatusJson(Plan.ListStatus)}, {"lines", Plan.LineCount}};
  Doc["creates_product_dir"] = Plan.CreatesProductDir;
  Doc["paks"] = Json::array();
  for (const PlannedPak &P : Plan.Paks) Doc["paks"].push_back(PakJson(P));
  Doc["skipped"] = Json::array();
  for (const SkippedLine &S : Plan.Skipped) {
    Doc["skipped"].push_back({{"line", S.Line}, {"list_line", JsonBytes(S.TextBytes)}, {"why", S.Why}, {"status", StatusJson(S.Report.Status)}});
  }
  Doc["written"] = Plan.Written;
  // The replace handler puts U+FFFD in place of invalid UTF-8. The default handler would throw on
  // it, and one odd byte in a file name would cost the whole report.
  return Doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace zelmark
