/*
 * The initialised data of imageprobe, laid out by hand so that their order
 * and spacing are fixed: the label pointer, two ints, an 8 KiB array that
 * stretches the data over three pages, an int on the third page and two
 * pointers that hold their own addresses. One zero-filled int follows in
 * the zeroed data.
 */
    .section .rodata
.Llabel_text:
    .asciz "imageprobe:"

    .data
    .p2align 2
    .globl report_label, probe_feed, probe_face, probe_block, probe_far_face
    .globl probe_self_a, probe_self_b

    .type report_label, @object
report_label:   .long .Llabel_text
    .size report_label, 4

    .type probe_feed, @object
probe_feed:     .long 0xFEED
    .size probe_feed, 4

    .type probe_face, @object
probe_face:     .long 0xFACE
    .size probe_face, 4

    .type probe_block, @object
probe_block:    .byte 1, 2, 3
    .fill 8192 - 3, 1, 0
    .size probe_block, 8192

    .type probe_far_face, @object
probe_far_face: .long 0xFACE
    .size probe_far_face, 4

    .type probe_self_a, @object
probe_self_a:   .long probe_self_a
    .size probe_self_a, 4

    .type probe_self_b, @object
probe_self_b:   .long probe_self_b
    .size probe_self_b, 4

    .bss
    .p2align 2
    .globl probe_zeroed
    .type probe_zeroed, @object
probe_zeroed:   .zero 4
    .size probe_zeroed, 4

    .section .note.GNU-stack, "", @progbits
