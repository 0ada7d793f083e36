// The cloud key-value file as another machine or a sync tool may leave it: whatever it holds,
// the store reads it without stopping and the next synchronisation still writes.

#include "FuzzSupport.h"
#include "platform/cloud/KeyValueStore.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::quiet();
    static const std::string folder = [] {
        std::string tmpl = (fs::temp_directory_path() / "tessivon-fuzz-kvs-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            std::abort();
        return tmpl;
    }();
    const std::string file = folder + "/keyvalue.plist";
    fs::remove(file + ".lastgood");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    platform::cloud::KeyValueStore store(file);
    store.setAutoSynchronizeDelay(0);
    (void)store.dictionaryRepresentation();
    store.setObject("fuzz", platform::Value(1));
    if (!store.synchronize())
        std::abort(); // wedged: nothing more would reach the store
    return 0;
}
