// The crash log: one seven-line entry per fault, appended to host_shield_log.txt in the
// suite's CrashReports folder. The entry text is built without the heap so the writer
// can run while a fault is being dispatched.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The part of a structured exception record the log needs. On Linux the guard fills it
// from the signal with the equivalent Windows code.
struct ShieldFaultRecord {
    uint32_t code;
    const void* address;
};

// Structured exception codes the guards produce themselves.
constexpr uint32_t kShieldCodeAccessViolation = 0xC0000005u;
constexpr uint32_t kShieldCodeStackOverflow = 0xC00000FDu;
constexpr uint32_t kShieldCodeMsvcCppException = 0xE06D7363u;
// A C++ exception thrown by GCC-built code travels as this code (not 0xE06D7363).
constexpr uint32_t kShieldCodeGccCppException = 0x20474343u;

// The text for the "Exception:" line: "0xC0000005 (EXCEPTION_ACCESS_VIOLATION)", ...,
// "UNKNOWN_EXCEPTION" for a code not in the table. Never null.
const char* shieldExceptionName(uint32_t code);

struct ShieldLogTime {
    int year, month, day, hour, minute, second;
};

// Formats one entry (seven lines and the empty line after them) into out, each line
// ending in lineEnd. Bounded: returns the bytes written, 0 when out is too small.
// A null component is written as "Unknown"; at most 127 bytes of it are used.
size_t formatShieldLogEntry(char* out, size_t capacity, const ShieldLogTime& time,
                            const char* component, const ShieldFaultRecord& record,
                            uint64_t threadId, const char* lineEnd);

// Appends one entry for the fault to the crash log. Either thread; no heap, no lock:
// a writer that finds the process-wide writer flag taken drops its entry. A fault
// inside the writer is caught by its own guard and the flag is released regardless.
void writeShieldLog(const char* component, const ShieldFaultRecord* record);

// The process-wide writer flag (0 free, 1 taken). Exposed for tests and diagnostics.
std::atomic<int32_t>& shieldLogWriterFlag();
