// The set-up form: the navigation bar, the scrolling content, the four bordered sections and
// the start button, laid out from Metrics; rebuilt whole when the window takes a new size.

#include "screens/setup/MonitorSetupVC.h"

#include "audio/Novocaine/RozeAudioSession.h"
#include "platform/audio/AudioSessionPlatform.h"
#include "interface/DLAVAlertView.h"
#include "interface/Metrics.h"
#include "interface/QtColour.h"
#include "interface/QtGeometry.h"
#include "interface/SCO_CheckBox.h"
#include "platform/Clock.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/WidgetStyle.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <algorithm>
#include <cmath>

namespace screens {

namespace pa = platform::audio;
using audio::RozeAudioSession;
using interface::toQColor;
using interface::toQRect;
using platform::ui::Fonts;
using platform::ui::Rect;
using platform::ui::WidgetStyle;

namespace {

// Keys go in as std::string and come back as QString, so the widgets here take localized text
// without a conversion at each call.
QString localized(const std::string& key) {
    return QString::fromStdString(platform::localizedString(key));
}

// A label that answers a tap.
class TappableLabel : public QLabel {
public:
    TappableLabel(const QString& text, QWidget* parent, std::function<void()> onTap)
        : QLabel(text, parent), onTap_(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The tap counts only when the left button is released inside the label, so dragging off it
    // cancels. The base class is called after onTap_, so the label must still exist when the
    // callback returns; a callback that rebuilds the rows must not delete this label directly.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_)
            onTap_();
        QLabel::mouseReleaseEvent(event);
    }

private:
    std::function<void()> onTap_;
};

// A plain child widget does not paint its palette's Window colour by itself, so auto-fill has to
// be switched on for the colour to show.
void setBackground(QWidget* w, const QColor& colour) {
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    w->setPalette(pal);
}

// A one-line label's font shrinks, down to `minimumScale` of its size, until the text fits.
void shrinkFontToFit(QLabel* label, double minimumScale) {
    QFont font = label->font();
    // Qt reports a point size of -1 for a font that was sized in pixels; the pixel size is then
    // scaled instead, and the loop writes back the same unit.
    const double size = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize();
    // Repeated subtraction of 0.05 gathers rounding error; without the small tolerance the last
    // step could be missed. With a minimum of 0.8 the scales tried are 1.0, 0.95, 0.9, 0.85 and
    // 0.8.
    for (double scale = 1.0; scale >= minimumScale - 1e-9; scale -= 0.05) {
        QFont f = font;
        if (font.pointSizeF() > 0)
            f.setPointSizeF(size * scale);
        else
            f.setPixelSize(static_cast<int>(size * scale));
        label->setFont(f);
        if (QFontMetricsF(f).horizontalAdvance(label->text()) <= label->width())
            return;
    }
}

// WindowText is the palette role a QLabel draws its text with.
void setTextColour(QLabel* label, const QColor& colour) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
}

} // namespace

// Works on the widget's present width and height, so the answer can change with each resize;
// sections built under the old answer are rebuilt by layoutFromMetrics.
bool MonitorSetupVC::isSingleColumn() const {
    return MonitorSetupRules::isSingleColumn(width(), height());
}

// Only x and width are changed for one column. The y passes through untouched, because
// layoutSections sets the final position once the sections' heights are known.
Rect MonitorSetupVC::sectionFrame(Rect metricsFrame) const {
    if (!isSingleColumn())
        return metricsFrame;
    // One column: every section at the left column's x, as wide as the window allows.
    const double x = metrics_->msp_microphoneBorderedFrame.x;
    return {x, metricsFrame.y, MonitorSetupRules::sectionWidth(metricsFrame.width, x, width(), height()),
            metricsFrame.height};
}

// Builds one bordered section inside contentView_, which must exist already, and finds its parts
// by looking through the bordered view's direct children. The view must hold a child widget that
// is not a label, since inner is used without a check. The heights are provisional: each layout
// method fits its own section to its content.
MonitorSetupVC::Section MonitorSetupVC::makeSection(const QString& title, Rect frame) {
    frame = sectionFrame(frame);
    Section s;
    s.outer = metrics_->createBorderedViewWithFrame(frame, title, toQColor(metrics_->form_backgroundColor));
    s.outer->setParent(contentView_);
    for (QObject* child : s.outer->children()) {
        // QLabel is itself a QWidget, so the label test has to come first or the caption could be
        // taken for the inner view. Of the other widgets, the first found is kept.
        if (auto* label = qobject_cast<QLabel*>(child))
            s.caption = label;
        else if (auto* widget = qobject_cast<QWidget*>(child); widget && !s.inner)
            s.inner = widget;
    }
    setBackground(s.inner, toQColor(metrics_->form_shadedBackgroundColor));
    // Qt hides a widget when its parent changes, so the section must be shown again after
    // setParent.
    s.outer->show();
    return s;
}

// Builds the screen once: navigation bar, audio session, scroll view, then the sections. The bar
// comes first so that the screen still has its title and cancel button when the session cannot be
// activated.
void MonitorSetupVC::createView() {
    auto& m = *metrics_;
    const platform::ui::Size size{static_cast<double>(width()), static_cast<double>(height())};
    if (size.width > 0 && size.height > 0)
        m.initDimensions(size, false, this);
    // Recorded so that the layoutFromMetrics call at the end finds the size unchanged and only
    // positions what was just built. If the window has no size yet, its first real size differs
    // from this one and causes a rebuild.
    lastArrangedSize_ = size;

    navigationBar_ = new QWidget(this);
    navigationBar_->setObjectName("setupNavigationBar");
    setBackground(navigationBar_, toQColor(m.form_navbarBackgroundColor));
    titleLabel_ = new QLabel(localized("MONITOR_SETUP_VIEW_TITLE"), navigationBar_);
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setFont(Fonts::font(m.form_navbarTitleFont));
    setTextColour(titleLabel_, toQColor(m.form_navbarTitleColour));
    cancelButton_ = new QPushButton(localized("CANCEL_BUTTON_TITLE"), navigationBar_);
    cancelButton_->setObjectName("cancelButton");
    cancelButton_->setFlat(true);
    cancelButton_->setFont(Fonts::systemFont(17));
    WidgetStyle::setTitleColor(cancelButton_, WidgetStyle::State::Normal, toQColor(m.form_navbarTintColor));
    connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelAction(); });

    // On failure the method returns before the scroll view and sections are made.
    // layoutFromMetrics and layoutSections both test contentView_, so they then place the bar
    // alone.
    if (!setAudioSessionActive()) {
        const std::string engineMessage = RozeAudioSession::sharedInstance().errorMessage().value_or("");
        ADX_LOG("Could not set audio active: %s", engineMessage.c_str());
        // What this machine lacks, and what to do: the owner cannot act on the engine's words.
        const bool anyCapture = !platform::audio::AudioSessionPlatform::sharedInstance().availableInputs().empty();
        // The sound server is asked about its state only when there is no capture device and the
        // service is supplied; otherwise the rules get nullopt and judge by the other two
        // arguments.
        const auto problem = MonitorSetupRules::activationProblem(
            anyCapture, anyCapture || !services_.soundServerProblem ? std::nullopt : services_.soundServerProblem(),
            engineMessage);
        auto alert = interface::DLAVAlertView::create(problem.title, problem.message, nullptr,
                                                      platform::localizedString("OK_BUTTON_TITLE"), {});
        alert->show();
        // Closed as a cancel once the presentation that is opening it has run.
        QPointer<MonitorSetupVC> self(this);
        // The QPointer turns null if the screen is destroyed before the queued block runs, so a
        // late cancel does nothing.
        platform::dispatch::asyncMain([self] {
            if (self)
                self->cancelAction();
        });
        layoutFromMetrics();
        return;
    }

    scrollView_ = new QScrollArea(this);
    scrollView_->setObjectName("setupScrollView");
    scrollView_->setFrameShape(QFrame::NoFrame);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setBackground(scrollView_->viewport(), toQColor(m.form_backgroundColor));
    // Made without a parent because setWidget below hands its ownership to the scroll area.
    contentView_ = new QWidget;
    contentView_->setObjectName("setupContentView");
    setBackground(contentView_, toQColor(m.form_backgroundColor));
    scrollView_->setWidget(contentView_);
    // layoutSections sizes the content itself from the arranged height; a resizable widget would
    // be stretched to the viewport instead.
    scrollView_->setWidgetResizable(false);

    layoutOutputAudioAndVolume();
    layoutMicrophoneSelection();
    QPointer<MonitorSetupVC> self(this);
    // The repeating timer is started here and not in layoutMicrophoneSelection, which runs again
    // on each rebuild and would start another one every time.
    refreshMicrophonesTimer_ = platform::dispatch::Timer::scheduled(
        MonitorSetupRules::kMicrophoneRefreshSeconds, true, [self](platform::dispatch::Timer&) {
            if (self)
                self->refreshMicrophoneSelection();
        });
    // Storage is laid out before the start button exists, so its verdict is kept in
    // storageVerdict_ and reaches the button when layoutActionButtons applies it.
    layoutStorageSpaceAvailability();
    layoutBatteryLifeAvailability();
    layoutActionButtons();
    layoutFromMetrics();
}

// Builds the output section, with the volume slider between two icons and the device's name below.
// It creates new widgets on every call, so a rebuild must first delete the old section and clear
// its pointers, as layoutFromMetrics does.
void MonitorSetupVC::layoutOutputAudioAndVolume() {
    auto& m = *metrics_;
    auto& store = platform::UserDefaults::standard();
    // The stored port is removed before the check, so with no correction sound enabled the method
    // leaves neither a stored port nor a section; layoutSections then treats the output section as
    // absent.
    store.removeObject(std::string(kPreferredAudioOutputPort));
    if (!MonitorSetupRules::isAnyCorrectionSoundEnabled(store)) {
        store.synchronize();
        return;
    }
    output_ = makeSection(localized("AUDIO_OUT_SECTION"), m.msp_speakerBorderedFrame);
    QWidget* inner = output_.inner;
    // What the section gained over the metrics' width goes to the slider.
    const double extra = output_.outer->width() - m.msp_speakerBorderedFrame.width;
    const QFont iconFont = Fonts::font(m.msp_volIconFont);
    minVolumeIcon_ = new QLabel(QString::fromUtf8("\U0001F508"), inner);
    minVolumeIcon_->setFont(iconFont);
    minVolumeIcon_->setGeometry(toQRect(m.msp_minVolIconFrame));
    maxVolumeIcon_ = new QLabel(QString::fromUtf8("\U0001F50A"), inner);
    maxVolumeIcon_->setFont(iconFont);
    Rect maxIcon = m.msp_maxVolIconFrame;
    maxIcon.x += extra;
    maxVolumeIcon_->setGeometry(toQRect(maxIcon));

    volumeSlider_ = new QSlider(Qt::Horizontal, inner);
    volumeSlider_->setObjectName("volumeSlider");
    volumeSlider_->setRange(0, 100);
    // The slider sits at the top of its frame, level with the two icons.
    const Rect& v = m.msp_volumeViewFrame;
    const double iconMid = m.msp_minVolIconFrame.y + m.msp_minVolIconFrame.height / 2;
    // The slider is 24 high and centred on the icons' middle: an icon at y 10 with height 30 has
    // its middle at 25, so the slider runs from 13 to 37.
    volumeSlider_->setGeometry(static_cast<int>(v.x), static_cast<int>(iconMid - 12), static_cast<int>(v.width + extra),
                               24);
    if (services_.systemVolume) {
        // The level is a fraction that becomes a slider position from 0 to 100, so 0.256 gives 26.
        // With no level to read, the slider is disabled and keeps its initial position.
        auto level = services_.systemVolume->volume();
        volumeSlider_->setEnabled(level.has_value());
        if (level)
            volumeSlider_->setValue(static_cast<int>(std::lround(*level * 100.0f)));
    } else {
        volumeSlider_->setEnabled(false);
    }
    // Connected after the initial setValue, so that showing the present volume is not reported to
    // volumeSliderMoved as if the owner had moved the slider.
    connect(volumeSlider_, &QSlider::valueChanged, this, [this](int value) { volumeSliderMoved(value); });

    const auto route = RozeAudioSession::sharedInstance().audioSession().currentRoute();
    // A route without outputs gives an empty name, which leaves the label blank and is still
    // passed to storeOutputPort. With several outputs only the first is shown.
    const std::string name = route.outputs.empty() ? std::string() : route.outputs.front().portName;
    outputSpeakerLabel_ = new QLabel(QString::fromStdString(name), inner);
    outputSpeakerLabel_->setObjectName("outputSpeakerLabel");
    outputSpeakerLabel_->setFont(Fonts::font(m.msp_speakerNameLabelFont));
    setTextColour(outputSpeakerLabel_, Qt::gray);
    Rect nameFrame = m.msp_speakerNameLabelFrame;
    nameFrame.width += extra;
    outputSpeakerLabel_->setGeometry(toQRect(nameFrame));
    storeOutputPort(name);
    // The section may be on screen already (a rebuild): its new content is shown with it.
    for (QWidget* w : {static_cast<QWidget*>(minVolumeIcon_), static_cast<QWidget*>(maxVolumeIcon_),
                       static_cast<QWidget*>(volumeSlider_), static_cast<QWidget*>(outputSpeakerLabel_)})
        w->show();

    // This method runs again on a rebuild; the guard keeps the one repeating timer instead of
    // starting a second.
    if (!refreshOutputTimer_) {
        QPointer<MonitorSetupVC> self(this);
        refreshOutputTimer_ = platform::dispatch::Timer::scheduled(
            MonitorSetupRules::kOutputRefreshSeconds, true, [self](platform::dispatch::Timer&) {
                if (self)
                    self->refreshOutputSpeaker();
            });
    }
    // The section ends below the device's name.
    const double innerHeight = m.msp_speakerNameLabelFrame.y + m.msp_speakerNameLabelFrame.height + 10;
    // g is the border on one side, and must be measured before either view is resized. With an
    // outer height of 120 and an inner of 100, g is 10; content that needs 80 then gives an inner
    // height of 80 and an outer of 100.
    const double g = (output_.outer->height() - inner->height()) / 2.0;
    inner->resize(inner->width(), static_cast<int>(innerHeight));
    output_.outer->resize(output_.outer->width(), static_cast<int>(innerHeight + 2 * g));
}

// Lists the inputs as rows of a box and a label. An existing section is kept and only its rows are
// replaced, so this serves both the first build and later refreshes. Rows are stacked downwards
// from y 0, the notice goes below them, and the section is fitted to the result; moving the
// sections that follow is left to layoutSections.
void MonitorSetupVC::layoutMicrophoneSelection() {
    auto& m = *metrics_;
    auto& store = platform::UserDefaults::standard();
    auto& session = RozeAudioSession::sharedInstance().audioSession();
    lastMicrophoneRefreshTime_ = platform::Clock::mediaTime();
    if (!microphone_.outer) {
        microphone_ = makeSection(localized("MICROPHONE_SECTION"), m.msp_microphoneBorderedFrame);
    } else {
        // The row that asked for this rebuild may be inside its own signal: let it return first.
        for (auto& r : rows_) {
            // Hidden at once because deleteLater waits for the event loop; until then the old row
            // would still be drawn in the same place as its replacement.
            r.box->hide();
            r.box->deleteLater();
            r.label->hide();
            r.label->deleteLater();
        }
    }
    rows_.clear();

    // The opening notice is handed over once and then cleared, so later passes do not set it
    // again. It needs the section made above, since showMicrophoneNotice drops the text when there
    // is no inner view.
    if (!openingNotice_.isEmpty()) {
        showMicrophoneNotice(openingNotice_);
        openingNotice_.clear();
    }
    auto inputs = session.availableInputs();
    // The choice is matched by port name, and this runs before the model is built so that the rows
    // already reflect the cleared preference. Resetting chosenInputName_ keeps the next refresh
    // from reporting the same loss again.
    if (chosenInputName_ && std::none_of(inputs.begin(), inputs.end(),
                                         [&](const auto& p) { return p.portName == *chosenInputName_; })) {
        // The chosen microphone went (unplugged, or its sound server gone): the default takes
        // its place, and the owner is told.
        ADX_LOG("The chosen microphone '%s' is no longer available", chosenInputName_->c_str());
        session.setPreferredInput(std::nullopt);
        chosenInputName_.reset();
        showMicrophoneNotice(localized("MICROPHONE_NO_LONGER_AVAILABLE"));
    }
    const auto model = MonitorSetupRules::buildRouteModel(
        inputs, session.currentRoute(), session.preferredInput(),
        store.boolForKey(std::string(kPreferBluetoothMonitoring)));
    MonitorSetupRules::storeInputRouteKeys(model, store);

    const Rect box0 = m.msp_microphoneCheckboxFrame;
    const Rect label0 = m.msp_microphoneLabelFrame;
    // The taller of box and label sets the row height: a box of 30, a label of 24 and a gap of 8
    // put rows 38 apart.
    const double step = std::max(box0.height, label0.height) + m.msp_microphoneGapBetweenY;
    const QFont font = Fonts::font(m.msp_microphoneLabelFont);
    double y = 0;
    for (std::size_t i = 0; i < model.rows.size(); ++i) {
        const auto& row = model.rows[i];
        // The tag is the row's index in the model and also in rows_, because rows_ was cleared
        // above and gets exactly one entry per pass. The callbacks carry this index, so it holds
        // only until the rows are next rebuilt.
        const int tag = static_cast<int>(i);
        const double indent = row.indentBoxes * box0.width;
        Rect boxFrame{box0.x + indent, box0.y + y, box0.width, box0.height};
        auto* box = new interface::SCO_CheckBox(boxFrame, microphone_.inner);
        box->setIsRadioButtons(row.look == MonitorSetupRules::RouteRow::Look::Radio);
        box->setIsTickBox(row.look == MonitorSetupRules::RouteRow::Look::Tick);
        box->setAllowUncheck(row.canUncheck);
        box->setChecked(row.checked);
        const bool bluetooth = row.kind == MonitorSetupRules::RouteRow::Kind::BluetoothPreference;
        // Only labels marked as keys are localized; other labels are shown as they stand.
        const QString text = row.labelIsKey ? localized(row.label) : QString::fromStdString(row.label);
        auto* label = new TappableLabel(text, microphone_.inner, [this, tag, bluetooth] {
            if (bluetooth)
                bluetoothLabelTouched();
            else
                microPhoneLabelTouched(tag);
        });
        label->setFont(font);
        // An indented label gives up as much width as it moves right, so the right edges of all
        // rows line up: 200 from the metrics, 60 gained by the section and an indent of 30 leave
        // 230.
        const double labelWidth = label0.width + (microphone_.outer->width() - m.msp_microphoneBorderedFrame.width) - indent;
        label->setGeometry(toQRect(Rect{label0.x + indent, label0.y + y, labelWidth, label0.height}));
        // A long name keeps nearly the size of the rest of the screen, on as many lines as it
        // needs (the rows below move down), rather than shrinking to a size hard to read.
        shrinkFontToFit(label, kSmallestMicrophoneNameScale);
        double extra = 0;
        // Still too wide after shrinking, so the text wraps at the label's width; the very tall
        // rectangle lets it take any number of lines. If it needs 50 where the metrics give 24,
        // extra is 26 and the next row starts that much lower.
        if (QFontMetricsF(label->font()).horizontalAdvance(label->text()) > label->width()) {
            label->setWordWrap(true);
            const double needed = std::ceil(QFontMetricsF(label->font())
                                                .boundingRect(QRectF(0, 0, labelWidth, 1e6), Qt::TextWordWrap, label->text())
                                                .height());
            extra = std::max(0.0, needed - label0.height);
            label->resize(label->width(), static_cast<int>(std::ceil(label0.height + extra)));
        }
        // Connected after setChecked, so that setting up the row is not taken for a choice by the
        // owner.
        connect(box, &interface::SCO_CheckBox::valueChanged, this, [this, tag, bluetooth] {
            if (bluetooth)
                bluetoothPreferredSettingChange();
            else
                microphoneSelectionChanged(tag);
        });
        box->show();
        label->show();
        rows_.push_back({row, box, label});
        y += step + extra;
    }
    // This shares one label with the notices set above, so when no input is left it replaces the
    // message that the chosen microphone has gone.
    if (inputs.empty())
        showMicrophoneNotice(localized("MICROPHONE_NONE_AVAILABLE"));

    double bottom = label0.y + y;
    // The notice's text is not cleared in this method, so a message from an earlier pass stays on
    // screen through later ones until other text is set.
    if (microphoneNotice_ && !microphoneNotice_->text().isEmpty()) {
        const double w = microphone_.inner->width() - 2 * box0.x;
        // Measured with the same font that showMicrophoneNotice gives the label, so the height
        // fits the wrapped text.
        const auto fit = m.heightThatFitsForString(microphoneNotice_->text(), w, {}, font);
        microphoneNotice_->setGeometry(toQRect(Rect{box0.x, bottom, w, fit.height}));
        microphoneNotice_->show();
        bottom += fit.height + m.msp_microphoneGapBetweenY;
    } else if (microphoneNotice_) {
        microphoneNotice_->hide();
    }
    const double g = (microphone_.outer->height() - microphone_.inner->height()) / 2.0;
    microphone_.inner->resize(microphone_.inner->width(), static_cast<int>(std::ceil(bottom)));
    microphone_.outer->resize(microphone_.outer->width(), static_cast<int>(std::ceil(bottom + 2 * g)));
    store.synchronize();
}

// Only sets the words, creating the label on first use. Position and visibility are settled at the
// end of layoutMicrophoneSelection, which has to run afterwards for the notice to be placed. The
// label belongs to the section's inner view and is destroyed with it, so the pointer must be
// cleared whenever the section is deleted.
void MonitorSetupVC::showMicrophoneNotice(const QString& text) {
    if (!microphone_.inner)
        return;
    if (!microphoneNotice_) {
        microphoneNotice_ = new QLabel(microphone_.inner);
        microphoneNotice_->setObjectName("microphoneNotice");
        microphoneNotice_->setWordWrap(true);
        microphoneNotice_->setFont(Fonts::font(metrics_->msp_microphoneLabelFont));
        setTextColour(microphoneNotice_, toQColor(metrics_->stateBadColour));
    }
    microphoneNotice_->setText(text);
}

// Shared by the storage and battery sections. The label pointer is taken by reference: the first
// call creates the label and stores it in the caller's member, and later calls change only its
// words, colour and geometry, then fit the section to it again.
void MonitorSetupVC::layoutEstimate(Section& section, QLabel*& text, const MonitorSetupRules::Estimate& estimate,
                                    Rect labelFrame, const platform::ui::Font& font) {
    auto& m = *metrics_;
    const QFont qfont = Fonts::font(font);
    const QString words = QString::fromStdString(MonitorSetupRules::estimateText(estimate));
    if (!text) {
        text = new QLabel(section.inner);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        text->setFont(qfont);
        setBackground(text, toQColor(m.form_backgroundColor));
    }
    text->setText(words);
    setTextColour(text, toQColor(estimate.colour));
    // As wide as the section less the text's margin on both sides (the metrics' width, widened
    // with the section in one column).
    const double width = std::max(40.0, section.inner->width() - 2 * labelFrame.x);
    const auto fit = m.heightThatFitsForString(words, width, {}, qfont);
    const double w = std::min(fit.width, static_cast<double>(section.inner->width()));
    const double x = (section.inner->width() - w) / 2.0;
    text->setGeometry(toQRect(Rect{x, labelFrame.y, w, fit.height}));
    text->show();
    // The space below the text is half of that above: a label at y 20 with height 40 gives 70,
    // which leaves 10 underneath.
    const double innerHeight = labelFrame.y * 1.5 + fit.height;
    const double g = (section.outer->height() - section.inner->height()) / 2.0;
    section.inner->resize(section.inner->width(), static_cast<int>(std::ceil(innerHeight)));
    section.outer->resize(section.outer->width(), static_cast<int>(std::ceil(innerHeight + 2 * g)));
}

void MonitorSetupVC::layoutStorageSpaceAvailability() {
    auto& m = *metrics_;
    if (!storage_.outer)
        storage_ = makeSection(localized("SPACE_SECTION"), m.msp_diskSpaceBorderedFrame);
    const MonitorSetupRules::StateColours colours{m.stateGoodColour, m.stateOKColour, m.stateFairColour,
                                                  m.statePoorColour, m.stateBadColour};
    // Without a storage service a default verdict is used. It is stored before the button is
    // updated, because applyStorageToStartButton reads the member.
    storageVerdict_ = services_.storage ? services_.storage() : session::StorageVerdict{};
    layoutEstimate(storage_, spaceTextView_, MonitorSetupRules::storageEstimate(storageVerdict_, colours),
                   m.msp_diskSpaceLabelFrame, m.msp_diskSpaceLabelFont);
    // Set after layoutEstimate, which is what creates the label on the first pass.
    spaceTextView_->setObjectName("storageText");
    applyStorageToStartButton();
}

// Called both when the storage estimate is laid out and when the button is made, since either can
// come first; without a button it does nothing. The button is sized again because its two texts
// differ in length.
void MonitorSetupVC::applyStorageToStartButton() {
    if (!startMonitoringSessionButton_)
        return;
    const bool can = storageVerdict_.canStart;
    startMonitoringSessionButton_->setText(localized(can ? "START_MONITORING_BUTTON_LABEL" : "INADEQUATE_STORAGE_TO_MONITOR"));
    startMonitoringSessionButton_->setEnabled(can);
    metrics_->setSizeThatFits(startMonitoringSessionButton_);
}

void MonitorSetupVC::layoutBatteryLifeAvailability() {
    auto& m = *metrics_;
    if (!battery_.outer)
        battery_ = makeSection(localized("BATTERY_SECTION"), m.msp_batteryLifeBorderedFrame);
    const MonitorSetupRules::StateColours colours{m.stateGoodColour, m.stateOKColour, m.stateFairColour,
                                                  m.statePoorColour, m.stateBadColour};
    const bool mains = services_.onExternalPower ? services_.onExternalPower() : true;
    const double percent = services_.batteryPercent ? services_.batteryPercent() : 100.0;
    const double hours = services_.batteryHours ? services_.batteryHours() : 36.0;
    layoutEstimate(battery_, batteryTextView_, MonitorSetupRules::batteryEstimate(mains, percent, hours, colours),
                   m.msp_batteryLifeLabelFrame, m.msp_batteryLifeLabelFont);
    batteryTextView_->setObjectName("batteryText");
}

// Creates a new button on every call, so the old one must be deleted first, as layoutFromMetrics
// does. The last step puts the stored storage verdict on it, which may change its text, its size
// and whether it can be pressed.
void MonitorSetupVC::layoutActionButtons() {
    auto& m = *metrics_;
    startMonitoringSessionButton_ = new QPushButton(localized("START_MONITORING_BUTTON_LABEL"), contentView_);
    startMonitoringSessionButton_->setObjectName("startMonitoringButton");
    startMonitoringSessionButton_->setFont(Fonts::font(m.msp_buttonFont));
    startMonitoringSessionButton_->setGeometry(toQRect(m.msp_startMonitoringButtonFrame));
    m.setButtonColor(startMonitoringSessionButton_);
    m.setSizeThatFits(startMonitoringSessionButton_);
    m.addBordersToObject(startMonitoringSessionButton_);
    connect(startMonitoringSessionButton_, &QPushButton::clicked, this, [this] { startMonitoringButtonClicked(); });
    applyStorageToStartButton();
    startMonitoringSessionButton_->show();
}

void MonitorSetupVC::layoutFormElements() {
    layoutSections();
}

// Positions sections that are already built: it gathers their present sizes, lets
// MonitorSetupRules::arrange work out the places, and moves the widgets. Run it after anything
// that changes a section's height, or the sections below will overlap or leave a gap.
void MonitorSetupVC::layoutSections() {
    if (!contentView_)
        return;
    auto& m = *metrics_;
    // A section that was not built keeps the default frame without being marked present, so the
    // arrangement can close up the space it would have taken.
    auto frameOf = [](QWidget* w, double x) {
        MonitorSetupRules::SectionFrame f;
        if (!w)
            return f;
        f.present = true;
        f.x = x;
        f.width = w->width();
        f.height = w->height();
        return f;
    };
    MonitorSetupRules::Sections s;
    s.microphone = frameOf(microphone_.outer, m.msp_microphoneBorderedFrame.x);
    s.storage = frameOf(storage_.outer, m.msp_diskSpaceBorderedFrame.x);
    s.output = frameOf(output_.outer, m.msp_speakerBorderedFrame.x);
    s.battery = frameOf(battery_.outer, m.msp_batteryLifeBorderedFrame.x);
    s.startButton = frameOf(startMonitoringSessionButton_, m.msp_startMonitoringButtonFrame.x);
    // A window taller than wide has no room for two columns: the sections follow each other.
    const bool single = isSingleColumn();
    const double singleWidth = sectionFrame(m.msp_microphoneBorderedFrame).width;
    const auto a = MonitorSetupRules::arrange(s, m.msp_verticalInitialOffset, m.msp_verticalObjectGap, single,
                                              singleWidth);
    // Only the position is applied; widths and heights were settled when each section was built.
    auto apply = [](QWidget* w, const MonitorSetupRules::SectionFrame& f) {
        if (w && f.present)
            w->move(static_cast<int>(f.x), static_cast<int>(f.y));
    };
    apply(microphone_.outer, a.sections.microphone);
    apply(storage_.outer, a.sections.storage);
    apply(output_.outer, a.sections.output);
    apply(battery_.outer, a.sections.battery);
    apply(startMonitoringSessionButton_, a.sections.startButton);
    // The policy must be set before maximumViewportSize is read below, because Qt subtracts the
    // vertical bar's width there only when the bar is always on. In the other order the content
    // could end up partly beneath the bar.
    if (scrollView_)
        scrollView_->setVerticalScrollBarPolicy(a.contentHeight > scrollView_->height() ? Qt::ScrollBarAlwaysOn
                                                                                        : Qt::ScrollBarAlwaysOff);
    // The content is as wide as the scroll view will show it. The viewport's own width is not
    // used: while the screen is hidden (a sheet being presented) the scroll view's resize is
    // still pending and its viewport keeps the size it was made with, which would cut every
    // section to a sliver.
    const int contentWidth = scrollView_ ? scrollView_->maximumViewportSize().width() : width();
    contentView_->resize(contentWidth, static_cast<int>(std::ceil(a.contentHeight)));
    if (output_.caption) {
        WidgetStyle::setBorder(output_.caption, volumeWarning_ ? 2.0 : 1.0,
                               volumeWarning_ ? QColor(Qt::red) : toQColor(m.form_backgroundColor));
        // The thicker frame takes room from the title: the caption grows with it.
        const int fitted = QFontMetrics(output_.caption->font()).horizontalAdvance(output_.caption->text()) + 8;
        output_.caption->resize(fitted + (volumeWarning_ ? 4 : 0), output_.caption->height());
    }
}

// Cheap to run on every layout pass: layoutFromMetrics rebuilds only when the size differs from
// the last one arranged, and otherwise just positions the widgets.
void MonitorSetupVC::viewWillLayoutSubviews() {
    if (isViewLoaded())
        layoutFromMetrics();
}

void MonitorSetupVC::viewWillTransitionToSize(platform::ui::Size) {
    // The resize that follows lays the form out again.
}

// Does two things: after a change of size it deletes and rebuilds the sections, and in every case
// it places the bar, the scroll view and the sections. The scroll view gets its geometry before
// layoutSections runs, which measures against it.
void MonitorSetupVC::layoutFromMetrics() {
    if (!navigationBar_ || !metrics_)
        return;
    auto& m = *metrics_;
    const platform::ui::Size size{static_cast<double>(width()), static_cast<double>(height())};
    if (size.width > 0 && size.height > 0 && !(size == lastArrangedSize_) && contentView_) {
        // A new window shape: the sections take their new frames, built again from the metrics
        // (their content follows their width).
        m.initDimensions(size, false, this);
        lastArrangedSize_ = size;
        // The notice is a child of the microphone section: its words are kept before the section
        // goes with it.
        const QString notice = microphoneNotice_ ? microphoneNotice_->text() : QString();
        microphoneNotice_ = nullptr;
        for (Section* s : {&output_, &microphone_, &storage_, &battery_}) {
            // Deleting the outer view also deletes its children: the icons, slider, labels and
            // rows. The pointers to them are therefore only cleared below, not deleted again.
            delete s->outer;
            *s = Section{};
        }
        delete startMonitoringSessionButton_;
        startMonitoringSessionButton_ = nullptr;
        rows_.clear();
        minVolumeIcon_ = maxVolumeIcon_ = outputSpeakerLabel_ = spaceTextView_ = batteryTextView_ = nullptr;
        volumeSlider_ = nullptr;
        auto& store = platform::UserDefaults::standard();
        // Checked before the call although the method checks too, because the method removes the
        // stored output port before it looks.
        if (MonitorSetupRules::isAnyCorrectionSoundEnabled(store))
            layoutOutputAudioAndVolume();
        // Made here rather than left to layoutMicrophoneSelection, so that the saved notice has an
        // inner view to go into. That method then finds the section in place and only adds rows.
        microphone_ = makeSection(localized("MICROPHONE_SECTION"), m.msp_microphoneBorderedFrame);
        if (!notice.isEmpty())
            showMicrophoneNotice(notice);
        layoutMicrophoneSelection();
        layoutStorageSpaceAvailability();
        layoutBatteryLifeAvailability();
        layoutActionButtons();
    }
    const int barHeight = static_cast<int>(m.msp_navbarFrame.height > 0 ? m.msp_navbarFrame.height : 40);
    navigationBar_->setGeometry(0, 0, width(), barHeight);
    // The title spans the whole bar, which centres it on the window and not on the space beside
    // the button. The cancel button was created later and so lies above the title, where it still
    // gets its clicks.
    titleLabel_->setGeometry(0, 0, width(), barHeight);
    cancelButton_->adjustSize();
    // Centred vertically after adjustSize has given its height: a bar of 44 and a button of 30 put
    // it at y 7.
    cancelButton_->setGeometry(8, (barHeight - cancelButton_->height()) / 2, cancelButton_->width(),
                               cancelButton_->height());
    if (scrollView_)
        scrollView_->setGeometry(0, barHeight, width(), std::max(0, height() - barHeight));
    layoutSections();
}

} // namespace screens
