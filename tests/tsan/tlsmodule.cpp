// A library loaded with dlopen, as the download library is, whose
// thread_local object (with a destructor, as the alternate signal stack's)
// lives in a block that glibc allocates for each thread that touches it.
// Used by threadends.cpp.
#include <cstdlib>

namespace {

struct Owned {
    void* memory = nullptr;
    ~Owned() { std::free(memory); }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void kivo_tsan_touch_tls() {
    thread_local Owned owned;
    if (!owned.memory)
        owned.memory = std::malloc(16);
}
