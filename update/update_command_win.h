// The update command (badge or banner click) and the hand-off to the suite's updater.
// Editor UI thread; blocks it while the check, the download and the shell calls run.
#pragma once

#include <windows.h>

#include <string>

#include "update/update_client.h"

namespace FenrowUpdateShield {

// Check, show the verdict in the panel (or a message box), carry out the choice.
void runUpdateCommand(FenrowUpdateClient* client, HWND owner);

// Find a verified updater (or download and verify one) and start it; otherwise open the
// release repository page.
void launchUpdater(FenrowUpdateClient* client, HWND owner);
void launchUpdaterFor(const std::string& modulePath, HWND owner);

// True when the file carries a valid Authenticode signature whose chain ends in a trusted
// root and whose signer's common name is the accepted publisher.
bool verifyUpdaterSignature(const std::string& path);
bool verifyUpdaterSignatureOf(const std::string& path, const std::string& acceptedPublisher);

// The shell's ShellExecuteA, replaceable so that tests can play a user who refuses the
// elevation prompt. Null restores the real call.
using UpdateShellExecute = HINSTANCE(WINAPI*)(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, INT);
void setUpdateShellExecute(UpdateShellExecute shell);

}  // namespace FenrowUpdateShield
