// The suite's per-user folder, settings.ini and the release base URL files. Everything is
// read afresh at each call: nothing is cached and nothing here writes a file. Any thread.
#pragma once

#include <string>

#include "update/update_addresses.h"

namespace SuiteSettings {

// Platform-free: the first line of a text file, at most 511 bytes, trailing CR, LF and
// spaces removed; empty for a missing file or an empty first line.
std::string readFirstLine(const std::string& path);

// Platform-free: whether a switch value in settings.ini says "on": 1, true, yes or on, in any
// case, with surrounding spaces. Anything else, and an absent key, is off.
bool settingSwitchIsOn(const std::string& value);

#if defined(_WIN32)
// %APPDATA%\FenrowAudio as the shell reports it (CSIDL_APPDATA), or empty. Creates nothing.
std::string suiteFolder();
// The same folder as UTF-16, for paths that may hold any letter of the user's name.
std::wstring suiteFolderWide();
// settings.ini in the suite folder, or empty.
std::string settingsFilePath();
// [Updates] VstDir when it names an existing file-system object, else empty.
std::string readVstDir();
// [Feedback] RelayUrl, or empty.
std::string readRelayUrl();
// [Updates] TunnelUrl, then release_url.txt, then (developer mode only)
// d:\WendlowScratch\releases\public_url.txt.
std::string resolveReleaseBaseUrl();
// Developer mode: the user's own settings.ini asks for it ([Developer] Enabled=1, also
// true/yes/on) and the scratch folder d:\WendlowScratch exists as a folder. A folder that
// anyone can create (a stick, a share) is not enough on its own.
bool developerModeEnabled();
// One of the update addresses: the settings.ini value when it has the right shape, else the
// built-in default of update_addresses.h.
std::string updateAddress(UpdateAddress which);
#endif

}  // namespace SuiteSettings
