/* musl's i386 floating-point environment also keeps the SSE unit's when
   the processor has one; programs for this system are built for the x87
   alone, so it is reported absent. */
unsigned long __hwcap = 0;
