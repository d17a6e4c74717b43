// The crash log's platform seam: where the file lives, how it is opened and written,
// the local time and the thread id. Called only by the writer, which holds the writer
// flag, so the process-wide buffers behind these functions need no lock. Nothing here
// may use the heap: the writer runs inside exception dispatch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shield/shield_log.h"

// The line end of the log's text mode: "\r\n" on Windows, "\n" elsewhere.
extern const char* const kShieldLogLineEnd;

// Clears the path buffers, reads the base folder, creates the two folders and opens
// the log for appending. False when there is no base folder or the file cannot be opened.
bool shieldLogOpen();

// Writes the bytes to the open log and closes it. Errors are not reported.
void shieldLogWriteAndClose(const char* bytes, size_t size);

// Closes the log if a fault inside the writer left it open.
void shieldLogCloseIfOpen();

ShieldLogTime shieldLogLocalTime();
uint64_t shieldLogThreadId();
