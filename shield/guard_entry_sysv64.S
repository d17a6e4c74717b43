/* The guards' assembly entries for x86-64 System V (the Linux .so and the native tests).

   fenrow_guard_enter(frame) (runGuarded, runGuardedSilently) saves the registers the body
   may leave in any state, MXCSR and the x87 control word, arms the frame with its stack
   pointer and calls fenrow_guard_body(frame). fenrow_guard_block (runGuardedBlock) is the
   audio guard of a block entry point: the same in one level, with the block's own MXCSR.
   The fault handler resumes a faulting body at the entry's resume point by rewriting the
   interrupted context's rip and rsp: the return from the handler (sigreturn) brings back
   the signal mask the body ran with, and no register save of setjmp's is needed on the
   way in.

   fenrow_guard_enter's frame after the prologue (rsp-relative):
     0        PosixGuardFrame*
     8        MXCSR
     12       x87 control word
     16       (unused, keeps the call 16-byte aligned)
     24..71   r15, r14, r13, r12, rbx, rbp, then the return address

   PosixGuardFrame (host_guard_posix.cpp, offsets pinned there):
     0        previous frame
     8        armed stack pointer (0: not armed; bit 0 set: a block guard's frame)
     16       body
     24       context
     32       scratch, 36 code
     40       address */

/* The callee-saved registers both entries save, described to the unwinder. */
.macro push_callee_saved
    pushq %rbp
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %rbp, 0
    pushq %rbx
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %rbx, 0
    pushq %r12
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r12, 0
    pushq %r13
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r13, 0
    pushq %r14
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r14, 0
    pushq %r15
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r15, 0
.endm

/* A resume point's unwind rules: entered by a jump from the fault handler with the
   entry's frame of `cfa` bytes (return address included) and its saved registers. */
.macro resumed_with_saved_registers cfa
    .cfi_def_cfa_offset \cfa
    .cfi_offset %rbp, -16
    .cfi_offset %rbx, -24
    .cfi_offset %r12, -32
    .cfi_offset %r13, -40
    .cfi_offset %r14, -48
    .cfi_offset %r15, -56
.endm

.macro pop_callee_saved
    popq %r15
    .cfi_adjust_cfa_offset -8
    popq %r14
    .cfi_adjust_cfa_offset -8
    popq %r13
    .cfi_adjust_cfa_offset -8
    popq %r12
    .cfi_adjust_cfa_offset -8
    popq %rbx
    .cfi_adjust_cfa_offset -8
    popq %rbp
    .cfi_adjust_cfa_offset -8
.endm

    .text
    .p2align 4
    .globl fenrow_guard_enter
    .hidden fenrow_guard_enter
    .type fenrow_guard_enter, @function
fenrow_guard_enter:
    .cfi_startproc
    push_callee_saved
    subq $24, %rsp
    .cfi_adjust_cfa_offset 24

    movq %rdi, 0(%rsp)
    stmxcsr 8(%rsp)
    fnstcw 12(%rsp)
    movq %rsp, 8(%rdi)           /* arm: the body runs from here on */
    call fenrow_guard_body       /* rdi = frame; eax = completed (0) or C++ exception (1) */

.Lguard_leave:
    movq 0(%rsp), %rcx
    movq $0, 8(%rcx)             /* disarm */
    addq $24, %rsp
    .cfi_adjust_cfa_offset -24
    pop_callee_saved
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
    resumed_with_saved_registers 80
    cld
    fninit
    fldcw 12(%rsp)
    ldmxcsr 8(%rsp)
    movl $2, %eax                /* a fault */
    jmp .Lguard_leave
    .cfi_endproc
    .size fenrow_guard_resume, .-fenrow_guard_resume

/* fenrow_guard_block(site, context, inputs, outputs, frames): pushes its frame, links it
   as the thread's innermost guard (and so arms it), gives the block its own MXCSR
   (flush-to-zero and denormals-are-zero, round to nearest, every exception masked) and
   calls fenrow_guard_block_body(site->body, context, inputs, outputs, frames), the host's
   arguments still in their registers. Returns 1 when the body completed; after a fault or
   a C++ exception it reports it (fenrow_guard_block_report), calls site->afterFault with
   the same arguments when there is one, and returns 0. The x87 control word is not saved:
   the block leaves it alone, and after a fault it is kept as the fault left it.

   GuardedBlockSite (host_guard.h): 0 component, 8 body, 16 afterFault.

   Frame after the prologue (rsp-relative):
     0        MXCSR
     8..55    PosixGuardFrame: previous, armed stack pointer (this rsp + 1), (body, unused),
              site (in the context slot), scratch and code, address
     56..87   context, inputs, outputs, frames: afterFault's arguments
     88..143  r15, r14, r13, r12, rbx, rbp, then the return address */
    .p2align 4
    .globl fenrow_guard_block
    .hidden fenrow_guard_block
    .type fenrow_guard_block, @function
fenrow_guard_block:
    .cfi_startproc
    cmpl $2, fenrow_guard_handlers_state(%rip)   /* installed? (an x86 load is an acquire) */
    jne .Lblock_install
.Lblock_installed:
    push_callee_saved
    pushq %r8                    /* frames */
    .cfi_adjust_cfa_offset 8
    pushq %rcx                   /* outputs */
    .cfi_adjust_cfa_offset 8
    pushq %rdx                   /* inputs */
    .cfi_adjust_cfa_offset 8
    pushq %rsi                   /* context */
    .cfi_adjust_cfa_offset 8
    /* The frame, from its last field to its first; the handler writes code and address,
       and tells a block frame by bit 0 of its armed stack pointer (kArmedBlockTag). */
    subq $16, %rsp               /* address, scratch and code */
    .cfi_adjust_cfa_offset 16
    pushq %rdi                   /* site */
    .cfi_adjust_cfa_offset 8
    leaq -31(%rsp), %rax         /* rsp once the body slot, the next two fields and the MXCSR slot are in, + 1 */
    pushq %rax                   /* (body: unused) */
    .cfi_adjust_cfa_offset 8
    pushq %rax                   /* armed stack pointer, tagged */
    .cfi_adjust_cfa_offset 8
    movq fenrow_guard_innermost@gottpoff(%rip), %r11
    pushq %fs:(%r11)             /* previous */
    .cfi_adjust_cfa_offset 8
    subq $8, %rsp
    .cfi_adjust_cfa_offset 8
    stmxcsr (%rsp)
    /* Loaded without a look at the caller's value first: that read waits for the store
       just made, and the compare only spared a load that costs less. */
    ldmxcsr .Lblock_mxcsr(%rip)
    leaq 8(%rsp), %rax
    movq %rax, %fs:(%r11)        /* linked: the body runs from here on */
    movq 8(%rdi), %rdi           /* site->body; the other four arguments stay where they are */
    call fenrow_guard_block_body /* eax = completed (0) or C++ exception (1) */
.Lblock_leave:
    movq 8(%rsp), %rcx
    movq fenrow_guard_innermost@gottpoff(%rip), %r11
    movq %rcx, %fs:(%r11)        /* unlinked (after a fault the handler has done so) */
    ldmxcsr (%rsp)               /* the caller's MXCSR again */
    testl %eax, %eax
    jnz .Lblock_failed
    movl $1, %eax
.Lblock_return:
    addq $88, %rsp
    .cfi_adjust_cfa_offset -88
    pop_callee_saved
    ret
    .cfi_adjust_cfa_offset 136
.Lblock_failed:
    movq 32(%rsp), %rbx          /* site (rbx is restored on the way out) */
    movq (%rbx), %rdi            /* component */
    movl 44(%rsp), %esi          /* code */
    movq 48(%rsp), %rdx          /* address */
    cmpl $1, %eax
    jne 1f
    movl $0x20474343, %esi       /* a C++ exception: GCC's code, and the body it left */
    movq 8(%rbx), %rdx
1:
    call fenrow_guard_block_report
    movq 16(%rbx), %rax          /* afterFault */
    testq %rax, %rax
    jz 2f
    movq 56(%rsp), %rdi
    movq 64(%rsp), %rsi
    movq 72(%rsp), %rdx
    movl 80(%rsp), %ecx
    call *%rax
2:
    xorl %eax, %eax
    jmp .Lblock_return
    .cfi_adjust_cfa_offset -136
.Lblock_install:
    /* The first guarded calls of the process only; the arguments survive the call. */
    pushq %rdi
    .cfi_adjust_cfa_offset 8
    pushq %rsi
    .cfi_adjust_cfa_offset 8
    pushq %rdx
    .cfi_adjust_cfa_offset 8
    pushq %rcx
    .cfi_adjust_cfa_offset 8
    pushq %r8
    .cfi_adjust_cfa_offset 8
    call fenrow_guard_install_handlers
    popq %r8
    .cfi_adjust_cfa_offset -8
    popq %rcx
    .cfi_adjust_cfa_offset -8
    popq %rdx
    .cfi_adjust_cfa_offset -8
    popq %rsi
    .cfi_adjust_cfa_offset -8
    popq %rdi
    .cfi_adjust_cfa_offset -8
    jmp .Lblock_installed
    .cfi_endproc
    .size fenrow_guard_block, .-fenrow_guard_block

    .p2align 4
    .globl fenrow_guard_block_resume
    .hidden fenrow_guard_block_resume
    .type fenrow_guard_block_resume, @function
fenrow_guard_block_resume:
    /* rsp is this frame's again (the handler has unlinked it); everything else is as the
       fault left it. */
    .cfi_startproc
    resumed_with_saved_registers 144
    cld
    fnstcw 40(%rsp)              /* the control word as the fault left it */
    fninit
    fldcw 40(%rsp)
    movl $2, %eax                /* a fault */
    jmp .Lblock_leave
    .cfi_endproc
    .size fenrow_guard_block_resume, .-fenrow_guard_block_resume

    .section .rodata
    .p2align 2
.Lblock_mxcsr:
    .long 0x9FC0                 /* FTZ, DAZ, round to nearest, every exception masked */

    .section .note.GNU-stack,"",@progbits
