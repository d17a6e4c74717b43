/* Test helpers for the POSIX guard: a body that trashes every callee-saved register and the
   direction flag and then faults, and a caller that checks those survive a guard. */
#include "tests/shield/register_check_macros.h"

    .text
    .p2align 4
    .globl shieldtest_clobber_and_fault
    .type shieldtest_clobber_and_fault, @function
shieldtest_clobber_and_fault:          /* leaf: rsp untouched */
    .cfi_startproc
    xorl %ebx, %ebx
    movq $-1, %rbp
    xorl %r12d, %r12d
    xorl %r13d, %r13d
    movq $7, %r14
    movq $9, %r15
    std                                /* the direction flag must be clear again after resume */
    xorl %eax, %eax
    movl $1, (%rax)                    /* segmentation fault */
    ret
    .cfi_endproc
    .size shieldtest_clobber_and_fault, .-shieldtest_clobber_and_fault

/* int shieldtest_guard_keeps_registers(const char* component, GuardedBody body,
                                        void* context, uint32_t* mismatches,
                                        bool (*guard)(const char*, GuardedBody, void*))
   Loads patterns into rbx, rbp and r12-r15, calls guard(component, body, context) and sets
   bit i of *mismatches for each register that changed (bit 16: direction flag). Returns
   the guard's result. */
    .p2align 4
    .globl shieldtest_guard_keeps_registers
    .type shieldtest_guard_keeps_registers, @function
shieldtest_guard_keeps_registers:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    pushq %rbx
    .cfi_def_cfa_offset 24
    .cfi_offset %rbx, -24
    pushq %r12
    .cfi_def_cfa_offset 32
    .cfi_offset %r12, -32
    pushq %r13
    .cfi_def_cfa_offset 40
    .cfi_offset %r13, -40
    pushq %r14
    .cfi_def_cfa_offset 48
    .cfi_offset %r14, -48
    pushq %r15
    .cfi_def_cfa_offset 56
    .cfi_offset %r15, -56
    subq $24, %rsp
    .cfi_def_cfa_offset 80
    movq %rcx, 0(%rsp)                 /* mismatches */

    fillcalleesaved
    call *%r8                          /* guard(component, body, context): rdi, rsi, rdx */
    movzbl %al, %eax
    movl %eax, 8(%rsp)

    xorl %ecx, %ecx
    checkcalleesaved
    pushfq
    popq %rax
    testl $0x400, %eax
    jz 1f
    orl $0x10000, %ecx
    cld
1:  movq 0(%rsp), %rdx
    movl %ecx, (%rdx)
    movl 8(%rsp), %eax

    addq $24, %rsp
    .cfi_def_cfa_offset 56
    popq %r15
    .cfi_def_cfa_offset 48
    popq %r14
    .cfi_def_cfa_offset 40
    popq %r13
    .cfi_def_cfa_offset 32
    popq %r12
    .cfi_def_cfa_offset 24
    popq %rbx
    .cfi_def_cfa_offset 16
    popq %rbp
    .cfi_def_cfa_offset 8
    ret
    .cfi_endproc
    .size shieldtest_guard_keeps_registers, .-shieldtest_guard_keeps_registers

    .section .note.GNU-stack,"",@progbits
