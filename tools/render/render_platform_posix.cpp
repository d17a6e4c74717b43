/*
 * Reports through isatty whether standard error is connected to a terminal.
 */
#include "tools/render/render_platform.h"

#include <unistd.h>

bool stderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

