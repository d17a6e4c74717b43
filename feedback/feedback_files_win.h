// The files the feedback reporter reads and writes (reports, screenshots, the log, the
// cooldown file, the shield-log tail), opened the one safe way: UTF-16 paths, never
// through a reparse point at the file itself, and only when the object is a plain disk
// file, so that a planted link, folder, pipe or device can neither redirect a write nor
// hold the caller in a blocking read. Any thread; no state.
#pragma once

#if defined(_WIN32)
#include <windows.h>

#include <string>
#include <string_view>

namespace FeedbackFiles {

// The file at path when it is (or, with OPEN_ALWAYS, becomes) a plain disk file that is not
// a reparse point; INVALID_HANDLE_VALUE otherwise. Never truncates on open.
HANDLE openPlainFile(const std::wstring& path, DWORD access, DWORD disposition,
                     DWORD share = FILE_SHARE_READ);

// Replaces the file's whole content. False when it could not be opened or fully written.
bool replaceFile(const std::wstring& path, std::string_view bytes);
// Appends to the file (created when missing). False when nothing could be appended.
bool appendToFile(const std::wstring& path, std::string_view bytes);
// Replaces the content of an open file from its start.
bool rewriteOpenFile(HANDLE file, std::string_view bytes);
// Up to maxBytes from the file's start.
std::string readOpenFile(HANDLE file, std::size_t maxBytes);

// Creates the folder when missing. True when path is then a folder and not a reparse point
// (a junction planted there would send the reports elsewhere).
bool ensurePlainFolder(const std::wstring& path);

std::wstring fromUtf8(const std::string& text);
std::string toUtf8(const std::wstring& text);

}  // namespace FeedbackFiles
#endif
