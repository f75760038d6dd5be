// The test host's --mods fake: a provider with what the game's own
// providers leave out (the table's slots 30 to 40): groups, tiers, hidden
// features, every option type, required and optional files, diagnostics,
// presets and packages with versions; its commit refuses.
#pragma once

struct OstrelLauncherCModProvider;

const OstrelLauncherCModProvider* testhost_mods_fake();
