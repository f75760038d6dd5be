// Replace-or-create stores that never show a reader a half-written file: the
// bytes go to an exclusively created temporary file beside the target, reach
// the disk, and only then move over the target. Paths are UTF-8. Beginning a
// store removes the temporaries of the same target that writers which no
// longer run left behind. A failed call leaves errno as the failure set it
// (ENOSPC for a full disk).
#pragma once
#include <cstddef>
#include <cstdint>

struct OstrelAtomicFile;

// Mode 0: the commit replaces the target.
OstrelAtomicFile* ostrel_atomic_file_begin(const char* path, uint64_t byte_limit);
// Mode 1: the commit fails when the target already exists.
OstrelAtomicFile* ostrel_atomic_file_begin_create(const char* path, uint64_t byte_limit);

// Appends; refused (and the handle spoiled) for null data with a size, or past
// the declared limit. 1 or 0.
int ostrel_atomic_file_write(OstrelAtomicFile* file, const void* data, size_t size);
int ostrel_atomic_file_flush(OstrelAtomicFile* file);
// Publishes the file and always releases the handle. 1 or 0.
int ostrel_atomic_file_commit(OstrelAtomicFile* file);
// Drops the handle and its temporary file; null is ignored.
void ostrel_atomic_file_abort(OstrelAtomicFile* file);

// One-shot forms: begin, write, commit. 1 or 0.
int ostrel_atomic_file_store(const char* path, const void* data, size_t size);   // replace
int ostrel_atomic_file_create(const char* path, const void* data, size_t size);  // only when absent
// Creates the target itself exclusively, without a temporary file, with the
// permission bits `mode` less the umask; when a later step fails, the file it
// created is deleted again.
int ostrel_file_create_exclusive(const char* path, const void* data, size_t size, unsigned mode = 0666);
