/* The guard's assembly entry for x86-64 System V (the Linux .so and the native tests).
   fenrow_guard_enter(frame) saves the registers the body may leave in any state, saves
   MXCSR (and, for guards other than the audio guard, the x87 control word), gives an
   audio guard's body the block's own MXCSR (flush-to-zero and denormals-are-zero, round to
   nearest, every exception masked), arms the frame with its stack
   pointer and calls fenrow_guard_body(frame). The fault handler resumes a faulting body at
   fenrow_guard_resume by rewriting the interrupted context's rip and rsp: the return from
   the handler (sigreturn) brings back the signal mask the body ran with, and no register
   save of setjmp's is needed on the way in.

   Frame after the prologue (rsp-relative):
     0        PosixGuardFrame*
     8        MXCSR
     12       x87 control word
     16       (unused, keeps the call 16-byte aligned)
     24..71   r15, r14, r13, r12, rbx, rbp, then the return address

   PosixGuardFrame (host_guard_posix.cpp, offsets pinned there):
     8        armed stack pointer (0: not armed)
     32       flags (kFrameFlushDenormals = 1) */

    .text
    .p2align 4
    .globl fenrow_guard_enter
    .hidden fenrow_guard_enter
    .type fenrow_guard_enter, @function
fenrow_guard_enter:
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

    movq %rdi, 0(%rsp)
    stmxcsr 8(%rsp)
    testl $1, 32(%rdi)           /* kFrameFlushDenormals */
    jz 1f
    /* The audio guard's body never touches the x87 control word, so it is not saved (its
       store waits for the x87 unit); after a fault it is kept as the fault left it. */
    /* The block runs with a state of its own, not the caller's with two bits more: its
       output does not depend on the caller's rounding, no exception the caller unmasked
       can trap in it, and the value loaded does not wait for the one just stored. */
    movl 8(%rsp), %eax
    andl $0xFFC0, %eax           /* the control bits, without the sticky flags */
    cmpl $0x9FC0, %eax
    je 2f                        /* already so: loading MXCSR would only hold up the FP work */
    ldmxcsr .Lblock_mxcsr(%rip)
    jmp 2f
1:
    fnstcw 12(%rsp)
2:
    movq %rsp, 8(%rdi)           /* arm: the body runs from here on */
    call fenrow_guard_body       /* rdi = frame; eax = completed (0) or C++ exception (1) */

.Lguard_leave:
    movq 0(%rsp), %rcx
    movq $0, 8(%rcx)             /* disarm */
    testl $1, 32(%rcx)
    jz 3f
    ldmxcsr 8(%rsp)              /* the caller's MXCSR again (after a fault it already is) */
3:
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
    .size fenrow_guard_enter, .-fenrow_guard_enter

    .p2align 4
    .globl fenrow_guard_resume
    .hidden fenrow_guard_resume
    .type fenrow_guard_resume, @function
fenrow_guard_resume:
    /* rsp is this frame's again; everything else is as the fault left it. */
    .cfi_startproc
    .cfi_def_cfa_offset 80
    .cfi_offset %rbp, -16
    .cfi_offset %rbx, -24
    .cfi_offset %r12, -32
    .cfi_offset %r13, -40
    .cfi_offset %r14, -48
    .cfi_offset %r15, -56
    cld
    movq 0(%rsp), %rcx
    testl $1, 32(%rcx)
    jz 4f
    fnstcw 12(%rsp)
4:
    fninit
    fldcw 12(%rsp)
    ldmxcsr 8(%rsp)
    movl $2, %eax                /* a fault */
    jmp .Lguard_leave
    .cfi_endproc
    .size fenrow_guard_resume, .-fenrow_guard_resume

    .section .rodata
    .p2align 2
.Lblock_mxcsr:
    .long 0x9FC0                 /* FTZ, DAZ, round to nearest, every exception masked */

    .section .note.GNU-stack,"",@progbits
