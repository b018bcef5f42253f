// Remote URLs as the user gives them: which ones the library refuses, and
// the form the sync settings keep.
#pragma once

#include <string>
#include <string_view>

namespace qel {

// Whether git reads `url` as a path on this machine rather than a URL: no
// "scheme://", and no colon before the first slash ("host:path" is ssh),
// except a Windows drive letter.
[[nodiscard]] bool is_local_path(std::string_view url) noexcept;

// `url` as the sync settings keep it: a local path made absolute against
// the current directory, since git reads a relative one from each
// worktree; anything else unchanged.
[[nodiscard]] std::string settled_remote_url(std::string_view url);

}  // namespace qel
