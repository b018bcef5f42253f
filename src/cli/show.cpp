// qel show: a file of an agent as it was at a revision. To a pipe or a file
// its bytes as committed; on a terminal text as it is, and a binary file
// said as such rather than written to the screen.
#include <algorithm>
#include <iostream>

#include "commands.hpp"
#include "output.hpp"
#include "qel/qel.hpp"
#include "terminal.hpp"

namespace qel::cli {
namespace {

// As git judges it: a NUL among the first 8000 bytes.
constexpr std::size_t kBinaryProbe = 8000;

bool is_binary(std::string_view bytes) {
  return bytes.substr(0, std::min(bytes.size(), kBinaryProbe)).find('\0') != std::string_view::npos;
}

}  // namespace

int show_command(const std::string& id, const std::string& revision, const std::string& path) {
  if (!home_readable()) return 1;
  const auto file = read_agent_file(id, revision, path);
  if (!file) return report_error(to_string(file.error()));
  if (!*file) return report_error(path + " was not there at " + revision);
  const std::string& bytes = **file;
  if (is_terminal(StdStream::Out) && is_binary(bytes)) {
    std::cout << printable(path) << " at " << printable(revision) << " is binary (" << bytes.size()
              << " bytes): qel show writes it to a pipe or a file (qel show " << id << " " << quote(revision) << " "
              << quote(path) << " > FILE)\n";
    return 0;
  }
  if (!write_bytes(bytes)) return report_error("could not write the file to standard output");
  return 0;
}

}  // namespace qel::cli
