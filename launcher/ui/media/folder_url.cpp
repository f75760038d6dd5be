/*
 * Turns a folder given as UTF-8 into a percent-encoded file URL, after making it absolute and
 * checking that it exists.
 */
#include "launcher/ui/media/folder_url.h"

#include <exception>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool url_safe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string launcher_directory_utf8_bytes(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string launcher_directory_path_url(const fs::path& path) {
  std::string text = launcher_directory_utf8_bytes(path.lexically_normal());
  for (char& c : text)
    if (c == '\\') c = '/';
  const std::string given = launcher_directory_utf8_bytes(path);
  // Normalising may reduce the two leading slashes of a network path to one, so they are looked
  // for in the path as given and put back.
  if (given.size() >= 2 && is_separator(given[0]) && is_separator(given[1])) {
    if (text.empty())
      text = "//";
    else if (text[0] == '/' && (text.size() < 2 || text[1] != '/'))
      text.insert(0, "/");
    else if (text.compare(0, 2, "//") != 0)
      text.insert(0, "//");
  }
  std::string url;
  if (text.compare(0, 2, "//") == 0)
    url = "file:";
  else if (!text.empty() && text[0] == '/')
    url = "file://";
  else
    url = "file:///";
  static const char kHex[] = "0123456789ABCDEF";
  const bool drive = text.size() > 2 && text[2] == '/';
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (url_safe(c) || (c == ':' && i == 1 && drive)) {
      url += char(c);
    } else {
      // Works on bytes, so a character outside ASCII becomes several escapes: C3 A9 gives %C3%A9.
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

bool launcher_directory_url(const char* folder_utf8, std::string* url, std::string* error) {
  if (url) url->clear();
  if (error) error->clear();
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  if (!folder_utf8 || !*folder_utf8) return fail("No folder selected.");
  try {
    // char8_t tells fs::path that the bytes are UTF-8.
    const std::u8string utf8(reinterpret_cast<const char8_t*>(folder_utf8));
    std::error_code ec;
    // The error code covers the file-system calls; building the strings and paths can still throw,
    // which the handler below turns into an error text.
    const fs::path absolute = fs::absolute(fs::path(utf8), ec);
    if (ec) return fail(ec.message());
    if (!fs::is_directory(absolute, ec)) return fail("The selected folder does not exist.");
    if (url) *url = launcher_directory_path_url(absolute);
    return true;
  } catch (const std::exception& e) {
    return fail(std::string("Invalid folder path: ") + e.what());
  }
}
