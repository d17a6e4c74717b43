// The suite's per-user folder, settings.ini and the release base URL files. Everything is
// read afresh at each call: nothing is cached and nothing here writes a file. Any thread.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "update/update_addresses.h"

namespace SuiteSettings {

// Platform-free: the first line of a text file, at most 511 bytes, trailing CR, LF and
// spaces removed; empty for a missing file or an empty first line.
std::string readFirstLine(const std::string& path);
// The same rule on a file already open for reading (left open).
std::string readFirstLineOf(std::FILE* file);

// Platform-free: UTF-8 text cut to at most longestBytes bytes, never inside a letter (a cut
// that would split one drops the whole letter).
std::string cutBetweenLetters(const std::string& utf8, size_t longestBytes);

// Platform-free: whether a switch value in settings.ini says "on": 1, true, yes or on, in any
// case, with surrounding spaces. Anything else, and an absent key, is off.
bool settingSwitchIsOn(const std::string& value);

#if defined(_WIN32)
// UTF-16 to UTF-8 and back, for the suite's paths and texts; empty when the text is empty
// or cannot be converted.
std::string utf8Of(const std::wstring& wide);
std::wstring wideOf(const std::string& utf8);
// %APPDATA%\FenrowAudio as the shell reports it (CSIDL_APPDATA), as UTF-16, or empty.
// Creates nothing. Every file in it is opened through this wide path: the user's name may
// hold letters the ANSI code page does not have (C:\users\Пётр).
std::wstring suiteFolderWide();
// The same folder as UTF-8, for texts; widen it again before opening anything.
std::string suiteFolder();
// settings.ini in the suite folder as UTF-8, or empty.
std::string settingsFilePath();
// Every settings.ini value below is read through the wide path and the wide profile reader,
// handed on as UTF-8 and cut to its longest length in bytes (between letters).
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
