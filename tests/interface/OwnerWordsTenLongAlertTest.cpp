// An alert too long for its window scrolls under its frame: its bar covered the ends of the
// message's lines (the first start without the recordings disk said which folder it could not
// look at in such an alert). The rows are laid out beside the bar, their words wrapped to fit.

#include "AlertTestSupport.h"

#include "platform/ui/Screen.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <filesystem>

using interface::DLAVAlertView;
using kittest::advance;

class OwnerWordsTenLongAlert : public kittest::AlertFixture {
protected:
    void SetUp() override {
        kittest::AlertFixture::SetUp();
        interface::Metrics::setTextMeasurer(nullptr);
    }
};

TEST_F(OwnerWordsTenLongAlert, AScrollingAlertsBarCoversNoWordOfIt) {
    host = kittest::makeHostWindow({platform::ui::Screen::kMinimumLongSide, platform::ui::Screen::kMinimumShortSide});
    std::string message;
    for (int i = 0; i < 12; ++i)
        message += "The recordings folder /home/owner/.local/share/tessivon/Private Documents/Session Recordings "
                   "could not be looked at: bring its disk back, then start again. ";
    auto alert = DLAVAlertView::create(std::string("A folder could not be looked at"), message, nullptr,
                                       std::string("OK"), {});
    alert->show();
    advance(0.6);
    QWidget* panel = alert->view();
    ASSERT_NE(panel, nullptr);
    QScrollBar* bar = panel->findChild<QScrollBar*>();
    ASSERT_NE(bar, nullptr) << "the alert fits its window: no bar to test";
    ASSERT_TRUE(bar->isVisible());
    const QLabel* label = alert->messageLabel();
    ASSERT_NE(label, nullptr);
    EXPECT_LE(label->geometry().right(), bar->geometry().left()) << "the bar covers the ends of the message's lines";
    EXPECT_LE(alert->titleLabel()->geometry().right(), bar->geometry().left());
    std::filesystem::create_directories("screenshots");
    host->grab().save("screenshots/long-alert-with-its-bar.png");
    // Every row is still reached: scrolled to the end, the button shows above the frame's foot.
    bar->setValue(bar->maximum());
    advance(0.1);
    const QWidget* ok = alert->buttonAtIndex(0);
    EXPECT_LE(ok->geometry().bottom(), panel->height());
    EXPECT_LE(ok->geometry().right(), bar->geometry().left());
    host->grab().save("screenshots/long-alert-with-its-bar-scrolled.png");
}
