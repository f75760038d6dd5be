/*
 * Plays a custom-content importer in memory, with no file read or written. All callbacks share one
 * record, s_fake, which holds the running import and the list of installed entries. import_start
 * sets the import going and each poll moves it on, so time passes only as the launcher polls. A
 * pack halts for a review until review_submit resumes it or review_cancel drops it; the end of an
 * import either adds an entry or leaves a failure message. The music table beside it is always
 * empty.
 */
#include "content_fakes.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/host_tables.h"

namespace {

struct Installed {
  std::string id, name, tag, location;
};

struct Importer {
  // States are 0 idle, 1 running, 2 installed, 3 failed and 4 waiting for a review.
  int32_t state = 0, progress = -1;
  std::string type, path, name, title, detail, error;
  bool reviewed = false;
  // Counts up and is never taken back, so an entry's id is not used again after a removal.
  int32_t next_id = 1;
  std::vector<Installed> entries;
};
Importer s_fake;

struct TypeRow {
  const char *id, *label, *description, *patterns, *filter;
  int32_t folder;
};
const TypeRow kTypes[] = {
    {"pack", "Content pack", "A content pack (.zip or .pack).", "*.zip, *.pack", "Content packs", 0},
    {"folder", "Content folder", "A folder of loose content files.", "", "", 1},
    {"music", "Music pack", "A soundtrack pack (.zip).", "*.zip", "Music packs", 0},
};

// The array's size is deduced from the argument, so a longer text is cut to N - 1 characters and
// terminated. It accepts real arrays only, not pointers.
template <size_t N>
void put(char (&out)[N], const std::string& text) {
  std::snprintf(out, N, "%s", text.c_str());
}

const char* label_of(const std::string& type) {
  for (const TypeRow& t : kTypes)
    if (type == t.id) return t.label;
  return "";
}

int32_t type_count(void*) { return int32_t(std::size(kTypes)); }
int32_t type_get(void*, int32_t i, OstrelLauncherCCustomContentType* row) {
  if (i < 0 || i >= type_count(nullptr)) return 0;
  const TypeRow& t = kTypes[i];
  put(row->id, t.id);
  put(row->label, t.label);
  put(row->description, t.description);
  put(row->file_patterns, t.patterns);
  put(row->file_description, t.filter);
  row->folder = t.folder;
  return 1;
}

int32_t entry_count(void*) { return int32_t(s_fake.entries.size()); }
int32_t entry_get(void*, int32_t i, OstrelLauncherCCustomContentEntry* row) {
  if (i < 0 || i >= entry_count(nullptr)) return 0;
  const Installed& e = s_fake.entries[size_t(i)];
  put(row->id, e.id);
  put(row->name, e.name);
  put(row->tag, e.tag);
  put(row->description, "Imported by the test host.");
  put(row->location, e.location);
  put(row->status, "Installed");
  row->removable = 1;
  return 1;
}

// A finished or failed import may be followed by a new one, but a running or waiting one blocks
// it. `type` and `path` must not be null, as they go straight into strings.
int32_t import_start(void*, const char* type, const char* path, const char*, const char* name) {
  if (s_fake.state == 1 || s_fake.state == 4) {
    s_fake.error = "An import is already running.";
    return 0;
  }
  s_fake.state = 1;
  s_fake.progress = 0;
  s_fake.type = type;
  s_fake.path = path;
  // With no name given the type's label stands in: "music" becomes "Music pack". An unknown type
  // gives an empty name.
  s_fake.name = name && *name ? name : label_of(type);
  // Cleared so that the next pack stops for its own review.
  s_fake.reviewed = false;
  s_fake.title = "Importing " + s_fake.name + "...";
  s_fake.detail = std::string("Reading ") + path;
  return 1;
}

// Called once progress reaches 100. A failure adds no entry, and leaving state 1 in both cases
// keeps later polls from finishing the import twice.
void finish() {
  if (s_fake.path.find("fail") != std::string::npos) {
    s_fake.state = 3;
    s_fake.title = "The content could not be read.";
    s_fake.detail = s_fake.path;
    return;
  }
  s_fake.state = 2;
  s_fake.title = s_fake.name + " is installed.";
  std::fprintf(stderr, "content: installed %s (%s) from %s\n", s_fake.name.c_str(), s_fake.type.c_str(),
               s_fake.path.c_str());
  s_fake.detail.clear();
  s_fake.entries.push_back({"entry-" + std::to_string(s_fake.next_id++), s_fake.name, label_of(s_fake.type),
                            "/content/" + s_fake.name});
}

// A pack reaches 40 on its 20th poll and waits there; polls during the review change nothing.
// After the submit the next poll gives 42, and the 30th one finishes it. Other types finish on
// their 50th poll.
int32_t poll_status(void*, OstrelLauncherCCustomContentStatus* status) {
  if (s_fake.state == 1) {
    s_fake.progress += 2;
    // Progress is still at least 40 after the review, so without `reviewed` the pack would stop
    // again on the next poll.
    if (s_fake.type == "pack" && !s_fake.reviewed && s_fake.progress >= 40) {
      s_fake.state = 4;
      s_fake.title = "Review " + s_fake.name;
      s_fake.detail = "Check the pack's details before it is installed.";
    } else if (s_fake.progress >= 100) {
      finish();
    }
  }
  status->state = s_fake.state;
  // Outside state 1 the caller sees -1, also on the very poll that opens the review, while s_fake
  // keeps the 40 to go on from.
  status->progress = s_fake.state == 1 ? s_fake.progress : -1;
  put(status->message, s_fake.title);
  put(status->detail, s_fake.detail);
  return 1;
}

int32_t open_folder(void*, const char* id) {
  std::fprintf(stderr, "content: open %s\n", id);
  return 1;
}
// The pointer is into s_fake.error and holds only until that string changes.
const char* last_error(void*) { return s_fake.error.c_str(); }

// The 3 must match the cases in review_get.
int32_t review_count(void*) { return s_fake.state == 4 ? 3 : 0; }
// Fields that a case doesn't set keep what the caller had in the row.
int32_t review_get(void*, int32_t i, OstrelLauncherCCustomContentReviewItem* row) {
  switch (i) {
    case 0:
      put(row->id, "title");
      put(row->name, "Title");
      put(row->description, "Shown in the list of installed content.");
      put(row->summary, s_fake.name);
      row->kind = 0;
      return 1;
    case 1:
      put(row->id, "slot");
      put(row->name, "Slot");
      put(row->summary, "a");
      row->kind = 1;
      // option_get answers for the indexes 0 and 1 of this item, so the two must change together.
      row->option_count = 2;
      return 1;
    case 2:
      put(row->id, "cover");
      put(row->name, "Cover picture");
      put(row->description, "Optional.");
      put(row->text_a, "*.png,*.jpg");
      put(row->text_b, "Pictures");
      row->kind = 2;
      return 1;
    default: return 0;
  }
}
int32_t option_get(void*, const OstrelLauncherCCustomContentReviewItem* item, int32_t j,
                   OstrelLauncherCCustomContentOption* row) {
  if (std::strcmp(item->id, "slot") != 0 || j < 0 || j > 1) return 0;
  put(row->value, j == 0 ? "a" : "b");
  put(row->label, j == 0 ? "Slot A" : "Slot B");
  return 1;
}
// Only the title is used; the answers for slot and cover are ignored. An empty title returns 0
// with the state still 4, so the review stays open for another try.
int32_t review_submit(void*, const OstrelLauncherCCustomContentSelection* answers, int32_t count) {
  if (s_fake.state != 4) return 0;
  for (int32_t i = 0; i < count; ++i)
    if (std::strcmp(answers[i].id, "title") == 0) {
      if (!answers[i].summary[0]) {
        s_fake.error = "Give the pack a title.";
        return 0;
      }
      s_fake.name = answers[i].summary;
    }
  // Progress is left alone, so the import goes on from where it stopped.
  s_fake.state = 1;
  s_fake.reviewed = true;
  s_fake.title = "Importing " + s_fake.name + "...";
  return 1;
}
int32_t review_cancel(void*) {
  // The new record is built from the old one before it replaces it. Installed entries and the id
  // counter survive; everything else, the last error included, returns to its default.
  s_fake = Importer{.next_id = s_fake.next_id, .entries = s_fake.entries};
  return 1;
}
// Entries are matched by id and not by position, so a row the caller read before the list changed
// still removes the right one.
int32_t remove_entry(void*, const OstrelLauncherCCustomContentEntry* entry) {
  for (size_t i = 0; i < s_fake.entries.size(); ++i)
    if (s_fake.entries[i].id == entry->id) {
      std::fprintf(stderr, "content: removed %s\n", entry->id);
      s_fake.entries.erase(s_fake.entries.begin() + long(i));
      return 1;
    }
  s_fake.error = "That content is not installed.";
  return 0;
}

int32_t no_music(void*) { return 0; }
int32_t no_choice(void*, int32_t, OstrelLauncherCMusicChoice*) { return 0; }
const char* no_current(void*) { return ""; }
void select_none(void*, const char*) {}

}  // namespace

void content_fake_install(OstrelLauncherCHost* host) {
  static OstrelLauncherCCustomContent table{};
  table.intro = "Packs made by players, checked before they are installed.";
  table.type_count = type_count;
  table.type_get = type_get;
  table.entry_count = entry_count;
  table.entry_get = entry_get;
  table.import_start = import_start;
  table.poll = poll_status;
  table.open_folder = open_folder;
  table.last_error = last_error;
  table.review_count = review_count;
  table.review_get = review_get;
  table.option_get = option_get;
  table.review_submit = review_submit;
  table.review_cancel = review_cancel;
  table.remove = remove_entry;
  static OstrelLauncherCMusicTable music{};
  music.count = no_music;
  music.get = no_choice;
  music.current = no_current;
  music.select = select_none;
  // Must equal the id of the music row in kTypes, which ties this table to that import type.
  music.pack_type = "music";
  host->custom_content = &table;
  host->music = &music;
}
