// The doctor's check of the agents whose own sync is in trouble: the remote
// refused their branch (a hook, a rule, push protection), or their sync
// could not bring the remote's commits in. Each waits, alone, until it
// syncs; the trouble of the remote itself is the home's record.
#include "common/doctor/checks.hpp"
#include "common/doctor/fix_commands.hpp"
#include "qel/secret_guard.hpp"
#include "qel/sync.hpp"

namespace qel {

using namespace doctor;

namespace {

std::optional<PushRefusal> secret_refusal(const AgentSyncTrouble& trouble) {
  return trouble.last_failure_reason.and_then([](const std::string& reason) { return push_refusal(reason); });
}

}  // namespace

DoctorProblem agent_sync_problem(const AgentSyncTrouble& trouble) {
  if (const auto refusal = secret_refusal(trouble)) return refusal_problem(*refusal);
  const std::string reason = trouble.last_failure_reason.value_or("(no reason recorded)");
  std::string text = "agent " + trouble.agent + " is not synced: " + describe_failure_reason(reason);
  if (trouble.consecutive_failures > 1) text += " (" + std::to_string(trouble.consecutive_failures) + " times)";
  return {text,
          "mend what the remote refused (a hook or rule of the remote refusing the branch, or the agent's "
          "commits), then: qel sync " +
              shell_word(trouble.agent) + " --now"};
}

DoctorCheck check_agent_syncs() {
  DoctorCheck check{.name = std::string(kAgentSyncsCheck)};
  for (const AgentSyncTrouble& trouble : agent_sync_troubles()) {
    // A push refused for a secret is the "secrets" check's.
    if (!secret_refusal(trouble)) check.problems.push_back(agent_sync_problem(trouble));
  }
  check.detail = check.problems.empty()
                     ? "no agent waits for a refusal of its own"
                     : std::to_string(check.problems.size()) +
                           (check.problems.size() == 1 ? " agent waits" : " agents wait") + " for a refusal of its own";
  return check;
}

}  // namespace qel
