// The crash-log entry and the writer's sequence; the file itself is behind
// shield_log_platform.h.
#include "shield/shield_log.h"

#include "shield/shield_guard_internal.h"
#include "shield/shield_log_platform.h"

namespace {

// Turns a fault record into one text entry and hands it to the platform's log functions.
// writeShieldLog takes the writer flag and runs writeEntry under the silent guard; that opens the
// log, has formatShieldLogEntry build the text in gEntry through a TextSink, then writes and
// closes. The flag is released last, because gEntry and the open file belong to whoever holds it.
struct ExceptionName {
    uint32_t code;
    const char* text;
};

// Each text repeats its code in hex, so change both halves of a row together.
constexpr ExceptionName kExceptionNames[] = {
    {0x80000002u, "0x80000002 (DATATYPE_MISALIGNMENT)"},
    {0x80000003u, "0x80000003 (BREAKPOINT)"},
    {0x80000004u, "0x80000004 (SINGLE_STEP)"},
    {0xC0000005u, "0xC0000005 (EXCEPTION_ACCESS_VIOLATION)"},
    {0xC0000006u, "0xC0000006 (IN_PAGE_ERROR)"},
    {0xC000001Du, "0xC000001D (ILLEGAL_INSTRUCTION)"},
    {0xC0000025u, "0xC0000025 (NONCONTINUABLE_EXCEPTION)"},
    {0xC000008Cu, "0xC000008C (ARRAY_BOUNDS_EXCEEDED)"},
    {0xC000008Du, "0xC000008D (FLT_DENORMAL_OPERAND)"},
    {0xC000008Eu, "0xC000008E (FLT_DIVIDE_BY_ZERO)"},
    {0xC000008Fu, "0xC000008F (FLT_INEXACT_RESULT)"},
    {0xC0000090u, "0xC0000090 (FLT_INVALID_OPERATION)"},
    {0xC0000091u, "0xC0000091 (FLT_OVERFLOW)"},
    {0xC0000092u, "0xC0000092 (FLT_STACK_CHECK)"},
    {0xC0000093u, "0xC0000093 (FLT_UNDERFLOW)"},
    {0xC0000094u, "0xC0000094 (INT_DIVIDE_BY_ZERO)"},
    {0xC0000095u, "0xC0000095 (INT_OVERFLOW)"},
    {0xC0000096u, "0xC0000096 (PRIV_INSTRUCTION)"},
    {0xC00000FDu, "0xC00000FD (STACK_OVERFLOW)"},
    {0xE06D7363u, "0xE06D7363 (CPP_EXCEPTION)"},
};

constexpr const char* kUnknownException = "UNKNOWN_EXCEPTION";
// A longer component name is cut here, so it costs the tail of the name and not the whole entry.
constexpr size_t kMaxComponentBytes = 127;

// Bounded appends into a caller buffer; once anything does not fit, the whole entry fails.
struct TextSink {
    char* out;
    size_t capacity;
    size_t used = 0;
    // Never cleared: one character too many marks the entry as failed, whatever follows.
    bool overflow = false;

    void put(char c) {
        if (used < capacity) out[used++] = c;
        else overflow = true;
    }
    // The limit is tested before the byte is read, so text without a terminator is safe to pass up
    // to that limit.
    void put(const char* text, size_t limit = static_cast<size_t>(-1)) {
        for (size_t i = 0; i < limit && text[i] != '\0'; ++i) put(text[i]);
    }
    // Digits come out lowest first and are then emitted in reverse: 7 with minDigits 2 stores "7",
    // pads one zero and gives "07". The buffer fits the largest 64-bit value, which has 20 digits.
    void decimal(uint64_t value, int minDigits = 1) {
        char digits[20];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (int i = n; i < minDigits; ++i) put('0');
        while (n > 0) put(digits[--n]);
    }
    void hex(uint64_t value, int minDigits) {
        char digits[16];
        int n = 0;
        do {
            digits[n++] = "0123456789ABCDEF"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        for (int i = n; i < minDigits; ++i) put('0');
        while (n > 0) put(digits[--n]);
    }
};

std::atomic<int32_t> gWriterFlag{0};

// The entry under construction; owned by whoever holds the writer flag.
char gEntry[1024];

// The guard passes its body a single pointer, so both arguments travel in this struct.
struct WriterCall {
    const char* component;
    const ShieldFaultRecord* record;
};

// Runs inside the writer's own guard.
void writeEntry(void* context) {
    const auto& call = *static_cast<const WriterCall*>(context);
    // The record pointer is first followed here, inside the guard, so a bad one ends only this
    // entry.
    const ShieldFaultRecord record = *call.record;
    if (!shieldLogOpen()) return;
    const ShieldLogTime time = shieldLogLocalTime();
    const uint64_t threadId = shieldLogThreadId();
    const size_t size = formatShieldLogEntry(gEntry, sizeof gEntry, time, call.component, record,
                                             threadId, kShieldLogLineEnd);
    // A size of 0, from an entry that did not fit, writes nothing but still closes the file.
    shieldLogWriteAndClose(gEntry, size);
}

}  // namespace

const char* shieldExceptionName(uint32_t code) {
    for (const ExceptionName& entry : kExceptionNames)
        if (entry.code == code) return entry.text;
    return kUnknownException;
}

// No terminator is added, so the returned size is the only length. After a 0, out may hold part of
// an entry.
size_t formatShieldLogEntry(char* out, size_t capacity, const ShieldLogTime& time,
                            const char* component, const ShieldFaultRecord& record,
                            uint64_t threadId, const char* lineEnd) {
    if (!out || capacity == 0) return 0;
    TextSink s{out, capacity};
    s.put('[');
    // Unclamped, a year of -1 would be cast to 18446744073709551615.
    s.decimal(static_cast<uint64_t>(time.year < 0 ? 0 : time.year), 4);
    s.put('-');
    s.decimal(static_cast<uint64_t>(time.month), 2);
    s.put('-');
    s.decimal(static_cast<uint64_t>(time.day), 2);
    s.put(' ');
    s.decimal(static_cast<uint64_t>(time.hour), 2);
    s.put(':');
    s.decimal(static_cast<uint64_t>(time.minute), 2);
    s.put(':');
    s.decimal(static_cast<uint64_t>(time.second), 2);
    s.put("] [FENROW HOST SHIELD ACTIVE]");
    s.put(lineEnd);
    s.put("  Plugin:    FenrowDesigner");
    s.put(lineEnd);
    s.put("  Component: ");
    s.put(component ? component : "Unknown", kMaxComponentBytes);
    s.put(lineEnd);
    s.put("  Exception: ");
    s.put(shieldExceptionName(record.code));
    s.put(lineEnd);
    s.put("  Address:   0x");
    s.hex(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record.address)), 16);
    s.put(lineEnd);
    s.put("  Thread ID: ");
    // Thread 4660 reads "4660 (0x1234)".
    s.decimal(threadId);
    s.put(" (0x");
    s.hex(threadId, 1);
    s.put(')');
    s.put(lineEnd);
    s.put("  Action:    DAW SHIELDED. Auto-bypassed cleanly without host crash.");
    s.put(lineEnd);
    s.put(lineEnd);
    return s.overflow ? 0 : s.used;
}

std::atomic<int32_t>& shieldLogWriterFlag() { return gWriterFlag; }

void writeShieldLog(const char* component, const ShieldFaultRecord* record) {
    if (!record) return;
    // Gives up instead of waiting, since a thread re-entering while it holds the flag would wait
    // for itself. The acquire pairs with the release below, so a new holder sees the last one's
    // writes.
    if (gWriterFlag.exchange(1, std::memory_order_acquire) != 0) return;
    // Everything between taking and releasing the flag runs inside a guard that catches
    // every fault, so the release below is reached on every path that returns here.
    WriterCall call{component, record};
    runGuardedSilently(writeEntry, &call);
    // Must come before the release, or it could close a file the next writer has just opened.
    shieldLogCloseIfOpen();
    gWriterFlag.store(0, std::memory_order_release);
}
