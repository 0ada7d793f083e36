// The settings table as a person sees it, in a window taking several shapes: the table spans
// the screen, every section title sits in its own header whole, and inside every row no text is
// cut, no control runs off the row and no two controls cover each other.

#include "SettingsTestSupport.h"

#include "settings/SettingsCells.h"
#include "platform/ui/Fonts.h"
#include "settings/SettingsControlNames.h"
#include "settings/SettingsFieldTable.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace settingstest;

namespace {

struct Shape {
    const char* name;
    platform::ui::Size size;
};

// Where a picture of the screen is saved for a person to look at: screenshots/ under the working
// folder (the build folder when run by the test driver), or TESSIVON_SCREENSHOT_DIR.
std::string screenshotPath(const std::string& name) {
    const char* env = std::getenv("TESSIVON_SCREENSHOT_DIR");
    const std::filesystem::path folder =
        env ? std::filesystem::path(env) : std::filesystem::current_path() / "screenshots";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return (folder / (name + ".png")).string();
}

QRect rectIn(const QWidget* w, const QWidget* ancestor) {
    return QRect(w->mapTo(ancestor, QPoint(0, 0)), w->size());
}

// The text a control shows does not need more room than the control has.
void expectTextFits(const QWidget* w, const std::string& where) {
    const QFontMetrics fm(w->font());
    if (auto* label = qobject_cast<const QLabel*>(w)) {
        if (label->text().isEmpty() || !label->pixmap().isNull())
            return;
        if (label->wordWrap()) {
            EXPECT_LE(label->heightForWidth(label->width()), label->height() + 1)
                << where << " '" << label->text().toStdString() << "'";
        } else {
            EXPECT_LE(fm.horizontalAdvance(label->text()), label->width() + 1)
                << where << " '" << label->text().toStdString() << "'";
            EXPECT_LE(fm.height(), label->height() + 2) << where << " '" << label->text().toStdString() << "'";
        }
    } else if (auto* button = qobject_cast<const QAbstractButton*>(w)) {
        EXPECT_LE(fm.horizontalAdvance(button->text()), button->width()) << where << " '" << button->text().toStdString()
                                                                         << "'";
    } else if (auto* field = qobject_cast<const QLineEdit*>(w)) {
        // The editor clips its line to the field: a taller line loses its descenders.
        EXPECT_LE(fm.height(), field->height()) << where << " '" << field->text().toStdString() << "'";
        // A number must show whole; the text of a long address may scroll.
        if (field->alignment() & Qt::AlignRight) {
            EXPECT_LE(fm.horizontalAdvance(field->text()) + 6, field->width())
                << where << " '" << field->text().toStdString() << "'";
        }
    }
}

} // namespace

TEST_F(SettingsScreenTest, EveryRowFitsItsWindowWithNothingCutOrCovered) {
    // Values as wide as an owner may type them.
    store().setInteger("WhistleFrequency", 20000);
    store().setFloat("WhistleDuration", 2.5f);
    store().setInteger("orlwick.setting.ReprimandNumberOfBarks", 100);
    store().setFloat("orlwick.setting.ReprimandInitialInterval", 3600.0f);
    store().setFloat("orlwick.setting.EmailedAlertsPeriodicDispatchInterval", 1440.0f);
    // Both voice commands recorded: their play, delete and boosted-play buttons are there too.
    for (const char* name : {"ReprimandRecording.m4a", "PraiseRecording.m4a"})
        std::ofstream(folder + "/" + name) << "not empty";
    for (const Shape& shape : {Shape{"tablet landscape", {1280, 800}}, Shape{"tablet sheet", {1024, 720}},
                               Shape{"tablet portrait", {600, 960}}, Shape{"phone landscape", {800, 480}},
                               Shape{"phone portrait", {500, 900}}}) {
        SCOPED_TRACE(shape.name);
        // The first shape opens the screen; each later one is the same window resized, which
        // lays the rows out again.
        if (!screen) {
            open(shape.size);
        } else {
            host->resize(static_cast<int>(shape.size.width), static_cast<int>(shape.size.height));
            screen->setGeometry(0, 0, host->width(), host->height());
            settle();
        }
        auto* table = screen->settingsTableView();
        const QRect tableRect = rectIn(table, screen);
        // The table spans the screen, as wide on the left as on the right.
        EXPECT_GE(tableRect.width(), screen->width() - 20);
        EXPECT_NEAR(tableRect.left(), screen->width() - 1 - tableRect.right(), 1);

        QWidget* content = table->widget();
        int above = table->tableHeaderView() ? rectIn(table->tableHeaderView(), content).bottom() : -1;
        for (int s = 0; s < settings::kNumberOfSections; ++s) {
            const std::string where = std::string(shape.name) + ", section " + std::to_string(s);
            settings::SettingsCell* row = screen->cachedCell(s);
            ASSERT_NE(row, nullptr) << where;
            const QRect rowRect = rectIn(row, content);
            QLabel* title = table->headerLabel(s);
            ASSERT_NE(title, nullptr) << where;
            const QRect titleRect = rectIn(title, content);
            EXPECT_GT(titleRect.top(), above) << where;
            EXPECT_LT(titleRect.bottom(), rowRect.top()) << where;
            expectTextFits(title, where);
            above = rowRect.bottom();

            std::vector<QWidget*> controls;
            for (QWidget* w : row->contentView()->findChildren<QWidget*>())
                if (w->isVisibleTo(row) && w->width() > 0 && w->height() > 0 &&
                    (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w)))
                    controls.push_back(w);
            for (std::size_t i = 0; i < controls.size(); ++i) {
                const QRect r = rectIn(controls[i], row);
                const std::string what = where + " " + controls[i]->metaObject()->className() + " '" +
                                         controls[i]->property("text").toString().toStdString() + "'";
                // Nothing sits on the row's edge (the design's nearest is a whistle icon 5 in).
                EXPECT_GE(r.left(), 5) << what;
                EXPECT_LE(r.right(), row->width()) << what;
                EXPECT_LE(r.bottom(), row->height()) << what;
                expectTextFits(controls[i], what);
                for (std::size_t j = i + 1; j < controls.size(); ++j) {
                    // A decoration drawn beneath a button (it takes no touches and has no words) may
                    // run under it; a caption may not.
                    auto decoration = [](const QWidget* w) {
                        return w->testAttribute(Qt::WA_TransparentForMouseEvents) &&
                               !settings::SettingsControlNames::hasWords(w->property("text").toString().toStdString());
                    };
                    if (controls[i]->isAncestorOf(controls[j]) || controls[j]->isAncestorOf(controls[i]) ||
                        decoration(controls[i]) || decoration(controls[j]))
                        continue;
                    const QRect o = rectIn(controls[j], row);
                    EXPECT_FALSE(r.intersects(o))
                        << what << " covers " << controls[j]->metaObject()->className() << " '"
                        << controls[j]->property("text").toString().toStdString() << "'";
                }
            }
        }
    }
}

TEST(SettingsTextFieldFit, ATextTooLargeForItsFieldIsShownSmallerDownToItsFloor) {
    ensureApplication();
    const QFont designed = platform::ui::Fonts::font("HelveticaNeue", 16);
    struct Case {
        const char* text;
        QSize field;
        bool smaller;   // shown below the designed size
        bool wholeText; // the whole text fits the field's width
    };
    for (const Case& c : std::vector<Case>{{"42", {50, 24}, false, true},
                                           {"firstname.lastname@example.org", {400, 24}, false, true},
                                           {"firstname.lastname@example.org", {190, 24}, true, true},
                                           {"42", {50, 18}, true, true}, // a low field: the line must fit
                                           {"a.very.long.name.of.a.mail.server.example.org", {60, 24}, true, false}}) {
        settings::SettingsTextField field;
        field.resize(c.field);
        field.setFontShrinkingToFit(designed, 0.6);
        field.setText(c.text);
        const double size = platform::ui::Fonts::pointSize(field.font());
        const QFontMetrics fm(field.font());
        EXPECT_EQ(size < 16, c.smaller) << c.text << " in " << c.field.width() << "x" << c.field.height();
        EXPECT_GE(size, std::floor(16 * 0.6)) << c.text;
        EXPECT_LE(fm.height(), c.field.height()) << c.text;
        EXPECT_EQ(fm.horizontalAdvance(c.text) <= c.field.width() - 8, c.wholeText) << c.text;
    }
}

TEST_F(SettingsScreenTest, SectionTitlesThatWrapKeepAHeaderOfTheirOwn) {
    open({1024, 720});
    auto* table = screen->settingsTableView();
    // A table narrow enough for the longer titles to take two lines.
    table->resize(340, table->height());
    table->reloadData();
    QWidget* content = table->widget();
    int above = rectIn(table->tableHeaderView(), content).bottom();
    bool wrapped = false;
    for (int s = 0; s < settings::kNumberOfSections; ++s) {
        QLabel* title = table->headerLabel(s);
        const QRect titleRect = rectIn(title, content);
        const QRect rowRect = rectIn(table->shownCell(s), content);
        EXPECT_GT(titleRect.top(), above) << s;
        EXPECT_LT(titleRect.bottom(), rowRect.top()) << s;
        EXPECT_LE(title->heightForWidth(title->width()), title->height()) << s;
        wrapped = wrapped || titleRect.height() > 1.5 * title->fontMetrics().height();
        above = rowRect.bottom();
    }
    EXPECT_TRUE(wrapped);
}

// Scrolled to its end, the sheet shows its last row at the bottom of the table: the scrollable
// extent ends there (with the section's own footer gap), never in an empty area below it.
TEST_F(SettingsScreenTest, ScrolledToItsEndTheSheetEndsAtItsLastRow) {
    for (const Shape& shape : {Shape{"large window", {1024, 700}}, Shape{"smallest window", {480, 320}},
                               Shape{"tall window", {600, 960}}}) {
        SCOPED_TRACE(shape.name);
        if (!screen) {
            open(shape.size);
        } else {
            host->resize(static_cast<int>(shape.size.width), static_cast<int>(shape.size.height));
            screen->setGeometry(0, 0, host->width(), host->height());
            settle();
        }
        auto* table = screen->settingsTableView();
        ASSERT_NE(table, nullptr);
        QWidget* content = table->widget();
        settings::SettingsCell* last = screen->cachedCell(settings::kNumberOfSections - 1);
        ASSERT_NE(last, nullptr);
        const int lastBottom = rectIn(last, content).bottom() + 1;
        const int gap = static_cast<int>(settings::kSectionFooterHeight);
        EXPECT_LE(content->height(), lastBottom + gap + 1)
            << "content " << content->height() << " high, its last row ending at " << lastBottom;

        table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
        settle();
        const QRect shown = rectIn(last, table->viewport());
        const int visible = table->viewport()->height();
        // The last row stands whole at the bottom of what is shown, over its footer gap at most.
        EXPECT_GE(shown.top(), 0) << "the last row is " << shown.height() << " high in a view of " << visible;
        EXPECT_GE(shown.bottom() + 1, visible - gap - 1) << "the last row ends at " << shown.bottom() + 1
                                                         << " of " << visible;
        EXPECT_LE(shown.bottom() + 1, visible);
        screen->grab().save(QString::fromStdString(screenshotPath("settings-scrolled-to-end-" +
                                                                  std::to_string(host->width()) + "x" +
                                                                  std::to_string(host->height()))));
    }
}
