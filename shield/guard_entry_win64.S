/* The guard's assembly entry for Windows x64. Its unwind data names
   fenrow_guard_frame_handler, so every structured exception that leaves the guarded
   body reaches that handler. The handler (or the stack-overflow vectored handler)
   resumes at fenrow_guard_resume with the stack pointer of this frame; from there the
   registers the body may have left in any state are restored from this frame.

   Frame after the prologue (rsp-relative):
     0..31    home space for the call
     32..191  xmm6..xmm15
     192      MXCSR
     196      x87 control word
     200      WinGuardFrame*  (kEntryFrameSlot)
     208      (unused)
     216..279 r15, r14, r13, r12, rsi, rdi, rbx, rbp, then the return address */

    .text
    .p2align 4
    .globl fenrow_guard_enter
    .def fenrow_guard_enter; .scl 2; .type 32; .endef
    .seh_proc fenrow_guard_enter
fenrow_guard_enter:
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
    .seh_handler fenrow_guard_frame_handler, @except, @unwind

    stmxcsr 192(%rsp)
    movq %rcx, 200(%rsp)
    testl $4, 44(%rcx)           /* kFrameFlushDenormals */
    jz 0f
    /* The audio guard's body never touches the x87 control word, so it is not saved (its
       store waits for the x87 unit); after a fault it is kept as the fault left it.
       The block runs with an MXCSR of its own, not the caller's with two bits more: its
       output does not depend on the caller's rounding, no exception the caller unmasked
       can trap in it, and the value loaded does not wait for the one just stored. */
    movl 192(%rsp), %eax
    andl $0xFFC0, %eax           /* the control bits, without the sticky flags */
    cmpl $0x9FC0, %eax
    je 1f                        /* already so: loading MXCSR would only hold up the FP work */
    ldmxcsr .Lblock_mxcsr(%rip)
    jmp 1f
0:
    fnstcw 196(%rsp)
1:
    movq %rsp, 24(%rcx)          /* arm: the body runs from here on */
    call fenrow_guard_body       /* rcx = frame; eax = completed or C++ exception */

.Lguard_leave:
    movq 200(%rsp), %rcx
    movq $0, 24(%rcx)            /* disarm */
    testl $4, 44(%rcx)
    jz 2f
    ldmxcsr 192(%rsp)            /* the caller's MXCSR again (after a fault it already is) */
2:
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

    .globl fenrow_guard_resume
fenrow_guard_resume:
    /* rsp is this frame's again; everything else is as the fault left it. */
    cld
    movq 200(%rsp), %rcx
    testl $4, 44(%rcx)
    jz 3f
    fnstcw 196(%rsp)
3:
    fninit
    fldcw 196(%rsp)
    ldmxcsr 192(%rsp)
    movl $1, %eax                /* kGuardStructuredException */
    jmp .Lguard_leave
    .seh_endproc

    .section .rdata,"dr"
    .p2align 2
.Lblock_mxcsr:
    .long 0x9FC0                 /* FTZ, DAZ, round to nearest, every exception masked */
