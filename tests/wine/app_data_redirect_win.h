// Shared by the Wine tests that need the suite folder somewhere else than the prefix's own
// profile (another user name, letters outside the ANSI code page, a folder made read-only).
#pragma once

#include <windows.h>

#include <string>

namespace wineTest {

// Points the shell's roaming application-data folder of this prefix's user somewhere else
// for the life of the object (the shell reads it afresh at every call), then restores it.
// Wine sets the APPDATA variable itself, so the shell's folder key is the one to change.
struct AppDataRedirect {
    static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    std::wstring previous;
    bool hadValue = false;
    explicit AppDataRedirect(const std::wstring& folder) {
        wchar_t value[1024] = {};
        DWORD size = sizeof value - sizeof(wchar_t);
        hadValue = RegGetValueW(HKEY_CURRENT_USER, kKey, L"AppData", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                                value, &size) == ERROR_SUCCESS;
        previous = value;
        set(folder);
    }
    ~AppDataRedirect() {
        if (hadValue) {
            set(previous);
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"AppData");
        }
    }
    AppDataRedirect(const AppDataRedirect&) = delete;
    AppDataRedirect& operator=(const AppDataRedirect&) = delete;
    static void set(const std::wstring& folder) {
        RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"AppData", REG_EXPAND_SZ, folder.c_str(),
                        static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    }
};

}  // namespace wineTest
