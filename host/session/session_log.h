// Session logs: every run keeps what it wrote on standard output and standard
// error in logs/session-YYYYMMDD-HHMMSS-<pid>.log beside the executable (or in
// $TMPDIR/<family>/logs when that folder refuses). A stream that goes to a
// terminal, a file or a pipe keeps going there through a tee thread; any other
// stream goes to the log alone. With [Logging] Console = 1 in logging.ini
// (or VARLUNE_LOG_CONSOLE) the streams are left as they are and no log is kept.
#pragma once
#include <cstddef>

// Called first thing with the family name ("varlune") and the game's
// environment prefix (may be null).
void SnesDesktopStartupLogging(const char* family, const char* env_prefix);
// Flushes the teed streams, puts their previous targets back and waits for
// the tee threads. Runs at exit and before a relaunch; a second call does nothing.
void SnesDesktopFinishLogging();

// The body of SnesDesktopStartupLogging with the executable's folder given
// (with its trailing separator).
void host_session_logging_start_in(const char* exe_folder, const char* family, const char* env_prefix);

// Path of this run's session log, empty when there is none.
const char* host_session_log_path();

// The descriptor behind standard stream `fd` (1 or 2) as it was before its
// tee took it, for a child that outlives this process (the tee's pipe ends
// with it); `fd` itself when the stream is not teed.
int host_session_stream_target(int fd);

// For crash handlers, both async-signal-safe: forwards what still waits in
// the tee pipes to the log and to the streams' own targets.
void host_session_crash_drain();
// Drains, then writes `text` to the session log and to standard error's own
// target, without stdio and without the tee threads.
void host_session_crash_write(const char* text, size_t length);

// Old session logs: true for "session-" + 8 digits + "-" + 6 digits + "-" +
// a process id + ".log"; the id goes to *pid.
bool host_session_log_name(const char* name, unsigned long* pid);
