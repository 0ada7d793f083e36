#pragma once
// The real program's window on a recording of a quiet room, as the keyboard and stop tests open
// it, and the small steps they share: a key as the keyboard gives it, what has the focus in
// words, the files of a folder.

#include "gui/ProgramWindow.h"
#include "platform/UserDefaults.h"
#include "platform/audio/WavFileWriter.h"
#include "support/TestSupport.h"
#include "support/WhiteNoise.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace guisupport {

// `seconds` of a quiet room (white noise far below any bark) at 16 kHz, written into `folder`;
// "" when it cannot be written.
inline std::string writeQuietRoom(const std::string& folder, int seconds, std::uint64_t seed) {
    constexpr int kRate = 16000;
    const std::string path = folder + "/quiet-room.wav";
    std::vector<float> samples(static_cast<std::size_t>(seconds) * kRate);
    for (float& s : samples)
        s = 0.01f * static_cast<float>(testsupport::nextWhiteNoise(seed));
    auto writer = platform::audio::WavFileWriter::create(path, kRate, 1);
    if (!writer || !writer->write(samples.data(), static_cast<std::uint32_t>(samples.size())) || !writer->close())
        return {};
    return path;
}

// The names in `folder` (none when it cannot be read).
inline std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        names.insert(e.path().filename().string());
    return names;
}

// A key as the keyboard gives it: to the window, which hands it to what has the focus.
inline void pressKey(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window->windowHandle(), key, modifiers);
    QApplication::processEvents();
}

// A widget in words, for a failure's message.
inline std::string describeWidget(const QWidget* w) {
    if (!w)
        return "nothing";
    std::string text = w->metaObject()->className();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        text += " \"" + b->text().toStdString() + "\"";
    if (!w->objectName().isEmpty())
        text += " #" + w->objectName().toStdString();
    return text;
}

// The program's window with a quiet room as its microphone, and no reprimand to play.
struct QuietRoomProgram {
    std::string data;
    std::shared_ptr<platform::audio::FileAudioDevice> input;
    app::LaunchOptions options;
    std::unique_ptr<app::WindowedProgram> program; // after the input: it goes first
    QWidget* window = nullptr;
    screens::MainViewController* main = nullptr;
    interface::AdxTopNavController* nav = nullptr;

    ::testing::AssertionResult open(const std::string& name, int seconds, std::uint64_t seed,
                                    QSize size = QSize(1024, 700)) {
        data = testsupport::makeTempDir(name);
        const std::string recording = writeQuietRoom(data, seconds, seed);
        if (recording.empty())
            return ::testing::AssertionFailure() << "the quiet room cannot be written";
        std::string error;
        input = installFileInput(recording, &error);
        if (!input)
            return ::testing::AssertionFailure() << error;
        options.dataDir = data + "/home";
        options.cloudDir = data + "/cloud";
        program = std::make_unique<app::WindowedProgram>(options);
        window = openProgramWindow(*program, size);
        if (!window)
            return ::testing::AssertionFailure() << "the window did not come up";
        main = program->mainViewController();
        nav = program->navigationController();
        if (!main || !nav || !program->appDelegate())
            return ::testing::AssertionFailure() << "the screens were not built";
        leaveTheSanitizersMemoryAlone(*program);
        platform::UserDefaults::standard().setBool("orlwick.setting.ReprimandEnabled", false);
        return ::testing::AssertionSuccess();
    }
};

} // namespace guisupport
