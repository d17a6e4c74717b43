/* The guards' assembly entries for Windows x64: fenrow_guard_enter (runGuarded,
   runGuardedSilently) and fenrow_guard_block (runGuardedBlock). The unwind data of both
   names fenrow_guard_frame_handler, so every structured exception that leaves a guarded
   body reaches that handler. The handler (or the stack-overflow vectored handler)
   resumes at the entry's resume point with the stack pointer of its frame; from there the
   registers the body may have left in any state are restored from that frame.

   fenrow_guard_enter's frame after the prologue (rsp-relative):
     0..31    home space for the call
     32..191  xmm6..xmm15
     192      MXCSR
     196      x87 control word
     200      WinGuardFrame*  (kEntryFrameSlot)
     208      (unused)
     216..279 r15, r14, r13, r12, rsi, rdi, rbx, rbp, then the return address */

/* The start both entries share: the eight callee-saved general registers pushed, the
   frame reserved, xmm6-xmm15 saved at 32..191, all of it described to the unwinder, whose
   data names fenrow_guard_frame_handler. */
.macro guard_entry name, frame
    .p2align 4
    .globl \name
    .def \name; .scl 2; .type 32; .endef
    .seh_proc \name
\name:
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
    subq $\frame, %rsp
    .seh_stackalloc \frame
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
.endm

.macro restore_xmm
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
.endm

/* The epilogue in the form the unwinder expects: the frame released, the pops, ret. */
.macro leave_restoring_callee_saved frame
    addq $\frame, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rsi
    popq %rdi
    popq %rbx
    popq %rbp
    ret
.endm

    .text
    guard_entry fenrow_guard_enter, 216

    stmxcsr 192(%rsp)
    fnstcw 196(%rsp)
    movq %rcx, 200(%rsp)
    movq %rsp, 24(%rcx)          /* arm: the body runs from here on */
    call fenrow_guard_body       /* rcx = frame; eax = completed or C++ exception */

.Lguard_leave:
    movq 200(%rsp), %rcx
    movq $0, 24(%rcx)            /* disarm */
    restore_xmm
    leave_restoring_callee_saved 216

    .globl fenrow_guard_resume
fenrow_guard_resume:
    /* rsp is this frame's again; everything else is as the fault left it. */
    cld
    fninit
    fldcw 196(%rsp)
    ldmxcsr 192(%rsp)
    movl $1, %eax                /* kGuardStructuredException */
    jmp .Lguard_leave
    .seh_endproc

/* fenrow_guard_block(site, context, inputs, outputs, frames [rsp+40]): the audio guard of
   a block entry point in one level. It fills a WinGuardFrame of its own, links it as the
   thread's innermost guard, gives the block its own MXCSR (flush-to-zero and denormals-
   are-zero, round to nearest, every exception masked) and calls
   fenrow_guard_block_body(frame, inputs, outputs, frames). Returns 1 when the body
   completed; after a fault or a C++ exception, fenrow_guard_block_failed logs it, then
   site->afterFault (when there is one) gets the same arguments, and it returns 0. The x87
   control word is not saved: the block leaves it alone, and after a fault it is kept as
   the fault left it.

   GuardedBlockSite (host_guard.h): 0 component, 8 body, 16 afterFault.

   Frame after the prologue (rsp-relative):
     0..31    home space for the calls
     32..191  xmm6..xmm15
     192      MXCSR
     196      x87 control word (after a fault)
     200      WinGuardFrame*  (kEntryFrameSlot)
     208..271 WinGuardFrame (kBlockFrameOffset)
     272..279 (unused, keeps the calls 16-byte aligned)
     280..343 r15, r14, r13, r12, rsi, rdi, rbx, rbp, then the return address at 344
     368, 376 inputs and outputs, kept in their home slots for afterFault
     384      frames, the caller's fifth argument */
    guard_entry fenrow_guard_block, 280

    stmxcsr 192(%rsp)
    /* Loaded without a look at the caller's value first: that read waits for the store
       just made, and the compare only spared a load that costs less. */
    ldmxcsr .Lblock_mxcsr(%rip)
    movq %r8, 368(%rsp)          /* inputs */
    movq %r9, 376(%rsp)          /* outputs */
    leaq 208(%rsp), %rsi         /* the frame */
    movq %rsi, 200(%rsp)
    movq %rcx, 56(%rsi)          /* site */
    movq %rdx, 16(%rsi)          /* context */
    movq (%rcx), %rax
    movq %rax, 32(%rsi)          /* component */
    movl $8, 44(%rsi)            /* flags = kFrameBlock */
    movq %rsp, 24(%rsi)          /* arm: the handlers resume this frame from here on */
    /* Linked where TlsGetValue keeps the slot: the thread environment block's TlsSlots
       (offset 0x1480) for the first 64 slots; other slots through the system calls. */
    movl fenrow_guard_tls_slot(%rip), %eax
    cmpl $64, %eax
    jae .Lblock_link_slow
    movq %gs:0x1480(,%rax,8), %rcx
    movq %rcx, 0(%rsi)           /* previous */
    movq %rsi, %gs:0x1480(,%rax,8)
.Lblock_linked:
    movq %rsi, %rcx
    movq 368(%rsp), %rdx
    movq 376(%rsp), %r8
    movl 384(%rsp), %r9d
    call fenrow_guard_block_body /* eax = completed (0) or C++ exception (2) */

.Lblock_leave:                   /* eax = the outcome */
    movq 200(%rsp), %rcx
    movl fenrow_guard_tls_slot(%rip), %edx
    cmpl $64, %edx
    jae .Lblock_unlink_slow
    movq 0(%rcx), %r8
    movq %r8, %gs:0x1480(,%rdx,8)
.Lblock_unlinked:
    ldmxcsr 192(%rsp)            /* the caller's MXCSR again */
    restore_xmm
    testl %eax, %eax
    jnz .Lblock_failed
    movl $1, %eax
.Lblock_return:
    leave_restoring_callee_saved 280

.Lblock_failed:
    movq 200(%rsp), %rsi         /* the frame (rsi is restored on the way out) */
    movq %rsi, %rcx
    movl %eax, %edx
    call fenrow_guard_block_failed
    movq 56(%rsi), %rax          /* site */
    movq 16(%rax), %rax          /* afterFault */
    testq %rax, %rax
    jz 1f
    movq 16(%rsi), %rcx
    movq 368(%rsp), %rdx
    movq 376(%rsp), %r8
    movl 384(%rsp), %r9d
    call *%rax
1:
    xorl %eax, %eax
    jmp .Lblock_return
.Lblock_link_slow:
    movq %rsi, %rcx
    call fenrow_guard_link_frame
    jmp .Lblock_linked
.Lblock_unlink_slow:
    movl %eax, %ebx              /* the outcome */
    call fenrow_guard_unlink_frame
    movl %ebx, %eax
    jmp .Lblock_unlinked

    .globl fenrow_guard_block_resume
fenrow_guard_block_resume:
    /* rsp is this frame's again; everything else is as the fault left it. */
    cld
    fnstcw 196(%rsp)             /* the control word as the fault left it */
    fninit
    fldcw 196(%rsp)
    movl $1, %eax                /* kGuardStructuredException */
    jmp .Lblock_leave
    .seh_endproc

    .section .rdata,"dr"
    .p2align 2
.Lblock_mxcsr:
    .long 0x9FC0                 /* FTZ, DAZ, round to nearest, every exception masked */
