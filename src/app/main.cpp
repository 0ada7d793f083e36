#include "platform/Dispatch.h"
#include "platform/Log.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    platform::dispatch::setMainThread();
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("tessivon %s\n", TESSIVON_VERSION);
            return 0;
        }
    }
    ADX_LOG("Tessivon %s started", TESSIVON_VERSION);
    return 0;
}
