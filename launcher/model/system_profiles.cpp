// The consoles the launcher serves and how a host's system name picks one.
// Button rows, pad-type rows, screen kinds and renderer labels of the other
// consoles are this launcher's own wording; only their counts bind.
#include <iterator>

#include "launcher/model/launcher_model.h"

namespace {

// Entry i is i, so a profile using it walks its buttons in table order. The list has 24 values: a
// larger kLauncherButtonMax would leave the added entries at 0, a smaller one would not compile.
constexpr int32_t kWalkInOrder[kLauncherButtonMax] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                      12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};

// Takes the array by reference, so the compiler supplies the row count and a row added to a table
// needs no second edit. A plain pointer does not match and fails to compile.
template <size_t N>
constexpr int32_t count_of(const LauncherProfileButton (&)[N]) {
  return int32_t(N);
}

// In this and the following button tables the number beside a label equals the row's position,
// counted from 0. A row inserted in the middle means renumbering all rows after it, and it also
// shifts the positions that kWalkInOrder walks.
constexpr LauncherProfileButton kSnesButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},   {"Right", 3},
                                                  {"A", 4},  {"B", 5},    {"X", 6},      {"Y", 7},
                                                  {"L", 8},  {"R", 9},    {"Start", 10}, {"Select", 11}};
// Saturn has Start but no Select, so the table ends at 12.
constexpr LauncherProfileButton kSaturnButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},
                                                    {"B", 5},  {"C", 6},    {"X", 7},    {"Y", 8},     {"Z", 9},
                                                    {"L", 10}, {"R", 11},   {"Start", 12}};
constexpr LauncherProfileButton kCdiButtons[] = {{"Up", 0},    {"Down", 1},     {"Left", 2},
                                                 {"Right", 3}, {"Button 1", 4}, {"Button 2", 5}};
// The sticks are listed as four directions each, after the real buttons: rows 12 to 15 are the
// left one, 16 to 19 the right one.
constexpr LauncherProfileButton kVitaButtons[] = {
    {"Up", 0},     {"Down", 1},     {"Left", 2},      {"Right", 3},    {"Cross", 4},    {"Circle", 5},
    {"Square", 6}, {"Triangle", 7}, {"L", 8},         {"R", 9},        {"Start", 10},   {"Select", 11},
    {"LS Up", 12}, {"LS Down", 13}, {"LS Left", 14},  {"LS Right", 15}, {"RS Up", 16},  {"RS Down", 17},
    {"RS Left", 18}, {"RS Right", 19}};
// The same twelve labels open the Vita table with the same numbers, but the two tables are
// separate and an edit to one does not reach the other.
constexpr LauncherProfileButton kPspButtons[] = {{"Up", 0},     {"Down", 1},     {"Left", 2}, {"Right", 3},
                                                 {"Cross", 4},  {"Circle", 5},   {"Square", 6}, {"Triangle", 7},
                                                 {"L", 8},      {"R", 9},        {"Start", 10}, {"Select", 11}};
// Shared by the PlayStation and PlayStation 2 profiles. Its 24 rows match the button count in
// kPsxPortTypes, so the two must change together. The face buttons run Triangle, Circle, Cross,
// Square here, while the PSP table has Cross first: number 4 means Triangle here and Cross there.
constexpr LauncherProfileButton kPsxButtons[] = {
    {"Up", 0},        {"Down", 1},       {"Left", 2},        {"Right", 3},     {"Triangle", 4},  {"Circle", 5},
    {"Cross", 6},     {"Square", 7},     {"L1", 8},          {"L2", 9},        {"R1", 10},       {"R2", 11},
    {"L3", 12},       {"R3", 13},        {"Start", 14},      {"Select", 15},   {"LS Up", 16},    {"LS Down", 17},
    {"LS Left", 18},  {"LS Right", 19},  {"RS Up", 20},      {"RS Down", 21},  {"RS Left", 22},  {"RS Right", 23}};
// Serves both the disc profile and the BIOS profile. There is a single stick, whose directions
// take rows 11 to 14.
constexpr LauncherProfileButton kDreamcastButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},       {"A", 4},             {"B", 5},
    {"X", 6},  {"Y", 7},    {"L", 8},     {"R", 9},           {"Start", 10},        {"Stick Up", 11},
    {"Stick Down", 12},     {"Stick Left", 13},               {"Stick Right", 14}};
// Starts with A, B, Z and Start, not with the directions, so number 0 is A here and the D-pad
// begins at 4. Code must not take 0 to 3 for the directions on every console.
constexpr LauncherProfileButton kN64Buttons[] = {
    {"A", 0},         {"B", 1},          {"Z", 2},           {"Start", 3},         {"D-Up", 4},        {"D-Down", 5},
    {"D-Left", 6},    {"D-Right", 7},    {"L", 8},           {"R", 9},             {"C-Up", 10},       {"C-Down", 11},
    {"C-Left", 12},   {"C-Right", 13},   {"Stick Up", 14},   {"Stick Down", 15},   {"Stick Left", 16}, {"Stick Right", 17}};
// The order matters: the first eight rows, Up to Start, are the whole 3-button pad, and X, Y, Z
// and Mode follow for the 6-button pad. kVavazirPortTypes relies on this with its counts of 8 and
// 12, so a button put before Start would change what the smaller pad contains.
constexpr LauncherProfileButton kVavazirButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                                     {"A", 4},  {"B", 5},    {"C", 6},     {"Start", 7},
                                                     {"X", 8},  {"Y", 9},    {"Z", 10},    {"Mode", 11}};
// Agrees with the NES table up to B, then has L and R before Start: Start is 8 here and 6 there.
constexpr LauncherProfileButton kGbaButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3},  {"A", 4},
                                                 {"B", 5},  {"L", 6},    {"R", 7},    {"Start", 8}, {"Select", 9}};
// Also used by the Game Boy and Game Boy Color profiles, which have the same eight buttons, so an
// edit here reaches three consoles.
constexpr LauncherProfileButton kNesButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                                 {"A", 4},  {"B", 5},    {"Start", 6}, {"Select", 7}};
// Equal to the SNES table row by row, yet kept apart, so either can change without the other.
constexpr LauncherProfileButton kNdsButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},   {"Right", 3},
                                                 {"A", 4},  {"B", 5},    {"X", 6},      {"Y", 7},
                                                 {"L", 8},  {"R", 9},    {"Start", 10}, {"Select", 11}};
// L and R appear twice, as buttons in rows 9 and 10 and as analog inputs in rows 20 and 21, so
// each can be bound by itself.
constexpr LauncherProfileButton kGameCubeButtons[] = {
    {"Up", 0},             {"Down", 1},          {"Left", 2},           {"Right", 3},          {"A", 4},
    {"B", 5},              {"X", 6},             {"Y", 7},              {"Z", 8},              {"L", 9},
    {"R", 10},             {"Start", 11},        {"Stick Up", 12},      {"Stick Down", 13},    {"Stick Left", 14},
    {"Stick Right", 15},   {"C-Stick Up", 16},   {"C-Stick Down", 17},  {"C-Stick Left", 18},  {"C-Stick Right", 19},
    {"L Analog", 20},      {"R Analog", 21}};
// The labels "1" and "2" are buttons 6 and 7; the label text is not the number.
constexpr LauncherProfileButton kWiiButtons[] = {
    {"Up", 0},      {"Down", 1},   {"Left", 2},    {"Right", 3},       {"A", 4},
    {"B", 5},       {"1", 6},      {"2", 7},       {"Plus", 8},        {"Minus", 9},
    {"Home", 10},   {"Nunchuk C", 11}, {"Nunchuk Z", 12}, {"Shake", 13}, {"Recenter", 14}};
// ZL and ZR sit before Start, so Start is 12 here against 10 on the Nintendo DS.
constexpr LauncherProfileButton k3dsButtons[] = {{"Up", 0},    {"Down", 1},    {"Left", 2},    {"Right", 3},
                                                 {"A", 4},     {"B", 5},       {"X", 6},       {"Y", 7},
                                                 {"L", 8},     {"R", 9},       {"ZL", 10},     {"ZR", 11},
                                                 {"Start", 12}, {"Select", 13}, {"Home", 14},  {"Touch", 15}};
// Play and Stop take the places that Start and Select have elsewhere; there is no row named Start.
constexpr LauncherProfileButton k3doButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3},
                                                 {"A", 4},  {"B", 5},    {"C", 6},    {"L", 7},
                                                 {"R", 8},  {"Play", 9}, {"Stop", 10}};
// One table for both Master System and Game Gear, with labels "1" and "2" at numbers 4 and 5.
constexpr LauncherProfileButton kSmsGgButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3},
                                                   {"1", 4},  {"2", 5},    {"Start", 6}};
// LS and RS are single rows here, not four directions each as in the PlayStation table.
constexpr LauncherProfileButton kXboxButtons[] = {{"Up", 0},     {"Down", 1},  {"Left", 2},   {"Right", 3},
                                                  {"A", 4},      {"B", 5},     {"X", 6},      {"Y", 7},
                                                  {"Black", 8},  {"White", 9}, {"LT", 10},    {"RT", 11},
                                                  {"Start", 12}, {"Back", 13}, {"LS", 14},    {"RS", 15}};
// The console has two directional pads, so the directions take eight rows with L- and R- prefixes,
// and A moves to 8.
constexpr LauncherProfileButton kVbButtons[] = {
    {"L-Up", 0}, {"L-Down", 1}, {"L-Left", 2}, {"L-Right", 3}, {"R-Up", 4},   {"R-Down", 5},  {"R-Left", 6},
    {"R-Right", 7}, {"A", 8},   {"B", 9},      {"L", 10},      {"R", 11},     {"Start", 12},  {"Select", 13}};

// The 24 is the full length of kPsxButtons, sticks included.
constexpr LauncherProfilePortType kPsxPortTypes[] = {{1, "DualShock", 24, "The analog pad with both sticks."}};
// Each row gives a mode's number, its name and the sentence that tells the player why it is not
// offered. Only the PlayStation profile uses the table.
constexpr LauncherLockedPadMode kPsxLockedModes[] = {
    {3, "NeGcon", "The twist pad is not offered for this game."},
    {4, "DualShock (Analog)", "Held analog mode is not offered for this game."}};
// The counts select a leading part of kVavazirButtons: 8 ends after Start, 12 takes in X, Y, Z and
// Mode.
constexpr LauncherProfilePortType kVavazirPortTypes[] = {{1, "3-Button Pad", 8, "A, B, C and Start."},
                                                         {2, "6-Button Pad", 12, "Adds X, Y, Z and Mode."}};

// A profile stores only a pointer to its panel list and no count, so the closing null is the sole
// end mark. Each list from here to kControllerConfig must keep it, or a reader would run past the
// array.
constexpr const char* kGameController[] = {"game", "controller", nullptr};
constexpr const char* kGameControllerSave[] = {"game", "controller", "save", nullptr};
constexpr const char* kGameControllerTpak[] = {"game", "controller", "tpak", nullptr};
constexpr const char* kGameControllerIdentity[] = {"game", "controller", "identity", nullptr};
constexpr const char* kVideoAudio[] = {"video", "audio", nullptr};
// Holds the same three names as kSystemVideoAudio in another order; they are two lists because the
// order is part of the data.
constexpr const char* kVideoAudioSystem[] = {"video", "audio", "system", nullptr};
constexpr const char* kVideoAudioHotkeys[] = {"video", "audio", "hotkeys", nullptr};
constexpr const char* kVideoAudioInput[] = {"video", "audio", "input", nullptr};
constexpr const char* kSystemAudio[] = {"system", "audio", nullptr};
constexpr const char* kSystemOnly[] = {"system", nullptr};
constexpr const char* kSystemVideoAudio[] = {"system", "video", "audio", nullptr};
constexpr const char* kPsxSettings[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
// The only settings list with "solar".
constexpr const char* kGbaSettings[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
constexpr const char* k3doSettings[] = {"video", "audio", "system", "hotkeys", nullptr};
constexpr const char* kDreamcastSettings[] = {"video", "audio", "system", "input", nullptr};
// Used by every profile in this file, so a change here changes all consoles at once.
constexpr const char* kControllerConfig[] = {"controller_config", nullptr};

// These lists have no closing null; each profile that uses one stores its count through std::size.
constexpr const char* kGbaScreens[] = {"Original", "Backlit", "Vivid", "Greyscale", "Night"};
// Shared by Game Boy and Game Boy Color.
constexpr const char* kGameBoyScreens[] = {"DMG Green", "Pocket", "Light", "Color", "Vivid", "Greyscale", "Night"};
// Unlike the screen lists this one has no count in the profile, and no closing null either.
// Whoever reads it gets only the pointer, so its length of two must not change on this side alone.
constexpr const char* kNesRenderers[] = {"Software", "Hardware"};

// Pattern lists are counted, not null-ended. Each profile also has a description text that usually
// repeats the extensions; that text does not follow from the list, so a new pattern needs both
// edits.
constexpr const char* kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
constexpr const char* kSaturnPatterns[] = {"*.cue"};
constexpr const char* kCdiPatterns[] = {"*.cue", "*.bin"};
constexpr const char* kVitaPatterns[] = {"*.vpk", "*.zip", "*.rar", "*.pup"};
constexpr const char* kPspPatterns[] = {"*.iso", "*.cso", "*.prx"};
constexpr const char* kPs2Patterns[] = {"*.iso", "*.bin"};
// Used by the Dreamcast BIOS profile, whose medium is a BIOS image and not a disc.
constexpr const char* kBiosPatterns[] = {"*.bin"};
constexpr const char* kPsxPatterns[] = {"*.cue", "*.bin", "*.car", "*.sbi", "*.chd"};
constexpr const char* kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
constexpr const char* kVavazirPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
constexpr const char* kGbaPatterns[] = {"*.gba"};
constexpr const char* kNesPatterns[] = {"*.nes"};
// One list for both Game Boy profiles, so either console accepts both extensions.
constexpr const char* kGbPatterns[] = {"*.gbc", "*.gb"};
constexpr const char* kNdsPatterns[] = {"*.nds", "*.srl"};
constexpr const char* kGameCubePatterns[] = {"*.iso", "*.gcm"};
constexpr const char* kWiiPatterns[] = {"*.wad"};
constexpr const char* k3dsPatterns[] = {"*.3ds", "*.cci"};
constexpr const char* k3doPatterns[] = {"*.chd"};
constexpr const char* kSmsGgPatterns[] = {"*.sms", "*.gg"};
constexpr const char* kDreamcastPatterns[] = {"*.gdi", "*.chd", "*.cdi"};
constexpr const char* kXboxPatterns[] = {"*.xbe"};
constexpr const char* kVbPatterns[] = {"*.vb", "*.vboy", "*.bin"};

}  // namespace

// In each profile, fields that are not named keep the struct's defaults, so an absent flag means
// the feature is off. The named ones must follow the order in which the struct declares them, or
// the code does not compile. Counts come from the arrays themselves and must be taken from the
// same array as the pointer beside them.
const LauncherSystemProfile kSystemProfileSaturn = {
    .id = "saturn", .name = "SEGA SATURN", .alt_id = "saturn", .media_noun = "Disc",
    .buttons = kSaturnButtons, .button_count = count_of(kSaturnButtons), .pad_image = "pad_saturn.jpg",
    .max_players = 2, .verifies_discs = 1, .region_verdict = 1, .home_panels = kGameController,
    .settings_panels = kVideoAudioSystem, .controller_panels = kControllerConfig,
    .media_patterns = kSaturnPatterns, .media_pattern_count = int32_t(std::size(kSaturnPatterns)), .media_file_description = "Sega Saturn disc image (.cue)",
    .no_sample_rate = 1};

// No pad_image is given. map_all and map_all_order are set together, here and in each other
// profile that uses them, because the flag alone would leave the walk without an order.
const LauncherSystemProfile kSystemProfileCdi = {
    .id = "cdi", .name = "PHILIPS CD-I", .alt_id = "cdi", .media_noun = "Disc", .buttons = kCdiButtons,
    .button_count = count_of(kCdiButtons), .max_players = 1, .map_all = 1, .map_all_order = kWalkInOrder,
    .verifies_discs = 1, .region_verdict = 1, .home_panels = kGameController, .settings_panels = kVideoAudioSystem,
    .controller_panels = kControllerConfig, .media_patterns = kCdiPatterns, .media_pattern_count = int32_t(std::size(kCdiPatterns)),
    .media_file_description = "CD-i disc (.cue .bin)", .no_sample_rate = 1};

// Has no alt_id, as do the SNES, Wii, 3DS, 3DO and Master System profiles, so code that reads the
// field must cope with its default.
const LauncherSystemProfile kSystemProfileVita = {
    .id = "psvita", .name = "PLAYSTATION VITA", .media_noun = "Backup", .buttons = kVitaButtons,
    .button_count = count_of(kVitaButtons), .pad_image = "pad_vita.tga", .max_players = 1, .verifies_discs = 1,
    .region_verdict = 1, .home_panels = kGameController, .settings_panels = kVideoAudio,
    .controller_panels = kControllerConfig, .media_patterns = kVitaPatterns, .media_pattern_count = int32_t(std::size(kVitaPatterns)),
    .media_file_description = "Vita original backup or firmware (.vpk .zip .rar .pup)", .no_sample_rate = 1};

// Offers only the "system" and "audio" settings, without "video".
const LauncherSystemProfile kSystemProfilePsp = {
    .id = "psp", .name = "PSP", .alt_id = "psp", .media_noun = "Game / VSH", .buttons = kPspButtons,
    .button_count = count_of(kPspButtons), .max_players = 1, .verifies_discs = 1, .region_verdict = 1,
    .home_panels = kGameController, .settings_panels = kSystemAudio, .controller_panels = kControllerConfig,
    .media_patterns = kPspPatterns, .media_pattern_count = int32_t(std::size(kPspPatterns)), .media_file_description = "PSP ISO / VSH module",
    .no_sample_rate = 1};

// Borrows the PlayStation's button table but not its port types, locked modes or memory card
// settings. It has its own pad picture and does not set verifies_discs.
const LauncherSystemProfile kSystemProfilePs2 = {
    .id = "ps2", .name = "PLAYSTATION 2", .alt_id = "ps2", .media_noun = "Disc", .buttons = kPsxButtons,
    .button_count = count_of(kPsxButtons), .pad_image = "pad_ps2.png", .max_players = 2,
    .home_panels = kGameController, .settings_panels = kVideoAudio, .controller_panels = kControllerConfig,
    .media_patterns = kPs2Patterns, .media_pattern_count = int32_t(std::size(kPs2Patterns)), .media_file_description = "PlayStation 2 disc (.iso/.bin)",
    .no_sample_rate = 1};

// Shares buttons, player count and alt_id with kSystemProfileDreamcast. What differs is the
// medium, a .bin BIOS, the settings list, and that verifies_discs is not set. As the alt_id is the
// same, only the id tells the two apart.
const LauncherSystemProfile kSystemProfileDreamcastBios = {
    .id = "dreamcast-bios", .name = "DREAMCAST BIOS", .alt_id = "dreamcast", .media_noun = "BIOS",
    .buttons = kDreamcastButtons, .button_count = count_of(kDreamcastButtons), .max_players = 4,
    .card_kind = kLauncherCardHostSlots, .card_slots = 1, .home_panels = kGameControllerSave,
    .settings_panels = kVideoAudioInput, .controller_panels = kControllerConfig,
    .media_patterns = kBiosPatterns, .media_pattern_count = int32_t(std::size(kBiosPatterns)), .media_file_description = "Dreamcast BIOS (.bin)",
    .no_sample_rate = 1};

// Serves hosts named "PLAYSTATION" and is also the fallback for an unrecognised name when the host
// asks for disc console features. A change here therefore reaches consoles that are not listed at
// all. It is the only profile with locked pad modes, a tabbed dashboard and cards of the
// kLauncherCardFiles kind.
const LauncherSystemProfile kSystemProfilePsx = {
    .id = "psx", .name = "PLAYSTATION", .alt_id = "psx", .media_noun = "Disc", .buttons = kPsxButtons,
    .button_count = count_of(kPsxButtons), .pad_image = "pad.tga", .analog_pad_image = "pad_analog.tga",
    .digital_pad_image = "pad_digital.tga", .max_players = 8, .port_types = kPsxPortTypes, .port_type_count = int32_t(std::size(kPsxPortTypes)),
    .dashboard_tabbed = 1, .locked_pad_modes = kPsxLockedModes,
    .locked_pad_mode_count = int32_t(std::size(kPsxLockedModes)), .card_kind = kLauncherCardFiles,
    .card_slots = 2, .verifies_discs = 1, .hotkey_mask = 967569, .home_panels = kGameControllerSave,
    .settings_panels = kPsxSettings, .controller_panels = kControllerConfig, .media_patterns = kPsxPatterns, .media_pattern_count = int32_t(std::size(kPsxPatterns)),
    .media_file_description = "PlayStation disc / SBI (.cue/.bin/.car/.sbi/.chd)", .no_sample_rate = 1,
    .brand_image = "brand_psx.tga"};

// The last resort of launcher_system_profile_choose: a null host, and an unrecognised name without
// disc console features, both end here. It must stay usable for a console nobody has named. No
// other profile sets unread_values or unread_flags.
const LauncherSystemProfile kSystemProfileSnes = {
    .id = "snes", .name = "SUPER NINTENDO", .media_noun = "ROM", .buttons = kSnesButtons,
    .button_count = count_of(kSnesButtons), .pad_image = "pad.tga", .max_players = 8, .controller_art = 1,
    .map_all = 1, .map_all_order = kWalkInOrder, .unread_values = {3, 4}, .card_kind = kLauncherCardBattery,
    .card_slots = 1, .unread_flags = {1, 1, 1, 1}, .hotkey_mask = 51199, .home_panels = kGameController,
    .settings_panels = kVideoAudioHotkeys, .controller_panels = kControllerConfig,
    .media_patterns = kSnesPatterns, .media_pattern_count = int32_t(std::size(kSnesPatterns)), .media_file_description = "SNES ROM (.sfc .smc .fig .swc)"};

// The only profile that sets pak_ports and the only one with the "tpak" panel. It carries a
// wordmark image where others have a brand image.
const LauncherSystemProfile kSystemProfileN64 = {
    .id = "n64", .name = "NINTENDO 64", .alt_id = "n64", .media_noun = "ROM", .buttons = kN64Buttons,
    .button_count = count_of(kN64Buttons), .pad_image = "pad_n64.tga", .max_players = 4, .map_all = 1,
    .map_all_order = kWalkInOrder, .pak_ports = 1, .card_kind = kLauncherCardBattery, .card_slots = 1,
    .home_panels = kGameControllerTpak, .settings_panels = kVideoAudio, .controller_panels = kControllerConfig,
    .media_patterns = kN64Patterns, .media_pattern_count = int32_t(std::size(kN64Patterns)), .media_file_description = "N64 ROM (.z64 .n64 .v64)",
    .wordmark_image = "wordmark_n64.tga"};

// launcher_system_profile_sega_cd copies this row, so whatever is added here also appears on the
// Sega CD unless that function overrides it. A host named "SEGA 32X" gets this row unchanged.
const LauncherSystemProfile kSystemProfileVavazir = {
    .id = "vavazir", .name = "SEGA VAVAZIR", .alt_id = "vavazir", .media_noun = "ROM", .buttons = kVavazirButtons,
    .button_count = count_of(kVavazirButtons), .pad_image = "pad_vavazir.tga", .max_players = 6,
    .port_types = kVavazirPortTypes, .port_type_count = int32_t(std::size(kVavazirPortTypes)), .map_all = 1, .map_all_order = kWalkInOrder,
    .card_kind = kLauncherCardBattery, .card_slots = 1, .ws_cells_offered = 1, .home_panels = kGameController,
    .settings_panels = kVideoAudioSystem, .controller_panels = kControllerConfig,
    .media_patterns = kVavazirPatterns, .media_pattern_count = int32_t(std::size(kVavazirPatterns)), .media_file_description = "Sega Vavazir ROM (.bin/.md/.gen/.smd)",
    .brand_image = "brand_vavazir.tga"};

// The Game Boy Advance has its own list of five screen kinds; the older Game Boys share one of
// seven.
const LauncherSystemProfile kSystemProfileGba = {
    .id = "gba", .name = "GAME BOY ADVANCE", .alt_id = "gba", .media_noun = "ROM", .buttons = kGbaButtons,
    .button_count = count_of(kGbaButtons), .pad_image = "pad_gba.tga", .max_players = 1, .map_all = 1,
    .map_all_order = kWalkInOrder, .card_kind = kLauncherCardBattery, .card_slots = 1, .hotkey_mask = 1013,
    .home_panels = kGameController, .settings_panels = kGbaSettings, .controller_panels = kControllerConfig,
    .screen_kinds = kGbaScreens, .screen_kind_count = int32_t(std::size(kGbaScreens)), .media_patterns = kGbaPatterns, .media_pattern_count = int32_t(std::size(kGbaPatterns)),
    .media_file_description = "Game Boy Advance ROM (.gba)"};

// Also chosen for "NINTENDO", "FAMICOM" and "FAMICOM DISK SYSTEM". It is the only profile with
// renderer_labels.
const LauncherSystemProfile kSystemProfileNes = {
    .id = "nes", .name = "NINTENDO ENTERTAINMENT SYSTEM", .alt_id = "nes", .media_noun = "ROM",
    .buttons = kNesButtons, .button_count = count_of(kNesButtons), .pad_image = "pad_nes.tga", .max_players = 4,
    .card_kind = kLauncherCardBattery, .card_slots = 1, .home_panels = kGameController,
    .settings_panels = kVideoAudioSystem, .controller_panels = kControllerConfig,
    .media_patterns = kNesPatterns, .media_pattern_count = int32_t(std::size(kNesPatterns)), .media_file_description = "NES ROM (.nes)",
    .renderer_labels = kNesRenderers, .no_sample_rate = 1, .brand_image = "brand_nes.tga"};

// Takes buttons, screen kinds and file patterns from lists shared with kSystemProfileGb; the two
// differ in id, names, pictures and description.
const LauncherSystemProfile kSystemProfileGbc = {
    .id = "gbc", .name = "GAME BOY COLOR", .alt_id = "gbc", .media_noun = "ROM", .buttons = kNesButtons,
    .button_count = count_of(kNesButtons), .pad_image = "pad_gbc.tga", .max_players = 1,
    .card_kind = kLauncherCardBattery, .card_slots = 1, .home_panels = kGameController,
    .settings_panels = kVideoAudioSystem, .controller_panels = kControllerConfig,
    .screen_kinds = kGameBoyScreens, .screen_kind_count = int32_t(std::size(kGameBoyScreens)), .media_patterns = kGbPatterns, .media_pattern_count = int32_t(std::size(kGbPatterns)),
    .media_file_description = "Game Boy Color ROM (.gbc/.gb)", .brand_image = "brand_gbc.tga"};

// Kept as a full row of its own, not derived from the Game Boy Color one, so a change meant for
// both must be made twice.
const LauncherSystemProfile kSystemProfileGb = {
    .id = "gb", .name = "GAME BOY", .alt_id = "gb", .media_noun = "ROM", .buttons = kNesButtons,
    .button_count = count_of(kNesButtons), .pad_image = "pad_gb.tga", .max_players = 1,
    .card_kind = kLauncherCardBattery, .card_slots = 1, .home_panels = kGameController,
    .settings_panels = kVideoAudioSystem, .controller_panels = kControllerConfig,
    .screen_kinds = kGameBoyScreens, .screen_kind_count = int32_t(std::size(kGameBoyScreens)), .media_patterns = kGbPatterns, .media_pattern_count = int32_t(std::size(kGbPatterns)),
    .media_file_description = "Game Boy ROM (.gb/.gbc)", .brand_image = "brand_gb.tga"};

// Names no card_kind, so the card fields keep their defaults. It is the only profile with the
// "identity" panel.
const LauncherSystemProfile kSystemProfileNds = {
    .id = "nds", .name = "NINTENDO DS", .alt_id = "nds", .media_noun = "ROM", .buttons = kNdsButtons,
    .button_count = count_of(kNdsButtons), .pad_image = "pad_nds.tga", .max_players = 1,
    .home_panels = kGameControllerIdentity, .settings_panels = kVideoAudioInput,
    .controller_panels = kControllerConfig, .media_patterns = kNdsPatterns, .media_pattern_count = int32_t(std::size(kNdsPatterns)),
    .media_file_description = "Nintendo DS ROM (.nds .srl)", .no_sample_rate = 1, .brand_image = "brand_nds.tga"};

// Offers nothing but the "system" settings. Its two card slots are of the same host-slot kind as
// the Dreamcast's single one.
const LauncherSystemProfile kSystemProfileGameCube = {
    .id = "gamecube", .name = "NINTENDO GAMECUBE", .alt_id = "gamecube", .media_noun = "disc image",
    .buttons = kGameCubeButtons, .button_count = count_of(kGameCubeButtons), .max_players = 4,
    .card_kind = kLauncherCardHostSlots, .card_slots = 2, .verifies_discs = 1, .region_verdict = 1,
    .home_panels = kGameControllerSave, .settings_panels = kSystemOnly, .controller_panels = kControllerConfig,
    .media_patterns = kGameCubePatterns, .media_pattern_count = int32_t(std::size(kGameCubePatterns)), .media_file_description = "GameCube disc image",
    .no_sample_rate = 1};

// The only profile that sets own_filter. It lists "system" first among its settings.
const LauncherSystemProfile kSystemProfileWii = {
    .id = "wii", .name = "NINTENDO WII", .media_noun = "Game", .buttons = kWiiButtons,
    .button_count = count_of(kWiiButtons), .pad_image = "pad_wii.tga", .max_players = 4, .map_all = 1,
    .map_all_order = kWalkInOrder, .own_filter = 1, .home_panels = kGameController,
    .settings_panels = kSystemVideoAudio, .controller_panels = kControllerConfig,
    .media_patterns = kWiiPatterns, .media_pattern_count = int32_t(std::size(kWiiPatterns)), .media_file_description = "Original Wii channel (.wad)",
    .no_sample_rate = 1};

// Gives no pad picture and no card; those fields keep their defaults.
const LauncherSystemProfile kSystemProfile3ds = {
    .id = "3ds", .name = "NINTENDO 3DS", .media_noun = "Cartridge", .buttons = k3dsButtons,
    .button_count = count_of(k3dsButtons), .max_players = 1, .home_panels = kGameController,
    .settings_panels = kVideoAudio, .controller_panels = kControllerConfig, .media_patterns = k3dsPatterns, .media_pattern_count = int32_t(std::size(k3dsPatterns)),
    .media_file_description = "Nintendo 3DS cartridge (.3ds .cci)", .no_sample_rate = 1};

// Accepts .chd images only, unlike the PlayStation and Dreamcast, which list .chd among others.
const LauncherSystemProfile kSystemProfile3do = {
    .id = "3do", .name = "3DO", .media_noun = "Disc", .buttons = k3doButtons, .button_count = count_of(k3doButtons),
    .max_players = 1, .card_kind = kLauncherCardBattery, .card_slots = 1, .hotkey_mask = 487,
    .home_panels = kGameController, .settings_panels = k3doSettings, .controller_panels = kControllerConfig,
    .media_patterns = k3doPatterns, .media_pattern_count = int32_t(std::size(k3doPatterns)), .media_file_description = "3DO disc image (.chd)",
    .no_sample_rate = 1};

// Serves two consoles: a host named "GAME GEAR" gets this row too and so carries the name "MASTER
// SYSTEM".
const LauncherSystemProfile kSystemProfile_smsgg = {
    .id = "smsgg", .name = "MASTER SYSTEM", .media_noun = "ROM", .buttons = kSmsGgButtons,
    .button_count = count_of(kSmsGgButtons), .max_players = 1, .map_all = 1, .map_all_order = kWalkInOrder,
    .home_panels = kGameController, .settings_panels = kVideoAudio, .controller_panels = kControllerConfig,
    .media_patterns = kSmsGgPatterns, .media_pattern_count = int32_t(std::size(kSmsGgPatterns)), .media_file_description = "Master System / Game Gear ROM",
    .no_sample_rate = 1};

// The disc counterpart of kSystemProfileDreamcastBios. It is found by the full name "SEGA
// DREAMCAST"; a host that says just "DREAMCAST" matches no row of the name table.
const LauncherSystemProfile kSystemProfileDreamcast = {
    .id = "dreamcast", .name = "SEGA DREAMCAST", .alt_id = "dreamcast", .media_noun = "Disc",
    .buttons = kDreamcastButtons, .button_count = count_of(kDreamcastButtons), .max_players = 4,
    .card_kind = kLauncherCardHostSlots, .card_slots = 1, .verifies_discs = 1, .home_panels = kGameControllerSave,
    .settings_panels = kDreamcastSettings, .controller_panels = kControllerConfig,
    .media_patterns = kDreamcastPatterns, .media_pattern_count = int32_t(std::size(kDreamcastPatterns)), .media_file_description = "Dreamcast disc (.gdi, .chd, .cdi)",
    .no_sample_rate = 1};

// Not in the name table of launcher_system_profile_choose, because launcher_console_is_xbox
// recognises it by two names.
const LauncherSystemProfile kSystemProfileXbox = {
    .id = "xbox", .name = "XBOX", .alt_id = "xbox", .media_noun = "XBE", .buttons = kXboxButtons,
    .button_count = count_of(kXboxButtons), .pad_image = "pad_xbox.tga", .max_players = 4,
    .home_panels = kGameController, .settings_panels = kVideoAudioHotkeys, .controller_panels = kControllerConfig,
    .media_patterns = kXboxPatterns, .media_pattern_count = int32_t(std::size(kXboxPatterns)), .media_file_description = "Xbox executable (.xbe)"};

// Found by a comparison of its own after the name table, so a search of that table alone does not
// show how it is reached.
const LauncherSystemProfile kSystemProfile_vb = {
    .id = "vb", .name = "VIRTUAL BOY", .alt_id = "vb", .media_noun = "ROM", .buttons = kVbButtons,
    .button_count = count_of(kVbButtons), .pad_image = "pad_vb.tga", .max_players = 4, .map_all = 1,
    .map_all_order = kWalkInOrder, .card_kind = kLauncherCardBattery, .card_slots = 1, .hotkey_mask = 2047,
    .home_panels = kGameController, .settings_panels = kVideoAudioHotkeys, .controller_panels = kControllerConfig,
    .media_patterns = kVbPatterns, .media_pattern_count = int32_t(std::size(kVbPatterns)), .media_file_description = "Virtual Boy ROM (.vb .vboy .bin)",
    .no_sample_rate = 1, .brand_image = "brand_vb.tga"};

const LauncherSystemProfile* launcher_system_profile_sega_cd() {
  // Built on first use from the Vavazir row; a function-local static is
  // built once even when two launchers ask at the same time.
  static const LauncherSystemProfile profile = [] {
    // A copy by value, so the changes below leave the Vavazir row as it is. What is not
    // overwritten stays the Vavazir's, including the buttons, port types and id; only the name
    // tells the two profiles apart.
    LauncherSystemProfile p = kSystemProfileVavazir;
    p.name = "SEGA CD";
    p.media_noun = "Disc";
    // Discs bring these two checks, which the cartridge row does not set.
    p.verifies_discs = 1;
    p.region_verdict = 1;
    p.settings_panels = kSystemVideoAudio;
    return p;
  }();
  // Each call returns the same pointer, valid until the program ends; the caller must not free it.
  return &profile;
}

// Whole strings are compared, with a null on either side giving 0, even when both are null.
// Callers can therefore pass a host's name without checking it first.
int lps_streq_ci(const char* a, const char* b) {
  if (!a || !b) return 0;
  // Only A to Z is folded, independent of the locale; other bytes must match exactly. The unsigned
  // parameter keeps bytes from 0x80 up positive.
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  for (; *a && *b; ++a, ++b)
    if (fold(*a) != fold(*b)) return 0;
  // The loop stops when either text ends, so this is true only if both ended together: "PSP"
  // against "PSP2" compares the terminator with '2' and gives 0. Two empty texts are equal.
  return *a == *b;
}

// Accepts either spelling in upper or lower case; a null id gives 0.
int launcher_console_is_xbox(const char* id) { return lps_streq_ci(id, "xbox") || lps_streq_ci(id, "ogxbox"); }

// Tries the name table first, then the Xbox and Virtual Boy names, and last the host's feature
// flags. The result is never null, so callers need no check, and it points to data that lives as
// long as the program.
const LauncherSystemProfile* launcher_system_profile_choose(const OstrelLauncherCHost* host) {
  if (!host) return &kSystemProfileSnes;
  // Pairs an accepted host name with its profile. Several names may lead to the same profile.
  struct Name {
    const char* name;
    const LauncherSystemProfile* profile;  // null: the SEGA CD one
  };
  // Names are matched whole, so "NINTENDO" does not catch "NINTENDO 64", and the order of the rows
  // does not matter as long as no name appears twice. The Sega CD row holds null because its
  // profile comes from a function, which is then called only for a host that needs it.
  static const Name kNames[] = {
      {"saturn", &kSystemProfileSaturn},
      {"sega saturn", &kSystemProfileSaturn},
      {"PHILIPS CD-I", &kSystemProfileCdi},
      {"PLAYSTATION VITA", &kSystemProfileVita},
      {"PSP", &kSystemProfilePsp},
      {"PLAYSTATION 2", &kSystemProfilePs2},
      {"DREAMCAST BIOS", &kSystemProfileDreamcastBios},
      {"PLAYSTATION", &kSystemProfilePsx},
      {"SUPER NINTENDO", &kSystemProfileSnes},
      {"NINTENDO 64", &kSystemProfileN64},
      {"SEGA VAVAZIR", &kSystemProfileVavazir},
      {"VAVAZIR", &kSystemProfileVavazir},
      {"SEGA 32X", &kSystemProfileVavazir},
      {"SEGA CD", nullptr},
      {"GAME BOY ADVANCE", &kSystemProfileGba},
      {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
      {"NINTENDO", &kSystemProfileNes},
      {"FAMICOM", &kSystemProfileNes},
      {"FAMICOM DISK SYSTEM", &kSystemProfileNes},
      {"GAME BOY COLOR", &kSystemProfileGbc},
      {"GAME BOY", &kSystemProfileGb},
      {"NINTENDO DS", &kSystemProfileNds},
      {"NINTENDO GAMECUBE", &kSystemProfileGameCube},
      {"NINTENDO WII", &kSystemProfileWii},
      {"NINTENDO 3DS", &kSystemProfile3ds},
      {"3DO", &kSystemProfile3do},
      {"MASTER SYSTEM", &kSystemProfile_smsgg},
      {"GAME GEAR", &kSystemProfile_smsgg},
      {"SEGA DREAMCAST", &kSystemProfileDreamcast},
  };
  // May be null: each comparison below then gives 0 and the flags alone decide.
  const char* name = host->system_name;
  for (const Name& row : kNames)
    if (lps_streq_ci(name, row.name)) return row.profile ? row.profile : launcher_system_profile_sega_cd();
  if (launcher_console_is_xbox(name)) return &kSystemProfileXbox;
  if (lps_streq_ci(name, "VIRTUAL BOY")) return &kSystemProfile_vb;
  // An unnamed console that asks for the desktop renderer's controls or a
  // BIOS is a disc console like the PlayStation.
  const bool disc_like = host->port_types_offered || host->window_size_offered || host->renderer_offered ||
                         host->internal_resolution_offered || host->bios_required;
  // A host with the unlisted name "ARCADE" and bios_required set gets the PlayStation profile;
  // with none of the five flags set it gets the SNES one.
  return disc_like ? &kSystemProfilePsx : &kSystemProfileSnes;
}
