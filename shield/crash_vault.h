// The crash vault: a byte store of one session file per plug-in name,
// %APPDATA%\FenrowAudio\CrashVault\<name>_session.chnk on Windows and
// $XDG_CONFIG_HOME/FenrowAudio/CrashVault/<name>_session.chnk elsewhere. It knows nothing of
// what the bytes mean: the plug-in stores its state chunk here (plugin/session_snapshot.h).
// Every operation runs on the calling thread; failures are silent (false or empty).
#pragma once

#include <string>

// Paths are UTF-16 on Windows and narrow (the file system's bytes) elsewhere.
#if defined(_WIN32)
using VaultPath = std::wstring;
#else
using VaultPath = std::string;
#endif

// The vault folder, created (with FenrowAudio) when missing; empty without APPDATA.
VaultPath vaultFolder();

// The session file for a plug-in name; empty when there is no vault folder or the name
// is empty or would leave the folder.
VaultPath sessionFilePath(const char* pluginName);

// Replaces the session file with the chunk bytes. The bytes go to a temporary file in
// the same folder first, which then replaces the session file in one step: a failed or
// interrupted save leaves the previous file as it was. True when the new file is in place.
bool writeSessionFile(const char* pluginName, const std::string& chunk);

// The whole session file, or empty when it is missing, unreadable or implausibly large.
std::string readSessionFile(const char* pluginName);

// True when the session file exists and holds more than 16 bytes (without reading it).
bool probeSessionFile(const char* pluginName);
