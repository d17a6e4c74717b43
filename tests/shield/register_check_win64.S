/* Test helpers for the Windows guard: a body that trashes every callee-saved register
   and then faults, and a caller that checks those registers survive a guard. */
#include "tests/shield/register_check_macros.h"

    .text
    .p2align 4
    .globl shieldtest_clobber_and_fault
    .def shieldtest_clobber_and_fault; .scl 2; .type 32; .endef
shieldtest_clobber_and_fault:          /* leaf: no unwind data needed, rsp untouched */
    xorl %ebx, %ebx
    movq $-1, %rbp
    movq $-2, %rdi
    movq $-3, %rsi
    xorl %r12d, %r12d
    xorl %r13d, %r13d
    movq $7, %r14
    movq $9, %r15
    pxor %xmm6, %xmm6
    pxor %xmm7, %xmm7
    pxor %xmm8, %xmm8
    pxor %xmm9, %xmm9
    pxor %xmm10, %xmm10
    pxor %xmm11, %xmm11
    pxor %xmm12, %xmm12
    pxor %xmm13, %xmm13
    pxor %xmm14, %xmm14
    pxor %xmm15, %xmm15
    std                                /* the direction flag must be clear again after resume */
    xorl %eax, %eax
    movl $1, (%rax)                    /* access violation */
    ret

/* int shieldtest_guard_keeps_registers(const char* component, GuardedBody body,
                                        void* context, uint32_t* mismatches,
                                        bool (*guard)(const char*, GuardedBody, void*))
   Loads patterns into rbx, rbp, rdi, rsi, r12-r15 and xmm6-xmm15, calls
   guard(component, body, context) and sets bit i of *mismatches for each register that
   changed (bit 16: direction flag). Returns the guard's result. */
    .p2align 4
    .globl shieldtest_guard_keeps_registers
    .def shieldtest_guard_keeps_registers; .scl 2; .type 32; .endef
    .seh_proc shieldtest_guard_keeps_registers
shieldtest_guard_keeps_registers:
    pushq %rbp
    .seh_pushreg %rbp
    pushq %rbx
    .seh_pushreg %rbx
    pushq %rdi
    .seh_pushreg %rdi
    pushq %rsi
    .seh_pushreg %rsi
    pushq %r12
    .seh_pushreg %r12
    pushq %r13
    .seh_pushreg %r13
    pushq %r14
    .seh_pushreg %r14
    pushq %r15
    .seh_pushreg %r15
    subq $216, %rsp
    .seh_stackalloc 216
    movaps %xmm6, 32(%rsp)
    .seh_savexmm %xmm6, 32
    movaps %xmm7, 48(%rsp)
    .seh_savexmm %xmm7, 48
    movaps %xmm8, 64(%rsp)
    .seh_savexmm %xmm8, 64
    movaps %xmm9, 80(%rsp)
    .seh_savexmm %xmm9, 80
    movaps %xmm10, 96(%rsp)
    .seh_savexmm %xmm10, 96
    movaps %xmm11, 112(%rsp)
    .seh_savexmm %xmm11, 112
    movaps %xmm12, 128(%rsp)
    .seh_savexmm %xmm12, 128
    movaps %xmm13, 144(%rsp)
    .seh_savexmm %xmm13, 144
    movaps %xmm14, 160(%rsp)
    .seh_savexmm %xmm14, 160
    movaps %xmm15, 176(%rsp)
    .seh_savexmm %xmm15, 176
    .seh_endprologue
    movq %r9, 192(%rsp)

    fillcalleesaved
    movabsq $0x3333333333333333, %rdi
    movabsq $0x4444444444444444, %rsi
    movdqu .Lpattern+0(%rip), %xmm6
    movdqu .Lpattern+16(%rip), %xmm7
    movdqu .Lpattern+32(%rip), %xmm8
    movdqu .Lpattern+48(%rip), %xmm9
    movdqu .Lpattern+64(%rip), %xmm10
    movdqu .Lpattern+80(%rip), %xmm11
    movdqu .Lpattern+96(%rip), %xmm12
    movdqu .Lpattern+112(%rip), %xmm13
    movdqu .Lpattern+128(%rip), %xmm14
    movdqu .Lpattern+144(%rip), %xmm15
    movq 320(%rsp), %rax               /* guard: the fifth argument, above the home space */
    call *%rax                         /* guard(component, body, context): rcx, rdx, r8 */
    movzbl %al, %eax
    movl %eax, 200(%rsp)

    xorl %ecx, %ecx
    checkcalleesaved
    checkgpr %rdi, 0x3333333333333333, 4
    checkgpr %rsi, 0x4444444444444444, 8
    .macro checkxmm reg, offset, bit
    movdqu .Lpattern+\offset(%rip), %xmm0
    pcmpeqb \reg, %xmm0
    pmovmskb %xmm0, %eax
    cmpl $0xFFFF, %eax
    je 2f
    orl $\bit, %ecx
2:
    .endm
    checkxmm %xmm6, 0, 0x100
    checkxmm %xmm7, 16, 0x200
    checkxmm %xmm8, 32, 0x400
    checkxmm %xmm9, 48, 0x800
    checkxmm %xmm10, 64, 0x1000
    checkxmm %xmm11, 80, 0x2000
    checkxmm %xmm12, 96, 0x4000
    checkxmm %xmm13, 112, 0x8000
    pushfq
    popq %rax
    testl $0x400, %eax
    jz 3f
    orl $0x10000, %ecx
    cld
3:  checkxmm %xmm14, 128, 0x20000
    checkxmm %xmm15, 144, 0x40000
    movq 192(%rsp), %r9
    movl %ecx, (%r9)
    movl 200(%rsp), %eax

    movaps 32(%rsp), %xmm6
    movaps 48(%rsp), %xmm7
    movaps 64(%rsp), %xmm8
    movaps 80(%rsp), %xmm9
    movaps 96(%rsp), %xmm10
    movaps 112(%rsp), %xmm11
    movaps 128(%rsp), %xmm12
    movaps 144(%rsp), %xmm13
    movaps 160(%rsp), %xmm14
    movaps 176(%rsp), %xmm15
    addq $216, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rsi
    popq %rdi
    popq %rbx
    popq %rbp
    ret
    .seh_endproc

    .section .rdata,"dr"
    .p2align 4
.Lpattern:
    .quad 0x0606060606060606, 0x6060606060606060
    .quad 0x0707070707070707, 0x7070707070707070
    .quad 0x0808080808080808, 0x8080808080808080
    .quad 0x0909090909090909, 0x9090909090909090
    .quad 0x0A0A0A0A0A0A0A0A, 0xA0A0A0A0A0A0A0A0
    .quad 0x0B0B0B0B0B0B0B0B, 0xB0B0B0B0B0B0B0B0
    .quad 0x0C0C0C0C0C0C0C0C, 0xC0C0C0C0C0C0C0C0
    .quad 0x0D0D0D0D0D0D0D0D, 0xD0D0D0D0D0D0D0D0
    .quad 0x0E0E0E0E0E0E0E0E, 0xE0E0E0E0E0E0E0E0
    .quad 0x0F0F0F0F0F0F0F0F, 0xF0F0F0F0F0F0F0F0
