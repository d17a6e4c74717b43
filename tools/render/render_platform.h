// The renderer's few platform calls: terminal check, process id, atomic file replace.
#pragma once

#include <string>

bool stderrIsTerminal();
int currentProcessId();

// Moves from over to, replacing an existing to. Both are in the same folder.
bool replaceFile(const std::string& from, const std::string& to, std::string& error);
