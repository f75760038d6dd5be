#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

long platform_process_id() { return long(getpid()); }

bool platform_process_exists(long pid) {
  if (pid <= 0 || pid != long(pid_t(pid))) return false;
  // Signal 0 only checks: EPERM still means someone runs under that id.
  return kill(pid_t(pid), 0) == 0 || errno == EPERM;
}
