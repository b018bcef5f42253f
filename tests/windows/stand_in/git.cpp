// A stand-in for git.exe in the Windows tests: a small program whose first
// argument chooses what it does, so a test can make every outcome a real
// git can have, and some it cannot.
//
//   -C DIR ...       changes to DIR, as git does, then does what the rest says
//   -c NAME=VALUE ...  passes over the setting, then does what the rest says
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
//   escape MS        the same, but the copy asks to break away from the job
//                    this process runs in; when that is refused, exits with 4
//   add ...          succeeds and stages nothing
//   commit ... (-m MESSAGE | -F -)
//                    appends to the file that QEL_STAND_IN_COMMIT names the
//                    length of its command line in characters, a line feed
//                    and the message it got: the argument after -m, or with
//                    -F - all of its standard input; fails when the variable
//                    is unset or neither option is given
//   rev-parse --show-toplevel | HEAD | --abbrev-ref HEAD | --verify -q HEAD
//   log ...          answer as git does in a repository whose branch main is
//                    at kHead with the subject kSubject; the repository is
//                    the nearest directory, from the current one up, that
//                    holds ".git". Outside one they fail as git does.
//
// The build copies the program to hostname.exe beside it. Started under that
// name it stands in for the `hostname` command instead: it writes the value
// of QEL_STAND_IN_HOSTNAME, or fails with exit status 1 when that is unset.
//
// The build also copies it to cmd\git.exe. Started from a directory named
// cmd it is a launcher, like the git.exe in the cmd directory of Git for
// Windows: it starts the git.exe of the directory above with the same
// arguments and standard handles, waits for it and exits with its status.
//
// Whatever its role, when QEL_STAND_IN_PIDS names a file the program
// appends its own process id to it first, and the id of every process it
// starts as soon as that has been created (which may be before the process
// itself gets to it), each on a line of its own: so a test can check
// afterwards, by id, that every process of a run has ended.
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

std::optional<std::wstring> env_wide(const std::wstring& name) {
  const DWORD size = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(name.c_str(), value.data(), size));
  return value;
}

std::optional<std::string> env_value(const std::wstring& name) {
  const auto value = env_wide(name);
  if (!value) return std::nullopt;
  return utf8(value->c_str());
}

// Appends `text` to the file at `path`, creating it when missing; false
// when it could not.
bool append_to_file(const std::wstring& path, std::string_view text) {
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool whole =
      ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  ::CloseHandle(file);
  return whole;
}

// Appends `id` to the file that QEL_STAND_IN_PIDS names, if any.
void record_pid(DWORD id) {
  if (const auto path = env_wide(L"QEL_STAND_IN_PIDS")) (void)append_to_file(*path, std::to_string(id) + "\n");
}

// The full path of this program.
std::wstring self_path() {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(self, length);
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

// All of standard input, up to its end or the first failed read.
std::string read_input() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  std::string text;
  char buffer[4096];
  DWORD read = 0;
  while (::ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
  return text;
}

int echo_input() {
  write(STD_OUTPUT_HANDLE, std::string(input_kind(::GetStdHandle(STD_INPUT_HANDLE))) + ":" + read_input());
  return 0;
}

// The message of "commit": the argument after -m, or standard input after
// "-F -".
std::optional<std::string> commit_message(const std::vector<std::wstring>& args) {
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == L"-m") return utf8(args[i + 1].c_str());
    if (args[i] == L"-F" && args[i + 1] == L"-") return read_input();
  }
  return std::nullopt;
}

int commit(const std::vector<std::wstring>& args) {
  const auto record = env_wide(L"QEL_STAND_IN_COMMIT");
  const auto message = commit_message(args);
  if (!record || !message) {
    write(STD_ERROR_HANDLE, "stand-in git: commit needs QEL_STAND_IN_COMMIT and -m or -F -\n");
    return 2;
  }
  const std::string line_length = std::to_string(::lstrlenW(::GetCommandLineW()));
  return append_to_file(*record, line_length + "\n" + *message) ? 0 : 3;
}

// Starts `program` with the command line `line`, the creation flags `flags`
// and this process's standard handles, and records its id. The process
// handle, or nothing when the start failed.
HANDLE start(const std::wstring& program, std::wstring line, DWORD flags) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION created{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | flags, nullptr,
                        nullptr, &startup, &created)) {
    return nullptr;
  }
  ::CloseHandle(created.hThread);
  record_pid(created.dwProcessId);
  return created.hProcess;
}

// Starts this program again as "git sleep MS", with the creation flags
// `flags`, and returns without waiting for it; `refused` when it could not.
int leave_sleeper(const std::wstring& milliseconds, DWORD flags, int refused) {
  const HANDLE sleeper = start(self_path(), L"git sleep " + milliseconds, flags);
  if (sleeper == nullptr) return refused;
  ::CloseHandle(sleeper);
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
  } else if ((args.size() == 2 && args[1] == L"HEAD") ||
             (args.size() == 4 && args[1] == L"--verify" && args[2] == L"-q" && args[3] == L"HEAD")) {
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
  if (command == L"-c" && args.size() >= 2) return run(std::vector<std::wstring>(args.begin() + 2, args.end()));
  if (command == L"add") return 0;
  if (command == L"commit") return commit(args);
  if (command == L"rev-parse" || command == L"log") return repository_query(args);
  if (command == L"stdin") return echo_input();
  if (command == L"linger") return leave_sleeper(arg(1), 0, 3);
  if (command == L"escape") return leave_sleeper(arg(1), CREATE_BREAKAWAY_FROM_JOB, 4);
  write(STD_ERROR_HANDLE, "stand-in git: unknown command\n");
  return 2;
}

// The last component of `path`, and the path without it.
std::wstring last_name(const std::wstring& path) { return path.substr(path.find_last_of(L"\\/") + 1); }
std::wstring parent(const std::wstring& path) {
  const auto separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

// The arguments of a command line after the program name, with the space
// before them; the program name ends at the first blank outside quotes.
std::wstring arguments_after_program(std::wstring_view line) {
  bool quoted = false;
  std::size_t end = 0;
  for (; end < line.size(); ++end) {
    if (line[end] == L'"') quoted = !quoted;
    if (!quoted && (line[end] == L' ' || line[end] == L'\t')) break;
  }
  return std::wstring(line.substr(end));
}

// The launcher: runs the git.exe of the directory above with this process's
// arguments and standard handles, and exits with its exit status.
int launch(const std::wstring& self) {
  const std::wstring git = parent(parent(self)) + L"\\git.exe";
  const HANDLE child = start(git, L"git" + arguments_after_program(::GetCommandLineW()), 0);
  if (child == nullptr) return 3;
  DWORD code = 3;
  ::WaitForSingleObject(child, INFINITE);
  ::GetExitCodeProcess(child, &code);
  ::CloseHandle(child);
  return static_cast<int>(code);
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
  record_pid(::GetCurrentProcessId());
  const std::wstring self = self_path();
  if (::lstrcmpiW(last_name(self).c_str(), L"hostname.exe") == 0) return hostname();
  if (::lstrcmpiW(last_name(parent(self)).c_str(), L"cmd") == 0) return launch(self);
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) return 3;
  const std::vector<std::wstring> args(argv + 1, argv + count);
  ::LocalFree(argv);
  return run(args);
}
