// What the machine needs of the desktop host: the fatal path, the audio lock
// and breadcrumbs. Free of SDL so that the machine links without a window.
#pragma once

[[noreturn]] void Die(const char* message);

void RtlApuLock();
void RtlApuUnlock();
void HostWaitForAudioProducer();

void host_report_breadcrumb(const char* format, ...) __attribute__((format(printf, 1, 2)));
