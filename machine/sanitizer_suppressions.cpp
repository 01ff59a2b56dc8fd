// Leak reports the sanitizer build of the machine leaves out. Unicorn 2.1.1
// loses one 32-byte block per engine inside the library: the array its
// engine keeps of unmapped regions, whose wrapper its own g_array_free
// never frees. The library is built without frame pointers, so the report
// shows only the allocating function of its glib stand-in, and only it is
// named here. A leak of ours still shows: every engine the machine opens
// hangs off host objects the machine allocates itself.
//
// Compiled into every executable that links the machine (an interface
// source of d7e_machine); without the leak checker the function is never
// called.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:g_array_new\n";
}

// The list of suppressions used would land on standard error, which the
// tests compare line by line.
extern "C" const char *__lsan_default_options() { return "print_suppressions=0"; }
