#pragma once
// The state of the file read's rate converter (RozeManager::FileReadConverterStatus).

#include <thread>

namespace audio::roze {

// Where the file read's rate converter stands; any thread.
struct FileReadConverterStatus {
    bool open = false;
    std::thread::id openedOn; // the thread that opened the converter last
    float rate = 0;           // the output rate it was last opened for
    bool runFinished = false; // the run's final block has been delivered
};

} // namespace audio::roze
