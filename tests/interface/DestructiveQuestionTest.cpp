// A question whose other button destroys something (deletes a recording, discards a session,
// records over a voice command) answered from the keyboard: the focus starts on the button that
// keeps everything and Return or keypad Enter alone press it; the destructive button is pressed
// only by name (Tab to it, then Return or Space). The questions are asked as the program asks
// them: through the alert service, or as an alert of its own.

#include "AlertTestSupport.h"

#include "frame/AlertService.h"
#include "interface/KitAlertService.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWindow>

using interface::DLAVAlertView;
using kittest::advance;

namespace {

using kittest::Key;
using kittest::kEnter;
using kittest::kReturn;
using kittest::kSpace;
using kittest::kTab;

// How the program asks: by request to the alert service (the recordings list's "Delete
// Recording?"), or as an alert it makes (the stop question of a session too short to keep; the
// voice command that came out incomplete, whose Record Again is the safe answer).
enum class Asked { ByService, AsAlert };

struct Question {
    const char* name;
    Asked asked;
    std::optional<std::string> cancel;
    std::vector<std::string> others;
    bool destroys;
    std::string safe;        // the title of the button that destroys nothing
    std::string destructive; // the title of the button that does
};

const std::vector<Question>& questions() {
    static const std::vector<Question> all = {
        {"delete a recording", Asked::ByService, "Cancel", {"Delete"}, true, "Cancel", "Delete"},
        {"stop a session too short to keep", Asked::AsAlert, "Cancel", {"OK"}, true, "Cancel", "OK"},
        // Keep replaces the command the owner had; Record Again leaves it as it is.
        {"record a voice command over",
         Asked::AsAlert,
         std::nullopt,
         {"Keep", "Record Again"},
         true,
         "Record Again",
         "Keep"},
    };
    return all;
}

class DestructiveQuestionTest : public kittest::AlertFixture {
protected:
    void SetUp() override {
        AlertFixture::SetUp();
        interface::installAlertService();
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get(), 30000));
    }
    void TearDown() override {
        frame::AlertService::install(nullptr);
        AlertFixture::TearDown();
    }
    void press(const Key& k) {
        QTest::keyClick(host->windowHandle(), k.key, k.modifiers);
        QApplication::processEvents();
    }
    // Asks `q`; the answer's button title lands in `answers`.
    std::shared_ptr<DLAVAlertView> ask(const Question& q, std::vector<std::string>& answers) {
        const std::vector<std::string> titles = [&] {
            std::vector<std::string> t;
            if (q.cancel)
                t.push_back(*q.cancel);
            t.insert(t.end(), q.others.begin(), q.others.end());
            return t;
        }();
        if (q.asked == Asked::ByService) {
            frame::AlertRequest request;
            request.title = q.name;
            request.message = "This cannot be undone.";
            request.cancelButtonTitle = q.cancel.value_or("");
            request.otherButtonTitles = q.others;
            request.destroys = q.destroys;
            request.clicked = [&answers, titles](int index) {
                if (index >= 0 && index < static_cast<int>(titles.size()))
                    answers.push_back(titles[static_cast<std::size_t>(index)]);
            };
            frame::AlertService::shared().show(std::move(request));
        } else {
            auto alert = DLAVAlertView::create(q.name, "This cannot be undone.", nullptr, q.cancel, q.others);
            // A question without a Cancel names its harmless answer as Esc's, as the program does.
            if (!q.cancel)
                alert->setCancelButtonIndex(alert->indexOfButtonWithTitle(q.safe));
            alert->setDestroys(q.destroys);
            alert->showWithCompletion([&answers](DLAVAlertView& shown, int index) {
                if (index >= 0)
                    answers.push_back(shown.buttonTitleAtIndex(index));
            });
        }
        advance(0.25);
        return controller().currentAlertView();
    }
    std::string focusedTitle(const DLAVAlertView& alert) const {
        QWidget* f = host->focusWidget();
        for (int i = 0; i < alert.numberOfButtons(); ++i)
            if (f == alert.buttonAtIndex(i))
                return alert.buttonTitleAtIndex(i);
        return "outside";
    }
};

} // namespace

TEST_F(DestructiveQuestionTest, DestructiveQuestionDefaultsToCancel) {
    struct Road {
        const char* name;
        std::vector<Key> keys;
        bool destroys; // whether the answer is the destructive button
    };
    const std::vector<Road> roads = {
        {"Return alone", {kReturn}, false},
        {"keypad Enter alone", {kEnter}, false},
        {"Tab to the destructive button, then Return", {kTab, kReturn}, true},
        {"Tab to the destructive button, then Space", {kTab, kSpace}, true},
    };
    for (const Question& q : questions()) {
        for (const Road& road : roads) {
            SCOPED_TRACE(std::string(q.name) + ": " + road.name);
            std::vector<std::string> answers;
            auto alert = ask(q, answers);
            ASSERT_NE(alert, nullptr);
            EXPECT_EQ(focusedTitle(*alert), q.safe) << "the focus starts on the button that keeps everything";
            for (const Key& k : road.keys)
                press(k);
            advance(0.5);
            EXPECT_EQ(answers, std::vector<std::string>{road.destroys ? q.destructive : q.safe});
            EXPECT_TRUE(controller().alertViews().empty());
        }
    }
}

// A question that destroys nothing keeps its done button as the default: Return answers it.
TEST_F(DestructiveQuestionTest, DestructiveQuestionDefaultsToCancelOnlyWhereSomethingIsDestroyed) {
    std::vector<std::string> answers;
    const Question plain{"keep a copy", Asked::AsAlert, "No", {"Yes"}, false, "Yes", "No"};
    auto alert = ask(plain, answers);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(focusedTitle(*alert), "Yes");
    press(kReturn);
    advance(0.5);
    EXPECT_EQ(answers, std::vector<std::string>{"Yes"});
}
