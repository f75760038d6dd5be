/* The generic mod core's flat interface, for embedders: plain C calls on an
 * opaque context, integers, texts and byte buffers only; no exception ever
 * crosses it. A call that fails returns 0 (or a count of 0) and leaves its
 * reason in the context, readable with omod_error. Texts handed out point
 * into the context and stay valid until the next call that changes it.
 *
 * Each call on a context makes it the calling thread's active context for
 * the length of the call, so plugin callbacks that run inside omod_activate
 * reach their own context; a context has no lock, one thread uses it at a
 * time. */
#ifndef MODCORE_OMOD_H
#define MODCORE_OMOD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OmodContext OmodContext;

typedef struct OmodFeatureInfo {
  const char* package_id;
  const char* feature_id;
  const char* name;
  const char* description;
  int32_t enabled;
} OmodFeatureInfo;

typedef struct OmodDiagnosticInfo {
  const char* package_id;
  const char* feature_id;
  const char* other_package_id;
  const char* other_feature_id;
  const char* code;
  const char* message;
} OmodDiagnosticInfo;

/* One byte patch: `length` bytes at `offset` of the engine region `target`
 * must read `expected` before they become `replacement`. */
typedef struct OmodPatch {
  const char* target;
  uint64_t offset;
  const uint8_t* expected;
  const uint8_t* replacement;
  uint64_t length;
} OmodPatch;

/* The embedder's running game. Every callback gets `user` first; non-zero
 * results mean success. `end` keeps (1) or abandons (0) the transaction that
 * `begin` opened, hook claims included. */
typedef struct OmodEngine {
  void* user;
  const char* engine_name;     /* the game id the context was started for */
  const char* engine_identity; /* the ROM digest the context was started for */
  int32_t (*begin)(void* user);
  int32_t (*read)(void* user, const char* target, uint64_t offset, uint8_t* out, uint64_t length);
  int32_t (*write)(void* user, const char* target, uint64_t offset, const uint8_t* bytes, uint64_t length);
  int32_t (*claim_hook)(void* user, const char* hook);
  void (*end)(void* user, int32_t commit);
} OmodEngine;

OmodContext* omod_create(void);
void omod_destroy(OmodContext* context);

/* Starts over on the mods root (null: "mods") for a game and the SHA-256 of
 * its ROM in lower-case hex; registrations survive. */
int32_t omod_initialize(OmodContext* context, const char* mods_root, const char* game_id, const char* rom_sha256);
/* A plan resolved elsewhere: the engine it is for and its 32-byte identity,
 * both digests as 64 lower-case hex digits. */
int32_t omod_bind_plan(OmodContext* context, const char* engine_name, const char* engine_identity,
                       const char* plan_identity);
int32_t omod_install(OmodContext* context, const char* archive_path);
int32_t omod_enable(OmodContext* context, const char* package_id, const char* feature_id, int32_t enabled);
int32_t omod_option_set(OmodContext* context, const char* package_id, const char* feature_id, const char* option_id,
                        const char* value);
/* Records a resource path for the next check and commit; not examined here. */
int32_t omod_resource_set(OmodContext* context, const char* package_id, const char* feature_id,
                          const char* resource_id, const char* path);
int32_t omod_commit(OmodContext* context, const char* rom_path);
void omod_identity(OmodContext* context, uint8_t out[32]);
/* "" when no failure is stored; "Null mod context" for a null context. */
const char* omod_error(OmodContext* context);

/* A plugin the executable provides; with a non-empty exclusive name at most
 * one enabled feature may claim any plugin of that name. */
int32_t omod_register_plugin(OmodContext* context, const char* plugin_id, const char* exclusive,
                             void (*activate)(void));
/* Runs the plugins of the plan in force; 0 without a plan. */
int32_t omod_activate(OmodContext* context);
/* Inside an activation callback only: the activating plugin's option value,
 * package file (full path) or selected resource path, with its NUL. */
int32_t omod_option_get(OmodContext* context, const char* option_id, char* out, uint32_t capacity);
int32_t omod_asset_get(OmodContext* context, const char* name, char* out, uint32_t capacity);
int32_t omod_resource_get(OmodContext* context, const char* resource_id, char* out, uint32_t capacity);

/* The features of the packages in force, by package id, then manifest order. */
uint64_t omod_feature_count(OmodContext* context);
int32_t omod_feature_at(OmodContext* context, uint64_t index, OmodFeatureInfo* info);
/* What the latest check found. */
uint64_t omod_diagnostic_count(OmodContext* context);
int32_t omod_diagnostic_at(OmodContext* context, uint64_t index, OmodDiagnosticInfo* info);

/* Patches and hook claims as one engine transaction, undone whole when a
 * step fails: 1 done (with the 32-byte activation identity in `identity`
 * when not null), 0 refused or rolled back, -1 when a restoring write failed
 * and the guest must stop. */
int32_t omod_apply(OmodContext* context, const OmodPatch* patches, uint64_t patch_count, const char* const* hooks,
                   uint64_t hook_count, const OmodEngine* engine, uint8_t identity[32]);

/* SHA-256 of `length` bytes (null data only with length 0). */
int32_t omod_sha256_bytes(const void* data, uint64_t length, uint8_t out[32]);

#ifdef __cplusplus
}
#endif

#endif
