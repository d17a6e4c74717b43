#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/typed_entry.h"

namespace {

constexpr uint64_t kStart = 100000;

TypedEntry targeted(int32_t param = 4) {
    TypedEntry e;
    selectTypedEntryTarget(e, param);
    return e;
}

// Types a string of characters one tick apart; answers the code of each key.
std::vector<int> type(TypedEntry& e, const std::string& keys, uint64_t t = kStart) {
    std::vector<int> codes;
    for (char k : keys) codes.push_back(typedEntryKey(e, k, t++));
    return codes;
}

struct TextCase {
    const char* keys;
    const char* text;
};

TEST(TypedEntryKeys, BuildTheText) {
    const TextCase cases[] = {
        {"-6", "-6"},
        {".", "0."},
        {"-.", "-0."},
        {"+.", "+0."},
        {"12-", "-12"},
        {"-12+", "+12"},
        {"1.2.3", "1.23"},           // a second point is ignored
        {"12345678901", "1234567890"},  // an eleventh digit is ignored
        {"1234567890-", "1234567890"},  // a sign cannot be inserted into 10 characters
        {"-123456789+", "+123456789"},  // but it can replace the sign of a full text
        {"123456789.", "123456789."},
        {"1234567890.", "1234567890"},
        {"12\b3", "13"},
        {"\b", ""},
        {"1x2", "12"},  // other characters are not handled
    };
    for (const TextCase& c : cases) {
        TypedEntry e = targeted();
        type(e, c.keys);
        EXPECT_EQ(e.text, c.text) << "keys " << c.keys;
    }
}

TEST(TypedEntryKeys, AnswerCodes) {
    TypedEntry e = targeted();
    EXPECT_EQ(type(e, "\r\n\x1b\b"), (std::vector<int>{0, 0, 0, 0}));  // empty entry
    EXPECT_EQ(type(e, "5"), (std::vector<int>{1}));
    EXPECT_EQ(typedEntryKey(e, 'x', kStart), 0);
    EXPECT_EQ(typedEntryKey(e, '\r', kStart), 2);
    EXPECT_EQ(typedEntryKey(e, '\n', kStart), 2);
    EXPECT_EQ(e.text, "5");  // commit is decided by the caller
    EXPECT_EQ(typedEntryKey(e, 27, kStart), 3);
    EXPECT_EQ(e.text, "");
    EXPECT_EQ(e.tick, 0u);
    EXPECT_EQ(e.target, 4);  // escape keeps the knob selected
}

TEST(TypedEntryKeys, IgnoredKeysDoNotRenewTheTick) {
    TypedEntry e = targeted();
    type(e, "1234567890", kStart);
    const uint64_t tick = e.tick;
    EXPECT_EQ(typedEntryKey(e, '1', kStart + 5000), 1);
    EXPECT_EQ(typedEntryKey(e, '.', kStart + 5000), 1);
    EXPECT_EQ(e.tick, tick);
    // A sign that changes nothing still counts as a key.
    EXPECT_EQ(typedEntryKey(e, '-', kStart + 6000), 1);
    EXPECT_EQ(e.text, "1234567890");
    EXPECT_EQ(e.tick, kStart + 6000);
}

TEST(TypedEntryKeys, NoTargetIsNeverHandled) {
    TypedEntry e;
    EXPECT_EQ(typedEntryKey(e, '5', kStart), 0);
    EXPECT_EQ(typedEntryWindowKey(e, '5', kStart), 0);
    EXPECT_EQ(typedEntryWindowKey(e, 0x0D, kStart), 0);
    EXPECT_EQ(typedEntryHostKey(e, '5', 0, kStart), 0);
    EXPECT_EQ(typedEntryHostKey(e, 0, 1, kStart), 0);
    EXPECT_EQ(e.text, "");
}

TEST(TypedEntryExpiry, EightSecondsWithoutAKeyEmptiesTheText) {
    TypedEntry e = targeted();
    type(e, "12", kStart);  // last key at kStart + 1
    expireTypedEntry(e, kStart + 1 + 8000);
    EXPECT_EQ(e.text, "12");
    expireTypedEntry(e, kStart + 1 + 8001);
    EXPECT_EQ(e.text, "");
    EXPECT_EQ(e.tick, 0u);
    EXPECT_EQ(e.target, 4);
}

TEST(TypedEntryExpiry, AppliedBeforeEveryKey) {
    TypedEntry e = targeted();
    type(e, "12", kStart);
    // Nine seconds later Enter finds an empty entry.
    EXPECT_EQ(typedEntryKey(e, '\r', kStart + 9000), 0);
    EXPECT_EQ(typedEntryWindowKey(e, 0x0D, kStart + 9000), 0);
    type(e, "3", kStart);
    EXPECT_EQ(typedEntryKey(e, '4', kStart + 9000), 1);
    EXPECT_EQ(e.text, "4");  // the old "3" had expired first
}

struct WindowKeyCase {
    uint32_t vk;
    const char* text;  // after typing it into "1"
};

TEST(TypedEntryWindowKeys, VirtualKeysMapToTypedKeys) {
    const WindowKeyCase cases[] = {
        {'7', "17"},  {0x60, "10"}, {0x69, "19"}, {0x6B, "+1"}, {0xBB, "+1"}, {0x6D, "-1"},
        {0xBD, "-1"}, {0x6E, "1."}, {0xBE, "1."}, {0x08, ""},   {0x41, "1"},  {0x25, "1"},
    };
    for (const WindowKeyCase& c : cases) {
        TypedEntry e = targeted();
        type(e, "1");
        typedEntryWindowKey(e, c.vk, kStart + 10);
        EXPECT_EQ(e.text, c.text) << "vk " << c.vk;
    }
    TypedEntry e = targeted();
    EXPECT_EQ(typedEntryWindowKey(e, 0x41, kStart), 0);  // 'A'
    EXPECT_EQ(typedEntryWindowKey(e, 0x0D, kStart), 0);  // Enter on empty
    EXPECT_EQ(typedEntryWindowKey(e, 0x1B, kStart), 0);  // Escape on empty
    type(e, "5");
    EXPECT_EQ(typedEntryWindowKey(e, 0x0D, kStart + 1), 2);
    EXPECT_EQ(typedEntryWindowKey(e, 0x1B, kStart + 1), 3);
}

struct HostKeyCase {
    int32_t character;
    intptr_t vk;
    int code;
    const char* text;  // after the key on "1"
};

TEST(TypedEntryHostKeys, CharactersAndVirtualKeys) {
    const HostKeyCase cases[] = {
        {0, 1, 1, ""},       // back
        {0, 6, 3, ""},       // escape
        {0, 4, 2, "1"},      // return: commit
        {0, 19, 2, "1"},     // enter (keypad): commit
        {0, 24, 1, "10"},    // keypad 0
        {0, 33, 1, "19"},    // keypad 9
        {0, 35, 1, "+1"},    // keypad +
        {0, 37, 1, "-1"},    // keypad -
        {0, 38, 1, "1."},    // keypad decimal
        {'5', 0, 1, "15"},   // a plain character
        {'.', 0, 1, "1."},
        {13, 0, 2, "1"},     // carriage return as a character
        {27, 0, 3, ""},      // escape as a character
        {8, 0, 1, ""},       // backspace as a character
        {'a', 0, 0, "1"},
        {200, 0, 0, "1"},    // outside 1..127
        {0, 0, 0, "1"},
        {0, 11, 0, "1"},     // arrow keys are not handled
        {'7', 29, 1, "15"},  // the virtual key is looked at first (keypad 5)
    };
    for (const HostKeyCase& c : cases) {
        TypedEntry e = targeted();
        type(e, "1");
        EXPECT_EQ(typedEntryHostKey(e, c.character, c.vk, kStart + 10), c.code)
            << c.character << " / " << c.vk;
        EXPECT_EQ(e.text, c.text) << c.character << " / " << c.vk;
    }
}

TEST(TypedEntryHostKeys, BackAndCancelOnEmptyAreNotHandled) {
    TypedEntry e = targeted();
    EXPECT_EQ(typedEntryHostKey(e, 0, 1, kStart), 0);
    EXPECT_EQ(typedEntryHostKey(e, 0, 6, kStart), 0);
    EXPECT_EQ(typedEntryHostKey(e, 0, 4, kStart), 0);
    type(e, "12", kStart);
    EXPECT_EQ(typedEntryHostKey(e, 0, 1, kStart + 9000), 0);  // expired first
}

struct CommitCase {
    const char* text;
    bool valid;
    float value;
};

TEST(TypedEntryCommit, ParsesCLocaleDecimals) {
    const CommitCase cases[] = {
        {"-6", true, -6.f},       {"+12", true, 12.f},  {"0.", true, 0.f},
        {"-0.", true, -0.f},      {"50000", true, 50000.f}, {"1.25", true, 1.25f},
        {"-", false, 0.f},        {"+", false, 0.f},    {".", false, 0.f},
        {"", false, 0.f},         {"9999999999", true, 9999999999.f}, {".5", true, 0.5f},
    };
    for (const CommitCase& c : cases) {
        TypedEntry e = targeted(8);
        e.text = c.text;
        e.tick = kStart;
        const TypedValue v = takeTypedValue(e);
        EXPECT_EQ(v.valid, c.valid) << c.text;
        if (c.valid) {
            EXPECT_FLOAT_EQ(v.value, c.value) << c.text;
        }
        EXPECT_EQ(e.text, "");
        EXPECT_EQ(e.tick, 0u);
        EXPECT_EQ(e.target, 8);  // another value can be typed at once
    }
}

TEST(TypedEntryTarget, SelectingEmptiesTheText) {
    TypedEntry e = targeted(2);
    type(e, "12");
    selectTypedEntryTarget(e, 3);
    EXPECT_EQ(e.target, 3);
    EXPECT_EQ(e.text, "");
    EXPECT_EQ(e.tick, 0u);
    EXPECT_FALSE(typedEntryActive(e));
    type(e, "1");
    EXPECT_TRUE(typedEntryActive(e));
    selectTypedEntryTarget(e, -1);
    EXPECT_FALSE(typedEntryActive(e));
}

}  // namespace
