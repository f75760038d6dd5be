// An in-memory memory-card service (version 1) for tests and for the
// launcher's test host with "--cards fake". Card files and single saves
// live in a table of paths instead of on the disk. Every instance keeps two
// drafts with change stamps and refuses a command made against an older
// stamp; saving needs both backup folders; a refusal switch makes every
// command fail with a chosen message. State is per process: reset it in
// each fixture.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/model/cards/card_service.h"

namespace card_fake {

struct Save {
  std::string file_name;
  std::string title;
  std::string region = "America";
  std::string game_id;
  std::string raw_title;
  uint32_t blocks = 1;
  uint32_t icon_frames = 1;
  uint32_t colour = 0xFF2E8AD8;  // of the icon's opaque pixels
};

struct CardFile {
  std::vector<Save> saves;
  bool writable = true;
  bool valid = true;
  bool intact = true;
};

const OstrelLauncherCCardService* service();
// Forgets every card file, single save and the refusal; live instances stay.
void reset();
void put_card(const std::string& path, CardFile card);
// The card file at `path` as the last save left it; false when none is there.
bool card_at(const std::string& path, CardFile* out);
void put_save(const std::string& path, Save save);  // a ".mcs" file
bool save_at(const std::string& path, Save* out);
// Every command fails with `message` until it is switched off with null.
void refuse(const char* message);
int live_instances();

// Two cards of a player: "BASLUS-00001RPG" (3 blocks, 3 icon frames) and
// "BASLUS-00002RACE" (1 block, 2 frames) on Memory Card 1.
CardFile sample_card();

}  // namespace card_fake
