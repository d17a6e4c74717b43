// The renderer's few platform calls besides its files (render_files.h).
#pragma once

#include <string>

bool stderrIsTerminal();

