// A device options library without its entry, for the tests.
extern "C" __attribute__((visibility("default"))) int SomethingElse() {
    return 0;
}
