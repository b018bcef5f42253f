#include "changes.hpp"

namespace qel::cli {

std::string_view change_word(FileChange::Kind kind) {
  switch (kind) {
    case FileChange::Kind::Added: return "added";
    case FileChange::Kind::Deleted: return "deleted";
    case FileChange::Kind::Changed: break;
  }
  return "changed";
}

std::string changes_text(const std::vector<FileChange>& changes) {
  std::string text;
  for (const FileChange& change : changes) {
    const std::string_view word = change_word(change.kind);
    text += "  " + std::string(word) + std::string(9 - word.size(), ' ') + printable(change.path) + "\n";
  }
  return text;
}

Json changes_json(const std::vector<FileChange>& changes) {
  Json list = Json::array();
  for (const FileChange& change : changes)
    list.push_back(Json{{"path", change.path}, {"change", change_word(change.kind)}});
  return list;
}

}  // namespace qel::cli
