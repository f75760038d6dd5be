/*
 * Checks that loading a machine snapshot, from memory or from a file, either brings back the saved
 * state or leaves the machine as it was. Each test starts from a fresh machine and a registered
 * game whose callbacks leave their results in file-level globals for the test to read. The usual
 * path is to take an image, change the machine, load the image or a damaged copy, and compare
 * machine bytes before and after. The registered game decides whether an image is plain or
 * guarded, so it must be set before saving and again before loading.
 */
#include "runtime/state/snapshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/hashes.h"
#include "platform/fs.h"
#include "ppu/ppu.h"
#include "runtime/machine/cart.h"
#include "runtime/frame/frame.h"
#include "runtime/state/guest_call.h"
#include "runtime/rtl.h"
#include "runtime/machine/snes.h"
#include "runtime/state/state_stream.h"

namespace {

// The machine as the snapshot body sees it, plus the fields around it.
std::vector<uint8_t> machine_bytes() {
  RtlStateStream count = rtl_memory_stream(nullptr, 0, true);
  snes_saveload(g_snes, &count);
  std::vector<uint8_t> body(count.position);
  RtlStateStream out = rtl_memory_stream(body.data(), body.size(), true);
  snes_saveload(g_snes, &out);
  EXPECT_FALSE(out.failed);
  body.push_back(g_snes->cpu->e);
  return body;
}

std::vector<uint8_t> save_image() {
  size_t size = RtlSaveSnapshotToMemory(nullptr, 0);
  EXPECT_GT(size, 0u);
  std::vector<uint8_t> image(size);
  EXPECT_EQ(RtlSaveSnapshotToMemory(image.data(), image.size()), size);
  return image;
}

bool load_image(const std::vector<uint8_t>& image) { return RtlLoadSnapshotFromMemory(image.data(), image.size()); }

// Copies the bytes instead of casting the pointer, since the offset may not be aligned for a
// 32-bit read. The result is in the host's byte order.
uint32_t u32_at(const std::vector<uint8_t>& v, size_t at) {
  uint32_t x;
  memcpy(&x, v.data() + at, 4);
  return x;
}

// A game's extra state: four bytes after the body, refused on load when they
// read as kBadExtra (after taking them, so the body is already applied).
constexpr uint32_t kBadExtra = 0xBAD0BAD0;
uint32_t g_extra = 0x11223344;
uint32_t g_extra_loaded = 0;
int g_loaded_calls = 0;
// Holds the length given to the latest validate call, which tells whether a trailer was taken off
// first. The trailer test zeroes it before each load so that a stale value cannot pass.
size_t g_validated_length = 0;
bool g_allow_io = true;

void extra_save(RtlStateStream* s) { rtl_sl(s, &g_extra, 4); }
// Reads into a local first, so a refused value never reaches g_extra_loaded. g_extra itself stays
// untouched, which lets tests tell what was saved from what was loaded.
void extra_load(RtlStateStream* s, int version) {
  uint32_t v = 0;
  rtl_sl(s, &v, 4);
  if (v == kBadExtra) RtlStateStreamFail(s);
  else g_extra_loaded = v;
}
void on_loaded(int version) {
  EXPECT_EQ(version, 16);
  ++g_loaded_calls;
}
bool validate(const uint8_t* body, size_t length) {
  g_validated_length = length;
  return true;
}
bool allow_io() { return g_allow_io; }
const char* identity() { return "gorvash-test"; }
const char* other_identity() { return "gorvash-other"; }
const char* bad_identity() { return "0123456789abcdef0123456789abcdef"; }  // 32 characters

SnesGameInfo PlainGame() {
  SnesGameInfo g{};
  g.name = "gorvash";
  g.state_save = extra_save;
  g.state_load = extra_load;
  g.state_loaded = on_loaded;
  g.state_validate = validate;
  g.allow_state_io = allow_io;
  return g;
}

// Setting state_identity is what turns the image into the guarded form; the rest is the same as
// the plain game.
SnesGameInfo GuardedGame(const char* (*id)() = identity) {
  SnesGameInfo g = PlainGame();
  g.state_identity = id;
  return g;
}

// Gives each test a new machine and a plain game. The globals outlive a test, so SetUp resets the
// extra state, the load counter and the I/O switch. TearDown clears the fault hook first, in case
// a test stopped while one was set.
class Snapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    g_snes = snes_init(g_ram);
    ASSERT_NE(g_snes, nullptr);
    snes_reset(g_snes, true);
    g_snes->cpu->e = 0;  // native mode, as every load leaves it
    g_ppu = g_snes->ppu;
    g_cpu = CpuState{};
    g_cpu.ram = g_ram;
    g_extra = 0x11223344;
    g_extra_loaded = 0;
    g_loaded_calls = 0;
    g_allow_io = true;
    game_ = PlainGame();
    RtlRegisterGame(&game_);
    Scribble(1);
  }
  void TearDown() override {
    platform_fs_set_fault_hook(nullptr);
    RtlRegisterGame(nullptr);
    snes_free(g_snes);
    g_snes = nullptr;
  }

  // Copies the game into the fixture before registering its address, so a temporary can be passed
  // in.
  void Use(const SnesGameInfo& g) {
    game_ = g;
    RtlRegisterGame(&game_);
  }

  // Changes state the body carries, differently for each seed.
  void Scribble(int seed) {
    // At offset 97 seed 1 writes 98 and seed 2 writes 196. The product is cut to a byte, so single
    // offsets may agree between seeds, yet the pattern as a whole differs.
    for (uint32_t i = 0; i < kWramSize; i += 97) g_ram[i] = uint8_t(i * seed + seed);
    g_snes->cpu->a = uint16_t(0x1000 + seed);
    g_snes->beam_h = uint16_t(100 + seed);
    g_snes->beam_v = uint16_t(10 + seed);
    g_snes->wram_port_addr = 0x100 + seed;
    g_snes->irq_count = seed;
  }

  SnesGameInfo game_{};
};

TEST_F(Snapshot, PlainImageLayoutAndSizeQuery) {
  std::vector<uint8_t> image = save_image();
  EXPECT_EQ(memcmp(image.data(), "SLTR", 4), 0);
  EXPECT_EQ(u32_at(image, 4), 16u);
  EXPECT_EQ(u32_at(image, image.size() - 4), g_extra);  // the game's state follows the body
  std::vector<uint8_t> small(image.size() - 1);
  EXPECT_EQ(RtlSaveSnapshotToMemory(small.data(), small.size()), 0u);

  uint32_t version = 0;
  int64_t wram_at = -1;
  size_t plain = RtlSnapshotGuestLayout(&version, &wram_at);
  EXPECT_EQ(version, 16u);
  EXPECT_EQ(plain, image.size() - 4);
  ASSERT_GT(wram_at, 0);
  EXPECT_EQ(memcmp(image.data() + wram_at, g_ram, kWramSize), 0);
  EXPECT_EQ(RtlSnapshotGuestSize(nullptr), plain);
}

TEST_F(Snapshot, DspOneCartridgesWriteTheirOwnMagic) {
  uint8_t type = g_snes->cart->type;
  g_snes->cart->type = kCartDsp1LoRom;
  std::vector<uint8_t> image = save_image();
  EXPECT_EQ(memcmp(image.data(), "SHP1", 4), 0);
  // The same bytes load while the cartridge type matches and are refused once it is put back, so
  // the magic is checked against the live cartridge.
  EXPECT_TRUE(load_image(image));
  g_snes->cart->type = type;
  EXPECT_FALSE(load_image(image));
}

TEST_F(Snapshot, GuardedImageLayout) {
  Use(GuardedGame());
  std::vector<uint8_t> image = save_image();
  // The stored length covers the body alone. The head takes 8 bytes of magic, 8 of length and 32
  // of identity, so the body starts at 48; four bytes of CRC close the image, which makes 48 + 4 =
  // 52 on top of L.
  uint64_t L;
  memcpy(&L, image.data() + 8, 8);
  EXPECT_EQ(image.size(), L + 52);
  EXPECT_EQ(memcmp(image.data(), "RSGUARD\x01", 8), 0);
  // The array initializer fills the rest with zeros, so the comparison covers the padding after
  // the name as well.
  char id[32] = "gorvash-test";
  EXPECT_EQ(memcmp(image.data() + 16, id, 32), 0);
  EXPECT_EQ(memcmp(image.data() + 48, "SLTR", 4), 0);
  EXPECT_EQ(u32_at(image, image.size() - 4), crc32_compute(image.data(), image.size() - 4));

  Use(GuardedGame(bad_identity));  // 32 characters leave no room for the terminator
  EXPECT_EQ(RtlSaveSnapshotToMemory(nullptr, 0), 0u);
  EXPECT_FALSE(load_image(image));
}

TEST_F(Snapshot, RoundTripRestoresTheMachine) {
  std::vector<uint8_t> before = machine_bytes();
  uint64_t generation = RtlStateGeneration();
  std::vector<uint8_t> image = save_image();
  Scribble(2);
  g_extra = 0x55667788;
  // Set after saving and expected in g_snes after the load: the machine's clock follows g_cpu and
  // does not go back to the time of the save.
  g_cpu.master_clock = 123456;
  ASSERT_TRUE(load_image(image));
  EXPECT_EQ(machine_bytes(), before);
  EXPECT_EQ(g_extra_loaded, 0x11223344u);
  EXPECT_EQ(g_loaded_calls, 1);
  EXPECT_EQ(g_validated_length, image.size());
  EXPECT_EQ(RtlStateGeneration(), generation + 1);
  EXPECT_EQ(g_snes->master_clock, 123456u);
  EXPECT_EQ(g_snes->cpu->e, 0);
  EXPECT_EQ(snes_saveload_get_version(), 16u);
}

TEST_F(Snapshot, RefusedImagesLeaveTheMachineAlone) {
  std::vector<uint8_t> plain = save_image();
  Use(GuardedGame());
  std::vector<uint8_t> guarded = save_image();
  Scribble(3);
  std::vector<uint8_t> before = machine_bytes();

  struct Case {
    const char* what;
    SnesGameInfo game;
    std::vector<uint8_t> image;
  };
  std::vector<Case> cases;
  auto flipped = guarded;
  flipped[48 + 5000] ^= 0x01;
  cases.push_back({"body byte flipped", GuardedGame(), flipped});
  cases.push_back({"unguarded image for an identity game", GuardedGame(), plain});
  cases.push_back({"guarded image for a game without identity", PlainGame(), guarded});
  cases.push_back({"other identity", GuardedGame(other_identity), guarded});
  auto longer = guarded;
  longer.push_back(0);
  cases.push_back({"length differs from the stored one", GuardedGame(), longer});
  auto magic = plain;
  memcpy(magic.data(), "SHP1", 4);
  cases.push_back({"DSP-1 magic on a plain cartridge", PlainGame(), magic});
  auto version = plain;
  version[4] = 15;
  cases.push_back({"version 15", PlainGame(), version});
  SnesGameInfo newer = PlainGame();
  newer.min_state_version = 17;
  cases.push_back({"game needs a newer version", newer, plain});
  auto ppu_head = plain;
  // Starts after the 8-byte header and looks for the chunk by name, so the test does not rest on a
  // fixed offset.
  size_t ppu_at = 8;
  while (memcmp(ppu_head.data() + ppu_at, "PPU0", 4) != 0) ++ppu_at;
  ppu_head[ppu_at + 4] ^= 1;  // chunk length
  cases.push_back({"bad PPU head", PlainGame(), ppu_head});
  cases.push_back({"header only", PlainGame(), std::vector<uint8_t>(plain.begin(), plain.begin() + 8)});
  cases.push_back({"short header", PlainGame(), std::vector<uint8_t>(plain.begin(), plain.begin() + 7)});
  auto bad_extra = plain;
  uint32_t bad = kBadExtra;
  memcpy(bad_extra.data() + bad_extra.size() - 4, &bad, 4);
  cases.push_back({"game extra state refused after the body was applied", PlainGame(), bad_extra});

  for (Case& c : cases) {
    Use(c.game);
    uint64_t generation = RtlStateGeneration();
    EXPECT_FALSE(load_image(c.image)) << c.what;
    EXPECT_EQ(machine_bytes(), before) << c.what;
    EXPECT_EQ(g_loaded_calls, 0) << c.what;
    EXPECT_EQ(RtlStateGeneration(), generation) << c.what;
  }

  Use(PlainGame());
  g_allow_io = false;
  EXPECT_EQ(RtlSaveSnapshotToMemory(nullptr, 0), 0u);
  EXPECT_FALSE(load_image(plain));
  g_allow_io = true;
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(nullptr, 0));
  // The claimed length is larger than the buffer, so the refusal has to come before the data is
  // read to that length.
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(plain.data(), kSnapshotMaxBytes + 1));
  EXPECT_EQ(machine_bytes(), before);
  EXPECT_TRUE(load_image(plain));
}

TEST_F(Snapshot, MsuTrailerRules) {
  std::vector<uint8_t> image = save_image();
  // A well-formed MSU-1 record, so that only the trailer rules decide.
  std::vector<uint8_t> record(64, 0);
  memcpy(record.data(), "MSUS", 4);
  record[4] = 1;
  memcpy(record.data() + 32, "MSUP", 4);
  record[36] = 1;

  // With 64 stored, the validator sees the image alone. With 0 or 4,097 the ending does not count
  // as a trailer, and the validator sees all of it: 64 + 4 + 4 = 72 bytes more than the image. The
  // load succeeds in each row, as bytes after the game's state do not stop it.
  struct Case {
    uint32_t stored;     // the length field before "MSUT"
    size_t payload;      // bytes actually placed before it
    bool is_trailer;
  } cases[] = {
      {64, 64, true},
      {0, 64, false},
      {4097, 64, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> with = image;
    with.insert(with.end(), record.begin(), record.begin() + c.payload);
    uint32_t n = c.stored;
    with.insert(with.end(), reinterpret_cast<uint8_t*>(&n), reinterpret_cast<uint8_t*>(&n) + 4);
    with.insert(with.end(), {'M', 'S', 'U', 'T'});
    g_validated_length = 0;
    EXPECT_TRUE(load_image(with)) << c.stored;
    EXPECT_EQ(g_validated_length, c.is_trailer ? image.size() : with.size()) << c.stored;
  }

  // A body of exactly 16 bytes ending in "MSUT" with a stored length of 0
  // keeps all 16 bytes as its body (and is then too short to load).
  std::vector<uint8_t> tiny(image.begin(), image.begin() + 8);
  tiny.insert(tiny.end(), {0, 0, 0, 0, 'M', 'S', 'U', 'T'});
  g_validated_length = 0;
  EXPECT_FALSE(load_image(tiny));
  EXPECT_EQ(g_validated_length, 16u);
}

// Stored fields that index tables or memory are refused or masked on load.
TEST_F(Snapshot, BeamPositionAndWramPortAreChecked) {
  std::vector<uint8_t> image = save_image();
  int64_t wram_at = -1;
  ASSERT_GT(RtlSnapshotGuestLayout(nullptr, &wram_at), 0u);
  const size_t beam_at = size_t(wram_at) - 96;
  const size_t port_at = size_t(wram_at) + kWramSize;
  Scribble(7);
  // Taken after the scribble, so loading it after an accepted case brings the machine back to the
  // state held in before.
  std::vector<uint8_t> restore = save_image();
  std::vector<uint8_t> before = machine_bytes();

  // Positions 1363 and 261 are the highest accepted, for 1364 horizontal steps and 262 lines
  // counted from 0. Two rows exceed one limit each, which shows that both fields are checked on
  // their own.
  struct Case {
    uint16_t h, v;
    bool loads;
  } cases[] = {{1363, 261, true}, {1364, 0, false}, {0, 262, false}, {0xFFFF, 0xFFFF, false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> edited = image;
    memcpy(edited.data() + beam_at, &c.h, 2);
    memcpy(edited.data() + beam_at + 2, &c.v, 2);
    EXPECT_EQ(load_image(edited), c.loads) << c.h << "," << c.v;
    if (c.loads) {
      EXPECT_EQ(g_snes->beam_h, c.h);
      EXPECT_EQ(g_snes->beam_v, c.v);
      ASSERT_TRUE(load_image(restore));
    }
    EXPECT_EQ(machine_bytes(), before) << c.h << "," << c.v;
  }

  std::vector<uint8_t> edited = image;
  // An oversized port address is not refused but masked: 0xFFFFFFFF keeps its low 17 bits,
  // 0x1FFFF, the last byte of 128 KB.
  memset(edited.data() + port_at, 0xFF, 4);
  ASSERT_TRUE(load_image(edited));
  EXPECT_EQ(g_snes->wram_port_addr, 0x1FFFFu);
}

// Adds a directory of its own to each test, made after the base machine is up and removed before
// the base is torn down.
class SnapshotFiles : public Snapshot {
 protected:
  void SetUp() override {
    Snapshot::SetUp();
    const char* tmp = getenv("TEST_TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp/") + "snapshot_test_XXXXXX";
    // mkdtemp replaces the X characters in place, so tmpl holds the real directory name
    // afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    Snapshot::TearDown();
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  static std::vector<uint8_t> Read(const std::string& path) {
    std::vector<uint8_t> v;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return v;
    // An int, because EOF must stay distinct from the byte 0xFF.
    int c;
    while ((c = fgetc(f)) != EOF) v.push_back(uint8_t(c));
    fclose(f);
    return v;
  }
  static void Write(const std::string& path, const std::vector<uint8_t>& v) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(v.data(), 1, v.size(), f);
    fclose(f);
  }
  std::string dir_;
};

// A hook returns the errno to inject, or 0 to let the operation go on.
int FailCreate(PlatformFsOp op, const char* path) { return op == kPlatformFsCreate ? EACCES : 0; }
// Lets the file be created and then fails the write, the case in which a partial file could take
// the old one's place.
int FailWrite(PlatformFsOp op, const char* path) { return op == kPlatformFsWrite ? ENOSPC : 0; }

TEST_F(SnapshotFiles, SaveReplacesTheFileWholeOrNotAtAll) {
  std::string slot = Path("save1.sav");
  ASSERT_TRUE(RtlSaveSnapshot(slot.c_str()));
  std::vector<uint8_t> first = Read(slot);
  EXPECT_EQ(first, save_image());

  // Makes the new state differ from the file, so that an overwrite by a failed save would be seen.
  Scribble(4);
  std::vector<uint8_t> second_image = save_image();
  for (auto hook : {FailCreate, FailWrite}) {
    platform_fs_set_fault_hook(hook);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(RtlSaveSnapshot(slot.c_str()));
    std::string out = testing::internal::GetCapturedStdout();
    platform_fs_set_fault_hook(nullptr);
    EXPECT_EQ(out, (hook == FailCreate ? "Failed fopen for save: " : "Save write error: ") + slot + "\n");
    EXPECT_EQ(Read(slot), first);
  }
  ASSERT_TRUE(RtlSaveSnapshot(slot.c_str()));
  EXPECT_EQ(Read(slot), second_image);

  Scribble(5);
  ASSERT_TRUE(RtlLoadSnapshot(slot.c_str()));
  EXPECT_EQ(save_image(), second_image);

  // A game that declares an identity fails its file saves without a word.
  Use(GuardedGame());
  for (auto hook : {FailCreate, FailWrite}) {
    platform_fs_set_fault_hook(hook);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(RtlSaveSnapshot(slot.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    platform_fs_set_fault_hook(nullptr);
    EXPECT_EQ(Read(slot), second_image);
  }
  Use(PlainGame());

  // Without a machine there is nothing to save or load, and no file appears.
  Snes* machine = g_snes;
  // The pointer is kept in machine and put back at the end, since TearDown frees whatever g_snes
  // holds.
  g_snes = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(RtlSaveSnapshot(Path("none.sav").c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Save write error: " + Path("none.sav") + "\n");
  EXPECT_FALSE(platform_path_exists(Path("none.sav").c_str()));
  EXPECT_FALSE(RtlLoadSnapshot(slot.c_str()));
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(second_image.data(), second_image.size()));
  EXPECT_EQ(RtlSaveSnapshotToMemory(nullptr, 0), 0u);
  g_snes = machine;
  EXPECT_EQ(Read(slot), second_image);
}

TEST_F(SnapshotFiles, OversizedAndEmptyFilesAreRefused) {
  std::string big = Path("big.sav");
  FILE* f = fopen(big.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_FALSE(RtlLoadSnapshot(big.c_str()));
  ASSERT_EQ(truncate(big.c_str(), off_t(kSnapshotMaxBytes) + 1), 0);  // sparse: refused by size alone
  EXPECT_FALSE(RtlLoadSnapshot(big.c_str()));
  EXPECT_FALSE(RtlLoadSnapshot(Path("missing.sav").c_str()));

  // Files that never end or never open are refused at once.
  alarm(10);
  // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never reaches
  // an end. A loader that waited on either would hang, and the alarm would then end the process
  // after ten seconds instead of stalling the whole run.
  const std::string fifo = Path("fifo.sav"), dangling = Path("dangling.sav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(Path("nowhere").c_str(), dangling.c_str()), 0);
  for (const std::string& path : {fifo, dangling, std::string("/dev/zero"), std::string("/dev/full"), Path("")})
    EXPECT_FALSE(RtlLoadSnapshot(path.c_str())) << path;
  // Cancels the timer, which would otherwise end the process during a later test.
  alarm(0);
}

// Truncated and bit-flipped files never load and never change the machine.
TEST_F(SnapshotFiles, DamagedFilesAreRefusedWithoutHarm) {
  std::string path = Path("fuzz.sav");
  std::vector<uint8_t> plain = save_image();
  Use(GuardedGame());
  std::vector<uint8_t> guarded = save_image();
  Scribble(6);
  Use(PlainGame());
  std::vector<uint8_t> restore = save_image();
  std::vector<uint8_t> before = machine_bytes();
  int64_t wram_at = -1;
  ASSERT_GT(RtlSnapshotGuestLayout(nullptr, &wram_at), 0u);
  std::mt19937 rng(1234);

  auto refused_cleanly = [&](const std::vector<uint8_t>& damaged, const char* what) {
    Write(path, damaged);
    EXPECT_FALSE(RtlLoadSnapshot(path.c_str())) << what;
    EXPECT_EQ(machine_bytes(), before) << what;
  };
  Use(GuardedGame());
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> cut = guarded;
    cut.resize(rng() % guarded.size());
    refused_cleanly(cut, "truncated guarded");
    std::vector<uint8_t> flipped = guarded;
    for (int k = 0, n = 1 + int(rng() % 4); k < n; ++k) flipped[rng() % flipped.size()] ^= uint8_t(1u << (rng() % 8));
    refused_cleanly(flipped, "flipped guarded");
  }
  Use(PlainGame());
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> cut = plain;
    // Lengths run from 0 to size - 5, so at least one byte of the body is missing.
    cut.resize(rng() % (plain.size() - 4));  // everything short of the game's extra state
    refused_cleanly(cut, "truncated plain");
  }
  // Without the guard a flipped byte may still be a loadable state; whatever
  // the loader decides, it must not crash, and a refusal changes nothing. The
  // flips land in the registers and component heads, the beam and register
  // block, and the fields after work RAM.
  const size_t regions[3][2] = {{8, 4096},
                                {size_t(wram_at) - 96, size_t(wram_at)},
                                {size_t(wram_at) + kWramSize, plain.size() - 4}};
  // Ninety rounds give each region 30 flips. The last region stops four bytes early, which keeps
  // the game's extra state out of it.
  for (int i = 0; i < 90; ++i) {
    const size_t* r = regions[i % 3];
    std::vector<uint8_t> flipped = plain;
    size_t at = r[0] + rng() % (r[1] - r[0]);
    flipped[at] ^= uint8_t(1u << (rng() % 8));
    Write(path, flipped);
    if (RtlLoadSnapshot(path.c_str())) {
      // An accepted load has replaced the machine, so it is put back by hand; after a refusal the
      // comparison tests what the loader itself left behind.
      ASSERT_TRUE(load_image(restore));
    }
    EXPECT_EQ(machine_bytes(), before) << "flip at " << at;
  }
}

}  // namespace
