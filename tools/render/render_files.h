// The files the renderer reads and writes, through the platform (render_files_posix.cpp,
// render_files_win.cpp; their platform-free part in render_files.cpp). Main thread only;
// the interrupt handlers they install only remove the unfinished output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An input opened without waiting: folders, FIFOs and devices are refused with a
// one-line error naming the file, so only a regular file is ever read.
struct InputFile {
    std::string path;
    intptr_t handle = -1;  // a file descriptor, or a Windows HANDLE
    uint64_t size = 0;
};
bool openInputFile(const std::string& path, InputFile& file, std::string& error);
// Up to maxBytes from the start; fails (naming the file) when the file is larger or the
// memory cannot be had.
bool readInputBytes(InputFile& file, uint64_t maxBytes, std::vector<uint8_t>& bytes, std::string& error);
// The platform's part of readInputBytes (render_files.cpp): fills bytes, sized to the
// file, from its start and shrinks it to what was there.
bool readInputInto(InputFile& file, std::vector<uint8_t>& bytes, std::string& error);
void closeInputFile(InputFile& file);

// Before anything is rendered: refuses an output that is one of the inputs (the same file,
// also through links), that is read-only, a folder, or not a regular file.
bool checkOutputPath(const std::string& output, const std::vector<std::string>& inputs, std::string& error);

// An output written under a temporary file in the output's folder, put in place by
// commitOutputFile. Where the file system allows, the temporary has no name at all
// (nothing is left behind whatever ends the process); elsewhere its name is unpredictable
// and it is created exclusively, never through a link. Its mode follows the umask.
struct OutputFile {
    std::string path;
    std::string temporary;  // empty while the temporary has no name
    intptr_t handle = -1;
    std::string error;      // why the last write failed (the system's reason)
};
bool createOutputFile(const std::string& path, OutputFile& file, std::string& error);
bool writeOutputBytes(OutputFile& file, const void* bytes, std::size_t size);
// Flushes, closes and moves the file into place, replacing an existing one in one step.
bool commitOutputFile(OutputFile& file, std::string& error);
// Closes and removes the unfinished file.
void discardOutputFile(OutputFile& file);
