/*
 * Turns a table of setting items into a two-level view: a list of sections, then pages of item and
 * folder rows found by comparing path prefixes. No row list is stored; each query walks the item
 * table again, so rows are addressed by number and names point into the items' own path strings.
 * Input moves the selection or reaches adjust_current, which enters folders, starts text entry,
 * runs actions or steps values through the descriptor's callbacks. The status line doubles as the
 * timer for press-twice confirmations, so code that replaces the status also has to deal with the
 * pending item. The standard builder assembles an item table, creates a menu from it and then
 * hands the table over to that menu.
 */
#include "overlays/runtime_ui.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "overlays/runtime_ui_state.h"

namespace {

// Status lifetimes, in the frames that runtime_ui_elapse_status subtracts. The longer one also
// bounds how long a confirmation prompt can be answered.
constexpr uint32_t kSavedFrames = 90, kStatusFrames = 180;
constexpr const char* kDefaultSection = "Settings";

const char* path_of(const OstrelRuntimeUiItem& item) {
  return item.section && item.section[0] ? item.section : kDefaultSection;
}

// A path that starts with '/' or holds an empty component places its item nowhere.
bool valid_path(const char* path) {
  // "/Video", "Video/" and "Video//Colour" are all refused. Later code relies on this: a component
  // is never empty, so a folder row always has a name of at least one character.
  if (path[0] == '/') return false;
  for (const char* p = path; *p; ++p)
    if (*p == '/' && (p[1] == '/' || p[1] == 0)) return false;
  return true;
}

// Length up to the next '/' or the end. The result describes a slice of a longer path, so users
// must carry the length along and not treat the pointer as a terminated name.
size_t component_length(const char* text) {
  const char* slash = strchr(text, '/');
  return slash ? size_t(slash - text) : strlen(text);
}

// Compares id text, not addresses. An item without an id matches nothing, not even itself, and so
// can never count as its own second press.
bool same_id(const OstrelRuntimeUiItem* a, const OstrelRuntimeUiItem* b) {
  return a && b && a->id && b->id && strcmp(a->id, b->id) == 0;
}

// Copies with truncation and always terminates when size is above 0; null text becomes an empty
// string.
void copy_cut(char* out, size_t size, const char* text) {
  if (size) snprintf(out, size, "%s", text ? text : "");
}

// The current page's prefix: the section name, then the folder path.
void page_prefix(const OstrelRuntimeUi* m, char* out, size_t size) {
  if (m->folder[0]) {
    snprintf(out, size, "%s/%s", m->sections[m->section], m->folder);
  } else {
    copy_cut(out, size, m->sections[m->section]);
  }
}

// For item i on the page of `prefix`: 1 an item row, 2 a folder row (its
// name in *name, *length), 0 neither.
int row_kind(const OstrelRuntimeUiItem& item, const char* prefix, size_t prefix_length, const char** name,
             size_t* length) {
  // With prefix "Display", the path "Display" is an item row, "Display/Window/Size" is a folder
  // row named "Window" (length 6), and "Displays" is neither, because the character after the
  // prefix is neither the end nor '/'.
  const char* path = path_of(item);
  if (!valid_path(path) || strncmp(path, prefix, prefix_length) != 0) return 0;
  if (path[prefix_length] == 0) return 1;
  if (path[prefix_length] != '/') return 0;
  *name = path + prefix_length + 1;
  *length = component_length(*name);
  return 2;
}

// One row of the current page. For a folder, name points into the path of the first item below it
// and is not terminated at length; for an item row, name is null and length 0.
struct PageRow {
  const OstrelRuntimeUiItem* item;  // null for a folder
  const char* name;
  size_t length;
};

// Walks the current page's rows in item order; `visit` returns true to stop.
// Returns the number of rows visited.
template <typename Visit>
uint64_t walk_page(const OstrelRuntimeUi* m, Visit visit) {
  // The section list is not a page, so it has no rows here; callers handle that view separately.
  if (!m->in_section || m->section >= m->section_count) return 0;
  char prefix[256 + kRuntimeUiFolderPathSize];
  page_prefix(m, prefix, sizeof(prefix));
  const size_t prefix_length = strlen(prefix);
  uint64_t rows = 0;
  // Row numbers count only the rows visited, so they differ from item indexes as soon as an item
  // lies on another page or shares a folder with an earlier one.
  for (uint64_t i = 0; i < m->desc.item_count; ++i) {
    const OstrelRuntimeUiItem& item = m->desc.items[i];
    const char* name = nullptr;
    size_t length = 0;
    const int kind = row_kind(item, prefix, prefix_length, &name, &length);
    if (kind == 0) continue;
    if (kind == 2) {
      // Several items can lie below the same folder, but it gets one row, at the place of its
      // first item. Items in "Video/Colour", "Video" and again "Video/Colour" give page "Video"
      // two rows: the folder, then the item. Comparing lengths first keeps "Col" from matching
      // "Colour".
      bool seen = false;
      for (uint64_t j = 0; j < i && !seen; ++j) {
        const char* other = nullptr;
        size_t other_length = 0;
        seen = row_kind(m->desc.items[j], prefix, prefix_length, &other, &other_length) == 2 &&
               other_length == length && strncmp(other, name, length) == 0;
      }
      if (seen) continue;
    }
    if (visit(rows, PageRow{kind == 1 ? &item : nullptr, name, length})) return rows + 1;
    ++rows;
  }
  return rows;
}

uint64_t page_rows(const OstrelRuntimeUi* m) {
  return walk_page(m, [](uint64_t, const PageRow&) { return false; });
}

// Finds a row by walking to it; out is written only when the row exists, so check the result
// before reading it.
bool page_row(const OstrelRuntimeUi* m, uint64_t index, PageRow* out) {
  bool found = false;
  walk_page(m, [&](uint64_t row, const PageRow& r) {
    if (row != index) return false;
    *out = r;
    found = true;
    return true;
  });
  return found;
}

// Sets text and lifetime together. An empty text gets lifetime 0, so passing "" is the way to
// clear the line. The pending item is left alone, since a confirmation prompt is shown through
// here too.
void show_status(OstrelRuntimeUi* m, const char* text, uint32_t frames) {
  copy_cut(m->status, sizeof(m->status), text);
  m->status_frames = m->status[0] ? frames : 0;
  m->status_fraction = 0;
}

bool status_shows(const OstrelRuntimeUi* m) { return m->status_frames > 0 && m->status[0]; }

void notice(OstrelRuntimeUi* m, int32_t open) {
  if (m->desc.open_notice) m->desc.open_notice(m->desc.user, open);
}

// Resets the page state but keeps section, so the list highlights the section used last. On a menu
// that is already open this only returns to the list; the host is notified just on the change from
// closed to open, after open is set.
void show_section_list(OstrelRuntimeUi* m) {
  m->in_section = 0;
  m->selected = 0;
  m->folder[0] = 0;
  m->folder_depth = 0;
  if (!m->open) {
    m->open = 1;
    m->pointer_captured = 0;
    notice(m, 1);
  }
}

// Folder rows have no item to ask about and count as enabled.
bool row_enabled(OstrelRuntimeUi* m, const PageRow& row) {
  return !row.item || ostrel_runtime_ui_item_enabled(m, row.item);
}

// Without the skip flag row 0 is chosen even if disabled. With it, the first enabled row wins, and
// row 0 remains selected when the page has none.
void select_first_row(OstrelRuntimeUi* m) {
  m->selected = 0;
  if (!(m->desc.nav_flags & kRuntimeUiSkipDisabled)) return;
  const uint64_t rows = page_rows(m);
  for (uint64_t i = 0; i < rows; ++i) {
    PageRow row;
    if (page_row(m, i, &row) && row_enabled(m, row)) {
      m->selected = i;
      return;
    }
  }
}

void move_selection(OstrelRuntimeUi* m, int direction) {
  if (!m->in_section) {
    // A direction of -1 converts to 2^64 - 1, and adding that wraps to subtracting one. Adding the
    // count first keeps the sum from going below zero: section 0 of 4 moving up gives (0 + 4 - 1)
    // % 4 = 3.
    if (m->section_count) m->section = (m->section + m->section_count + uint64_t(int64_t(direction))) % m->section_count;
    return;
  }
  const uint64_t rows = page_rows(m);
  if (rows == 0) return;
  const bool skip = m->desc.nav_flags & kRuntimeUiSkipDisabled;
  // The remembered row can lie past the end of the page; the move then starts from row 0.
  uint64_t index = m->selected < rows ? m->selected : 0;
  // At most one full round. With skipping on, the last step comes back to the starting row, so a
  // page with no enabled row leaves the selection unchanged and the loop still ends.
  for (uint64_t step = 0; step < rows; ++step) {
    index = (index + rows + uint64_t(int64_t(direction))) % rows;
    PageRow row;
    if (!skip || (page_row(m, index, &row) && row_enabled(m, row))) {
      m->selected = index;
      return;
    }
  }
}

// Common end of a successful change. "Saved" replaces any prompt on the status line, so the
// pending confirmation has to go as well; otherwise the new text would keep it alive.
void saved(OstrelRuntimeUi* m) {
  show_status(m, "Saved", kSavedFrames);
  m->pending = nullptr;
  if (m->desc.changed) m->desc.changed(m->desc.user);
}

// The confirmations array runs parallel to owned_items, so an item's offset in that table is its
// index here. Menus not made by the standard builder have neither array and get null.
const char* confirmation_of(const OstrelRuntimeUi* m, const OstrelRuntimeUiItem* item) {
  if (!m->confirmations || !m->owned_items || item < m->owned_items || item >= m->owned_items + m->desc.item_count)
    return nullptr;
  return m->confirmations[item - m->owned_items];
}

bool has_labels(const OstrelRuntimeUiItem& item) { return item.choice_labels && item.choice_count > 0; }

// Number of values of a choice, in 64 bits (a label-less choice may have 2^32).
int64_t choice_size(const OstrelRuntimeUiItem& item) {
  // The subtraction is done in 64 bits because max - min + 1 may not fit in 32. Limits 0 and 2
  // give 3 values; a max below min gives 0 or less, which adjust_value rejects.
  return item.choice_count ? int64_t(item.choice_count) : int64_t(item.max) - int64_t(item.min) + 1;
}

// Index of a value: its position among the values (0 when absent) or value - min.
int64_t choice_index(const OstrelRuntimeUiItem& item, int32_t value, bool* matched) {
  *matched = true;
  if (item.choice_values) {
    for (uint64_t i = 0; i < item.choice_count; ++i)
      if (item.choice_values[i] == value) return int64_t(i);
    *matched = false;
    return 0;
  }
  // Not checked against the range: a value outside min to max yields a negative or too large
  // index, which adjust_value wraps and view_row tests before using it on the labels.
  return int64_t(value) - int64_t(item.min);
}

// Reads the value, works out the next one and writes it back. Only the sign of delta matters; a
// delta of 0 steps upward. Nothing happens without both value callbacks or when the read fails.
void adjust_value(OstrelRuntimeUi* m, const OstrelRuntimeUiItem& item, int32_t delta, int32_t repeat) {
  int32_t current = 0;
  if (!m->desc.get_value || !m->desc.set_value || !m->desc.get_value(m->desc.user, &item, &current)) return;
  // Held in 64 bits so that a step from a value near the 32-bit limits cannot overflow before it
  // is clamped.
  int64_t next = current;
  switch (item.kind) {
    case kRuntimeUiToggle:
      // A held button repeats, and a toggle would flip back and forth; ranges and choices do
      // accept repeats.
      if (repeat) return;
      next = current == 0 ? 1 : 0;
      break;
    case kRuntimeUiRange: {
      const int64_t step = item.step < 1 ? 1 : item.step;
      next = int64_t(current) + (delta < 0 ? -step : step);
      // Ranges stop at their ends instead of wrapping: 98 with step 5 and max 100 becomes 100. The
      // lower limit is applied last, so min wins if the two conflict.
      if (next > item.max) next = item.max;
      if (next < item.min) next = item.min;
      break;
    }
    case kRuntimeUiChoice: {
      const int64_t n = choice_size(item);
      if (n <= 0) return;
      bool matched = true;
      const int64_t index = choice_index(item, current, &matched);
      // C++ remainders keep the sign of the dividend, hence the second + n and % n. With 3 values,
      // moving left from index 0 gives (-1 % 3 + 3) % 3 = 2. A current value missing from
      // choice_values counts as index 0, so right goes to index 1.
      const int64_t moved = ((index + (delta < 0 ? -1 : 1)) % n + n) % n;
      next = item.choice_values ? int64_t(item.choice_values[moved]) : int64_t(item.min) + moved;
      break;
    }
    default:
      return;
  }
  // A range at its limit or a choice with a single value stops here, so the host sees no write and
  // no "Saved" appears.
  if (next == current) return;
  if (m->desc.set_value(m->desc.user, &item, int32_t(next))) saved(m);
}

}  // namespace

// Saturates at 0: 120 elapsed frames with 90 left must not wrap the unsigned counter to a huge
// lifetime. Reaching 0 also ends a waiting confirmation, because status_shows then fails.
void runtime_ui_elapse_status(OstrelRuntimeUi* m, uint32_t frames) {
  if (!m) return;
  m->status_frames = frames >= m->status_frames ? 0 : m->status_frames - frames;
}

// Copies the descriptor but not the item table it points to. Sections are the distinct first path
// components in order of first appearance, so "Display/Window" and "Display" share one section.
// Items with an invalid path add none.
OstrelRuntimeUi* ostrel_runtime_ui_create(const OstrelRuntimeUiDesc* desc) {
  if (!desc || !desc->items || desc->item_count == 0) return nullptr;
  auto* m = static_cast<OstrelRuntimeUi*>(calloc(1, sizeof(OstrelRuntimeUi)));
  if (!m) return nullptr;
  m->desc = *desc;
  m->backdrop_dim = 150.0f / 255.0f;
  m->panel_opacity = 1.0f;
  for (uint64_t i = 0; i < desc->item_count; ++i) {
    const char* path = path_of(desc->items[i]);
    if (!valid_path(path)) continue;
    const size_t length = component_length(path);
    bool known = false;
    for (uint64_t s = 0; s < m->section_count && !known; ++s)
      known = strlen(m->sections[s]) == length && strncmp(m->sections[s], path, length) == 0;
    if (known) continue;
    // A successful realloc may have moved the array, so the new pointer is stored even when the
    // name allocation failed; otherwise destroy would free the old block. Each name is counted
    // only after it is filled in, so destroy sees complete entries.
    auto** grown = static_cast<char**>(realloc(m->sections, size_t(m->section_count + 1) * sizeof(char*)));
    char* name = static_cast<char*>(malloc(length + 1));
    if (grown) m->sections = grown;
    if (!grown || !name) {
      free(name);
      ostrel_runtime_ui_destroy(m);
      return nullptr;
    }
    memcpy(name, path, length);
    name[length] = 0;
    m->sections[m->section_count++] = name;
  }
  return m;
}

// An open menu reports its closing while it is still intact, then frees its memory. The owned
// arrays are null for a menu built straight from a host table, and free ignores null.
void ostrel_runtime_ui_destroy(OstrelRuntimeUi* m) {
  if (!m) return;
  if (m->open) notice(m, 0);
  for (uint64_t s = 0; s < m->section_count; ++s) free(m->sections[s]);
  free(m->sections);
  free(m->owned_items);
  free(m->owned_view_labels);
  free(m->owned_view_values);
  free(m->confirmations);
  free(m);
}

int32_t ostrel_runtime_ui_is_open(const OstrelRuntimeUi* m) { return m ? m->open : 0; }

void ostrel_runtime_ui_open(OstrelRuntimeUi* m) {
  if (m) show_section_list(m);
}

// Text entry and a waiting confirmation are dropped even if the menu is already closed, and the
// prompt goes with the confirmation so that it does not linger. The close notice is sent only if
// the menu was open.
void ostrel_runtime_ui_close(OstrelRuntimeUi* m) {
  if (!m) return;
  m->text_entry = 0;
  if (m->pending) {
    m->pending = nullptr;
    show_status(m, "", 0);
  }
  if (!m->open) return;
  m->open = 0;
  m->pointer_captured = 0;
  m->folder[0] = 0;
  m->folder_depth = 0;
  notice(m, 0);
}

// Matches the exact section name, not a folder path. An unknown name leaves the menu as it was,
// since the menu is opened only after a match.
int32_t ostrel_runtime_ui_open_section(OstrelRuntimeUi* m, const char* name) {
  if (!m || !name) return 0;
  for (uint64_t s = 0; s < m->section_count; ++s) {
    if (strcmp(m->sections[s], name) != 0) continue;
    show_section_list(m);
    ostrel_runtime_ui_enter_section(m, s);
    return 1;
  }
  return 0;
}

// Changes the page only; it neither opens the menu nor sends a notice, which is why open_section
// shows the list first.
void ostrel_runtime_ui_enter_section(OstrelRuntimeUi* m, uint64_t index) {
  if (!m || index >= m->section_count) return;
  m->section = index;
  m->in_section = 1;
  m->folder[0] = 0;
  m->folder_depth = 0;
  select_first_row(m);
}

void ostrel_runtime_ui_leave_section(OstrelRuntimeUi* m) {
  if (!m) return;
  m->in_section = 0;
  m->selected = 0;
  m->folder[0] = 0;
  m->folder_depth = 0;
}

int32_t ostrel_runtime_ui_enter_folder(OstrelRuntimeUi* m, uint64_t row) {
  PageRow r;
  if (!m || m->folder_depth >= kRuntimeUiFolderDepthMax || !page_row(m, row, &r) || r.item) return 0;
  const size_t used = strlen(m->folder);
  // Length of the joined path without its terminator: "Video" plus "Colour" needs 5 + 1 + 6 = 12.
  // A path that does not fit is refused whole, since a cut one would match the wrong items or
  // none.
  const size_t needed = used + (used ? 1 : 0) + r.length;
  if (needed > kRuntimeUiFolderPathSize - 1) return 0;
  char* end = m->folder + used;
  if (used) *end++ = '/';
  memcpy(end, r.name, r.length);
  end[r.length] = 0;
  // Remembers the row by which the folder was entered, so that leave_folder can put the selection
  // back on it.
  m->folder_rows[m->folder_depth++] = row;
  select_first_row(m);
  return 1;
}

// Undoes one enter_folder by cutting the last path component and popping its saved row. Returns 0
// at the section's top page, where there is no folder to leave.
int32_t ostrel_runtime_ui_leave_folder(OstrelRuntimeUi* m) {
  if (!m || !m->folder[0]) return 0;
  char* slash = strrchr(m->folder, '/');
  if (slash) {
    *slash = 0;
  } else {
    m->folder[0] = 0;
  }
  m->selected = m->folder_depth ? m->folder_rows[--m->folder_depth] : 0;
  return 1;
}

// Returns 1 when the menu consumed the event. A closed menu takes only a fresh press of the menu
// button; an open one takes everything, releases and unknown actions included, so they do not
// reach the game.
int32_t ostrel_runtime_ui_handle_input(OstrelRuntimeUi* m, uint32_t action, int32_t pressed, int32_t repeat) {
  if (!m) return 0;
  m->pointer_captured = 0;
  if (!m->open) {
    if (action != kRuntimeUiToggleMenu || !pressed || repeat) return 0;
    show_section_list(m);
    return 1;
  }
  if (!pressed) return 1;
  switch (action) {
    case kRuntimeUiToggleMenu:
      if (!repeat) ostrel_runtime_ui_close(m);
      break;
    // Back climbs one level per press: folder, section page, section list, closed. Repeats are
    // ignored so that a held button does not fall through all of them.
    case kRuntimeUiBack:
      if (repeat) break;
      if (m->in_section && m->folder[0]) {
        ostrel_runtime_ui_leave_folder(m);
      } else if (m->in_section) {
        ostrel_runtime_ui_leave_section(m);
      } else {
        ostrel_runtime_ui_close(m);
      }
      break;
    case kRuntimeUiUp:
    case kRuntimeUiDown:
      move_selection(m, action == kRuntimeUiUp ? -1 : 1);
      break;
    case kRuntimeUiLeft:
    case kRuntimeUiRight:
      if (m->in_section) ostrel_runtime_ui_adjust_current(m, action == kRuntimeUiLeft ? -1 : 1, 0, repeat);
      break;
    case kRuntimeUiAccept:
      if (m->in_section) {
        ostrel_runtime_ui_adjust_current(m, 1, 1, repeat);
      } else if (!repeat) {
        ostrel_runtime_ui_enter_section(m, m->section);
      }
      break;
    default:
      break;
  }
  return 1;
}

// Acts on the selected row. accept tells the accept button from left and right: only accept enters
// folders, starts text entry or runs actions, and each of these ignores repeats. On value items
// accept behaves like a step to the right.
void ostrel_runtime_ui_adjust_current(OstrelRuntimeUi* m, int32_t delta, int32_t accept, int32_t repeat) {
  PageRow row;
  if (!m || !m->in_section || !page_row(m, m->selected, &row)) return;
  if (!row.item) {
    if (accept && !repeat) ostrel_runtime_ui_enter_folder(m, m->selected);
    return;
  }
  const OstrelRuntimeUiItem& item = *row.item;
  if (!ostrel_runtime_ui_item_enabled(m, &item)) return;
  switch (item.kind) {
    case kRuntimeUiText:
      if (!accept || repeat) return;
      // The edit buffer starts from the host's current text; text_entry then makes
      // wants_text_input report true until the text is committed or the menu closes.
      ostrel_runtime_ui_current_text(m, &item, m->text, sizeof(m->text));
      m->text_entry = 1;
      return;
    case kRuntimeUiAction: {
      if (!accept || repeat || !m->desc.activate) return;
      const char* confirmation = confirmation_of(m, &item);
      // The first press shows the prompt and remembers the item; a second press goes through only
      // while a status still shows. After the prompt has run out, the next press counts as a first
      // one again.
      if (confirmation && !(same_id(m->pending, &item) && status_shows(m))) {
        show_status(m, confirmation, kStatusFrames);
        m->pending = &item;
        return;
      }
      m->pending = nullptr;
      if (m->desc.activate(m->desc.user, &item)) show_status(m, "Done", kSavedFrames);
      return;
    }
    default:
      adjust_value(m, item, delta, repeat);
      return;
  }
}

// Shares the pending item with adjust_current, so asking about another item replaces the one that
// was waiting. Success clears it, and a third call starts over with the prompt.
int32_t ostrel_runtime_ui_confirm(OstrelRuntimeUi* m, const OstrelRuntimeUiItem* item, const char* text) {
  if (!m) return 0;
  if (same_id(m->pending, item) && status_shows(m)) {
    m->pending = nullptr;
    return 1;
  }
  show_status(m, text ? text : "Press again to confirm", kStatusFrames);
  m->pending = item;
  return 0;
}

int32_t ostrel_runtime_ui_current_value(OstrelRuntimeUi* m, const OstrelRuntimeUiItem* item, int32_t* value) {
  if (!m || !item || !value || !m->desc.get_value) return 0;
  return m->desc.get_value(m->desc.user, item, value) ? 1 : 0;
}

void ostrel_runtime_ui_current_text(OstrelRuntimeUi* m, const OstrelRuntimeUiItem* item, char* buffer,
                                    size_t size) {
  if (!buffer || size == 0) return;
  buffer[0] = 0;
  // A failed callback may have written part of the text, so the buffer is emptied again. The last
  // byte is then forced to 0, which ends the string even if the host filled the whole buffer.
  if (m && item && m->desc.get_text && !m->desc.get_text(m->desc.user, item, buffer, size)) buffer[0] = 0;
  buffer[size - 1] = 0;
}

// If the host refuses the text, text_entry stays set and the player can go on editing; only an
// accepted text ends the entry and reports "Saved".
int32_t ostrel_runtime_ui_commit_text(OstrelRuntimeUi* m, const OstrelRuntimeUiItem* item, const char* text) {
  if (!m || !item || !m->desc.commit_text || !m->desc.commit_text(m->desc.user, item, text ? text : "")) return 0;
  m->text_entry = 0;
  saved(m);
  return 1;
}

int32_t ostrel_runtime_ui_wants_text_input(const OstrelRuntimeUi* m) { return m && m->open && m->text_entry; }

int32_t ostrel_runtime_ui_item_enabled(OstrelRuntimeUi* m, const OstrelRuntimeUiItem* item) {
  if (!m || !item) return 0;
  // Built-in rule: the window scale is disabled while the fullscreen item reads non-zero. If that
  // item is absent or cannot be read, the decision falls to the host's callback, and without a
  // callback the item is enabled.
  if (item->id && strcmp(item->id, "display.window_scale") == 0 && m->desc.get_value) {
    for (uint64_t i = 0; i < m->desc.item_count; ++i) {
      const OstrelRuntimeUiItem& other = m->desc.items[i];
      if (!other.id || strcmp(other.id, "display.fullscreen") != 0) continue;
      int32_t fullscreen = 0;
      if (m->desc.get_value(m->desc.user, &other, &fullscreen) && fullscreen != 0) return 0;
      break;
    }
  }
  return !m->desc.item_enabled || m->desc.item_enabled(m->desc.user, item) ? 1 : 0;
}

void ostrel_runtime_ui_set_status(OstrelRuntimeUi* m, const char* text) {
  if (!m) return;
  show_status(m, text, kStatusFrames);
  // The new text has replaced any prompt. A pending item left in place would take this unrelated
  // status for its own, and the next press would confirm it.
  m->pending = nullptr;
}

void ostrel_runtime_ui_set_toast(OstrelRuntimeUi* m, const char* title, const char* body) {
  if (!m) return;
  copy_cut(m->toast_title, sizeof(m->toast_title), title);
  copy_cut(m->toast_body, sizeof(m->toast_body), body);
}

int32_t ostrel_runtime_ui_toast_visible(const OstrelRuntimeUi* m) {
  return m && (m->toast_title[0] || m->toast_body[0]);
}

void ostrel_runtime_ui_set_backdrop(OstrelRuntimeUi* m, float dim, float opacity) {
  if (!m) return;
  // NaN fails every comparison and would pass through both limits, so it is tested explicitly and
  // becomes 0.
  auto clamp01 = [](float v) { return std::isnan(v) || v < 0 ? 0.0f : v > 1 ? 1.0f : v; };
  m->backdrop_dim = clamp01(dim);
  m->panel_opacity = clamp01(opacity);
}

// Counts by asking for item 0, 1, 2 and so on until null comes back, so both functions always
// agree on which items belong.
uint64_t ostrel_runtime_ui_section_item_count(const OstrelRuntimeUi* m, uint64_t section) {
  uint64_t count = 0;
  while (ostrel_runtime_ui_section_item(m, section, count)) ++count;
  return count;
}

const OstrelRuntimeUiItem* ostrel_runtime_ui_section_item(const OstrelRuntimeUi* m, uint64_t section, uint64_t n) {
  if (!m || section >= m->section_count) return nullptr;
  for (uint64_t i = 0; i < m->desc.item_count; ++i) {
    const OstrelRuntimeUiItem& item = m->desc.items[i];
    // n is decremented only on a match, because && skips the right side otherwise. For n = 1 the
    // first match lowers it to 0 and the second is returned. The whole path must equal the section
    // name, so items in folders are left out.
    if (strcmp(path_of(item), m->sections[section]) == 0 && n-- == 0) return &item;
  }
  return nullptr;
}

uint64_t ostrel_runtime_ui_page_entry_count(const OstrelRuntimeUi* m) { return m ? page_rows(m) : 0; }

// Null stands for both a folder row and a row that does not exist. A non-empty buffer tells them
// apart, provided it holds at least 2 bytes.
const OstrelRuntimeUiItem* ostrel_runtime_ui_page_entry(const OstrelRuntimeUi* m, uint64_t row, char* buffer,
                                                         size_t size) {
  if (buffer && size) buffer[0] = 0;
  PageRow r;
  if (!m || !page_row(m, row, &r)) return nullptr;
  if (!r.item && buffer && size) {
    const size_t length = r.length < size - 1 ? r.length : size - 1;
    memcpy(buffer, r.name, length);
    buffer[length] = 0;
  }
  return r.item;
}

void ostrel_runtime_ui_page_title(const OstrelRuntimeUi* m, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  buffer[0] = 0;
  if (!m || m->section >= m->section_count) return;
  char path[256 + kRuntimeUiFolderPathSize];
  page_prefix(m, path, sizeof(path));
  size_t used = 0;
  // Five free bytes are required before each step, enough for the three of " > " and the
  // terminator. Long titles are cut at that point, and a buffer under 5 bytes yields an empty
  // title. "Display/Window" becomes "Display > Window".
  for (const char* p = path; *p && size - used >= 5; ++p) {
    if (*p == '/') {
      memcpy(buffer + used, " > ", 3);
      used += 3;
    } else {
      buffer[used++] = *p;
    }
  }
  buffer[used] = 0;
}

uint64_t ostrel_runtime_ui_view_row_count(const OstrelRuntimeUi* m) {
  if (!m) return 0;
  return m->in_section ? page_rows(m) : m->section_count;
}

uint64_t ostrel_runtime_ui_view_selected_row(const OstrelRuntimeUi* m) {
  if (!m) return 0;
  return m->in_section ? m->selected : m->section;
}

int32_t ostrel_runtime_ui_view_row(OstrelRuntimeUi* m, uint64_t index, OstrelRuntimeUiRow* out) {
  if (!m || !out) return 0;
  // Clearing the row also supplies the terminator for the folder label copied with memcpy below,
  // and leaves item null for section and folder rows.
  memset(out, 0, sizeof(*out));
  out->enabled = 1;
  if (!m->in_section) {
    if (index >= m->section_count) return 0;
    copy_cut(out->label, sizeof(out->label), m->sections[index]);
    return 1;
  }
  PageRow row;
  if (!page_row(m, index, &row)) return 0;
  if (!row.item) {
    const size_t length = row.length < sizeof(out->label) - 1 ? row.length : sizeof(out->label) - 1;
    memcpy(out->label, row.name, length);
    return 1;
  }
  const OstrelRuntimeUiItem& item = *row.item;
  out->item = &item;
  copy_cut(out->label, sizeof(out->label), item.label);
  out->enabled = ostrel_runtime_ui_item_enabled(m, &item);
  if (item.kind == kRuntimeUiText) {
    ostrel_runtime_ui_current_text(m, &item, out->value, sizeof(out->value));
    return 1;
  }
  if (item.kind == kRuntimeUiAction) {
    copy_cut(out->value, sizeof(out->value), ">");
    return 1;
  }
  int32_t value = 0;
  if (!ostrel_runtime_ui_current_value(m, &item, &value)) {
    copy_cut(out->value, sizeof(out->value), "?");
    return 1;
  }
  if (item.kind == kRuntimeUiToggle) {
    copy_cut(out->value, sizeof(out->value), value ? "On" : "Off");
  } else if (item.kind == kRuntimeUiChoice && has_labels(item)) {
    bool matched = true;
    const int64_t i = choice_index(item, value, &matched);
    // The index can lie outside the labels when the host reports an unexpected value, and a label
    // itself may be null; "?" is shown in these cases.
    const bool shown = matched && i >= 0 && uint64_t(i) < item.choice_count && item.choice_labels[i];
    copy_cut(out->value, sizeof(out->value), shown ? item.choice_labels[i] : "?");
  } else {
    snprintf(out->value, sizeof(out->value), "%d", int(value));
  }
  return 1;
}

// ---- The standard item set ----

namespace {

// Template for one standard item. bit is the position of its flag in the descriptor's flags; two
// entries may share a bit and then appear together, as the two menu appearance items do with 19.
struct Standard {
  int bit;
  const char *id, *section, *label, *help;
  uint32_t kind;
  int32_t min, max, step;
};

// Negative markers for a max that depends on the descriptor. They work because the real limits in
// the table are 0 or more.
enum : int32_t { kWindowScaleMax = -1, kResolutionScaleMax = -2, kStateSlots = -3 };

const char* const kFullscreenLabels[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureLabels[] = {"Nearest", "Linear"};
const char* const kFmvLabels[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// In the order the menu shows them; a max below 0 is filled from the descriptor.
const Standard kStandard[] = {
    {0, "display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", kRuntimeUiChoice, 0, 2, 1},
    {1, "display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.", kRuntimeUiRange, 1,
     kWindowScaleMax, 1},
    {2, "display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.",
     kRuntimeUiChoice, 0, 2, 1},
    {3, "display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.", kRuntimeUiToggle,
     0, 1, 1},
    {19, "display.menu_dim", "Display", "Game dimming", "How dark the game gets behind a menu.", kRuntimeUiRange, 0,
     100, 10},
    {19, "display.menu_opacity", "Display", "Menu opacity", "How solid the menus' backgrounds are.", kRuntimeUiRange, 0,
     100, 10},
    {4, "graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.",
     kRuntimeUiToggle, 0, 1, 1},
    {5, "graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.", kRuntimeUiToggle, 0, 1, 1},
    {6, "graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.",
     kRuntimeUiChoice, 0, 1, 1},
    {16, "graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.",
     kRuntimeUiChoice, 0, 3, 1},
    {7, "graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.",
     kRuntimeUiRange, 1, kResolutionScaleMax, 1},
    {8, "graphics.color_correction", "Graphics", "Color correction", "Use display-aware handheld color correction.",
     kRuntimeUiToggle, 0, 1, 1},
    {9, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.", kRuntimeUiToggle, 0,
     1, 1},
    {10, "audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", kRuntimeUiToggle, 0, 1, 1},
    {11, "audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", kRuntimeUiRange, 0, 100, 5},
    {12, "system.resume", "System", "Resume game", "Close settings and return to the game.", kRuntimeUiAction, 0, 0, 0},
    {21, "system.state_slot", "System", "State slot", "The slot Save state and Load state use.", kRuntimeUiRange, 1,
     kStateSlots, 1},
    {13, "system.save_state", "System", "Save state", "Save the current state.", kRuntimeUiAction, 0, 0, 0},
    {14, "system.load_state", "System", "Load state", "Load the current state slot.", kRuntimeUiAction, 0, 0, 0},
    {20, "system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open.", kRuntimeUiToggle, 0,
     1, 1},
    {15, "system.reset", "System", "Reset game", "Reset the emulated machine.", kRuntimeUiAction, 0, 0, 0},
    {17, "system.return_to_launcher", "System", "Return to launcher", "Close the game, open the launcher. Press twice.",
     kRuntimeUiAction, 0, 0, 0},
    {18, "system.quit", "System", "Quit game", "Close the game. Press twice.", kRuntimeUiAction, 0, 0, 0},
};

}  // namespace

OstrelRuntimeUi* ostrel_runtime_ui_create_standard(const OstrelRuntimeUiStandardDesc* sd) {
  if (!sd) return nullptr;
  uint64_t count = 0;
  // Must use the same test as the filling loop below, because the arrays are sized from this
  // count.
  for (const Standard& s : kStandard) count += (sd->flags >> s.bit) & 1;
  const uint64_t extra = sd->extra_items ? sd->extra_count : 0;
  count += extra;
  if (count == 0) return nullptr;
  auto* items = static_cast<OstrelRuntimeUiItem*>(calloc(size_t(count), sizeof(OstrelRuntimeUiItem)));
  auto* confirmations = static_cast<const char**>(calloc(size_t(count), sizeof(const char*)));
  auto* view_labels = static_cast<const char**>(calloc(3, sizeof(const char*)));
  auto* view_values = static_cast<int32_t*>(calloc(3, sizeof(int32_t)));
  if (!items || !confirmations || !view_labels || !view_values) {
    free(items);
    free(confirmations);
    free(view_labels);
    free(view_values);
    return nullptr;
  }
  uint64_t modes = 0;
  const char* mode_labels[3] = {sd->native_label ? sd->native_label : "Native",
                                sd->fixed_label ? sd->fixed_label : "16:9 fixed",
                                sd->adaptive_label ? sd->adaptive_label : "Adaptive"};
  for (int32_t mode = 0; mode < 3; ++mode) {
    // Unavailable modes leave no gap in the labels, so label positions and mode numbers can
    // differ. With only bit 2 set the labels are native and adaptive with values 0 and 2, and
    // choice_values is what keeps adaptive stored as 2.
    if (mode > 0 && !(sd->view_mode_flags >> mode & 1)) continue;
    view_labels[modes] = mode_labels[mode];
    view_values[modes++] = mode;
  }
  uint64_t n = 0;
  for (const Standard& s : kStandard) {
    if (!((sd->flags >> s.bit) & 1)) continue;
    OstrelRuntimeUiItem& item = items[n];
    item = {s.id, s.section, s.label, s.help, s.kind, s.min, s.max, s.step, nullptr, 0, nullptr};
    if (s.max == kWindowScaleMax) item.max = sd->max_window_scale > 0 ? sd->max_window_scale : 8;
    if (s.max == kResolutionScaleMax) item.max = sd->max_resolution_scale > 0 ? sd->max_resolution_scale : 8;
    if (s.max == kStateSlots) item.max = sd->state_slots > 0 ? sd->state_slots : 10;
    if (s.bit == 0) item.choice_labels = kFullscreenLabels, item.choice_count = 3;
    if (s.bit == 6) item.choice_labels = kTextureLabels, item.choice_count = 2;
    if (s.bit == 16) item.choice_labels = kFmvLabels, item.choice_count = 4;
    if (s.bit == 2) item.choice_labels = view_labels, item.choice_count = modes, item.choice_values = view_values;
    if (s.bit == 17) confirmations[n] = "Press again for the launcher";
    if (s.bit == 18) confirmations[n] = "Press again to quit";
    ++n;
  }
  // A shallow copy: the strings and tables that extra items point to stay with the host and must
  // outlive the menu. Their confirmation entries remain null from calloc.
  for (uint64_t i = 0; i < extra; ++i) items[n++] = sd->extra_items[i];
  OstrelRuntimeUiDesc desc = sd->desc;
  // The table built here replaces whatever items the caller's descriptor named.
  desc.items = items;
  desc.item_count = count;
  OstrelRuntimeUi* m = ostrel_runtime_ui_create(&desc);
  if (!m) {
    free(items);
    free(confirmations);
    free(view_labels);
    free(view_values);
    return nullptr;
  }
  // Ownership passes only after creation has succeeded. Until then the menu knows nothing of these
  // arrays, so the failure path above frees them itself without a double free.
  m->owned_items = items;
  m->confirmations = confirmations;
  m->owned_view_labels = view_labels;
  m->owned_view_values = view_values;
  return m;
}
