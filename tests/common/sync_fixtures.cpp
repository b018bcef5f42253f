/*
 * Sets up and tears down what a scenario needs: named locks, a temporary directory, a redirected
 * QEL_HOME and git repositories. Git is started through one local helper, which yields the output
 * or the spawn error; its callers turn that error into a ScenarioFailure, except the probe, which
 * answers false. QEL_HOME belongs to the whole process, so overlapping overrides must end in
 * reverse order to bring back the first value.
 */
#include "common/sync_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <random>

#include "common/git/runner.hpp"
#include "common/platform/env.hpp"
#include "common/platform/process.hpp"
#include "common/platform/text.hpp"

namespace qel::test {
namespace {

constexpr const char* kHomeVariable = "QEL_HOME";

// The registry mutex covers the lookup alone and is released before the caller locks the result,
// so waiting for one key does not hold up lookups of others. Entries are never erased, which keeps
// the returned reference valid.
std::mutex& lock_for(const std::string& key) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::mutex> registry;
  const std::lock_guard guard(registry_mutex);
  return registry[key];  // std::map never moves its elements
}

std::string unicode_or_fail(const std::filesystem::path& path, std::string_view what) {
  auto text = platform::path_to_unicode(path);
  if (!text) throw ScenarioFailure(std::string(what) + ": path is not valid Unicode: " + platform::path_to_text(path));
  return *text;
}

// Runs git to its end without a time limit; nothing when it cannot start.
// Like the library's runs, it names its repository itself: git's
// repository-locating variables (a `git submodule foreach` exports
// GIT_DIR=.git) are not passed on.
std::expected<platform::Output, std::error_code> run(std::vector<std::string> args, platform::Stream in,
                                                     platform::Stream out) {
  // Standard error gets the same kind of stream as standard output: Pipe captures both, Null
  // discards both.
  platform::SpawnOptions options{
      .program = "git", .args = std::move(args), .in = in, .out = out, .err = out, .unset_env = repository_variables()};
  auto child = platform::Process::spawn(options);
  if (!child) return std::unexpected(child.error());
  return child->communicate(std::nullopt, std::chrono::milliseconds(100));
}

}  // namespace

TestLock::TestLock(const std::vector<std::string>& keys) {
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  // A thread must not lock a std::mutex it already holds, so repeated keys go: {"b", "a", "b"}
  // becomes {"a", "b"} and takes two locks.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (const auto& key : sorted) held_.emplace_back(lock_for(key));  // one order for all: no deadlock
}

bool git_available() {
  auto result = run({"--version"}, platform::Stream::Inherit, platform::Stream::Null);
  return result && result->exit_code == 0;
}

HomeOverride::HomeOverride(HomeOverride&& other) noexcept
    : previous_(std::move(other.previous_)), active_(other.active_) {
  // A moved-from optional still holds a value, so this flag alone keeps the emptied guard from
  // restoring the variable too early.
  other.active_ = false;
}

HomeOverride::~HomeOverride() {
  if (!active_) return;
  const std::error_code error =
      previous_ ? platform::set_env(kHomeVariable, *previous_) : platform::unset_env(kHomeVariable);
  // A destructor must not throw, so the failure is recorded with the test instead.
  if (error) ADD_FAILURE() << "restoring QEL_HOME failed: " << error.message();
}

HomeOverride override_home(const std::filesystem::path& path) {
  // A lossy form of the path would point the home somewhere else.
  const std::string home = unicode_or_fail(path, "override_home");
  auto previous = platform::get_env(kHomeVariable);
  // The guard exists before the variable changes, so the throw below still runs its destructor and
  // puts the old state back.
  HomeOverride guard(previous ? std::optional<std::string>(*previous) : std::nullopt);
  if (auto error = platform::set_env(kHomeVariable, home)) {
    throw ScenarioFailure("setting QEL_HOME failed: " + error.message());
  }
  return guard;
}

GitRun git_in(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> full{"-C", unicode_or_fail(dir, "git_in")};
  full.insert(full.end(), args.begin(), args.end());
  auto result = run(std::move(full), platform::Stream::Null, platform::Stream::Pipe);
  // Only a failed start throws; a nonzero exit is left for the caller to judge by status.
  if (!result) throw ScenarioFailure("git spawn failed: " + result.error().message());
  return {result->exit_code, std::move(result->out), std::move(result->err)};
}

void init_bare_remote(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // An existing directory is no error here.
  if (error) throw ScenarioFailure("creating " + platform::path_to_text(path) + " failed: " + error.message());
  const std::string target = unicode_or_fail(path, "init_bare_remote");

  auto first = run({"init", "--bare", "--initial-branch=main", target}, platform::Stream::Null, platform::Stream::Pipe);
  if (!first) throw ScenarioFailure("git init --bare spawn failed: " + first.error().message());
  if (first->exit_code == 0) return;

  // Any nonzero exit leads here, not just an unknown flag; git then picks the initial branch
  // itself, and a lasting problem is reported from this second run.
  auto second = run({"init", "--bare", target}, platform::Stream::Null, platform::Stream::Pipe);
  if (!second) throw ScenarioFailure("git init --bare (no flag) spawn failed: " + second.error().message());
  if (second->exit_code != 0) throw ScenarioFailure("git init --bare failed: " + text_of(second->err));
}

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device entropy;
  // Absolute, so that a relative TMPDIR does not make paths (a remote's
  // location among them) depend on the directory they are used from.
  const auto base = std::filesystem::absolute(std::filesystem::temp_directory_path());
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("qel-test-" + std::to_string(entropy()) + "-" + std::to_string(counter++));
    std::error_code error;
    // False also means that the name was taken, so only a directory made here is adopted and later
    // removed; otherwise the next counter value is tried.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = std::move(candidate);
      return;
    }
  }
  throw ScenarioFailure("creating a temporary directory in " + platform::path_to_text(base) + " failed");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string text_of(std::string_view bytes) { return platform::decode_lossy(bytes); }

}  // namespace qel::test
