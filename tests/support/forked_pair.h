// Two passes of the same test from the same machine state: each runs in a
// child forked from this process as it stands, and they report through
// shared memory, so that neither sees what the other changed.
#pragma once
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <functional>

// Zeroed memory that children write and this process reads after them; null
// when none can be had. Released with munmap.
inline void* shared_memory(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Runs `pass(k)` for k = 0 and 1, each in its own child, which exits with 0
// when it returns, and waits for both. `status[k]` is the child's exit status,
// or -1 when it could not be started or did not exit.
inline void run_forked_pair(const std::function<void(int)>& pass, int status[2]) {
  pid_t children[2];
  for (int k = 0; k < 2; ++k) {
    fflush(nullptr);
    children[k] = fork();
    if (children[k] == 0) {
      pass(k);
      _exit(0);
    }
  }
  for (int k = 0; k < 2; ++k) {
    int raw = 0;
    status[k] = children[k] > 0 && waitpid(children[k], &raw, 0) == children[k] && WIFEXITED(raw)
                    ? WEXITSTATUS(raw)
                    : -1;
  }
}
