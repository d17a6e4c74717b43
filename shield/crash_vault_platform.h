// The crash vault's platform seam: the base folder, folders and whole-file operations.
#pragma once

#include <cstdint>
#include <string>

#include "shield/crash_vault.h"

// APPDATA (Windows) or the XDG configuration folder; empty when it is not set.
VaultPath vaultBaseFolder();

// folder + separator + name; the name's bytes become path units one for one.
VaultPath vaultJoin(const VaultPath& folder, const char* name);

// Creates one folder; errors (an existing folder included) are ignored.
void vaultCreateFolder(const VaultPath& folder);

// Writes bytes to a new temporary file beside path, makes it durable and moves it over
// path in one step. Any failure removes the temporary file and leaves path untouched.
bool vaultReplaceFile(const VaultPath& path, const std::string& bytes);

// The whole file, read in binary; empty on any failure or above maxBytes.
std::string vaultReadFile(const VaultPath& path, uint64_t maxBytes);

// The file's size from its attributes (no open); false when it is missing or not a file.
bool vaultFileSize(const VaultPath& path, uint64_t& size);
