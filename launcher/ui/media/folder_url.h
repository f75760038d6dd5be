// Folders as "file:" URLs for the system's file browser, and file-system
// paths as UTF-8 text. launcher_directory_url never throws: a path that is
// not an existing folder is an error text for the player.
#pragma once
#include <filesystem>
#include <string>

// True with `url` set, or false with `error` set; both are emptied first.
bool launcher_directory_url(const char* folder_utf8, std::string* url, std::string* error);
// Percent-encoded, with "file:" for a network path ("//server/share"),
// "file://" for an absolute one and "file:///" before a drive letter.
std::string launcher_directory_path_url(const std::filesystem::path& path);
std::string launcher_directory_utf8_bytes(const std::filesystem::path& path);
