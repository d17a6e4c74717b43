/*
 * Collects typed characters into a short number for one selected knob. Window keys and host keys
 * are translated to plain characters and meet in typedEntryKey, apart from a few codes handled on
 * the way. Each route first drops an expired entry, so a late key starts afresh. A commit result
 * only reports that text is waiting: the text stays until takeTypedValue parses and clears it.
 */
#include "editor/typed_entry.h"

#include <charconv>
#include <cmath>

namespace {

// Windows virtual-key codes (winuser.h values), so that this file needs no Windows header.
enum : uint32_t {
    kVkBack = 0x08,
    kVkReturn = 0x0D,
    kVkEscape = 0x1B,
    kVkNumpad0 = 0x60,
    kVkNumpad9 = 0x69,
    kVkAdd = 0x6B,
    kVkSubtract = 0x6D,
    kVkDecimal = 0x6E,
    kVkOemPlus = 0xBB,
    kVkOemMinus = 0xBD,
    kVkOemPeriod = 0xBE,
};

// VST 2 host virtual-key codes (the published interface's numbering).
enum : intptr_t {
    kHostKeyBack = 1,
    kHostKeyReturn = 4,
    kHostKeyEscape = 6,
    kHostKeyEnter = 19,
    kHostKeyNumpad0 = 24,
    kHostKeyNumpad9 = 33,
    kHostKeyAdd = 35,
    kHostKeySubtract = 37,
    kHostKeyDecimal = 38,
};

// Leaves the target alone, so the same knob can be typed into again.
void clearText(TypedEntry& entry) {
    entry.text.clear();
    entry.tick = 0;
}

// With no text left after the expiry check, Return is reported as not handled instead of
// committing an empty entry.
int commitCode(TypedEntry& entry, uint64_t now) {
    expireTypedEntry(entry, now);
    return entry.text.empty() ? kTypedKeyNotHandled : kTypedKeyCommit;
}

int cancel(TypedEntry& entry, uint64_t now) {
    expireTypedEntry(entry, now);
    if (entry.text.empty()) return kTypedKeyNotHandled;
    clearText(entry);
    return kTypedKeyCancelled;
}

}  // namespace

void expireTypedEntry(TypedEntry& entry, uint64_t now) {
    // Exactly 8000 ms still counts as fresh. The subtraction is unsigned, so a now earlier than
    // the tick wraps to a huge age and empties the text.
    if (!entry.text.empty() && entry.tick != 0 && now - entry.tick > kTypedEntryExpiryMs)
        clearText(entry);
}

void selectTypedEntryTarget(TypedEntry& entry, int32_t target) {
    entry.target = target;
    clearText(entry);
}

int typedEntryKey(TypedEntry& entry, char key, uint64_t now) {
    if (entry.target < 0) return kTypedKeyNotHandled;
    expireTypedEntry(entry, now);
    std::string& text = entry.text;
    // Measured after the expiry above, which may just have emptied the text.
    const bool full = text.size() >= kTypedEntryMaxChars;
    switch (key) {
        case '\r':
        case '\n': return text.empty() ? kTypedKeyNotHandled : kTypedKeyCommit;
        case 27:
            if (text.empty()) return kTypedKeyNotHandled;
            clearText(entry);
            return kTypedKeyCancelled;
        case 8:
            if (text.empty()) return kTypedKeyNotHandled;
            text.pop_back();
            break;
        case '.':
            // A second point or one too many is swallowed: it counts as edited, but the text and
            // the tick stay as they were.
            if (text.find('.') != std::string::npos || full) return kTypedKeyEdited;
            // Puts a digit before the point, so "-" followed by '.' becomes "-0.".
            if (text.empty() || text == "-" || text == "+") text.push_back('0');
            text.push_back('.');
            break;
        case '+':
        case '-':
            // A sign may be typed at any time and lands in front: "5" then '-' gives "-5", and '+'
            // then turns it into "+5". With ten characters and no sign yet, the key changes
            // nothing but still renews the tick.
            if (text.empty())
                text.push_back(key);
            else if (text[0] == '+' || text[0] == '-')
                text[0] = key;
            else if (!full)
                text.insert(text.begin(), key);
            break;
        default:
            if (key < '0' || key > '9') return kTypedKeyNotHandled;
            if (full) return kTypedKeyEdited;
            text.push_back(key);
            break;
    }
    entry.tick = now;
    return kTypedKeyEdited;
}

// Only the key code is looked at, not Shift, so the main plus key gives '+' either way.
int typedEntryWindowKey(TypedEntry& entry, uint32_t vk, uint64_t now) {
    if (entry.target < 0) return kTypedKeyNotHandled;
    char key = 0;
    if (vk == kVkReturn) return commitCode(entry, now);
    if (vk == kVkBack) key = 8;
    else if (vk == kVkEscape) key = 27;
    else if (vk >= '0' && vk <= '9') key = static_cast<char>(vk);
    else if (vk >= kVkNumpad0 && vk <= kVkNumpad9) key = static_cast<char>('0' + (vk - kVkNumpad0));
    else if (vk == kVkAdd || vk == kVkOemPlus) key = '+';
    else if (vk == kVkSubtract || vk == kVkOemMinus) key = '-';
    else if (vk == kVkDecimal || vk == kVkOemPeriod) key = '.';
    else return kTypedKeyNotHandled;
    return typedEntryKey(entry, key, now);
}

// The host's key code is tried before the character. A code without a meaning here falls through
// to the character, which must be 1 to 127 to fit the char that typedEntryKey takes.
int typedEntryHostKey(TypedEntry& entry, int32_t character, intptr_t hostKey, uint64_t now) {
    if (entry.target < 0) return kTypedKeyNotHandled;
    if (hostKey == kHostKeyBack) {
        expireTypedEntry(entry, now);
        if (entry.text.empty()) return kTypedKeyNotHandled;
        entry.text.pop_back();
        entry.tick = now;
        return kTypedKeyEdited;
    }
    if (hostKey == kHostKeyEscape) return cancel(entry, now);
    if (hostKey == kHostKeyReturn || hostKey == kHostKeyEnter) return commitCode(entry, now);
    if (hostKey >= kHostKeyNumpad0 && hostKey <= kHostKeyNumpad9)
        return typedEntryKey(entry, static_cast<char>('0' + (hostKey - kHostKeyNumpad0)), now);
    if (hostKey == kHostKeyAdd) return typedEntryKey(entry, '+', now);
    if (hostKey == kHostKeySubtract) return typedEntryKey(entry, '-', now);
    if (hostKey == kHostKeyDecimal) return typedEntryKey(entry, '.', now);
    if (character >= 1 && character <= 127) return typedEntryKey(entry, static_cast<char>(character), now);
    return kTypedKeyNotHandled;
}

// The value is returned as typed, not limited to the parameter's range. Text is a reference into
// the entry, so parsing has to finish before clearText.
TypedValue takeTypedValue(TypedEntry& entry) {
    TypedValue result{false, 0.f};
    const std::string& text = entry.text;
    if (!text.empty() && text != "-" && text != "+" && text != ".") {
        // from_chars is the C-locale strtof without its leading '+'.
        const char* first = text.data();
        const char* last = first + text.size();
        // from_chars accepts a leading '-' but not '+', so "+12.5" is parsed from the '1'.
        if (*first == '+') ++first;
        float value = 0.f;
        const auto parsed = std::from_chars(first, last, value);
        if (parsed.ec == std::errc() && parsed.ptr > first && std::isfinite(value))
            result = {true, value};
    }
    clearText(entry);
    return result;
}
