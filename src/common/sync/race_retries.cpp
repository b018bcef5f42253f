#include "common/sync/race_retries.hpp"

#include <algorithm>
#include <cstdint>
#include <random>
#include <thread>

namespace qel::sync {

RaceRetries::Clock RaceRetries::real_clock() {
  return {
      .now = [] { return std::chrono::steady_clock::now(); },
      .sleep = [](std::chrono::nanoseconds pause) { std::this_thread::sleep_for(pause); },
      .pause =
          [] {
            thread_local std::minstd_rand random(std::random_device{}());
            std::uniform_int_distribution<std::int64_t> milliseconds(0, kLongestPause.count());
            return std::chrono::nanoseconds(std::chrono::milliseconds(milliseconds(random)));
          },
  };
}

RaceRetries::RaceRetries(std::chrono::nanoseconds budget, Clock clock)
    : clock_(std::move(clock)), deadline_(clock_.now() + budget) {}

std::optional<std::chrono::nanoseconds> RaceRetries::next(std::chrono::nanoseconds step_limit) {
  if (tries_ >= kTries) return std::nullopt;
  const std::chrono::nanoseconds pause = clock_.pause();
  const std::chrono::nanoseconds left = deadline_ - clock_.now() - pause;
  const std::chrono::nanoseconds limit = std::min(step_limit, left / kStepsPerTry);
  if (limit < kShortestStep) return std::nullopt;
  ++tries_;
  clock_.sleep(pause);
  return limit;
}

}  // namespace qel::sync
