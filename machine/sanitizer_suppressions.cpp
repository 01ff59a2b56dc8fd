// Leak reports the sanitizer build of the machine leaves out. Unicorn 2.1.1
// loses one 32-byte block per engine inside the library on its first
// control call; the library is built without frame pointers, so the report
// shows only the library's own frame, and only it is named here. A leak of
// ours still shows: every engine the machine opens hangs off host objects
// the machine allocates itself.
//
// Compiled into every executable that links the machine (an interface
// source of d7e_machine); without the leak checker the function is never
// called.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libunicorn.so\n";
}

// The list of suppressions used would land on standard error, which the
// tests compare line by line.
extern "C" const char *__lsan_default_options() { return "print_suppressions=0"; }
