// qel doctor: every check, one line each.
#include <iostream>

#include "commands.hpp"
#include "output.hpp"
#include "qel/qel.hpp"

namespace qel::cli {
namespace {

void print_human(const std::vector<DoctorCheck>& checks) {
  std::vector<ColumnRow> rows;
  for (const DoctorCheck& check : checks) {
    if (check.ok()) {
      rows.push_back({.cells = {check.skipped ? "skip" : "ok", check.name, check.detail},
                      .tone = check.skipped ? std::nullopt : std::optional(Tone::Good)});
    }
    for (const DoctorProblem& problem : check.problems) {
      rows.push_back({.cells = {"PROBLEM", check.name, problem.text + "; fix: " + problem.fix}, .tone = Tone::Bad});
    }
  }
  print_columns(rows);
}

void print_checks_json(const std::vector<DoctorCheck>& checks, bool ok) {
  Json list = Json::array();
  for (const DoctorCheck& check : checks) {
    Json problems = Json::array();
    for (const DoctorProblem& problem : check.problems) {
      problems.push_back(Json{{"problem", problem.text}, {"fix", problem.fix}});
    }
    list.push_back(Json{{"name", check.name},
                        {"ok", check.ok()},
                        {"skipped", check.skipped},
                        {"detail", check.detail},
                        {"problems", problems}});
  }
  print_json(Json{{"ok", ok}, {"checks", list}});
}

}  // namespace

int doctor_command(bool json) {
  const std::vector<DoctorCheck> checks = run_doctor();
  const bool ok = std::ranges::all_of(checks, [](const DoctorCheck& check) { return check.ok(); });
  if (json) {
    print_checks_json(checks, ok);
  } else {
    print_human(checks);
  }
  return ok ? 0 : 1;
}

}  // namespace qel::cli
