/*
 * Applies a set of byte patches and hook claims to an engine as one transaction. All arguments are
 * checked and hashed before the engine is touched; then the current bytes are compared with the
 * expected ones, the replacements written and the hooks claimed. A failure during the writes or
 * claims puts the saved bytes back in reverse order. The activation digest reaches the caller only
 * on success, and each refusal leaves its reason in runtime.error.
 */
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "modcore/interface/internal.h"
#include "modcore/text/ids.h"
#include "base/sha256.h"

namespace OstrelMod {

namespace {

struct Patch {
  std::string target;
  uint64_t offset;
  std::vector<uint8_t> expected, replacement, saved;
};

// One identity record fed straight into the digest: the length as 8 bytes
// little-endian, then the bytes.
void record(OmodSha256Context& sha, const void* data, uint64_t length) {
  // The length in front keeps neighbouring records apart: "ab" then "c" hashes differently from
  // "a" then "bc". A length of 258 is fed as 2, 1 and six zeros.
  uint8_t size[8];
  for (int i = 0; i < 8; ++i) size[i] = uint8_t(length >> (8 * i));
  omod_sha256_update(&sha, size, 8);
  if (length) omod_sha256_update(&sha, data, length);
}
void record(OmodSha256Context& sha, const std::string& text) { record(sha, text.data(), text.size()); }

int32_t refuse(Runtime& runtime, const char* message, int32_t result = 0) {
  runtime.error = message;
  return result;
}

bool engine_usable(const Runtime& runtime, const OmodEngine* engine, uint64_t patch_count, const OmodPatch* patches,
                   uint64_t hook_count, const char* const* hooks, const ApplyLimits& limits) {
  if (!engine || !runtime.plan_bound || !engine->engine_name || !engine->engine_identity) return false;
  // The null checks above must come first, since comparing a std::string with a null pointer is
  // undefined.
  if (runtime.game_id != engine->engine_name || runtime.rom_sha256 != engine->engine_identity) return false;
  if (!engine->begin || !engine->read || !engine->write || !engine->end) return false;
  if (patch_count != 0 && !patches) return false;
  if (hook_count != 0 && (!hooks || !engine->claim_hook || hook_count > limits.hooks)) return false;
  return patch_count <= limits.patches;
}

// Whether [offset, end) meets a range already claimed on the same target.
bool overlaps(const std::map<uint64_t, uint64_t>& claimed, uint64_t offset, uint64_t end) {
  // The claimed ranges never overlap each other, so checking the two neighbours is enough. With
  // 16..24 claimed, 20..28 meets it because 24 > 20, while 24..28 only touches it and passes.
  auto next = claimed.lower_bound(offset);
  if (next != claimed.end() && next->first < end) return true;
  return next != claimed.begin() && std::prev(next)->second > offset;
}

}  // namespace

int32_t apply_transaction(Runtime& runtime, const OmodPatch* patches, uint64_t patch_count, const char* const* hooks,
                          uint64_t hook_count, const OmodEngine* engine, uint8_t identity[32],
                          const ApplyLimits& limits) {
  if (!engine_usable(runtime, engine, patch_count, patches, hook_count, hooks, limits))
    return refuse(runtime, "Invalid or uncommitted activation plan");

  OmodSha256Context sha;
  omod_sha256_init(&sha);
  omod_sha256_update(&sha, runtime.identity.data(), runtime.identity.size());
  record(sha, runtime.game_id);
  record(sha, runtime.rom_sha256);

  std::vector<Patch> accepted;
  // The count has already been held to limits.patches, so this reserve is bounded.
  accepted.reserve(patch_count);
  std::map<std::string, std::map<uint64_t, uint64_t>> claimed;  // target -> start -> end
  uint64_t total = 0;
  for (uint64_t i = 0; i < patch_count; ++i) {
    const OmodPatch& p = patches[i];
    // Both limits are tested by subtraction so that no sum can wrap. `total` never exceeds
    // limits.bytes: with a limit of 100 and 90 used, a length of 11 is refused. The offset test
    // also keeps the range ends below from overflowing.
    if (!p.target || !valid_id(p.target) || p.length == 0 || !p.expected || !p.replacement ||
        p.length > limits.bytes - total || p.offset > UINT64_MAX - p.length)
      return refuse(runtime, "Invalid patch extent");
    // Ranges are kept per target, so equal offsets on two targets do not clash.
    std::map<uint64_t, uint64_t>& ranges = claimed[p.target];
    if (overlaps(ranges, p.offset, p.offset + p.length)) return refuse(runtime, "Overlapping patch claims");
    ranges.emplace(p.offset, p.offset + p.length);
    total += p.length;
    accepted.push_back(Patch{p.target, p.offset, std::vector<uint8_t>(p.expected, p.expected + p.length),
                             std::vector<uint8_t>(p.replacement, p.replacement + p.length),
                             std::vector<uint8_t>(p.length, 0)});
    // The offset enters the digest as decimal text. Patches are hashed in the order given, so the
    // same set in another order yields another identity.
    const std::string offset = std::to_string(p.offset);
    record(sha, p.target, strlen(p.target));
    record(sha, offset);
    record(sha, p.expected, p.length);
    record(sha, p.replacement, p.length);
  }
  std::vector<std::string> claims;
  std::set<std::string> seen;
  for (uint64_t i = 0; i < hook_count; ++i) {
    if (!hooks[i] || !valid_id(hooks[i]) || !seen.insert(hooks[i]).second)
      return refuse(runtime, "Invalid or duplicate hook claim");
    claims.push_back(hooks[i]);
    record(sha, claims.back());
  }
  uint8_t activation[32];
  omod_sha256_final(&sha, activation);

  void* user = engine->user;
  // When begin fails, nothing was opened, so end is not called; after a successful begin, each
  // path calls it exactly once.
  if (!engine->begin(user)) return refuse(runtime, "Engine transaction unavailable");
  for (Patch& p : accepted) {
    // All patches pass this guard before the first write, so a mismatch needs no restoring.
    if (!engine->read(user, p.target.c_str(), p.offset, p.saved.data(), p.saved.size()) || p.saved != p.expected) {
      engine->end(user, 0);
      return refuse(runtime, "Expected-byte guard failed");
    }
  }
  size_t written = 0;
  bool ok = true;
  while (ok && written < accepted.size()) {
    const Patch& p = accepted[written++];  // a failed write is undone too
    ok = engine->write(user, p.target.c_str(), p.offset, p.replacement.data(), p.replacement.size()) != 0;
  }
  // Reached with ok only if every write succeeded, and stops at the first refused claim. Claims
  // have no undo call of their own; on failure the engine just gets end with 0.
  for (size_t i = 0; ok && i < claims.size(); ++i) ok = engine->claim_hook(user, claims[i].c_str()) != 0;
  if (ok) {
    engine->end(user, 1);
    if (identity) memcpy(identity, activation, sizeof activation);
    runtime.error.clear();
    return 1;
  }
  bool restored = true;
  while (written > 0) {
    const Patch& p = accepted[--written];
    // The write stands before `&& restored` so that it still runs after an earlier one failed; the
    // other way round, the remaining patches would be left in place.
    restored = engine->write(user, p.target.c_str(), p.offset, p.saved.data(), p.saved.size()) != 0 && restored;
  }
  engine->end(user, 0);
  // 0 means every restoring write reported success; -1 means at least one did not, so replaced
  // bytes may remain.
  return restored ? refuse(runtime, "Activation rolled back")
                  : refuse(runtime, "Byte restoration failed; stop guest execution", -1);
}

}  // namespace OstrelMod
