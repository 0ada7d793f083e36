// The recordings list's layout: the frames of the bar, the table, the legend and each row from
// the metrics, on every resize; and what each row shows.

#include "screens/recordings/PickFileToPlayVC.h"
#include "screens/recordings/PickFileToPlayVC_text.h"

#include "interface/Metrics.h"
#include "interface/QtColour.h"
#include "platform/Localization.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Images.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Screen.h"
#include "screens/recordings/RecordingsTableView.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <vector>

namespace screens {

using namespace recordings;
using pickfile::setTextColour;
using pickfile::text;

namespace {

bool isPad() {
    return platform::ui::Screen::current().idiom == platform::ui::Idiom::Pad;
}

// A warning's dark amber: read on the row's white and on the chosen row's shade alike.
const QColor kNoteColour(0x9a, 0x3f, 0x00);

} // namespace

void PickFileToPlayVC::viewWillLayoutSubviews() {
    // A form sheet on a pad takes its size once, at the first layout pass.
    if (!formLayoutinitialised_ && isPad())
        formLayoutinitialised_ = true;
    layoutFromMetrics();
}

void PickFileToPlayVC::layoutFromMetrics() {
    if (!navBar_)
        return;
    const int W = width(), H = height();
    constexpr int kBar = 44;
    cancelButton_->adjustSize();
    for (QToolButton* b : {doneButton_, exportButton_, mailButton_})
        b->adjustSize();
    // From the right edge inwards, 20 points apart: Play, trash, Export, Mail; in a narrow
    // window the gaps close up (to 6) so that every button stays inside it, clear of Cancel.
    const std::vector<QToolButton*> rightButtons = {doneButton_, trashButton_, exportButton_, mailButton_};
    int buttonsWidth = 0;
    for (QToolButton* b : rightButtons)
        buttonsWidth += b->width();
    const int room = W - 8 - (8 + cancelButton_->width() + 12) - buttonsWidth;
    const int spacing = std::clamp(room / static_cast<int>(rightButtons.size()), 6, 20);
    // The title, centred on the bar when it fits there, else in the gap; in a narrow window its
    // font shrinks, then it takes two lines. Where the gap left between the buttons cannot hold
    // it even so, it takes a row of its own under them, across the bar: it is read whole.
    const int gapLeft = 8 + cancelButton_->width() + 12, gapRight = W - 8 - buttonsWidth - spacing * 4 + spacing - 12;
    const QString title = text("SELECT_RECORDING_TO_PLAY");
    const QFont full = navBar_->titleFont();
    // The bar's font may be sized in pixels or in points.
    const bool inPixels = full.pointSizeF() <= 0;
    const auto scaled = [&](double scale) {
        QFont font = full;
        if (inPixels)
            font.setPixelSize(std::max(1, static_cast<int>(std::lround(full.pixelSize() * scale))));
        else
            font.setPointSizeF(full.pointSizeF() * scale);
        return font;
    };
    const auto fitIn = [&](int gap, int height, QFont& font, bool& oneLine) {
        for (double scale = 1.0; scale >= 0.7 - 1e-9; scale -= 0.05) {
            font = scaled(scale);
            if (QFontMetrics(font).horizontalAdvance(title) + 4 <= gap) {
                oneLine = true;
                return true;
            }
        }
        oneLine = false;
        return gap > 0 &&
               QFontMetrics(font).boundingRect(QRect(0, 0, gap, 1000), Qt::TextWordWrap, title).height() <= height;
    };
    const int gap = std::max(0, gapRight - gapLeft);
    QFont font;
    bool oneLine = false;
    const bool inTheGap = fitIn(gap, kBar, font, oneLine);
    int barHeight = kBar;
    if (inTheGap) {
        const QFontMetrics fm(font);
        const int titleWidth = oneLine ? fm.horizontalAdvance(title) + 4 : gap;
        int titleX = (W - titleWidth) / 2;
        if (titleX < gapLeft || titleX + titleWidth > gapRight)
            titleX = gapLeft + std::max(0, (gap - titleWidth) / 2);
        titleLabel_->setFont(font);
        titleLabel_->setWordWrap(!oneLine);
        titleLabel_->setText(title);
        titleLabel_->setGeometry(titleX, 0, std::max(0, std::min(titleWidth, gapRight - titleX)), kBar);
    } else {
        // A row of its own: the whole width but the bar's margins, on as many lines as it needs.
        const int across = std::max(0, W - 16);
        fitIn(across, 3 * kBar, font, oneLine);
        const QFontMetrics fm(font);
        const int lines = fm.boundingRect(QRect(0, 0, std::max(1, across), 1000), Qt::TextWordWrap, title).height();
        const int rowHeight = lines + 8;
        titleLabel_->setFont(font);
        titleLabel_->setWordWrap(!oneLine);
        titleLabel_->setText(oneLine || across > 0 ? title : QString());
        titleLabel_->setGeometry(8, kBar, across, rowHeight);
        barHeight = kBar + rowHeight;
    }
    navBar_->setGeometry(0, 0, W, barHeight);
    cancelButton_->move(8, (kBar - cancelButton_->height()) / 2);
    int right = W - 8;
    for (QToolButton* b : rightButtons) {
        right -= b->width();
        b->move(right, (kBar - b->height()) / 2);
        right -= spacing;
    }
    int top = barHeight;
    if (folderNotice_ && !folderNotice_->isHidden()) {
        const int noticeHeight = folderNotice_->heightForWidth(W);
        folderNotice_->setGeometry(0, top, W, noticeHeight);
        top += noticeHeight;
    }
    tableView_->setGeometry(0, top, W, std::max(0, H - top));
    // The line over the rows and the key under them with the rows (layoutHeaderAndFooter).
    tableView_->layoutRows();
}

void PickFileToPlayVC::fitHeader(int W) {
    if (!headerLabel_ || !tableView_)
        return;
    const interface::Metrics& m = interface::Metrics::sharedInstance();
    // The line over the rows wraps in a narrow window rather than run past its edges.
    headerLabel_->setWordWrap(true);
    const int across = std::max(1, W - 16);
    const int needed = headerLabel_->fontMetrics()
                           .boundingRect(QRect(0, 0, across, 100000), Qt::TextWordWrap | Qt::AlignCenter,
                                         headerLabel_->text())
                           .height();
    headerLabel_->setContentsMargins(8, 0, 8, 0);
    headerLabel_->resize(W, std::max(static_cast<int>(std::ceil(1.5 * m.fpp_infoFont.size())), needed + 6));
}

void PickFileToPlayVC::setHeaderText(const QString& text) {
    if (!headerLabel_)
        return;
    headerLabel_->setText(text);
    if (tableView_)
        tableView_->layoutRows();
}

void PickFileToPlayVC::layoutLegend(int rowWidth) {
    const interface::Metrics& m = interface::Metrics::sharedInstance();
    const double W = rowWidth;
    const double h = std::ceil(1.5 * m.fpp_legendFont.size());
    // A line's width on one line (the phone's column wraps a line wider than the list).
    const auto fitted = [](QLabel* l) {
        l->setWordWrap(false);
        l->adjustSize();
        return l->width();
    };
    double commentY;
    double commentX, commentW;
    // The kinds of recording, then the samples' line last (the cloud's lines are there only
    // with a cloud folder).
    const int kinds = static_cast<int>(legendLabels_.size()) - 1;
    QLabel* samples = legendLabels_.back();
    // A line wider than its room goes on two (a narrow window, or one not yet told it is narrow).
    const auto heightIn = [h](QLabel* l, int labelWidth) {
        // Measured on one line: a wrapped label's own size hint is narrower than its text.
        l->setWordWrap(false);
        l->setWordWrap(l->sizeHint().width() > labelWidth);
        return std::max(static_cast<int>(h), l->wordWrap() ? l->heightForWidth(labelWidth) : 0);
    };
    if (isPad()) {
        // Two columns, a pair of lines abreast, then the samples' line centred.
        double y = 5;
        const int column = static_cast<int>(0.4 * W);
        for (int i = 0; i < kinds; i += 2) {
            int rowHeight = 0;
            for (int k = i; k < std::min(kinds, i + 2); ++k) {
                QLabel* l = legendLabels_[static_cast<std::size_t>(k)];
                const int height = heightIn(l, column);
                l->setGeometry(static_cast<int>(k % 2 ? 0.55 * W : 0.05 * W), static_cast<int>(y), column, height);
                rowHeight = std::max(rowHeight, height);
            }
            y += rowHeight;
        }
        const int sw = std::min(fitted(samples), static_cast<int>(W) - 8);
        const int samplesHeight = heightIn(samples, sw);
        samples->setGeometry(static_cast<int>((W - sw) / 2), static_cast<int>(y), sw, samplesHeight);
        commentY = y + samplesHeight + 0.2 * h;
        commentX = 0.025 * W;
        commentW = 0.95 * W;
    } else {
        const int firstWidth = fitted(legendLabels_[0]);
        const int sw = fitted(samples);
        QLabel prefix(text("FILE_PICKER_LEGEND_PREFIX"));
        prefix.setFont(samples->font());
        const int shift = fitted(&prefix);
        // One column, its lines beginning where the first one's centred text does; in a narrow
        // window it moves left until its widest line ends inside the list, and a line wider
        // still than the list goes on two.
        constexpr int kMargin = 4;
        int widest = shift + sw;
        for (int i = 0; i < kinds; ++i)
            widest = std::max(widest, fitted(legendLabels_[static_cast<std::size_t>(i)]));
        const int x = std::max(kMargin, std::min(static_cast<int>((W - firstWidth) / 2),
                                                 static_cast<int>(W) - kMargin - widest));
        const int across = std::max(10, std::min(static_cast<int>(0.96 * W), static_cast<int>(W) - kMargin - x));
        double y = 5;
        const auto place = [&](QLabel* l, int left, int labelWidth) {
            const int height = heightIn(l, labelWidth);
            l->setGeometry(left, static_cast<int>(y), labelWidth, height);
            y += height;
        };
        for (int i = 0; i < kinds; ++i)
            place(legendLabels_[static_cast<std::size_t>(i)], x, across);
        place(samples, x + shift, std::max(10, std::min(sw, static_cast<int>(W) - kMargin - x - shift)));
        commentY = y + 0.2 * h;
        commentX = 0.02 * W;
        commentW = 0.96 * W;
    }
    // Sized to its text within the column (one line when it fits), centred.
    const int textWidth = legendComment_->fontMetrics().horizontalAdvance(legendComment_->text()) + 4;
    const int commentWidth = std::min(static_cast<int>(commentW), textWidth);
    legendComment_->setGeometry(static_cast<int>(commentX + (commentW - commentWidth) / 2), static_cast<int>(commentY),
                                commentWidth, legendComment_->heightForWidth(commentWidth));
    legend_->resize(static_cast<int>(W), legendComment_->geometry().bottom() + 1 + 5);
}

void PickFileToPlayVC::layoutCell(RecordingCell& cell) {
    const interface::Metrics& m = interface::Metrics::sharedInstance();
    const double s = m.fpp_filenameFont.size();
    const double mm = std::ceil(0.3 * s), d = std::floor(mm / 2), t = s + 2 * d, b = std::ceil(1.2 * t);
    cell.icon1->setGeometry(static_cast<int>(mm), static_cast<int>(mm - d), static_cast<int>(b), static_cast<int>(b));
    cell.icon2->setGeometry(static_cast<int>(2 * mm + b), static_cast<int>(mm - d), static_cast<int>(b),
                            static_cast<int>(b));
    for (QLabel* icon : {cell.icon1, cell.icon2})
        icon->setFont(platform::ui::Fonts::font("Helvetica", t));
    const double x0 = 4 * mm + 2 * b;
    const bool renameable = cell.row >= 0 && cell.row < static_cast<int>(available_.size()) &&
                            inventory_.count(available_[static_cast<std::size_t>(cell.row)]) &&
                            inventory_.at(available_[static_cast<std::size_t>(cell.row)]).bRenameable;
    const double x = renameable ? x0 : x0 + (isPad() ? 6 : 8);
    const int nameWidth = std::max(10, static_cast<int>(cell.width() - 60 - x0));
    const int nameHeight = static_cast<int>(std::ceil(1.2 * s));
    // A name too long for the row's width takes more lines (a narrow window, a long name given by
    // a rename): the owner reads it whole; the row grows by them.
    cell.nameField->setOneLineHeight(nameHeight);
    cell.nameField->setGeometry(static_cast<int>(x), static_cast<int>(mm), nameWidth,
                                cell.nameField->heightForWidth(nameWidth));
    // One longer still ends its last line with a mark: where the pointer rests, the whole name.
    const QStringList lines = cell.nameField->shownLines();
    const QString words = cell.note->toolTip();
    const QString tip = lines.size() > 1 && lines.back().endsWith(QString::fromUtf8(kNameCutShort.data(),
                                                                                    static_cast<int>(kNameCutShort.size())))
                            ? cell.nameField->text() + (words.isEmpty() ? QString() : "\n" + words)
                            : words;
    cell.setToolTip(tip);
    cell.nameField->setToolTip(tip);
    // The note stands under the name, its text where the name's begins (past the field's own
    // margin and border), on as many lines as the row's width needs; the row grows by its height.
    if (!cell.note->isHidden()) {
        const int inset = static_cast<int>(x0 - x) + (isPad() ? 6 : 8);
        const int noteWidth = std::max(10, nameWidth - inset);
        cell.note->setGeometry(static_cast<int>(x) + inset, cell.nameField->geometry().bottom() + 1, noteWidth,
                               cell.note->heightForWidth(noteWidth));
    }
}

void PickFileToPlayVC::configureCell(RecordingCell& cell, int row) {
    const interface::Metrics& m = interface::Metrics::sharedInstance();
    QPalette p = cell.palette();
    p.setColor(QPalette::Window, interface::toQColor(m.form_backgroundColor));
    cell.setPalette(p);
    cell.setAccessoryType(platform::ui::TableViewCell::AccessoryType::None);
    if (row < 0 || row >= static_cast<int>(available_.size()))
        return;
    const std::string& name = available_[static_cast<std::size_t>(row)];
    const auto it = inventory_.find(name);
    if (it == inventory_.end())
        return;
    const session::AdxSessionRecordingFileInfo& info = it->second;
    cell.nameField->setFont(platform::ui::Fonts::font(m.fpp_filenameFont));
    cell.nameField->setBordered(info.bRenameable);
    cell.nameField->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    const RowAppearance look = rowAppearance(locationOf(info));
    if (locationOf(info) != RecordingLocation::Other) {
        cell.icon1->setText(QString::fromStdString(look.icon1));
        cell.icon2->setText(QString::fromStdString(look.icon2));
    }
    // A session whose recording is not whole says so on its row: a mark, a short line under the
    // name with the seconds missing, and the full words where the pointer rests.
    QString note = QString::fromStdString(rowNote(info));
    if (!note.isEmpty())
        cell.icon2->setText(QString::fromUtf8(kNotWholeMark.data(), static_cast<int>(kNotWholeMark.size())));
    // A session of the packaged sample says so too, whole or not.
    const QString sample = QString::fromStdString(sampleRowLine(info));
    const QString line = QString::fromStdString(rowNoteLine(info));
    if (!sample.isEmpty())
        note = note.isEmpty() ? sample + "." : note + " " + sample + ".";
    cell.setToolTip(note);
    cell.nameField->setToolTip(note);
    cell.icon2->setAccessibleDescription(note);
    cell.note->setText(line.isEmpty() || sample.isEmpty() ? line + sample : line + "; " + sample);
    cell.note->setToolTip(note);
    cell.note->setAccessibleDescription(note);
    cell.note->setFont(platform::ui::Fonts::font(m.fpp_filenameFont.name, 0.85 * m.fpp_filenameFont.size()));
    setTextColour(cell.note, kNoteColour);
    cell.note->setVisible(!cell.note->text().isEmpty());
    setTextColour(cell.nameField, QColor::fromRgbF(look.red, look.green, look.blue));
    cell.nameField->setText(QString::fromStdString(name));
    cell.nameField->setCursorPosition(0);
    cell.nameField->setEnabled(false);
    cell.nameField->onBeginEditing = [this, row] { tableTextFieldBeginEditing(row); };
    cell.nameField->onCharactersLeftOut = [this](const std::string& typed) {
        // The header stands above the name being edited; the next choice of a row restores it.
        if (headerLabel_)
            setHeaderText(QString::fromStdString(leftOutCharactersNotice(typed)));
    };
    QObject::connect(cell.nameField, &QLineEdit::returnPressed, &cell, [this] {
        // Return ends the editing (the field gives the keys back to the list; the end handler
        // renames).
        endNameEditing();
    });
    QObject::connect(cell.nameField, &QLineEdit::editingFinished, &cell, [this, row] { textFieldDidEndEditing(row); });
}

// ---- Helpers -----------------------------------------------------------------------------------------

} // namespace screens
