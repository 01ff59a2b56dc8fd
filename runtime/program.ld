/*
 * Layout of every program: code at the bottom of the user range, then
 * read-only data, then initialised and zeroed data, each in its own
 * page-aligned segment with its own permissions.
 *
 * Two sections exist for programs that depend on layout: .far_end_text
 * lands at the very end of the code, and .alone_rodata gets read-only
 * pages of its own with nothing else on them.
 */
ENTRY(program_entry)

PHDRS
{
    text   PT_LOAD FLAGS(5);   /* r-x */
    rodata PT_LOAD FLAGS(4);   /* r-- */
    data   PT_LOAD FLAGS(6);   /* rw- */
}

SECTIONS
{
    . = 0x01000000;
    .text : {
        *(.text.entry)
        *(.text .text.*)
        *(.far_end_text)
    } :text

    . = ALIGN(0x1000);
    .rodata : {
        *(.rodata .rodata.* .rodata1)
        . = ALIGN(0x1000);
        *(.alone_rodata)
        . = ALIGN(0x1000);
    } :rodata

    . = ALIGN(0x1000);
    .data : {
        *(.data .data.*)
    } :data
    .bss : {
        *(.bss .bss.* COMMON)
    } :data
    /* The end of the zeroed data; the heap looks for its arena above it. */
    _end = .;

    /DISCARD/ : {
        *(.comment) *(.note*) *(.eh_frame*) *(.init_array*) *(.fini_array*)
        *(.ctors*) *(.dtors*)
    }
}
