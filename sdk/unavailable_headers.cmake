# Headers of what the system cannot offer. Each one stops the compiler
# with the reason, where a missing header would only say "No such file".
# One row per header: name, then what is missing and why.
set(unavailable_headers
  "time.h|there is no clock a program can read (sleep in syscall.h waits a number of ticks)"
  "signal.h|the kernel has no signals: a fault goes to the handler installed with swexn (syscall.h)"
  "locale.h|there are no locales: text is bytes"
  "wchar.h|there are no wide characters or locales: text is bytes"
  "wctype.h|there are no wide characters or locales: text is bytes"
  "unistd.h|there are no files or POSIX processes: the kernel's own calls are in syscall.h"
  "fcntl.h|there are no files to open: read_file (syscall.h) reads a file of the program store"
  "sys/stat.h|there are no files to open: read_file (syscall.h) reads a file of the program store"
  "sys/time.h|there is no clock a program can read"
  "pthread.h|there are no POSIX threads: spawn_thread (syscall.h) starts a thread"
  "threads.h|there are no C11 threads: spawn_thread (syscall.h) starts a thread"
  "complex.h|the SDK's libm has no complex functions")
foreach(row ${unavailable_headers})
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 header)
  list(GET row 1 reason)
  string(TOUPPER "${header}" guard)
  string(REGEX REPLACE "[^A-Z0-9]" "_" guard "${guard}")
  file(CONFIGURE OUTPUT ${D7E_SDK_DIR}/include/libc/${header} CONTENT
"/* Not offered by this system's SDK; see the message below. */
#error \"<${header}> is not available on this system: ${reason}\"
" @ONLY)
endforeach()
