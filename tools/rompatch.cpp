// Applies an IPS, IPS32 or BPS patch to a ROM image the way the launcher
// does, for modders checking a patch before they ship it.
//
//   rompatch SOURCE PATCH OUT
//
// OUT is created new (never over an existing file) and only when the patch
// applies. Exit codes: 0 written, 1 a file cannot be read or written or the
// patch is refused, 2 a bad command line.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/atomic_file.h"
#include "launcher/model/util/launcher_hashes.h"
#include "launcher/model/util/rom_patch.h"

namespace {

// Regular files only, opened without blocking: a FIFO, a folder or a device
// is refused at once instead of hanging or reading for ever.
bool read_file(const char* path, std::vector<uint8_t>* out) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (uint64_t)st.st_size <= kRomPatchResultLimit;
  if (ok) {
    out->resize((size_t)st.st_size);
    size_t done = 0;
    while (done < out->size()) {
      const ssize_t n = read(fd, out->data() + done, out->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += (size_t)n;
    }
    ok = done == out->size();
  }
  close(fd);
  return ok;
}

const char* format_name(const std::vector<uint8_t>& patch) {
  switch (ips_detect_format(patch.data(), patch.size())) {
    case 1: return "IPS";
    case 2: return "IPS32";
    default: return "BPS";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || !argv[1][0] || !argv[2][0] || !argv[3][0]) {
    fprintf(stderr, "usage: rompatch SOURCE PATCH OUT\n");
    return 2;
  }
  std::vector<uint8_t> source, patch;
  for (int i = 1; i <= 2; ++i) {
    if (!read_file(argv[i], i == 1 ? &source : &patch)) {
      fprintf(stderr, "rompatch: cannot read %s\n", argv[i]);
      return 1;
    }
  }
  uint8_t* image = nullptr;
  size_t size = 0;
  if (!rom_patch_apply(source.empty() ? nullptr : source.data(), source.size(), patch.data(), patch.size(), &image,
                       &size)) {
    fprintf(stderr, "rompatch: patch refused\n");
    return 1;
  }
  if (!ostrel_atomic_file_create(argv[3], image, size)) {
    fprintf(stderr, "rompatch: cannot write %s: %s\n", argv[3], strerror(errno));
    free(image);
    return 1;
  }
  uint8_t sha1[20];
  char sha1_hex[41];
  ostrelui_sha1_compute(image, size, sha1);
  ostrelui_sha1_hex(sha1, sha1_hex);
  printf("%s: %zu -> %zu bytes, crc32 %08x, sha1 %s\n", format_name(patch), source.size(), size,
         ostrelui_crc32_compute(image, size), sha1_hex);
  free(image);
  return 0;
}
