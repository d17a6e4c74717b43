// Suite folder and settings.ini through the shell and the private-profile reader.
#include <windows.h>
#include <shlobj.h>

#include "update/suite_settings.h"
#include "update/update_rules.h"

namespace SuiteSettings {

namespace {

constexpr const char* kScratchFolder = "d:\\WendlowScratch";
constexpr const char* kScratchReleaseUrlFile = "d:\\WendlowScratch\\releases\\public_url.txt";

// A profile value as the reader returns it, cut to longestValue bytes.
std::string readProfileValue(const char* section, const char* key, size_t longestValue) {
    const std::string file = settingsFilePath();
    if (file.empty()) return {};
    std::string buffer(longestValue + 1, '\0');
    const DWORD n = GetPrivateProfileStringA(section, key, "", &buffer[0], DWORD(buffer.size()), file.c_str());
    buffer.resize(n);
    return buffer;
}

}  // namespace

std::string suiteFolder() {
    char path[MAX_PATH + 1] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    if (path[0] == '\0') return {};
    return std::string(path) + "\\FenrowAudio";
}

std::wstring suiteFolderWide() {
    wchar_t path[MAX_PATH + 1] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    if (path[0] == L'\0') return {};
    return std::wstring(path) + L"\\FenrowAudio";
}

std::string settingsFilePath() {
    const std::string folder = suiteFolder();
    return folder.empty() ? std::string() : folder + "\\settings.ini";
}

std::string readVstDir() {
    const std::string value = readProfileValue("Updates", "VstDir", 259);
    if (value.empty() || GetFileAttributesA(value.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
    return value;
}

std::string readRelayUrl() { return readProfileValue("Feedback", "RelayUrl", 511); }

std::string resolveReleaseBaseUrl() {
    const std::string folder = suiteFolder();
    if (!folder.empty()) {
        const std::string tunnel = readProfileValue("Updates", "TunnelUrl", 511);
        if (!tunnel.empty()) return tunnel;
        const std::string fromFile = readFirstLine(folder + "\\release_url.txt");
        if (!fromFile.empty()) return fromFile;
    }
    // The scratch folder's URL file only in developer mode: a folder anyone can create (a
    // stick, a share) must not choose where the plug-in fetches from.
    return developerModeEnabled() ? readFirstLine(kScratchReleaseUrlFile) : std::string();
}

bool developerModeEnabled() {
    if (!settingSwitchIsOn(readProfileValue("Developer", "Enabled", 15))) return false;
    const DWORD attributes = GetFileAttributesA(kScratchFolder);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string updateAddress(UpdateAddress which) {
    const UpdateAddressSetting& setting = kUpdateAddressSettings[which];
    return FenrowUpdate::addressOrDefault(
        which, readProfileValue("Updates", setting.key, setting.longestValue));
}

}  // namespace SuiteSettings
