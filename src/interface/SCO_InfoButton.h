#pragma once
// A small help button. A tap shows its text (given as a string, or as the name of a text or
// RTF file among the program's resources) either as a light panel beside the button, closed
// by the next touch anywhere on the screen, or, when that does not fit or when forced, in the
// information pop-up. The delegate hears when the text has been closed. Button type 4 makes a
// hidden error marker instead of a help button. Main thread.

#include "interface/SCOModalViewControllerDelegate.h"
#include "platform/ui/Geometry.h"

#include <QPointer>
#include <QTextBrowser>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QTextDocument;

namespace platform::ui {
class ViewController;
}

namespace interface {

class Metrics;
class SCO_InfoViewController;

class SCO_InfoButton : public QWidget, public SCOModalViewControllerDelegate {
    Q_OBJECT

public:
    // Button types, numbered as the design numbers them; 4 is the error marker.
    static constexpr long long kButtonTypeCustom = 0;
    static constexpr long long kButtonTypeSystem = 1;
    static constexpr long long kButtonTypeDetailDisclosure = 2;
    static constexpr long long kButtonTypeInfoLight = 3;
    static constexpr long long kButtonTypeErrorMarker = 4;
    static constexpr long long kButtonTypeContactAdd = 5;

    SCO_InfoButton(long long buttonType, const std::optional<std::string>& contentString,
                   const std::optional<std::string>& contentFilename,
                   platform::ui::ViewController* parentViewController, QWidget* contentView);
    ~SCO_InfoButton() override;

    QPushButton* button() const { return button_; }
    long long buttonType() const { return buttonType_; }
    std::optional<std::string> informationContent;
    std::optional<std::string> informationFilename;
    QPointer<platform::ui::ViewController> parentViewController;
    QPointer<QWidget> contentView;
    bool forceModal = false;

    SCOModalViewControllerDelegate* delegate() const;
    void setDelegate(SCOModalViewControllerDelegate* delegate);

    // Hides or shows the inner button (not this view).
    void setHidden(bool hidden);
    bool isButtonHidden() const { return hidden_; }
    void setOrigin(platform::ui::Point origin);
    void setSize(platform::ui::Size size);
    void refreshColor();

    // Shows the text as a tap would.
    void showHelp();
    void infoButtonPressed(QWidget* sender);
    void removePopupInfo();
    void actionsCompletedFor(QObject* sender, const std::any& informationObject) override;

    // What shows now: the light panel and its text view, or the pop-up.
    QWidget* textViewContainer() const { return textViewContainer_.data(); }
    QTextBrowser* textView() const { return textView_.data(); }
    SCO_InfoViewController* infoViewController() const { return infoViewController_.data(); }

    static QFont getFontForUnicodeOfSize(double size);
    static platform::ui::Size heightThatFitsForAttributedString(const QTextDocument& text, double width,
                                                                platform::ui::EdgeInsets padding,
                                                                const std::optional<QFont>& font);
    static bool isLandscape();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void displayInfo(QWidget* sender);
    std::shared_ptr<QTextDocument> loadText() const;
    void finished();

    long long buttonType_;
    QPushButton* button_ = nullptr;
    bool hidden_ = false;
    Metrics* metrics_;
    QPointer<QWidget> textViewContainer_;
    QPointer<QTextBrowser> textView_;
    QPointer<SCO_InfoViewController> infoViewController_;
    bool watchingTaps_ = false;
    platform::ui::WeakRef<SCOModalViewControllerDelegate> delegate_;
};

} // namespace interface
