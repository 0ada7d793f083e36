// The no-microphone alert tells the owner what to type: the options in it show whole, never
// broken after their "--", in the narrowest window the program allows and in a usual one, laid
// out in the fonts the program draws with.

#include "AlertTestSupport.h"

#include "frame/NoMicrophoneAlert.h"
#include "platform/ui/Screen.h"

#include <QLabel>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <filesystem>

using interface::DLAVAlertView;
using kittest::advance;

namespace {

// The lines `label` sets its text on, as [start, end) positions in the text.
std::vector<std::pair<int, int>> linesOf(const QLabel& label) {
    QTextLayout layout(label.text(), label.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    std::vector<std::pair<int, int>> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(label.contentsRect().width());
        lines.emplace_back(line.textStart(), line.textStart() + line.textLength());
    }
    layout.endLayout();
    return lines;
}

class NoMicrophoneAlertTest : public kittest::AlertFixture {
protected:
    void SetUp() override {
        kittest::AlertFixture::SetUp();
        interface::Metrics::setTextMeasurer(nullptr);
    }
};

TEST_F(NoMicrophoneAlertTest, WhatTheOwnerTypesStaysWholeOnItsLine) {
    const frame::AlertRequest request = frame::noMicrophoneAlert();
    struct Window {
        const char* name;
        platform::ui::Size size;
    };
    const Window windows[] = {
        {"narrowest", {platform::ui::Screen::kMinimumShortSide, platform::ui::Screen::kMinimumLongSide}},
        {"usual", {1024, 768}},
    };
    for (const auto& window : windows) {
        SCOPED_TRACE(window.name);
        host = kittest::makeHostWindow(window.size);
        auto alert = DLAVAlertView::create(request.title, request.message, nullptr, request.cancelButtonTitle, {});
        alert->show();
        advance(0.25);
        const QLabel* label = alert->messageLabel();
        ASSERT_NE(label, nullptr);
        const QString text = label->text();
        const auto lines = linesOf(*label);
        ASSERT_GT(lines.size(), 1u);
        // Every option the text names ("--" and what follows up to a space).
        int options = 0;
        for (int at = text.indexOf(QStringLiteral("--")); at >= 0; at = text.indexOf(QStringLiteral("--"), at + 2)) {
            int end = at;
            while (end < text.size() && !text.at(end).isSpace())
                ++end;
            ++options;
            const bool whole = std::any_of(lines.begin(), lines.end(),
                                           [&](const auto& line) { return line.first <= at && end <= line.second; });
            EXPECT_TRUE(whole) << text.mid(at, end - at).toStdString() << " is broken across two lines";
            at = end - 2;
        }
        EXPECT_GE(options, 1) << text.toStdString();
        std::filesystem::create_directories("screenshots");
        host->grab().save(QString::fromStdString(std::string("screenshots/no-microphone-alert-") + window.name + ".png"));
        alert->dismissWithClickedButtonIndex(-1, false);
        advance(0.5);
    }
}

} // namespace
