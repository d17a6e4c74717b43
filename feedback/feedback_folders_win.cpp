/*
 * Asks the shell for the roaming folder, then reads the relay address from an ini file beneath it;
 * a failed folder lookup yields an empty address before the profile reader is called.
 */
#include "feedback/feedback_folders_win.h"

#include <windows.h>
#include <shlobj.h>

std::string feedbackAppDataFolder() {
    char path[MAX_PATH + 1] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path)))
        return std::string();
    return path;
}

std::string feedbackRelayUrl() {
    const std::string appData = feedbackAppDataFolder();
    if (appData.empty()) return std::string();
    const std::string settings = appData + "\\FenrowAudio\\settings.ini";
    char value[512] = {};
    GetPrivateProfileStringA("Feedback", "RelayUrl", "", value, sizeof value, settings.c_str());
    return value;
}
