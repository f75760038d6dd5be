// Installing a generic mod package from its .omod archive (a ZIP whose root
// holds manifest.toml) into the active context's catalog: unpacked into a
// private staging folder under the mods root, checked there, and published
// as packages/<id>/<version> with one rename that never replaces anything.
#pragma once

extern "C" {

// 1 when the archive at the UTF-8 `path` was installed; its version becomes
// the package's selected one and the selections are checked again (the
// commit in force is left alone). 0 with the reason in the context's `error`,
// or without a text for a null path or a context not initialised. On every
// failure before the publishing rename the catalog is as it was and no
// staging folder is left. No active context: std::logic_error.
int internal_mod_install_archive(const char* path);

}  // extern "C"
