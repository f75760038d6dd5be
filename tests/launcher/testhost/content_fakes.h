// The test host's custom-content importer (--content fake): a file type
// ("pack", *.zip and *.pack), a folder type and a music-pack type (the music
// table's), none installed at first. An import runs 2% a poll; a pack stops
// at 40% for a review (a text "title", a choice "slot", a path "cover") and
// goes on after a submit; a path naming "fail" ends failed. A finished import
// lists an entry that can be removed. Standard error tells what happened:
// "content: open <id>", "content: installed <name> (<type>) from <path>",
// "content: removed <id>".
#pragma once

#include "launcher/model/launcher_records.h"

void content_fake_install(OstrelLauncherCHost* host);
