// The screens' test program runs without the leak check under the address sanitizer: a graph
// test alone in its process leaves the GL driver's worker threads starting up at exit, and the
// check's stop-the-world crashes on them ("Tracer caught signal 11") after the test has passed.
// Addresses and undefined behaviour are still checked; the other test programs look for leaks.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
#endif
