// Trying a push again after it lost a race: another machine pushed to the
// branch (or created it) between this machine's fetch and its push. That
// says nothing about the remote, so the run fetches again, integrates what
// came and pushes again, as often as its git time allows.
// Before each try it pauses a random moment: machines that keep losing to
// each other then stop pushing in step, and one of them wins each round.
// The pause does not grow, so a machine that lost a few times has the same
// chance as one that has just committed.
//
//   RaceRetries retries(time_left);
//   while (behind_remote(pushed) && (limit = retries.next())) pushed = try_again(*limit);
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace qel::sync {

class RaceRetries {
 public:
  // Where the retries take the time and how they wait: the steady clock
  // and real sleeps, or a test's own.
  struct Clock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::nanoseconds)> sleep;
    // The pause before a try: random, from 0 to kLongestPause.
    std::function<std::chrono::nanoseconds()> pause;
  };
  [[nodiscard]] static Clock real_clock();

  static constexpr int kTries = 24;
  static constexpr std::chrono::milliseconds kLongestPause{200};
  // The shortest limit a step of a try may have: below it, a try would
  // only time out.
  static constexpr std::chrono::seconds kShortestStep{1};
  // A try runs up to three timed steps: the fetch, the integration and
  // the push.
  static constexpr int kStepsPerTry = 3;

  // Retries that may take `budget` of git time in all, from now.
  explicit RaceRetries(std::chrono::nanoseconds budget, Clock clock = real_clock());

  // Pauses, then returns the limit of each step of the next try: its share
  // of what is left of the budget, at most `step_limit`. Nothing (and no
  // pause) when no try is left: kTries were made, or what is left cannot
  // give each step of a try kShortestStep.
  [[nodiscard]] std::optional<std::chrono::nanoseconds> next(std::chrono::nanoseconds step_limit);

 private:
  Clock clock_;
  std::chrono::steady_clock::time_point deadline_;
  int tries_ = 0;
};

}  // namespace qel::sync
