/*
 * Sets INI keys by editing the file's lines in memory and storing the result as a whole. The file
 * is read once, set_line changes the lines once for each key, and they are joined and stored if at
 * least one key was accepted. A later key of the same call therefore sees what the earlier ones
 * left, such as a section that has just been added.
 */
#include "launcher/model/input/ini_kv_write.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/model/input/bind_file.h"

namespace {

constexpr size_t kLineMax = 767;

bool control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A section or key that could not be read back as itself.
bool usable_name(const char* text, char forbidden) {
  if (!text || !*text) return false;
  for (const char* p = text; *p; ++p)
    if (control((unsigned char)*p) || *p == forbidden) return false;
  return true;
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool same_no_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// Whether the text starts with the key, then blanks or tabs and "=".
bool keyed(std::string_view text, std::string_view key) {
  // Only blanks may stand between the key and "=", so looking for "Left" does not hit "Left2 = x".
  if (text.size() < key.size() || !same_no_case(text.substr(0, key.size()), key)) return false;
  text = bind_skip_blanks(text.substr(key.size()));
  return !text.empty() && text.front() == '=';
}

bool header(const std::string& line, std::string_view* name) {
  std::string_view text = bind_skip_blanks(line);
  if (text.empty() || text.front() != '[') return false;
  // A header without "]" still counts; its name is then the rest of the line.
  text.remove_prefix(1);
  *name = text.substr(0, text.find(']'));
  return true;
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// The change on lines in memory; false (lines untouched) for a refused key.
bool set_line(std::vector<std::string>* lines, const char* section, const char* key, const char* value) {
  if (!usable_name(section, ']') || !usable_name(key, '=')) return false;
  std::string line = std::string(key) + " = " + (value ? value : "");
  // Starts behind the key and the three characters " = ", as the key has already been checked. A
  // line break left in the value would start a second line in the file.
  for (size_t i = strlen(key) + 3; i < line.size(); ++i)
    if (control((unsigned char)line[i])) line[i] = ' ';
  if (line.size() > kLineMax) line.resize(kLineMax);

  std::vector<std::string>& v = *lines;
  size_t head = v.size();
  for (size_t i = 0; i < v.size(); ++i) {
    std::string_view name;
    if (header(v[i], &name) && same_no_case(name, section)) {
      head = i;
      break;
    }
  }
  if (head == v.size()) {
    if (!v.empty() && !v.back().empty()) v.emplace_back();
    v.push_back(std::string("[") + section + "]");
    v.push_back(std::move(line));
    return true;
  }
  size_t end = head + 1;
  std::string_view ignored;
  while (end < v.size() && !header(v[end], &ignored)) ++end;

  // A live line goes before a commented-out one. Reviving "#Volume = 5" while "Volume = 7" stands
  // further down would leave the key in the section twice.
  for (size_t i = head + 1; i < end; ++i) {
    const std::string_view text = bind_skip_blanks(v[i]);
    if ((text.empty() || text.front() != '#') && keyed(text, key)) {
      v[i] = std::move(line);
      return true;
    }
  }
  for (size_t i = head + 1; i < end; ++i) {
    const std::string_view text = bind_skip_blanks(v[i]);
    if (!text.empty() && text.front() == '#' && keyed(bind_skip_blanks(text.substr(1)), key)) {
      v[i] = std::move(line);
      return true;
    }
  }
  // The new line goes behind the last line that is not blank, so the gap before the next section
  // stays. With the header at 4, keys at 5 and 6, a blank line at 7 and the next header at 8, it
  // is inserted at 7.
  size_t at = head + 1;
  for (size_t i = head + 1; i < end; ++i)
    if (!blank(v[i])) at = i + 1;
  v.insert(v.begin() + ptrdiff_t(at), std::move(line));
  return true;
}

}  // namespace

bool launcher_ini_kv_write_keys(const char* path, const LauncherIniKey* keys, size_t count) {
  std::string text;
  const BindFileRead read = bind_file_read(path, &text);
  // A missing file goes on with no lines, but a failed read must stop here: storing would replace
  // the unread file with just the new keys.
  if (read == kBindFileFailed || !path || !*path) return false;
  std::vector<std::string> lines = bind_file_lines(text);
  bool changed = false;
  for (size_t i = 0; i < count; ++i)
    changed |= set_line(&lines, keys[i].section, keys[i].key, keys[i].value);
  return changed && bind_file_store(path, bind_file_join(lines), read == kBindFileMissing);
}

void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value) {
  const LauncherIniKey one = {section, key, value};
  launcher_ini_kv_write_keys(path, &one, 1);
}
