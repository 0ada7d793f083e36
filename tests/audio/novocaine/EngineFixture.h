#pragma once
// A fresh audio session on a scripted device for each test, the platform clock sped up so
// the session's waits take milliseconds, and a recorder of the engine's notifications.

#include "audio/Novocaine/Novocaine.h"
#include "audio/Novocaine/RozeAudioSession.h"
#include "frame/Notifications.h"
#include "frame/SettingsKeys.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "platform/audio/ScriptedAudioDevice.h"

#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace enginetest {

using audio::Novocaine;
using audio::RozeAudioSession;
using platform::audio::ScriptedAudioDevice;

// Texts posted under the names it watches, from any thread.
class NotificationRecorder {
public:
    explicit NotificationRecorder(std::vector<std::string_view> names) {
        for (auto name : names)
            tokens_.emplace_back(platform::NotificationCenter::defaultCenter().addObserver(
                std::string(name), [this](const platform::Notification& n) {
                    std::lock_guard lock(m_);
                    const auto* text = n.objectAs<std::string>();
                    posted_[n.name].push_back(text ? *text : std::string("<no text>"));
                }));
    }
    std::vector<std::string> texts(std::string_view name) const {
        std::lock_guard lock(m_);
        auto it = posted_.find(std::string(name));
        return it == posted_.end() ? std::vector<std::string>{} : it->second;
    }

private:
    mutable std::mutex m_;
    std::map<std::string, std::vector<std::string>> posted_;
    std::vector<platform::ObserverToken> tokens_;
};

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::setSpeed(100);
        device = ScriptedAudioDevice::make();
        platform::audio::AudioSessionPlatform::sharedInstance().installDevice(device);
        Novocaine::resetSharedInstance();
        RozeAudioSession::resetSharedInstance();
        RozeAudioSession::resetFirstPictureFlag();
        auto& store = platform::UserDefaults::standard();
        for (auto key : {settings_keys::kActivityInProgressTransientState, settings_keys::kActivityInProgressLastState,
                         settings_keys::kSettingName_AppHasExperienced4096IssuesA})
            store.removeObject(std::string(key));
    }

    void TearDown() override {
        settle();
        platform::Clock::reset();
    }

    // Lets the engine say everything its slices reported: the engine goes (its helper thread
    // finishes the queue) and the main queue runs what it was given.
    void settle() {
        engine.reset();
        Novocaine::resetSharedInstance();
        platform::dispatch::drainMain();
    }

    static RozeAudioSession& wrapper() { return RozeAudioSession::sharedInstance(); }
    static platform::audio::AudioSessionPlatform& session() { return wrapper().audioSession(); }

    // Activates with the units made and keeps the engine.
    std::int64_t activate(bool input, bool output, std::optional<std::string> category = std::nullopt) {
        RozeAudioSession::ActivationRequest r;
        r.category = std::move(category);
        r.inputEnabled = input;
        r.outputEnabled = output;
        r.createAudioUnits = true;
        std::int64_t result = wrapper().setAudioSessionActiveForCategory(r);
        engine = Novocaine::sharedInstance();
        return result;
    }

    std::shared_ptr<ScriptedAudioDevice> device;
    std::shared_ptr<Novocaine> engine;
};

} // namespace enginetest
