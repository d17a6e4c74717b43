// The update command (badge or banner click) and the hand-off to the suite's updater.
// Editor UI thread; blocks it while the check, the download and the shell calls run.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "update/update_client.h"

namespace FenrowUpdate {

// Check, show the verdict in the panel (or a message box), carry out the choice. After a
// failed check the user may retry, which checks again and shows the panel again.
void runUpdateCommand(FenrowUpdateClient* client, HWND owner);

// Find a verified updater (or download and verify one) and start it; otherwise open the
// release repository page. modulePath is UTF-8.
void launchUpdater(FenrowUpdateClient* client, HWND owner);
void launchUpdaterFor(const std::string& modulePath, HWND owner);

// True when the file carries a valid Authenticode signature whose chain ends in a trusted
// root and whose signer's common name is the accepted publisher. With an open handle of the
// file, the signature is read through that handle.
bool verifyUpdaterSignature(const std::wstring& path, HANDLE file = nullptr);
bool verifyUpdaterSignatureOf(const std::wstring& path, const std::string& acceptedPublisher,
                              HANDLE file = nullptr);

// UTF-8 to UTF-16 for the platform's wide calls (invalid bytes become U+FFFD).
std::wstring widePath(const std::string& utf8);

// The shell's ShellExecuteExW, replaceable so that tests can play a user who refuses the
// elevation prompt, or rename folders at the moment of start. Null restores the real call.
using UpdateShellExecute = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
void setUpdateShellExecute(UpdateShellExecute shell);

}  // namespace FenrowUpdate
