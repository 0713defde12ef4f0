// Sanitizer options built into the crash probe, whose environment the crash tests set from
// scratch: in the sanitizer run its crash on purpose must reach its own handler, not ASan's.
// Unused in a build without sanitizers.
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:detect_leaks=0";
}
