// The portable toolchain: finds a "cmake-clang-v1" pack (bin/cmake, a
// compiler pair, an interpreter) in a few known folders and activates it for
// this process and its children, resolves CMake, the interpreter and a
// compiler (from the pack, else from the PATH), installs a pack from a zip the
// player picked or from a download checked against the build's pinned digest,
// and asks whether a newer pack was released.
//
// Every operation reports failure as 0 with a message in the caller's error
// text; the messages are the player's. The functions change the process
// environment, so only one runs at a time (the prepare worker, or start-up).
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/model/setup/codegen_state.h"

// Where downloads come from, fixed when the program is built and empty by
// default: then nothing is downloaded. The three programs have full paths.
struct CodegenToolchainSettings {
  const char* asset;              // release asset name, also the download's file name
  const char* download_endpoint;  // https URL of the release assets; "/" and the asset name follow
  const char* latest_endpoint;    // https URL of the latest release's JSON ({"tag_name": ...})
  const char* sha256;             // the asset's pinned digest, 64 hex digits
  const char* curl;
  const char* unzip;
  const char* zipinfo;
};
// Test seam: replaces the build's settings (null puts them back).
void codegen_toolchain_set_settings(const CodegenToolchainSettings* settings);

// Finds a pack and prepares the environment; the pack's root lands in
// g_codegen.toolchain_root (empty when none was found). 1 when one was found.
int codegen_activate_toolchain();
// 1 when CMake, an interpreter and a compiler are available (g_codegen.cmake
// and .python set), else 0 with the reason in `error` (at least 64 bytes).
int codegen_resolve_tools(char* error, size_t size);

// The launcher's three toolchain hooks.
int32_t host_toolchain_is_ready();
// Mode 0: install only from `zip_path`; 1: download when no toolchain works;
// 2: download even when one works. A zip path is used in every mode.
int32_t host_ensure_toolchain_with_progress(int32_t mode, const char* zip_path, char* error, int32_t error_size,
                                            CodegenProgressFn progress, void* user);
// 1 when the latest release is newer than the active pack; both texts are
// cleared first and filled as far as the check got.
int32_t host_toolchain_update_available(char* installed, int32_t installed_size, char* latest,
                                        int32_t latest_size);

// The pack root under `folder`: the folder itself, its "latest", its
// "offline", or its first direct subfolder that is one. 1 when found.
int codegen_resolve_pack_under(const char* folder, char* out, size_t size);
// Unpacks `zip` into `dest` (replacing it) after its listing was checked: an
// absolute name, a ".." part or a link refuses the zip, and nothing of it
// reaches `dest` unless it holds a pack. 1 on success.
int codegen_extract_zip(const char* zip, const char* dest, char* error, size_t size);
// The string value of `"key":"` in `json` (a plain search, escapes decoded);
// 1 when at least one character was copied. `out` is always terminated.
int json_get_string(const char* json, const char* key, char* out, size_t size);
// Whether the version text `latest` is newer than `installed` ("v1.2" <
// "1.2.0" < "1.10"): one leading "v" skipped, components compared as numbers.
bool codegen_version_is_newer(const char* installed, const char* latest);
