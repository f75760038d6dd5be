// The fatal path.
#pragma once

// Records the reason in the host report, shows it in a message box when the
// desktop host has installed one, prints "Error: <message>" and exits with 1.
[[noreturn]] void Die(const char* message);

// Installed by the windowed host: shows `message` captioned with its window title.
using HostFatalDialog = void (*)(const char* message);
void host_set_fatal_dialog(HostFatalDialog dialog);
