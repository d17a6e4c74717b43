/*
 * Reports through the C runtime whether standard error is a character device, such as a console.
 */
#include "tools/render/render_platform.h"

#include <io.h>
#include <stdio.h>
#include <windows.h>

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

