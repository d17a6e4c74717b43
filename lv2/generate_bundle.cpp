// Build-time tool: writes the bundle's Turtle (manifest.ttl, FenrowDesigner.ttl,
// presets.ttl) into the folder given on the command line.
//   fenrow-lv2-turtle BUNDLE_DIR
#include <cstdio>
#include <string>

#include "lv2/lv2_turtle.h"

namespace {

bool writeFile(const std::string& path, const std::string& text) {
    // Binary mode keeps the "\n" line ends as they are on Windows too; an existing file is
    // replaced.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose comes first so that the file is closed even after a short write; buffered bytes may
    // fail only at this flush, so its result counts too.
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fenrow-lv2-turtle BUNDLE_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // All three texts are built before the first file is opened.
    const struct {
        const char* name;
        std::string text;
    } files[] = {
        {"manifest.ttl", manifestTurtle()},
        {"FenrowDesigner.ttl", pluginTurtle()},
        {"presets.ttl", presetsTurtle()},
    };
    // The first failure ends the run with 1; files already written stay, and a missing folder is
    // not created.
    for (const auto& file : files) {
        if (!writeFile(dir + "/" + file.name, file.text)) {
            std::fprintf(stderr, "fenrow-lv2-turtle: error: cannot write %s/%s\n", dir.c_str(), file.name);
            return 1;
        }
    }
    return 0;
}
