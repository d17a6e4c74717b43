// The platform-free part of the renderer's file reading; the platform's reads are in
// render_files_posix.cpp and render_files_win.cpp. Main thread.
#include "tools/render/render_files.h"

#include <new>

bool readInputBytes(InputFile& file, uint64_t maxBytes, std::vector<uint8_t>& bytes, std::string& error) {
    if (file.size > maxBytes) {
        error = "cannot read " + file.path + ": " + std::to_string(file.size) + " bytes is more than a file of its type can hold";
        return false;
    }
    try {
        bytes.assign(static_cast<std::size_t>(file.size), 0);
    } catch (const std::bad_alloc&) {
        error = "cannot read " + file.path + ": not enough memory for " + std::to_string(file.size) + " bytes";
        return false;
    }
    return readInputInto(file, bytes, error);
}
