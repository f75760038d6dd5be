// The fatal path: the one way out for an error nothing can recover from.
#pragma once

// Hands the reason to the report hook, shows it through the dialog hook,
// prints "Error: <message>" on standard error and exits with 1. Either hook
// may be unset.
[[noreturn]] void Die(const char* message);

// Installed by the host: the report keeps the reason ("(null)" for none) for
// the post-mortem file; the dialog shows it, captioned with the window title.
using DieHook = void (*)(const char* message);
void die_set_report_hook(DieHook report);
void die_set_dialog_hook(DieHook dialog);
