#include "qel/secret_guard.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/home/layout.hpp"
#include "common/home/secret_guard_json.hpp"
#include "common/home/settings_file.hpp"
#include "common/platform/file.hpp"
#include "common/platform/os.hpp"
#include "common/platform/text.hpp"
#include "qel/home.hpp"

namespace qel {
namespace {

using Json = nlohmann::ordered_json;

// The "allowed_paths" object, or nothing when it is of another form.
std::optional<std::map<std::string, std::vector<std::string>>> read_allowed_paths(const Json& member) {
  if (!member.is_object()) return std::nullopt;
  std::map<std::string, std::vector<std::string>> allowed;
  for (const auto& [agent, paths] : member.items()) {
    if (!paths.is_array()) return std::nullopt;
    std::vector<std::string>& list = allowed[agent];
    for (const Json& path : paths) {
      if (!path.is_string()) return std::nullopt;
      list.push_back(path.get<std::string>());
    }
  }
  return allowed;
}

std::optional<SecretGuardSettings> read_member(const Json& member) {
  if (!member.is_object()) return std::nullopt;
  SecretGuardSettings settings;
  if (const auto enabled = member.find("enabled"); enabled != member.end()) {
    if (!enabled->is_boolean()) return std::nullopt;
    settings.enabled = enabled->get<bool>();
  }
  if (const auto paths = member.find("allowed_paths"); paths != member.end()) {
    auto allowed = read_allowed_paths(*paths);
    if (!allowed) return std::nullopt;
    settings.allowed_paths = std::move(*allowed);
  }
  return settings;
}

// `path` in one spelling: parts between single slashes, without "." parts
// or a "/" at either end, each ".." taking the part before it away, as git
// reads a path. On Windows a backslash separates parts too. Nothing when
// the path leaves the worktree.
std::optional<std::string> normal_path(std::string_view given) {
  std::string slashed(given);
  if (platform::kWindows) std::ranges::replace(slashed, '\\', '/');
  std::string_view path = slashed;
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::string_view part = platform::take_line(path, '/');
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      parts.push_back(part);
    } else if (parts.empty()) {
      return std::nullopt;
    } else {
      parts.pop_back();
    }
  }
  std::string normal;
  for (const std::string_view part : parts) normal.append(normal.empty() ? "" : "/").append(part);
  return normal;
}

}  // namespace

SecretGuardRead secret_guard_from_text(std::string_view text) {
  const auto document = settings_object(text);
  if (!document) return {};
  const auto member = document->find(kSecretGuardMember);
  if (member == document->end()) return {};
  auto settings = read_member(*member);
  if (!settings) return {.readable = false};
  return {.settings = std::move(*settings)};
}

Json secret_guard_json(const SecretGuardSettings& settings) {
  Json allowed = Json::object();
  for (const auto& [agent, paths] : settings.allowed_paths) allowed[agent] = paths;
  Json member = Json::object();
  member["enabled"] = settings.enabled;
  member["allowed_paths"] = std::move(allowed);
  return member;
}

SecretGuardSettings load_secret_guard_settings() {
  const auto text = platform::read_file(layout::settings_file());
  if (!text) return {};
  return secret_guard_from_text(*text).settings;
}

std::error_code save_secret_guard_settings(const SecretGuardSettings& settings) {
  const std::filesystem::path path = settings_path();
  const auto old_text = settings_text_for_save(path);
  if (!old_text) return old_text.error();
  return write_settings_text(path, *old_text,
                             settings_text_with_member(*old_text, kSecretGuardMember, secret_guard_json(settings)));
}

bool allows_secret(const SecretGuardSettings& settings, std::string_view agent_id, std::string_view path) {
  const auto paths = settings.allowed_paths.find(std::string(agent_id));
  if (paths == settings.allowed_paths.end()) return false;
  const auto file = normal_path(path);
  if (!file) return false;
  return std::ranges::any_of(paths->second, [&](const std::string& allowed) {
    const auto prefix = normal_path(allowed);
    if (!prefix || prefix->empty()) return false;
    return *file == *prefix || (file->starts_with(*prefix) && (*file)[prefix->size()] == '/');
  });
}

}  // namespace qel
