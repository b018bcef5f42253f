// The whole public interface of qel in one include: agent worktrees and
// payload commits (tracked.hpp), their errors (tracked_error.hpp,
// git_error.hpp), ending git runs on the way out (git_runs.hpp), the state
// home (home.hpp), the sync opt-in and its record (sync_settings.hpp), sync
// on request (sync.hpp), the repository as it stands and commits' work
// context (inspect.hpp, work_context.hpp), an agent's files through time
// (history.hpp), the doctor's checks (doctor.hpp),
// agent info records (agent_info.hpp), URLs as they may be shown
// (credentials.hpp), and secrets in agents' files: the scanner
// (secrets.hpp) and the guard of payload commits (secret_guard.hpp).
#pragma once

#include "qel/agent_info.hpp"
#include "qel/credentials.hpp"
#include "qel/diagnostics.hpp"
#include "qel/doctor.hpp"
#include "qel/export.hpp"
#include "qel/git_error.hpp"
#include "qel/git_runs.hpp"
#include "qel/history.hpp"
#include "qel/home.hpp"
#include "qel/inspect.hpp"
#include "qel/secret_guard.hpp"
#include "qel/secrets.hpp"
#include "qel/sync.hpp"
#include "qel/sync_settings.hpp"
#include "qel/tracked.hpp"
#include "qel/tracked_error.hpp"
#include "qel/work_context.hpp"
