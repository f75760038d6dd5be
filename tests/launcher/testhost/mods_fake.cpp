/*
 * Builds one mod provider in memory with a fixed catalogue and hands out its function table. The
 * first call of testhost_mods_fake runs fill on a static provider; later calls return the table of
 * that same provider, with whatever state it has by then. fill adds the features, then a package
 * for each of the four ids the features are grouped under, then the presets, the refusal text for
 * commits and the quick offer.
 */
#include "mods_fake.h"

#include <cstring>

#include "support/mod_provider_fake.h"

namespace {

// Rows are edited through the references the add calls return. Every reference is last used before
// the next sibling is added, so nothing here depends on an old one surviving when the provider's
// lists grow. Keep that order when adding entries.
void fill(mod_fake::Provider& p) {
  using mod_fake::Feature;
  Feature& sharp = p.add_feature("demo.video", "sharp", "Sharp pixels", "Video", "Video pack");
  sharp.row.experimental = 1;
  strcpy(sharp.row.author, "Ann and Bob");
  sharp.row.author_link_count = 2;
  strcpy(sharp.row.author_links[0].name, "Bob");
  strcpy(sharp.row.author_links[0].url, "https://bob.example");
  strcpy(sharp.row.author_links[1].name, "Ann");
  strcpy(sharp.row.author_links[1].url, "javascript:alert(1)");
  strcpy(sharp.row.source_url, "https://example.com/video-pack");
  strcpy(sharp.row.description, "Crisper edges for every layer.");
  mod_fake::Option& strength = p.add_option(sharp, "strength", "Strength", 2, "50");
  strength.row.maximum = 100;
  strength.row.step = 10;
  strength.row.slider = 1;
  mod_fake::Option& gamma = p.add_option(sharp, "gamma", "Gamma", 2, "220");
  // The default 220 lies on the step grid that starts at the minimum: 100 + 24 * 5.
  gamma.row.minimum = 100;
  gamma.row.maximum = 300;
  gamma.row.step = 5;
  gamma.row.scale = 100;
  gamma.row.slider = 1;
  mod_fake::Option& look = p.add_option(sharp, "look", "Look", 1, "soft");
  // The third choice has a value but an empty label, so the list also covers a choice with no text
  // of its own.
  look.choices = {{"soft", "Soft"}, {"hard", "Hard"}, {"raw", ""}};
  p.add_option(sharp, "outline", "Outline sprites", 0, "true");
  mod_fake::Option& locked = p.add_option(sharp, "cap", "Frame cap", 2, "60");
  locked.row.maximum = 240;
  locked.row.read_only = 1;
  p.add_option(sharp, "label", "Caption", 3, "Hello");
  mod_fake::Option& key = p.add_option(sharp, "hotkey", "Toggle key", 4, "key:4,mouse:1");
  key.row.wheel_allowed = 1;
  strcpy(key.row.group, "Controls");
  p.add_resource(sharp, "palette", "Palette file", true, "*.pal,*.act");
  p.add_resource(sharp, "textures", "Texture folder", false, "", "directory");
  p.add_resource(sharp, "either", "Extra data", false, "*.bin", "file-or-directory");
  // The braces zero the record, so fields not set below go out as zero.
  OstrelLauncherCModDiagnostic d{};
  d.severity = 2;
  strcpy(d.message, "Needs the palette file.");
  // This is the id of the palette resource added above, which ties the message to that file.
  strcpy(d.key, "palette");
  sharp.diagnostics.push_back(d);

  p.add_feature("demo.video", "glow", "Scanline glow", "Video", "Video pack").row.enabled = 1;
  p.add_feature("demo.audio", "reverb", "Reverb", "Audio", "Audio pack");
  p.add_feature("demo.tools", "pacing", "Frame pacing", "Advanced", "Tools");
  p.add_feature("demo.tools", "debug-server", "Debug server", "Advanced", "Tools").row.experimental = 2;
  Feature& inputs = p.add_feature("demo.hud", "inputs", "Inputs", "", "HUD");
  inputs.row.quick_access = 1;
  p.add_feature("demo.hud", "osd", "On-screen display", "", "HUD");
  // The last two features differ in enabled: both set coverage_not_exposed, but one is on and the
  // other is left as added.
  Feature& shown = p.add_feature("demo.hud", "helper", "Hidden helper (on)", "", "HUD");
  shown.row.coverage_not_exposed = 1;
  shown.row.enabled = 1;
  p.add_feature("demo.hud", "ghost", "Hidden helper (off)", "", "HUD").row.coverage_not_exposed = 1;

  // These ids must match the first argument of the add_feature calls above; a feature under a new
  // id needs its package listed here too.
  for (const char* id : {"demo.video", "demo.audio", "demo.tools", "demo.hud"}) {
    mod_fake::Package& k = p.add_package(id, id, {"1.1.0", "1.0.0"});
    strcpy(k.row.author, "Demo authors");
    p.add_package_option(k, "volume", "Package volume", 2, "5");
  }
  p.presets = {{"faithful", "Faithful", "The game as it shipped."}, {"best", "Best", "Every enhancement."}};
  p.commit_refusal = "The fake provider refuses every commit.";
  p.offer_quick(true);
}

}  // namespace

const OstrelLauncherCModProvider* testhost_mods_fake() {
  static mod_fake::Provider provider;
  // The comma expression turns the void call into a value for a static, so fill runs once, on the
  // first call. A second run would add every feature and package again.
  static bool filled = (fill(provider), true);
  (void)filled;
  return provider.table();
}
