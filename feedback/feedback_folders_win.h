// Where the feedback reporter finds the user's folders and the relay setting. Kept behind
// this small header so that the suite-settings reader can take its place.
#pragma once

#if defined(_WIN32)
#include <string>

// The roaming application-data folder as the shell reports it (narrow, at most 260
// bytes); empty when the shell cannot tell.
std::string feedbackAppDataFolder();

// `RelayUrl` of section `Feedback` in <app data>\FenrowAudio\settings.ini, as the profile
// reader returns it (at most 511 bytes, untrimmed); empty when unset or unavailable.
std::string feedbackRelayUrl();
#endif
