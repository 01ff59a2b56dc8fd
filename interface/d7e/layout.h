/*
 * The address space every task sees: where programs are linked, where the
 * user range ends and how large a page is. Shared by the machine, the
 * linker script and target code.
 */
#ifndef D7E_LAYOUT_H
#define D7E_LAYOUT_H

#define D7E_PAGE_SIZE   0x1000u
#define D7E_USER_BASE   0x01000000u   /* programs link here */
#define D7E_USER_TOP    0xC0000000u   /* first address above the user range */

#endif
