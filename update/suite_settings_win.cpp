// Suite folder and settings.ini through the shell and the private-profile reader, with
// UTF-16 paths throughout: a profile folder may hold any letter of the user's name.
#include <windows.h>
#include <shlobj.h>

#include <cstdio>

#include "update/suite_settings.h"
#include "update/update_rules.h"

namespace SuiteSettings {

namespace {

constexpr const char* kScratchFolder = "d:\\WendlowScratch";
constexpr const char* kScratchReleaseUrlFile = "d:\\WendlowScratch\\releases\\public_url.txt";

std::wstring settingsFileWide() {
    const std::wstring folder = suiteFolderWide();
    return folder.empty() ? std::wstring() : folder + L"\\settings.ini";
}

// A profile value as UTF-8, cut to longestValue bytes between letters.
std::string readProfileValue(const wchar_t* section, const wchar_t* key, size_t longestValue) {
    const std::wstring file = settingsFileWide();
    if (file.empty()) return {};
    // One UTF-16 unit more than bytes can be kept (every unit is at least one byte of
    // UTF-8), so that a longer value always reaches the cut; and the terminator.
    std::wstring buffer(longestValue + 2, L'\0');
    const DWORD n =
        GetPrivateProfileStringW(section, key, L"", &buffer[0], DWORD(buffer.size()), file.c_str());
    buffer.resize(n);
    // The reader's own cut may have split a surrogate pair: drop its first half.
    if (!buffer.empty() && IS_HIGH_SURROGATE(buffer.back())) buffer.pop_back();
    return cutBetweenLetters(utf8Of(buffer), longestValue);
}

std::string readFirstLineWide(const std::wstring& path) {
    if (path.empty()) return {};
    std::FILE* file = _wfopen(path.c_str(), L"r");
    if (!file) return {};
    const std::string line = readFirstLineOf(file);
    std::fclose(file);
    return line;
}

std::wstring keyOf(const char* ascii) { return std::wstring(ascii, ascii + std::char_traits<char>::length(ascii)); }

}  // namespace

std::string utf8Of(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string text(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &text[0], bytes, nullptr, nullptr);
    return text;
}

std::wstring wideOf(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    if (units <= 0) return {};
    std::wstring wide(size_t(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &wide[0], units);
    return wide;
}

std::wstring suiteFolderWide() {
    wchar_t path[MAX_PATH + 1] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    if (path[0] == L'\0') return {};
    return std::wstring(path) + L"\\FenrowAudio";
}

std::string suiteFolder() { return utf8Of(suiteFolderWide()); }

std::string settingsFilePath() { return utf8Of(settingsFileWide()); }

std::string readVstDir() {
    const std::string value = readProfileValue(L"Updates", L"VstDir", 259);
    if (value.empty() || GetFileAttributesW(wideOf(value).c_str()) == INVALID_FILE_ATTRIBUTES) return {};
    return value;
}

std::string readRelayUrl() { return readProfileValue(L"Feedback", L"RelayUrl", 511); }

std::string resolveReleaseBaseUrl() {
    const std::wstring folder = suiteFolderWide();
    if (!folder.empty()) {
        const std::string tunnel = readProfileValue(L"Updates", L"TunnelUrl", 511);
        if (!tunnel.empty()) return tunnel;
        const std::string fromFile = readFirstLineWide(folder + L"\\release_url.txt");
        if (!fromFile.empty()) return fromFile;
    }
    // The scratch folder's URL file only in developer mode: a folder anyone can create (a
    // stick, a share) must not choose where the plug-in fetches from.
    return developerModeEnabled() ? readFirstLine(kScratchReleaseUrlFile) : std::string();
}

bool developerModeEnabled() {
    if (!settingSwitchIsOn(readProfileValue(L"Developer", L"Enabled", 15))) return false;
    const DWORD attributes = GetFileAttributesA(kScratchFolder);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string updateAddress(UpdateAddress which) {
    const UpdateAddressSetting& setting = kUpdateAddressSettings[which];
    return FenrowUpdate::addressOrDefault(
        which, readProfileValue(L"Updates", keyOf(setting.key).c_str(), setting.longestValue));
}

}  // namespace SuiteSettings
