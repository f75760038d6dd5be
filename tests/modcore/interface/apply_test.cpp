// Byte patches and hook claims applied to a recording engine as one
// transaction: the request checked whole before the engine is called, the
// guard, the writes, the rollback in reverse, and the activation identity.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "modcore/interface/internal.h"
#include "modcore/interface/omod.h"
#include "base/sha256.h"

namespace {

using namespace OstrelMod;

// Sixteen hex digits four times over: 64 characters, the length of a SHA-256 in hex.
const std::string kRom = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// An engine over named 16-byte regions that logs every call; calls can be
// made to fail by their position among calls of their kind (1-based).
struct Recorder {
  // Tests compare this log whole, so it fixes the order of calls as well as their number.
  std::vector<std::string> log;
  std::map<std::string, std::vector<uint8_t>> memory;
  int32_t begin_result = 1;
  // Zero means no failure, because the counters are raised before they are compared.
  int fail_write = 0, fail_write2 = 0, fail_claim = 0;
  int writes = 0, claims = 0;

  // Each byte holds its own offset, so a patch at offset 4 expects 4, 5, 6 and so on.
  Recorder() {
    for (const char* t : {"rom", "wram"}) {
      std::vector<uint8_t>& m = memory[t];
      for (int i = 0; i < 16; ++i) m.push_back(uint8_t(i));
    }
  }
  static Recorder& of(void* user) { return *static_cast<Recorder*>(user); }
  static int32_t begin(void* user) {
    of(user).log.push_back("begin");
    return of(user).begin_result;
  }
  // The call is logged even when it fails. A target without memory gets an empty region from the
  // map, so reading a byte of it returns 0, which the code under test sees as a failed guard.
  static int32_t read(void* user, const char* target, uint64_t offset, uint8_t* out, uint64_t length) {
    Recorder& r = of(user);
    r.log.push_back("read " + std::string(target) + " " + std::to_string(offset));
    auto& m = r.memory[target];
    if (offset + length > m.size()) return 0;
    memcpy(out, m.data() + offset, length);
    return 1;
  }
  // Logs the first byte alone, which tells a replacement from a restore in these tests. There is
  // no range check: a write relies on the guard having read the same range before. A call chosen
  // to fail is counted and logged but leaves the memory as it was.
  static int32_t write(void* user, const char* target, uint64_t offset, const uint8_t* bytes, uint64_t length) {
    Recorder& r = of(user);
    ++r.writes;
    r.log.push_back("write " + std::string(target) + " " + std::to_string(offset) + " " + std::to_string(bytes[0]));
    if (r.writes == r.fail_write || r.writes == r.fail_write2) return 0;
    memcpy(r.memory[target].data() + offset, bytes, length);
    return 1;
  }
  static int32_t claim(void* user, const char* hook) {
    Recorder& r = of(user);
    r.log.push_back("claim " + std::string(hook));
    // Returns 1 except for the claim whose position is fail_claim.
    return ++r.claims != r.fail_claim;
  }
  static void end(void* user, int32_t commit) { of(user).log.push_back("end " + std::to_string(commit)); }

  // The engine carries a pointer to this recorder, which must stay in place while the engine is
  // used. Assigning a new Recorder over the old one keeps the address.
  OmodEngine engine(const char* name = "gorvash", const char* identity = kRom.c_str()) {
    return OmodEngine{this, name, identity, begin, read, write, claim, end};
  }
};

// {"rom", 2, 2, 2, 9} expects the bytes 2 and 3 at offsets 2 and 3 and replaces both with 9.
struct P {
  const char* target;
  uint64_t offset, length;
  uint8_t expected_first, replacement;  // expected bytes run up from their first value, as the memory does
};

class ModApply : public testing::Test {
 protected:
  void SetUp() override {
    // Sets by hand the state that a bound plan gives. The game id and ROM hash must equal the name
    // and identity in the recorder's engine, or each request would be refused.
    rt_.plan_bound = true;
    rt_.game_id = "gorvash";
    rt_.rom_sha256 = kRom;
    rt_.identity.fill(0x11);
  }
  // Builds the patch array (bytes owned by the fixture) and applies it.
  int32_t apply(const std::vector<P>& ps, const std::vector<const char*>& hooks = {}, ApplyLimits limits = {},
                uint8_t* identity = nullptr) {
    // The patches hold bare pointers into these buffers, so the buffers are members and stay until
    // the next apply.
    bytes_.clear();
    bytes_.reserve(ps.size() * 2);
    patches_.clear();
    for (const P& p : ps) {
      std::vector<uint8_t> expected(p.length), replacement(p.length, p.replacement);
      for (uint64_t i = 0; i < p.length; ++i) expected[i] = uint8_t(p.expected_first + i);
      bytes_.push_back(expected);
      bytes_.push_back(replacement);
      // The two vectors just pushed are the expected bytes and the replacement, in that order.
      patches_.push_back(OmodPatch{p.target, p.offset, bytes_[bytes_.size() - 2].data(), bytes_.back().data(), p.length});
    }
    const OmodEngine engine = recorder_.engine();
    return apply_transaction(rt_, patches_.data(), patches_.size(), hooks.data(), hooks.size(), &engine, identity,
                             limits);
  }

  Runtime rt_;
  Recorder recorder_;
  std::vector<std::vector<uint8_t>> bytes_;
  std::vector<OmodPatch> patches_;
};

std::vector<uint8_t> digest_of(const std::string& bytes) {
  std::vector<uint8_t> out(32);
  omod_sha256_compute(bytes.data(), bytes.size(), out.data());
  return out;
}

// One field as it enters the identity hash: its length as 8 little-endian bytes, then the text.
// "nmi" becomes 3, seven zero bytes and the three letters. The length keeps neighbouring fields
// apart, so "ab" then "c" differs from "a" then "bc".
std::string rec(const std::string& text) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += char((uint64_t(text.size()) >> (8 * i)) & 0xFF);
  return out + text;
}

TEST_F(ModApply, NothingToApplyStillOpensAndEndsATransaction) {
  uint8_t identity[32];
  ASSERT_EQ(apply({}, {}, {}, identity), 1) << rt_.error;
  EXPECT_EQ(recorder_.log, (std::vector<std::string>{"begin", "end 1"}));
  // The context's own identity goes in as 32 raw bytes without a length; the game id and ROM hash
  // follow as records.
  EXPECT_EQ(std::vector<uint8_t>(identity, identity + 32),
            digest_of(std::string(32, '\x11') + rec("gorvash") + rec(kRom)));

  // One patch and one hook: the four records of the patch, then the hook's.
  ASSERT_EQ(apply({{"rom", 2, 2, 2, 9}}, {"nmi"}, {}, identity), 1) << rt_.error;
  // The records are target, offset, expected bytes and replacement. The offset goes in as decimal
  // text, the byte strings as they are.
  const std::string patch = rec("rom") + rec("2") + rec(std::string("\x02\x03", 2)) + rec("\x09\x09");
  EXPECT_EQ(std::vector<uint8_t>(identity, identity + 32),
            digest_of(std::string(32, '\x11') + rec("gorvash") + rec(kRom) + patch + rec("nmi")));
  EXPECT_EQ(recorder_.memory["rom"][2], 9);
  EXPECT_EQ(rt_.identity[0], 0x11) << "the context's identity stays";
}

TEST_F(ModApply, RequestsAreCheckedWholeBeforeTheEngineIsCalled) {
  // At most 4 patches, 4 hooks and 16 patched bytes in total: lengths 8 and 8 pass, 8 and 9 make
  // 17 and are refused.
  const ApplyLimits small{4, 4, 16};
  // Ranges are half-open and compared per target: 0 to 4 and 4 to 8 may touch, while 0 to 4 and 3
  // to 5 share byte 3. The order in the request makes no difference to the overlap check.
  const struct {
    const char* what;
    std::vector<P> patches;
    std::vector<const char*> hooks;
    const char* error;  // null: accepted
  } cases[] = {
      {"adjacent ranges", {{"rom", 0, 4, 0, 9}, {"rom", 4, 4, 4, 9}}, {}, nullptr},
      {"one byte shared", {{"rom", 0, 4, 0, 9}, {"rom", 3, 2, 3, 9}}, {}, "Overlapping patch claims"},
      {"a later range before an earlier one", {{"rom", 4, 4, 4, 9}, {"rom", 0, 5, 0, 9}}, {}, "Overlapping patch claims"},
      {"one range on two targets", {{"rom", 0, 4, 0, 9}, {"wram", 0, 4, 0, 9}}, {}, nullptr},
      {"lengths at the limit", {{"rom", 0, 8, 0, 9}, {"wram", 0, 8, 0, 9}}, {}, nullptr},
      {"one byte more", {{"rom", 0, 8, 0, 9}, {"wram", 0, 9, 0, 9}}, {}, "Invalid patch extent"},
      {"a wrapping offset", {{"rom", UINT64_MAX - 1, 2, 0, 9}}, {}, "Invalid patch extent"},
      {"length 0", {{"rom", 0, 0, 0, 9}}, {}, "Invalid patch extent"},
      {"a target that is no id", {{"ROM", 0, 1, 0, 9}}, {}, "Invalid patch extent"},
      {"a null target", {{nullptr, 0, 1, 0, 9}}, {}, "Invalid patch extent"},
      {"four hooks", {}, {"a", "b", "c", "d"}, nullptr},
      {"five hooks", {}, {"a", "b", "c", "d", "e"}, "Invalid or uncommitted activation plan"},
      {"five patches",
       {{"rom", 0, 1, 0, 9}, {"rom", 1, 1, 1, 9}, {"rom", 2, 1, 2, 9}, {"rom", 3, 1, 3, 9}, {"rom", 4, 1, 4, 9}},
       {},
       "Invalid or uncommitted activation plan"},
      {"a hook twice", {}, {"nmi", "irq", "nmi"}, "Invalid or duplicate hook claim"},
      {"a hook that is no id", {}, {".nmi"}, "Invalid or duplicate hook claim"},
      {"a null hook", {}, {nullptr}, "Invalid or duplicate hook claim"},
  };
  for (const auto& c : cases) {
    recorder_ = Recorder();
    // A leftover text shows that an accepted request clears the error and a refused one replaces
    // it.
    rt_.error = "earlier";
    const int32_t result = apply(c.patches, c.hooks, small);
    if (!c.error) {
      EXPECT_EQ(result, 1) << c.what << ": " << rt_.error;
      EXPECT_EQ(rt_.error, "") << c.what;
      continue;
    }
    EXPECT_EQ(result, 0) << c.what;
    EXPECT_EQ(rt_.error, c.error) << c.what;
    // An empty log means that not even begin was called.
    EXPECT_TRUE(recorder_.log.empty()) << c.what;
  }
  // One byte less reaches the last byte and fits.
  recorder_ = Recorder();
  // UINT64_MAX - 1 plus 1 is UINT64_MAX and still fits in 64 bits, while the length 2 above wraps
  // to 0. The recorder has no such target, so the guard's read is what fails.
  EXPECT_EQ(apply({{"nowhere", UINT64_MAX - 1, 1, 0, 9}}), 0);
  EXPECT_EQ(rt_.error, "Expected-byte guard failed") << "accepted, then read by the engine";

  // A null expected pointer is refused too.
  recorder_ = Recorder();
  const uint8_t byte = 1;
  // Built by hand because the fixture's apply() fills in the expected bytes itself.
  const OmodPatch hollow{"rom", 0, nullptr, &byte, 1};
  const OmodEngine engine = recorder_.engine();
  EXPECT_EQ(apply_transaction(rt_, &hollow, 1, nullptr, 0, &engine, nullptr, {}), 0);
  EXPECT_EQ(rt_.error, "Invalid patch extent");
  EXPECT_TRUE(recorder_.log.empty());
}

TEST_F(ModApply, OnlyTheBoundEngineWithAllItsCallsIsUsed) {
  std::string upper = kRom;
  // Character 10 is 'a', so this is the same hash in value but not in text; the identity is
  // compared character by character.
  upper[10] = 'A';
  const struct {
    const char* what;
    // The changes are lambdas without captures, so the altered hash is passed in as an argument.
    void (*spoil)(Runtime& rt, OmodEngine& e, std::string& upper);
  } cases[] = {
      {"no plan", [](Runtime& rt, OmodEngine&, std::string&) { rt.plan_bound = false; }},
      {"another engine", [](Runtime&, OmodEngine& e, std::string&) { e.engine_name = "other"; }},
      {"identity in another case", [](Runtime&, OmodEngine& e, std::string& u) { e.engine_identity = u.c_str(); }},
      {"no name", [](Runtime&, OmodEngine& e, std::string&) { e.engine_name = nullptr; }},
      {"no begin", [](Runtime&, OmodEngine& e, std::string&) { e.begin = nullptr; }},
      {"no read", [](Runtime&, OmodEngine& e, std::string&) { e.read = nullptr; }},
      {"no write", [](Runtime&, OmodEngine& e, std::string&) { e.write = nullptr; }},
      {"no end", [](Runtime&, OmodEngine& e, std::string&) { e.end = nullptr; }},
  };
  for (const auto& c : cases) {
    // Each case spoils a copy, so a cleared plan does not reach the next one.
    Runtime rt = rt_;
    OmodEngine engine = recorder_.engine();
    c.spoil(rt, engine, upper);
    // An empty request is accepted by a sound engine and plan, so the refusal comes from the
    // spoiled part.
    EXPECT_EQ(apply_transaction(rt, nullptr, 0, nullptr, 0, &engine, nullptr, {}), 0) << c.what;
    EXPECT_EQ(rt.error, "Invalid or uncommitted activation plan") << c.what;
  }
  OmodEngine engine = recorder_.engine();
  EXPECT_EQ(apply_transaction(rt_, nullptr, 0, nullptr, 0, nullptr, nullptr, {}), 0);
  EXPECT_EQ(apply_transaction(rt_, nullptr, 1, nullptr, 0, &engine, nullptr, {}), 0) << "patches missing";
  EXPECT_EQ(apply_transaction(rt_, nullptr, 0, nullptr, 1, &engine, nullptr, {}), 0) << "hooks missing";
  const char* hook = "nmi";
  // A missing claim_hook matters when there is a hook to claim; the empty request further down
  // passes without it.
  engine.claim_hook = nullptr;
  EXPECT_EQ(apply_transaction(rt_, nullptr, 0, &hook, 1, &engine, nullptr, {}), 0) << "no claim_hook";
  EXPECT_TRUE(recorder_.log.empty());
  EXPECT_EQ(apply_transaction(rt_, nullptr, 0, nullptr, 0, &engine, nullptr, {}), 1) << "claim_hook unused";

  recorder_ = Recorder();
  recorder_.begin_result = 0;
  EXPECT_EQ(apply({{"rom", 0, 1, 0, 9}}), 0);
  EXPECT_EQ(rt_.error, "Engine transaction unavailable");
  // A transaction that did not open is not ended either.
  EXPECT_EQ(recorder_.log, (std::vector<std::string>{"begin"}));
}

TEST_F(ModApply, FailuresEndTheTransactionWithEveryWrittenRangeRestored) {
  // The expected values match the recorder's memory; in the loop third_expected takes the place of
  // the last one, where 5 breaks the guard and 0 keeps it.
  const std::vector<P> three = {{"rom", 0, 2, 0, 7}, {"rom", 4, 2, 4, 8}, {"wram", 0, 2, 0, 9}};
  const std::vector<uint8_t> original = Recorder().memory["rom"];
  const struct {
    const char* what;
    int fail_write, fail_write2, fail_claim;
    uint8_t third_expected;
    // 0 means refused with the memory as before; -1 means a restoring write failed and the memory
    // is not whole.
    int32_t result;
    const char* error;
    // Guards are read for the whole request before the first write. After a failure the ranges are
    // restored last to first, including the one whose write failed, and the transaction ends with
    // 0. In the last case writes 1 to 3 apply, 4 restores wram, 5 fails on rom 4, and 6 still
    // restores rom 0.
    std::vector<std::string> log;
  } cases[] = {
      {"the third read differs", 0, 0, 0, 5, 0, "Expected-byte guard failed",
       {"begin", "read rom 0", "read rom 4", "read wram 0", "end 0"}},
      {"the second write fails", 2, 0, 0, 0, 0, "Activation rolled back",
       {"begin", "read rom 0", "read rom 4", "read wram 0", "write rom 0 7", "write rom 4 8", "write rom 4 4",
        "write rom 0 0", "end 0"}},
      {"the hook is refused", 0, 0, 1, 0, 0, "Activation rolled back",
       {"begin", "read rom 0", "read rom 4", "read wram 0", "write rom 0 7", "write rom 4 8", "write wram 0 9",
        "claim nmi", "write wram 0 0", "write rom 4 4", "write rom 0 0", "end 0"}},
      {"a restoring write fails", 0, 5, 1, 0, -1, "Byte restoration failed; stop guest execution",
       {"begin", "read rom 0", "read rom 4", "read wram 0", "write rom 0 7", "write rom 4 8", "write wram 0 9",
        "claim nmi", "write wram 0 0", "write rom 4 4", "write rom 0 0", "end 0"}},
  };
  for (const auto& c : cases) {
    recorder_ = Recorder();
    recorder_.fail_write = c.fail_write;
    recorder_.fail_write2 = c.fail_write2;
    recorder_.fail_claim = c.fail_claim;
    std::vector<P> patches = three;
    patches[2].expected_first = c.third_expected;
    EXPECT_EQ(apply(patches, {"nmi"}), c.result) << c.what;
    EXPECT_EQ(rt_.error, c.error) << c.what;
    EXPECT_EQ(recorder_.log, c.log) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(recorder_.memory["rom"], original) << c.what;
    }
  }
  // These two read what the last case left behind, so the failed restore has to stay at the end of
  // the table.
  EXPECT_EQ(recorder_.memory["rom"][4], 8) << "the failed restore left its range written";
  EXPECT_EQ(recorder_.memory["rom"][0], 0) << "the ones after it were still made";
}

TEST_F(ModApply, TheActivationIdentityNamesEveryDetail) {
  const std::vector<P> base = {{"rom", 0, 2, 0, 7}, {"wram", 4, 2, 4, 8}};
  std::vector<std::vector<uint8_t>> seen;
  const auto identity_of = [&](const std::vector<P>& patches) {
    // Applying changes the bytes, so a second run over the same memory would fail its guard.
    recorder_ = Recorder();
    uint8_t out[32];
    EXPECT_EQ(apply(patches, {}, {}, out), 1) << rt_.error;
    return std::vector<uint8_t>(out, out + 32);
  };
  seen.push_back(identity_of(base));
  EXPECT_EQ(identity_of(base), seen[0]) << "the same request, the same identity";
  std::vector<P> offset = base, byte = base;
  offset[1].offset = 5;
  // The bytes count up with the offset, so the expected value has to move along with it.
  offset[1].expected_first = 5;
  byte[0].replacement = 6;
  seen.push_back(identity_of(offset));
  seen.push_back(identity_of(byte));
  // The same two patches in the other order: order is part of the identity.
  seen.push_back(identity_of({base[1], base[0]}));
  // Flips one bit of the context's identity, with the base request unchanged.
  rt_.identity[5] ^= 1;
  seen.push_back(identity_of(base));
  for (size_t i = 0; i < seen.size(); ++i)
    for (size_t j = i + 1; j < seen.size(); ++j) EXPECT_NE(seen[i], seen[j]) << i << " " << j;
}

TEST(ModApplyFlat, ThroughTheInterfaceWithItsLimits) {
  OmodContext* ctx = omod_create();
  const std::string plan(64, 'a');
  ASSERT_EQ(omod_bind_plan(ctx, "gorvash", kRom.c_str(), plan.c_str()), 1);
  Recorder recorder;
  const OmodEngine engine = recorder.engine();
  std::vector<uint8_t> zero(1, 0), nine(1, 9);
  std::vector<OmodPatch> many(4097, OmodPatch{"rom", 0, zero.data(), nine.data(), 1});
  // Distinct offsets keep the ranges from overlapping, so the count is what gets refused; the
  // patches can share one pair of byte buffers.
  for (uint64_t i = 0; i < many.size(); ++i) many[i].offset = i;
  EXPECT_EQ(omod_apply(ctx, many.data(), many.size(), nullptr, 0, &engine, nullptr), 0);
  EXPECT_STREQ(omod_error(ctx), "Invalid or uncommitted activation plan");
  std::vector<const char*> hooks(4097, "nmi");
  EXPECT_EQ(omod_apply(ctx, nullptr, 0, hooks.data(), hooks.size(), &engine, nullptr), 0);
  EXPECT_TRUE(recorder.log.empty());
  uint8_t identity[32];
  // The first entry alone: offset 0 holds 0, as expected, and becomes 9.
  EXPECT_EQ(omod_apply(ctx, many.data(), 1, nullptr, 0, &engine, identity), 1);
  EXPECT_STREQ(omod_error(ctx), "") << "a successful apply clears the text";
  EXPECT_EQ(recorder.memory["rom"][0], 9);
  omod_destroy(ctx);
}

}  // namespace
