// Typed value entry for the knob last clicked: a small state machine over key presses.
// Platform-free: the caller supplies the millisecond tick (GetTickCount64 on Windows).
#pragma once

#include <cstdint>
#include <string>

struct TypedEntry {
    int32_t target = -1;  // parameter of the knob last clicked, -1 for none
    std::string text;     // 0..10 of '0'-'9', '+', '-', '.'
    uint64_t tick = 0;    // tick of the last accepted key, 0 for none
};

enum TypedKeyResult : int {
    kTypedKeyNotHandled = 0,
    kTypedKeyEdited = 1,
    kTypedKeyCommit = 2,
    kTypedKeyCancelled = 3,
};

constexpr std::size_t kTypedEntryMaxChars = 10;
constexpr uint64_t kTypedEntryExpiryMs = 8000;

// An entry left alone for more than 8 s is emptied.
void expireTypedEntry(TypedEntry& entry, uint64_t now);

// Selects a knob for typing (or none with -1) and empties the text.
void selectTypedEntryTarget(TypedEntry& entry, int32_t target);

// Whether the overlay and the timer treat the entry as being typed.
inline bool typedEntryActive(const TypedEntry& entry) {
    return entry.target >= 0 && !entry.text.empty();
}

// One character: digits, '+', '-', '.', carriage return / line feed (commit),
// escape (27, cancel), backspace (8).
int typedEntryKey(TypedEntry& entry, char key, uint64_t now);

// Windows virtual-key codes of WM_KEYDOWN.
int typedEntryWindowKey(TypedEntry& entry, uint32_t virtualKey, uint64_t now);

// effEditKeyDown: the host's character code and its VST 2 virtual key code.
int typedEntryHostKey(TypedEntry& entry, int32_t character, intptr_t hostVirtualKey, uint64_t now);

// Commit: parses the text (C-locale decimal) and empties it; the target stays.
// valid is false for a lone sign or point, text that does not parse, or a non-finite value.
struct TypedValue {
    bool valid;
    float value;
};
TypedValue takeTypedValue(TypedEntry& entry);
