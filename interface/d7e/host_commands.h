/*
 * Command codes of the simulation host's magic instruction (xchg %ebx,%ebx):
 * %ebx holds the code, %ecx and %edx the arguments.
 */
#ifndef D7E_HOST_COMMANDS_H
#define D7E_HOST_COMMANDS_H

#define D7E_HOST_LOG        0x0d7e0002u  /* %ecx: zero-terminated text, one log line */
#define D7E_HOST_FAIL_MARK  0x0d7e0003u  /* no arguments: a failure point */
#define D7E_HOST_OFFER_LINE 0x0d7e8005u  /* %ecx: buffer, %edx: its length */
#define D7E_HOST_TEST_END   0x0d7e800bu  /* %ecx: label, %edx: 1 passed, 0 failed */

/* The two bytes of the magic instruction. */
#define D7E_MAGIC_BYTE0 0x87
#define D7E_MAGIC_BYTE1 0xDB
#define D7E_MAGIC_LENGTH 2

#endif
