// CallKernel.S - calls a function whose arguments are a block of bytes on the stack.
//
// zavik_call_kernel(size_t bytes, const void* block, void (*function)(void))
//   rdi = bytes, rsi = block, rdx = function
// Reserves `bytes` below the stack pointer, aligns the area down to 128 bytes, copies the block
// there and calls the function with no register arguments: at its entry the block starts at
// 8(%rsp), where the calling convention puts the first argument passed on the stack. The frame
// pointer restores the stack afterwards.
        .text
        .globl  zavik_call_kernel
        .type   zavik_call_kernel, @function
zavik_call_kernel:
        .cfi_startproc
        pushq   %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        movq    %rsp, %rbp
        .cfi_def_cfa_register %rbp
        movq    %rdx, %rax
        movq    %rdi, %rcx
        subq    %rdi, %rsp
        andq    $-128, %rsp
        movq    %rsp, %rdi
        cld
        rep movsb
        call    *%rax
        movq    %rbp, %rsp
        popq    %rbp
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size   zavik_call_kernel, .-zavik_call_kernel

        .section .note.GNU-stack, "", @progbits
