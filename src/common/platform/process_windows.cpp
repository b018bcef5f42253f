// Child processes on Windows only: CreateProcessW with a handle list, so a
// child inherits its own pipe ends and nothing else; a job object per child,
// so that ending the child ends everything it started; overlapped named pipes
// drained by one wait loop; the process handle kept open until the Process
// is destroyed, so that the id cannot be given to another process.
#include "common/platform/child_registry.hpp"
#include "common/platform/process.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <vector>

#include "common/platform/command_line.hpp"
#include "common/platform/win32.hpp"

namespace qel::platform {
namespace {

using Clock = std::chrono::steady_clock;
using win32::Handle;
using win32::last_error;

constexpr DWORD kPipeBuffer = 65536;

std::error_code windows_error(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The executable that `program` names: a name without an extension gets
// ".exe"; a name with a directory part is taken as it is, any other is
// looked for in the directories of PATH, in order. Unlike CreateProcessW's
// own search, the current and the system directories are not searched:
// a git.exe that happens to lie in the working directory is never run.
std::expected<std::wstring, std::error_code> program_path(const std::string& program) {
  std::wstring name = win32::widen(program);
  if (!std::filesystem::path(name).has_extension()) name += L".exe";
  if (name.find_first_of(L"\\/:") != std::wstring::npos) {
    if (is_file(name)) return name;
    return std::unexpected(windows_error(ERROR_FILE_NOT_FOUND));
  }
  const std::wstring search = win32::env_value(L"PATH").value_or(L"");
  for (std::size_t start = 0; start <= search.size();) {
    const std::size_t end = std::min(search.find(L';', start), search.size());
    std::wstring dir = search.substr(start, end - start);
    start = end + 1;
    // An entry may be quoted, as in "C:\Program Files\Git\cmd".
    std::erase(dir, L'"');
    if (dir.empty()) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    if (is_file(dir + name)) return dir + name;
  }
  return std::unexpected(windows_error(ERROR_FILE_NOT_FOUND));
}

std::wstring command_line(const SpawnOptions& options) {
  std::wstring line;
  append_argument(line, win32::widen(options.program));
  for (const auto& arg : options.args) append_argument(line, win32::widen(arg));
  return line;
}

// The name part of an environment entry "NAME=value". The hidden entries
// that hold the current directory of each drive ("=C:=C:\dir") begin with
// "=", which belongs to their name.
std::wstring_view entry_name(std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); }

int compare_names(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

// The child's environment block: this process's variables less `unset_env`
// and `set_env`, then `set_env`; names compare without regard to case, as
// Windows compares them, and the block is sorted by name, as CreateProcessW
// expects.
std::expected<std::wstring, std::error_code> environment_block(const SpawnOptions& options) {
  std::vector<std::wstring> names;
  for (const auto& name : options.unset_env) names.push_back(win32::widen(name));
  for (const auto& [name, value] : options.set_env) names.push_back(win32::widen(name));

  wchar_t* own = ::GetEnvironmentStringsW();
  if (own == nullptr) return std::unexpected(last_error());
  std::vector<std::wstring> entries;
  for (const wchar_t* entry = own; *entry != L'\0'; entry += entries.back().size() + 1) {
    entries.emplace_back(entry);
  }
  ::FreeEnvironmentStringsW(own);

  std::erase_if(entries, [&](const std::wstring& entry) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::wstring& name) { return compare_names(entry_name(entry), name) == CSTR_EQUAL; });
  });
  for (const auto& [name, value] : options.set_env) entries.push_back(win32::widen(name + "=" + value));
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return compare_names(entry_name(a), entry_name(b)) == CSTR_LESS_THAN;
  });

  std::wstring block;
  for (const auto& entry : entries) block.append(entry).push_back(L'\0');
  if (entries.empty()) block.push_back(L'\0');  // an empty block still ends with two nulls
  return block;
}

// A job for one child and everything it starts. The git on PATH is often a
// launcher (the cmd directory of Git for Windows) that runs the real git as
// its child, and git itself starts helpers, ssh and hooks: ending only the
// child would leave them running, holding the repository's lock files. The
// job ends all of them at once, and ends whatever is left when its handle is
// closed. It does not allow breakaway, so a process in it cannot start one
// outside it. Its handle is not inheritable: no child can keep it open.
std::expected<Handle, std::error_code> make_job() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return std::unexpected(last_error());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return std::unexpected(last_error());
  }
  return job;
}

SECURITY_ATTRIBUTES inheritable() { return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

// A pipe between this process and a child: this process's end is
// overlapped and never inherited; the child's end is synchronous, as
// programs expect of their standard streams, and inheritable, so that it
// can go in the child's handle list.
struct Pipe {
  Handle own;
  Handle child;
};

std::expected<Pipe, std::error_code> make_pipe(bool child_reads) {
  static std::atomic<unsigned long> counter{0};
  constexpr int kAttempts = 100;  // a name some other process took is skipped
  for (int attempt = 1;; ++attempt) {
    const std::wstring name = L"\\\\.\\pipe\\qel-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter.fetch_add(1, std::memory_order_relaxed));
    const DWORD direction = child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
    Handle own(::CreateNamedPipeW(name.c_str(), direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                  kPipeBuffer, kPipeBuffer, 0, nullptr));
    if (!own) {
      const DWORD error = ::GetLastError();
      if ((error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) && attempt < kAttempts) continue;
      return std::unexpected(windows_error(error));
    }
    SECURITY_ATTRIBUTES attributes = inheritable();
    Handle child(::CreateFileW(name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE, 0, &attributes, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!child) return std::unexpected(last_error());
    return Pipe{std::move(own), std::move(child)};
  }
}

// The child's end of one standard stream, inheritable; none for a stream
// this process does not have itself. A pipe's other end goes to `own`.
std::expected<Handle, std::error_code> child_stream(Stream stream, DWORD which, bool child_reads, void*& own) {
  switch (stream) {
    case Stream::Null: {
      SECURITY_ATTRIBUTES attributes = inheritable();
      Handle null(::CreateFileW(L"NUL", child_reads ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &attributes, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!null) return std::unexpected(last_error());
      return null;
    }
    case Stream::Pipe: {
      auto pipe = make_pipe(child_reads);
      if (!pipe) return std::unexpected(pipe.error());
      own = pipe->own.release();
      return std::move(pipe->child);
    }
    case Stream::Inherit: {
      const HANDLE mine = ::GetStdHandle(which);
      if (mine == nullptr || mine == INVALID_HANDLE_VALUE) return Handle();
      // An inheritable copy, whatever the flags of this process's own handle.
      HANDLE copy = nullptr;
      if (!::DuplicateHandle(::GetCurrentProcess(), mine, ::GetCurrentProcess(), &copy, 0, TRUE,
                             DUPLICATE_SAME_ACCESS)) {
        return std::unexpected(last_error());
      }
      return Handle(copy);
    }
  }
  return Handle();
}

// The attribute list that limits what a child inherits to a list of
// handles. The list points into that vector of handles, which must outlive
// CreateProcessW.
class HandleList {
 public:
  HandleList() = default;
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() {
    if (initialized_) ::DeleteProcThreadAttributeList(get());
  }

  std::error_code init(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!::InitializeProcThreadAttributeList(get(), 1, 0, &size)) return last_error();
    initialized_ = true;
    if (!::UpdateProcThreadAttribute(get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return last_error();
    }
    return {};
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() noexcept {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<unsigned char> storage_;
  bool initialized_ = false;
};

// One end of an overlapped pipe of this process and the one operation that
// may be outstanding on it. Closing it cancels that operation and waits for
// the cancellation, so no buffer is written after it has gone.
class PipeEnd {
 public:
  explicit PipeEnd(void*& handle)
      : handle_(handle), event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), buffer_(kPipeBuffer) {
    overlapped_.hEvent = event_.get();
  }
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  ~PipeEnd() { close(); }

  [[nodiscard]] bool usable() const noexcept { return handle_ == nullptr || event_; }
  [[nodiscard]] bool open() const noexcept { return handle_ != nullptr; }
  [[nodiscard]] bool idle() const noexcept { return open() && !busy_; }
  [[nodiscard]] bool finished() const noexcept { return busy_ && HasOverlappedIoCompleted(&overlapped_); }
  [[nodiscard]] HANDLE event() const noexcept { return event_.get(); }
  [[nodiscard]] std::string_view data(DWORD length) const noexcept { return {buffer_.data(), length}; }

  // Starts a read into the buffer, or a write of `bytes`. The end of the
  // pipe closes this end and is no error.
  std::error_code start_read() {
    return started(::ReadFile(handle_, buffer_.data(), kPipeBuffer, nullptr, &overlapped_));
  }
  std::error_code start_write(std::string_view bytes) {
    const auto length = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kPipeBuffer));
    return started(::WriteFile(handle_, bytes.data(), length, nullptr, &overlapped_));
  }

  // The byte count of the finished operation; at the end of the pipe, 0
  // and this end is closed.
  std::expected<DWORD, std::error_code> result() {
    busy_ = false;
    DWORD moved = 0;
    if (::GetOverlappedResult(handle_, &overlapped_, &moved, FALSE)) return moved;
    if (at_end(::GetLastError())) {
      close();
      return 0;
    }
    return std::unexpected(last_error());
  }

  void close() noexcept {
    if (handle_ == nullptr) return;
    if (busy_) {
      ::CancelIoEx(handle_, &overlapped_);
      DWORD ignored = 0;
      ::GetOverlappedResult(handle_, &overlapped_, &ignored, TRUE);
      busy_ = false;
    }
    ::CloseHandle(std::exchange(handle_, nullptr));
  }

 private:
  static bool at_end(DWORD error) noexcept { return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA; }

  std::error_code started(BOOL done) {
    const DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
    if (done || error == ERROR_IO_PENDING) {
      busy_ = true;  // a finished operation is collected like a pending one
      return {};
    }
    if (at_end(error)) {
      close();
      return {};
    }
    return windows_error(error);
  }

  void*& handle_;
  Handle event_;
  OVERLAPPED overlapped_{};
  bool busy_ = false;
  std::vector<char> buffer_;
};

}  // namespace

std::expected<Process, std::error_code> Process::spawn(const SpawnOptions& options) {
  auto program = program_path(options.program);
  if (!program) return std::unexpected(program.error());
  auto environment = environment_block(options);
  if (!environment) return std::unexpected(environment.error());
  auto job = make_job();
  if (!job) return std::unexpected(job.error());

  // Ends this process keeps go straight into `process`, which closes them
  // should the spawn fail; the child's ends are closed on return.
  Process process;
  Handle child_ends[3];
  const struct {
    Stream stream;
    DWORD which;
    bool child_reads;
    void*& own;
  } routes[3] = {{options.in, STD_INPUT_HANDLE, true, process.in_},
                 {options.out, STD_OUTPUT_HANDLE, false, process.out_},
                 {options.err, STD_ERROR_HANDLE, false, process.err_}};
  std::vector<HANDLE> inherited;
  for (int i = 0; i < 3; ++i) {
    auto end = child_stream(routes[i].stream, routes[i].which, routes[i].child_reads, routes[i].own);
    if (!end) return std::unexpected(end.error());
    child_ends[i] = std::move(*end);
    if (child_ends[i]) inherited.push_back(child_ends[i].get());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_ends[0].get();
  startup.StartupInfo.hStdOutput = child_ends[1].get();
  startup.StartupInfo.hStdError = child_ends[2].get();
  HandleList handle_list;
  if (!inherited.empty()) {
    if (auto error = handle_list.init(inherited)) return std::unexpected(error);
    startup.lpAttributeList = handle_list.get();
  }

  std::wstring line = command_line(options);
  ChildStart start;
  PROCESS_INFORMATION created{};
  if (!::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                        environment->data(), nullptr, &startup.StartupInfo, &created)) {
    return std::unexpected(last_error());
  }
  const Handle thread(created.hThread);
  process.handle_ = created.hProcess;
  process.id_ = created.dwProcessId;
  start.started(process.id_);
  process.job_ = job->release();
  // The child is suspended until it is in the job, so that nothing it starts
  // can begin outside it. When this process runs in a job itself, the new
  // job nests inside that one (Windows 8 and later).
  if (!::AssignProcessToJobObject(process.job_, process.handle_)) {
    const std::error_code error = last_error();
    ::TerminateProcess(process.handle_, 1);  // outside the job: ending the job would miss it
    return std::unexpected(error);
  }
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) return std::unexpected(last_error());
  return process;
}

std::optional<std::filesystem::path> find_program(std::string_view program) {
  auto path = program_path(std::string(program));
  if (!path) return std::nullopt;
  return std::filesystem::path(*path);
}

std::error_code start_detached(const SpawnOptions& options) {
  auto program = program_path(options.program);
  if (!program) return program.error();
  auto environment = environment_block(options);
  if (!environment) return environment.error();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  std::wstring line = command_line(options);
  PROCESS_INFORMATION created{};
  constexpr DWORD kFlags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  // Out of this process's job, so that closing it does not end the child;
  // a job that forbids it keeps the child in, and it ends with the job.
  BOOL made = ::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, FALSE,
                               kFlags | CREATE_BREAKAWAY_FROM_JOB, environment->data(), nullptr, &startup, &created);
  if (!made && ::GetLastError() == ERROR_ACCESS_DENIED) {
    made = ::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, FALSE, kFlags, environment->data(),
                            nullptr, &startup, &created);
  }
  if (!made) return last_error();
  ::CloseHandle(created.hThread);
  ::CloseHandle(created.hProcess);
  return {};
}

Process::Process(Process&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      handle_(std::exchange(other.handle_, nullptr)),
      job_(std::exchange(other.job_, nullptr)),
      in_(std::exchange(other.in_, nullptr)),
      out_(std::exchange(other.out_, nullptr)),
      err_(std::exchange(other.err_, nullptr)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    release();
    id_ = std::exchange(other.id_, 0);
    handle_ = std::exchange(other.handle_, nullptr);
    job_ = std::exchange(other.job_, nullptr);
    in_ = std::exchange(other.in_, nullptr);
    out_ = std::exchange(other.out_, nullptr);
    err_ = std::exchange(other.err_, nullptr);
  }
  return *this;
}

Process::~Process() { release(); }

void Process::release() noexcept {
  for (void** end : {&in_, &out_, &err_}) {
    if (*end != nullptr) ::CloseHandle(std::exchange(*end, nullptr));
  }
  if (handle_ != nullptr) {
    if (::WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT && ::TerminateJobObject(job_, 1)) {
      ::WaitForSingleObject(handle_, INFINITE);
    }
    note_child_released(id_);
    ::CloseHandle(std::exchange(handle_, nullptr));
  }
  // The last handle of the job: whatever the child left running ends now.
  if (job_ != nullptr) ::CloseHandle(std::exchange(job_, nullptr));
}

void Process::terminate_tree() noexcept {
  // The job handle stays open until the Process is destroyed, so this may
  // run on another thread while `communicate` waits.
  if (job_ != nullptr) ::TerminateJobObject(job_, 1);
}

std::expected<Output, std::error_code> Process::communicate(std::optional<std::string_view> input,
                                                            std::chrono::milliseconds grace) {
  Output output;
  std::string_view pending = input.value_or(std::string_view{});
  PipeEnd in(in_);
  PipeEnd out(out_);
  PipeEnd err(err_);
  if (!in.usable() || !out.usable() || !err.usable()) return std::unexpected(last_error());
  if (pending.empty()) in.close();
  bool exited = false;
  Clock::time_point deadline;  // set once the child has exited

  for (;;) {
    // Keep one operation outstanding on every open end.
    for (PipeEnd* end : {&out, &err}) {
      if (!end->idle()) continue;
      if (auto error = end->start_read()) return std::unexpected(error);
    }
    // A failed write of the input is ignored: the child does without it.
    if (in.idle() && in.start_write(pending)) in.close();

    if (!exited && ::WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0) {
      DWORD code = 0;
      if (!::GetExitCodeProcess(handle_, &code)) return std::unexpected(last_error());
      output.exit_code = static_cast<int>(code);
      exited = true;
      in.close();  // the input is of no use to a child that has ended
      deadline = Clock::now() + grace;
    }
    if (exited && ((!out.open() && !err.open()) || Clock::now() >= deadline)) break;

    HANDLE waits[4];
    DWORD count = 0;
    for (const PipeEnd* end : {&out, &err, &in}) {
      if (end->open()) waits[count++] = end->event();
    }
    if (!exited) waits[count++] = handle_;
    DWORD timeout = INFINITE;
    if (exited) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      timeout = static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    if (::WaitForMultipleObjects(count, waits, FALSE, timeout) == WAIT_FAILED) return std::unexpected(last_error());

    for (auto [end, sink] : {std::pair{&out, &output.out}, std::pair{&err, &output.err}}) {
      if (!end->finished()) continue;
      auto read = end->result();
      if (!read) return std::unexpected(read.error());
      sink->append(end->data(*read));
    }
    if (in.finished()) {
      auto written = in.result();
      if (written) pending.remove_prefix(*written);
      if (!written || pending.empty()) in.close();
    }
  }
  return output;
}

std::error_code children_waitable() noexcept { return {}; }

ProcessId this_process_id() noexcept { return ::GetCurrentProcessId(); }

void terminate_process(ProcessId id) noexcept {
  const Handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, id));
  if (process) ::TerminateProcess(process.get(), 1);
}

}  // namespace qel::platform
