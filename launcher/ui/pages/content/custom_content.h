// The Custom Content view (view 10) over the host's importers: an import
// button per kind of content (a file, a folder), the running import's state,
// the review of the details the importer asks for, the installed content
// with its folders and removal; and the name dialog an import passes
// through. What it changes is the model's (content_ fields) and the host's,
// through the model's custom-content operations. Main thread only.
#pragma once

#include "launcher/model/host_tables.h"
#include "launcher/ui/pickers/file_browser.h"

struct LauncherModel;
struct LauncherTheme;

// The view's body; nothing unless custom content is available.
void draw_custom_content(LauncherModel* model, const LauncherTheme& theme);
// "Import custom content", open while content_naming_open is set; the main
// frame draws it every frame in its modal stack.
void draw_custom_content_import_modal(LauncherModel* model, const LauncherTheme* theme);

// Starts an import of `type`: at once for a type that needs no file, else
// through a file or folder pick, then the name dialog (a music type imports
// straight after the pick). The settings pages' music buttons call it too.
void content_pick(LauncherModel* model, const OstrelLauncherCCustomContentType& type);

// Where the page's picks go (ui_pick unless a test takes them; null restores).
using ContentPickHook = void (*)(LauncherModel* model, PickRequest request);
void content_pages_set_pick_hook(ContentPickHook hook);
