// Mod package versions as single ".rirudur" files: a stored ZIP written the
// same way every time, so that its SHA-256 names the package's contents; the
// install that stages an archive and publishes it without touching anything
// else; and the launcher's install and remove slots.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace Varlune {

// Packs every regular file below `folder` into `archive` in path order
// (component by component), with no times, attributes or comments. A link
// anywhere in the tree is refused. On false `archive` holds a partial image.
bool zip_store_tree(const std::filesystem::path& folder, std::string& archive, std::string* error);

// Installs the ".rirudur" archive at `path` as <root>/packages/<id>/<version>
// through a private staging folder. An installed version is refused unless
// `replace`; then the old copy moves to <root>/replaced/<id>/<version>-<count>
// and comes back when publishing fails. Neither the catalog nor the
// selection changes here.
bool install_archive(const std::filesystem::path& path, std::string& package_id, std::string& version,
                     std::string* error, bool replace);

// Removes the ".staging-*" and ".removing-*" folders in `root` that an
// install or removal killed midway left and that no running one holds, and
// says so once on standard error. Returns how many went.
int clear_leftovers(const std::filesystem::path& root);

// Takes <root>/packages/<id>/<version> out of the catalog with one rename to
// <root>/.removing-<count>, then deletes that. False, changing nothing, when
// the rename fails; a deletion cut short is finished by clear_leftovers.
bool remove_version_folder(const std::filesystem::path& root, const std::string& package_id,
                           const std::string& version);

// The digest of an installed version (64 lower-case hex digits), memoised,
// failures too, until that version is installed or removed again or the
// runtime starts anew.
bool package_digest(const std::string& package_id, const std::string& version, std::string& digest);

// The launcher's install and remove slots; the user data is ignored.
int provider_install(void* user, const char* archive_path);
int provider_remove(void* user, const char* package_id, const char* version);

}  // namespace Varlune

// Flat entries for the netplay side. Every text goes out cut to its buffer's
// capacity and terminated; nothing goes into an absent or empty buffer.
//
// Packs an installed version into a new heap block (freed with
// snes_mod_runtime_free_blob_c) and gives its digest (a buffer of at least 65
// bytes, or none). 1 on success; else 0 with the reason in `error`.
int snes_mod_runtime_export_package_c(const char* package_id, const char* version, uint8_t** blob, int32_t* size,
                                      char* digest, uint32_t digest_capacity, char* error, uint32_t error_capacity);
void snes_mod_runtime_free_blob_c(uint8_t* blob);
// Installs received package bytes when their SHA-256 is `digest` (any letter
// case), replacing that version when installed, and selects it. 1 on success
// with the package id and version; else 0 with the reason in `error`.
int snes_mod_runtime_install_blob_c(const uint8_t* data, uint32_t size, const char* digest, char* package_id,
                                    uint32_t package_id_capacity, char* version, uint32_t version_capacity, char* error,
                                    uint32_t error_capacity);
