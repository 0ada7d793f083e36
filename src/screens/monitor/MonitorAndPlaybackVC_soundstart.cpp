// A start whose sound does not come: the owner is told, once, what stands in the way and what to
// try, with the ways on as the alert's buttons (try again, back to the title screen, quit).
#include "screens/monitor/MonitorAndPlaybackVC.h"

#include "interface/DLAVAlertView.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/audio/AudioSessionPlatform.h"

#include <QCoreApplication>

namespace screens {

void MonitorAndPlaybackVC::soundDidNotStart(const std::string& detail) {
    // Asked now, while what stood in the way is still there.
    const auto device = platform::audio::AudioSessionPlatform::sharedInstance().device();
    const std::optional<sound_start::CaptureStartProblem> problem =
        device ? device->whyCaptureCannotStart() : std::nullopt;
    ADX_LOG("The session's sound did not start (%s): %s", sound_start::problemName(problem), detail.c_str());
    soundStartFailure_ = sound_start::Failure{problem};

    const std::string words = sound_start::windowWords(problem);
    if (soundStartAlert_ && !soundStartAlert_->isDismissing()) {
        // Still up from the last attempt: it says the latest, and says it once.
        soundStartAlert_->setMessage(words);
        return;
    }
    const sound_start::Notice notice = sound_start::notice(problem);
    const auto title = [](sound_start::Way way) { return platform::localizedString(sound_start::buttonTitleKey(way)); };
    std::vector<std::string> others;
    for (std::size_t i = 1; i < notice.buttons.size(); ++i)
        others.push_back(title(notice.buttons[i]));
    soundStartAlert_ = interface::DLAVAlertView::create(platform::localizedString(notice.titleKey), words, this,
                                                        title(notice.buttons.front()), others);
    soundStartAlert_->setTag(kTagSoundDidNotStart);
    soundStartAlert_->setDoneButtonIndex(sound_start::buttonIndex(notice, notice.defaultWay));
    soundStartAlert_->show();
}

void MonitorAndPlaybackVC::soundStartAnswered(int buttonIndex) {
    const sound_start::Notice notice = sound_start::notice(soundStartFailure_ ? soundStartFailure_->problem : std::nullopt);
    soundStartAlert_.reset();
    const std::optional<sound_start::Way> way = sound_start::wayAt(notice, buttonIndex);
    if (way == sound_start::Way::TryAgain) {
        ADX_LOG("The owner tries the start again");
        startRecording();
        return;
    }
    if (way == sound_start::Way::Quit) {
        ADX_LOG("The owner quits: the session's sound did not start");
        if (QCoreApplication::instance())
            QCoreApplication::exit(sound_start::kQuitExitStatus);
        return;
    }
    if (way == sound_start::Way::Back) {
        // To the title screen, where the screen's Done leads.
        ADX_LOG("The owner goes back to the title screen: the session's sound did not start");
        finishedAction();
        return;
    }
    // Taken away by code (the window closing): the screen stays as it is.
    ADX_LOG("The alert of the start whose sound did not come went unanswered");
}

} // namespace screens
