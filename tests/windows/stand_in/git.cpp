// A stand-in for git.exe in the Windows tests: a small program whose first
// argument chooses what it does, so a test can make every outcome a real
// git can have, and some it cannot.
//
//   -C DIR ...       changes to DIR, as git does, then does what the rest says
//   args ARG...      writes each ARG on a line of its own, as <ARG>
//   print TEXT       writes TEXT to standard output
//   invalid-utf8     writes bytes that are not UTF-8 to standard output
//   fail CODE TEXT   writes TEXT to standard error and exits with CODE
//   sleep MS         sleeps MS milliseconds, then writes "slept"
//   env NAME         writes the value of the variable NAME, or "<unset>"
//   stdin            writes the kind of its standard input ("pipe", "char",
//                    "disk" or "none"), ":" and all the input it reads
//   flood BYTES      writes BYTES bytes to standard error, then as many to
//                    standard output
//   linger MS        starts a copy of itself that sleeps MS milliseconds and
//                    holds the same output handles, then exits at once
//   rev-parse --show-toplevel | HEAD | --abbrev-ref HEAD
//   log ...          answer as git does in a repository whose branch main is
//                    at kHead with the subject kSubject; the repository is
//                    the nearest directory, from the current one up, that
//                    holds ".git". Outside one they fail as git does.
//
// The build copies the program to hostname.exe beside it. Started under that
// name it stands in for the `hostname` command instead: it writes the value
// of QEL_STAND_IN_HOSTNAME, or fails with exit status 1 when that is unset.
//
// Arguments are read with CommandLineToArgvW, the rule the library quotes
// for; output is written with WriteFile, so no C runtime text mode turns a
// line feed into a carriage return and line feed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kHead = "0123456789abcdef0123456789abcdef01234567";
constexpr std::string_view kSubject = "Stand-in subject";

std::string utf8(const wchar_t* wide) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  text.resize(text.size() - 1);
  return text;
}

void write(DWORD stream, std::string_view bytes) {
  const HANDLE handle = ::GetStdHandle(stream);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return;
    bytes.remove_prefix(written);
  }
}

std::optional<std::string> env_value(const std::wstring& name) {
  const DWORD size = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(name.c_str(), value.data(), size));
  return utf8(value.c_str());
}

std::string_view input_kind(HANDLE input) {
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return "none";
  switch (::GetFileType(input)) {
    case FILE_TYPE_PIPE: return "pipe";
    case FILE_TYPE_CHAR: return "char";
    case FILE_TYPE_DISK: return "disk";
    default: return "unknown";
  }
}

int echo_input() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  std::string text(input_kind(input));
  text += ':';
  char buffer[4096];
  DWORD read = 0;
  while (::ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
  write(STD_OUTPUT_HANDLE, text);
  return 0;
}

// Starts this program again as "git sleep MS" with this process's standard
// handles, and returns without waiting for it.
int linger(const std::wstring& milliseconds) {
  wchar_t self[MAX_PATH];
  if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 3;
  std::wstring line = L"git sleep " + milliseconds;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION created{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &created)) {
    return 3;
  }
  ::CloseHandle(created.hThread);
  ::CloseHandle(created.hProcess);
  return 0;
}

// The nearest directory, from the current one up, that holds ".git", with
// forward slashes as Git for Windows writes it; nothing outside a repository.
std::optional<std::string> toplevel() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = ::GetCurrentDirectoryW(MAX_PATH, buffer);
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  std::wstring dir(buffer, length);
  while (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  for (;;) {
    if (::GetFileAttributesW((dir + L"\\.git").c_str()) != INVALID_FILE_ATTRIBUTES) {
      std::string text = utf8(dir.c_str());
      std::replace(text.begin(), text.end(), '\\', '/');
      return text;
    }
    const auto separator = dir.find_last_of(L"\\/");
    if (separator == std::wstring::npos) return std::nullopt;
    dir.resize(separator);
  }
}

int repository_query(const std::vector<std::wstring>& args) {
  const auto top = toplevel();
  if (!top) {
    write(STD_ERROR_HANDLE, "fatal: not a git repository (or any of the parent directories): .git\n");
    return 128;
  }
  std::string answer;
  if (args[0] == L"log") {
    answer = kSubject;
  } else if (args.size() == 2 && args[1] == L"--show-toplevel") {
    answer = *top;
  } else if (args.size() == 2 && args[1] == L"HEAD") {
    answer = kHead;
  } else if (args.size() == 3 && args[1] == L"--abbrev-ref" && args[2] == L"HEAD") {
    answer = "main";
  } else {
    write(STD_ERROR_HANDLE, "stand-in git: unknown query\n");
    return 2;
  }
  write(STD_OUTPUT_HANDLE, answer + "\n");
  return 0;
}

int run(const std::vector<std::wstring>& args) {
  const std::wstring command = args.empty() ? L"" : args[0];
  const auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : std::wstring(); };
  if (command == L"args") {
    std::string text;
    for (std::size_t i = 1; i < args.size(); ++i) text += "<" + utf8(args[i].c_str()) + ">\n";
    write(STD_OUTPUT_HANDLE, text);
    return 0;
  }
  if (command == L"print") {
    write(STD_OUTPUT_HANDLE, utf8(arg(1).c_str()));
    return 0;
  }
  if (command == L"invalid-utf8") {
    write(STD_OUTPUT_HANDLE, "a\xFF" "b\xC3(c\xE2\x82");
    return 0;
  }
  if (command == L"fail") {
    write(STD_ERROR_HANDLE, utf8(arg(2).c_str()));
    return std::stoi(arg(1));
  }
  if (command == L"sleep") {
    ::Sleep(static_cast<DWORD>(std::stoul(arg(1))));
    write(STD_OUTPUT_HANDLE, "slept");
    return 0;
  }
  if (command == L"flood") {
    const std::size_t bytes = std::stoul(arg(1));
    write(STD_ERROR_HANDLE, std::string(bytes, 'e'));
    write(STD_OUTPUT_HANDLE, std::string(bytes, 'o'));
    return 0;
  }
  if (command == L"env") {
    write(STD_OUTPUT_HANDLE, env_value(arg(1)).value_or("<unset>"));
    return 0;
  }
  if (command == L"-C") {
    if (args.size() < 2 || !::SetCurrentDirectoryW(args[1].c_str())) {
      write(STD_ERROR_HANDLE, "fatal: cannot change to '" + utf8(arg(1).c_str()) + "'\n");
      return 128;
    }
    return run(std::vector<std::wstring>(args.begin() + 2, args.end()));
  }
  if (command == L"rev-parse" || command == L"log") return repository_query(args);
  if (command == L"stdin") return echo_input();
  if (command == L"linger") return linger(arg(1));
  write(STD_ERROR_HANDLE, "stand-in git: unknown command\n");
  return 2;
}

// Whether this program was started as hostname.exe, the copy the build makes.
bool started_as_hostname() {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  const std::wstring_view path(self, length);
  const std::wstring name(path.substr(path.find_last_of(L"\\/") + 1));
  return ::lstrcmpiW(name.c_str(), L"hostname.exe") == 0;
}

int hostname() {
  const auto name = env_value(L"QEL_STAND_IN_HOSTNAME");
  if (!name) {
    write(STD_ERROR_HANDLE, "stand-in hostname: QEL_STAND_IN_HOSTNAME is unset\n");
    return 1;
  }
  write(STD_OUTPUT_HANDLE, *name);
  return 0;
}

}  // namespace

int main() {
  if (started_as_hostname()) return hostname();
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) return 3;
  const std::vector<std::wstring> args(argv + 1, argv + count);
  ::LocalFree(argv);
  return run(args);
}
