/* Test helpers for the POSIX guard: a body that trashes every callee-saved register and the
   direction flag and then faults, and a caller that checks those survive a guard. */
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

    movabsq $0x1111111111111111, %rbx
    movabsq $0x2222222222222222, %rbp
    movabsq $0x5555555555555555, %r12
    movabsq $0x6666666666666666, %r13
    movabsq $0x7777777777777777, %r14
    movabsq $0x8888888888888888, %r15
    call *%r8                          /* guard(component, body, context): rdi, rsi, rdx */
    movzbl %al, %eax
    movl %eax, 8(%rsp)

    xorl %ecx, %ecx
    movabsq $0x1111111111111111, %rax
    cmpq %rax, %rbx
    je 1f
    orl $1, %ecx
1:  movabsq $0x2222222222222222, %rax
    cmpq %rax, %rbp
    je 1f
    orl $2, %ecx
1:  movabsq $0x5555555555555555, %rax
    cmpq %rax, %r12
    je 1f
    orl $16, %ecx
1:  movabsq $0x6666666666666666, %rax
    cmpq %rax, %r13
    je 1f
    orl $32, %ecx
1:  movabsq $0x7777777777777777, %rax
    cmpq %rax, %r14
    je 1f
    orl $64, %ecx
1:  movabsq $0x8888888888888888, %rax
    cmpq %rax, %r15
    je 1f
    orl $128, %ecx
1:  pushfq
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
