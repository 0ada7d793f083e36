#pragma once
// One selectable audio input: its port, whether the owner may choose it, and its data
// sources (microphones). A plain record; nothing in the running system makes one.

#include "platform/audio/AudioSessionTypes.h"

#include <vector>

namespace audio {

struct RozeAudioObject {
    platform::audio::AudioPortDescription port;
    bool isSelectable = false;
    std::vector<platform::audio::AudioDataSourceDescription> dataSources;
};

} // namespace audio
