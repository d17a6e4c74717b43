/* The general registers' part of the register checks in register_check_sysv64.S and
   register_check_win64.S: the six registers both calling conventions keep across a call
   (rbx, rbp, r12-r15) hold a pattern each while the guard runs; afterwards bit 1, 2, 16,
   32, 64 or 128 of %ecx is set for each that no longer holds it (%rax is scratch). */
    .macro checkgpr reg, pattern, bit
    movabsq $\pattern, %rax
    cmpq %rax, \reg
    je 1f
    orl $\bit, %ecx
1:
    .endm

    .macro fillcalleesaved
    movabsq $0x1111111111111111, %rbx
    movabsq $0x2222222222222222, %rbp
    movabsq $0x5555555555555555, %r12
    movabsq $0x6666666666666666, %r13
    movabsq $0x7777777777777777, %r14
    movabsq $0x8888888888888888, %r15
    .endm

    .macro checkcalleesaved
    checkgpr %rbx, 0x1111111111111111, 1
    checkgpr %rbp, 0x2222222222222222, 2
    checkgpr %r12, 0x5555555555555555, 16
    checkgpr %r13, 0x6666666666666666, 32
    checkgpr %r14, 0x7777777777777777, 64
    checkgpr %r15, 0x8888888888888888, 128
    .endm
