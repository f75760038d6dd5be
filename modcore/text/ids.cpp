/*
 * Checks a text byte by byte, then compares the part before its first dot with reserved device
 * names.
 */
#include "modcore/text/ids.h"

namespace OstrelMod {

bool valid_id(std::string_view text) {
  if (text.empty() || text.size() > 96 || text.front() == '.' || text.back() == '.') return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')) return false;
  // Without a dot find gives npos, so the whole text is the stem.
  const std::string_view stem = text.substr(0, text.find('.'));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return false;
  return !(stem.size() == 4 && (stem.substr(0, 3) == "com" || stem.substr(0, 3) == "lpt") && stem[3] >= '1' &&
           stem[3] <= '9');
}

}  // namespace OstrelMod
