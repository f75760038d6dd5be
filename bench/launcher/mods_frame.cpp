// The Mods page's feature mode as the player sees it: one frame (CPU side:
// new frame, the toolbar, the sorted list in its groups and the detail pane,
// render; fonts built, no back ends) over 500 features in 40 groups with the
// selected one holding 20 options of every kind; with no search and with a
// search that keeps one group. Target: under 4 ms a frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/pages/mods/mod_features.h"
#include "launcher/ui/theme.h"
#include "support/imgui_headless.h"

namespace {

// Times drawing the feature list over a catalog made up in memory. make_catalog fills the rows and
// a table of C callbacks, the host hands that table to the model, and the callbacks answer from
// the global g_catalog because they ignore their context argument. run sets that pointer before it
// creates the model, draws one untimed frame, selects a feature and then times the rest. The two
// benchmarks differ only in the search text.
constexpr int kFeatures = 500, kGroups = 40, kOptions = 20;

struct Catalog {
  OstrelLauncherCModFeature rows[kFeatures];
  OstrelLauncherCModOption options[kOptions];
  OstrelLauncherCModProvider table{};
};
// Borrowed from the unique_ptr in run, and valid only while that run lasts; each run sets it anew
// before a callback can need it.
Catalog* g_catalog;

int count(void*) { return kFeatures; }
int get(void*, int i, OstrelLauncherCModFeature* row) {
  if (i < 0 || i >= kFeatures) return 0;
  *row = g_catalog->rows[i];
  return 1;
}
// Only f0 has options, which has to agree with option_count in make_catalog. For another feature
// or an index out of range it returns 0 and leaves the row untouched.
int option_get(void*, const char*, const char* fid, int i, OstrelLauncherCModOption* row) {
  if (strcmp(fid, "f0") || i < 0 || i >= kOptions) return 0;
  *row = g_catalog->options[i];
  return 1;
}
// Has no upper bound of its own; the choice_count of 8 on each option tells the caller where to
// stop.
int choice_get(void*, const char*, const char*, const char*, int i, OstrelLauncherCModChoice* row) {
  memset(row, 0, sizeof(*row));
  snprintf(row->value, sizeof(row->value), "c%d", i);
  snprintf(row->label, sizeof(row->label), "Choice %d", i);
  return 1;
}
// Both setters report success but change nothing, so each frame draws the same catalog.
int enable(void*, const char*, const char*, int) { return 1; }
int set_option(void*, const char*, const char*, const char*, const char*) { return 1; }

std::unique_ptr<Catalog> make_catalog() {
  auto c = std::make_unique<Catalog>();
  memset(c->rows, 0, sizeof(c->rows));
  for (int i = 0; i < kFeatures; ++i) {
    OstrelLauncherCModFeature& f = c->rows[i];
    snprintf(f.feature_id, sizeof(f.feature_id), "f%d", i);
    snprintf(f.package_id, sizeof(f.package_id), "pkg.%d", i / 5);
    snprintf(f.package_name, sizeof(f.package_name), "Package %d", i / 5);
    // 7919 shares no factor with 500, so the names are a permutation without duplicates: feature 1
    // is named 419 and feature 2 is named 338. The rows therefore do not arrive in name order.
    snprintf(f.feature_name, sizeof(f.feature_name), "Feature %d", (i * 7919) % kFeatures);
    snprintf(f.group, sizeof(f.group), "Group %02d", i % kGroups);
    snprintf(f.description, sizeof(f.description), "What feature %d does to the game, in a sentence or two.", i);
    snprintf(f.author, sizeof(f.author), "Author %d", i % 17);
    snprintf(f.status, sizeof(f.status), "%s", i % 3 ? "Enabled" : "Installed");
    f.enabled = i % 3 != 0;
    f.experimental = i % 11 == 0;
  }
  c->rows[0].option_count = kOptions;
  memset(c->options, 0, sizeof(c->options));
  for (int i = 0; i < kOptions; ++i) {
    OstrelLauncherCModOption& o = c->options[i];
    snprintf(o.id, sizeof(o.id), "o%d", i);
    snprintf(o.label, sizeof(o.label), "Option %d", i);
    snprintf(o.group, sizeof(o.group), "Section %d", i / 5);
    // Types 0 to 4 take turns, so each section of five options holds one of each.
    o.type = i % 5;
    o.minimum = 0;
    o.maximum = 100;
    o.step = 5;
    o.choice_count = 8;
    // The value has to suit the type: c3 is a value choice_get produces, and 40 lies within 0 to
    // 100 on a step of 5.
    snprintf(o.value, sizeof(o.value), "%s", o.type == 0 ? "true" : o.type == 1 ? "c3" : o.type == 4 ? "key:4" : "40");
  }
  OstrelLauncherCModProvider& t = c->table;
  t.feature_count = count;
  t.feature_get = get;
  t.feature_option_get = option_get;
  t.feature_choice_get = choice_get;
  t.feature_enable = enable;
  t.feature_set_option = set_option;
  return c;
}

void run(benchmark::State& state, const char* search) {
  auto catalog = make_catalog();
  g_catalog = catalog.get();
  OstrelLauncherCHost host{};
  host.image_locked = 1;
  host.mod_provider = &catalog->table;
  OstrelLauncherCSettings settings{};
  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), &settings, &host, nullptr);
  snprintf(model->mod_search, sizeof(model->mod_search), "%s", search);
  imgui_test::Headless ui(1600, 1000);
  LauncherTheme theme{};
  auto draw = [&] { draw_mod_features(model.get(), &theme); };
  ui.frame(draw);
  model->mod_feature_index = 0;
  for (auto _ : state) ui.frame(draw);
  launcher_model_release(model.get());
}

void BM_ModsFeatureFrame(benchmark::State& state) { run(state, ""); }
// Matches the 13 features whose index leaves 7 when divided by 40, f7 to f487.
void BM_ModsFeatureFrameSearching(benchmark::State& state) { run(state, "group 07"); }
BENCHMARK(BM_ModsFeatureFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModsFeatureFrameSearching)->Unit(benchmark::kMillisecond);

}  // namespace
