/*
 * Turns a compressed vector file into a list of cases in one pass. conformance_load unpacks the
 * whole file into one string, and a Reader walks it while read_case, read_state and read_cycle
 * fill the caller's structures directly. A syntax error clears Reader::ok and nothing sets it
 * again, so the parsers can make several calls and check once. Names handed out by the Reader
 * point into the unpacked text and are copied before that text goes away.
 */
#include "support/conformance.h"

#include "support/shared_data.h"

#include <dirent.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

// A register stored as null also gives -1, the same as an absent one.
int64_t ConformanceState::reg(const char* name) const {
  for (int k = 0; k < reg_count; ++k)
    if (strcmp(regs[k].name, name) == 0) return regs[k].value;
  return -1;
}

std::string conformance_dir(const char* processor) {
  return shared_path("conformance/" + std::string(processor));
}

std::vector<std::string> conformance_files(const char* processor) {
  std::vector<std::string> names;
  const std::string dir = conformance_dir(processor);
  if (dir.empty()) return names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* ent = readdir(d)) {
      const std::string n = ent->d_name;
      // The size test also skips a file named just ".json.gz". A name such as "69.e.json.gz" is
      // listed as "69.e".
      if (n.size() > 8 && n.compare(n.size() - 8, 8, ".json.gz") == 0) names.push_back(n.substr(0, n.size() - 8));
    }
    closedir(d);
  }
  // readdir returns entries in no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

bool read_gzip(const std::string& path, std::string* out, std::string* error) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot open " + path;
    return false;
  }
  struct stat st;
  // Eight times the packed size is only a guess that saves reallocations; when stat fails, the
  // string simply grows as needed.
  if (stat(path.c_str(), &st) == 0) out->reserve(static_cast<size_t>(st.st_size) * 8);
  char buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof(buf))) > 0) out->append(buf, static_cast<size_t>(n));
  int errnum = 0;
  const char* msg = gzerror(f, &errnum);
  // A zero from gzread is not proof of a complete file: a truncated gzip stream shows up only in
  // gzerror. The message belongs to f, so it is copied before gzclose.
  bool ok = n == 0 && errnum == Z_OK;
  if (!ok) *error = path + ": " + (msg ? msg : "read error");
  gzclose(f);
  return ok;
}

// A small single-pass reader for the vector files: the files are tens of
// megabytes in all, and building a document tree first made the suite slow.
// It accepts the JSON subset the vectors use (objects, arrays, integers,
// null, strings without escapes) and fails on anything else.
struct Reader {
  const char* p;
  const char* end;
  bool ok = true;

  void ws() {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  }
  bool peek(char c) {
    ws();
    return p < end && *p == c;
  }
  bool take(char c) {
    if (peek(c)) {
      ++p;
      return true;
    }
    return false;
  }
  // Records the failure without stopping, so callers must test ok before they use what they read.
  void expect(char c) {
    if (!take(c)) ok = false;
  }
  // Ends a list element: true when another element follows.
  bool more(char close) {
    if (take(',')) return true;
    expect(close);
    return false;
  }
  // Gives a pointer and length into the text, without a terminator.
  bool string(const char** s, size_t* len) {
    if (!take('"')) return ok = false;
    const char* start = p;
    while (p < end && *p != '"') {
      if (*p == '\\') return ok = false;
      ++p;
    }
    if (p >= end) return ok = false;
    *s = start;
    *len = static_cast<size_t>(p - start);
    ++p;
    return true;
  }
  // Integer or null (-1).
  bool integer(int64_t* v) {
    ws();
    if (end - p >= 4 && memcmp(p, "null", 4) == 0) {
      p += 4;
      *v = -1;
      return true;
    }
    bool neg = p < end && *p == '-';
    if (neg) ++p;
    if (p >= end || *p < '0' || *p > '9') return ok = false;
    int64_t r = 0;
    while (p < end && *p >= '0' && *p <= '9') r = r * 10 + (*p++ - '0');
    *v = neg ? -r : r;
    return true;
  }
  bool key(const char** s, size_t* len) { return string(s, len) && (expect(':'), ok); }
};

bool read_state(Reader& r, ConformanceState* st) {
  r.expect('{');
  // An empty object is accepted and gives a state without registers or memory.
  if (r.take('}')) return r.ok;
  do {
    const char* k;
    size_t n;
    if (!r.key(&k, &n)) return false;
    if (n == 3 && memcmp(k, "ram", 3) == 0) {
      r.expect('[');
      // The empty list is handled first; after that every comma demands another element, so a
      // trailing comma is an error.
      if (!r.take(']')) do {
          int64_t a, v;
          r.expect('[');
          r.integer(&a);
          r.expect(',');
          r.integer(&v);
          r.expect(']');
          // Null arrives as -1 and is therefore refused here, both as an address and as a byte.
          if (!r.ok || a < 0 || v < 0 || v > 0xFF) return r.ok = false;
          st->ram.emplace_back(static_cast<uint32_t>(a), static_cast<uint8_t>(v));
        } while (r.ok && r.more(']'));
    } else {
      // Every key other than "ram" is a register. Its name may have at most 7 characters, leaving
      // room for the terminator in name[8].
      if (st->reg_count >= kConformanceMaxRegs || n >= sizeof(ConformanceReg::name)) return r.ok = false;
      ConformanceReg& reg = st->regs[st->reg_count++];
      memcpy(reg.name, k, n);
      reg.name[n] = 0;
      if (!r.integer(&reg.value)) return false;
    }
  } while (r.ok && r.more('}'));
  return r.ok;
}

bool read_cycle(Reader& r, ConformanceCycle* cy) {
  int64_t a, v;
  const char* s;
  size_t n;
  r.expect('[');
  r.integer(&a);
  r.expect(',');
  r.integer(&v);
  r.expect(',');
  // Testing ok first keeps unset numbers from being used below. The kind may have at most 11
  // characters.
  if (!r.ok || !r.string(&s, &n) || n >= sizeof(cy->kind)) return r.ok = false;
  r.expect(']');
  cy->address = a;
  cy->value = static_cast<int32_t>(v);
  memcpy(cy->kind, s, n);
  cy->kind[n] = 0;
  return r.ok;
}

bool read_case(Reader& r, ConformanceCase* c) {
  // The keys may come in any order, but all three parts must be present; a missing name is
  // tolerated and an unknown key is not.
  bool have_initial = false, have_final = false, have_cycles = false;
  r.expect('{');
  do {
    const char* k;
    size_t n;
    if (!r.key(&k, &n)) return false;
    std::string key(k, n);
    if (key == "name") {
      const char* s;
      size_t len;
      if (!r.string(&s, &len)) return false;
      c->name.assign(s, len);
    } else if (key == "initial") {
      have_initial = read_state(r, &c->initial);
    } else if (key == "final") {
      have_final = read_state(r, &c->final_state);
    } else if (key == "cycles") {
      have_cycles = true;
      r.expect('[');
      if (!r.take(']')) do {
          c->cycles.emplace_back();
          // The result can be ignored because a bad cycle clears ok, which ends the loop and fails
          // the case.
          read_cycle(r, &c->cycles.back());
        } while (r.ok && r.more(']'));
    } else {
      return r.ok = false;
    }
  } while (r.ok && r.more('}'));
  return r.ok && have_initial && have_final && have_cycles;
}

}  // namespace

bool conformance_load(const std::string& path, std::vector<ConformanceCase>* cases, std::string* error) {
  std::string text;
  if (!read_gzip(path, &text, error)) return false;
  // Cleared only after the file was read, so an unreadable file leaves the caller's old cases in
  // place, while a malformed one leaves those parsed so far.
  cases->clear();
  cases->reserve(text.size() / 256);
  Reader r{text.data(), text.data() + text.size()};
  r.expect('[');
  if (r.ok && !r.take(']')) do {
      // The case is built in place at the end of the vector, so on an error its index is size() -
      // 1.
      cases->emplace_back();
      if (!read_case(r, &cases->back())) {
        *error = path + ": malformed case " + std::to_string(cases->size() - 1) + " near byte " +
                 std::to_string(r.p - text.data());
        return false;
      }
    } while (r.more(']'));
  // Only white space may follow the closing bracket. A missing opening or closing bracket also
  // ends up here, through ok.
  r.ws();
  if (!r.ok || r.p != r.end) {
    *error = path + ": not a JSON array of cases";
    return false;
  }
  return true;
}
