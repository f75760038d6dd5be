// The services the machine and the fatal path call above themselves, wired
// in by the host at start: the host report (the fatal reason, breadcrumbs),
// the mod runtime (frame tick, APU write filter, synthetic battery size) and
// mod audio. The other services install their own hooks when they start
// (frame dumps, the replay session, run-ahead).
#pragma once

// Installs every hook above; calling it again changes nothing.
void host_services_install();
