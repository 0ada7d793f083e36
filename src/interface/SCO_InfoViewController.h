#pragma once
// The information pop-up: a bordered, scrollable panel that shows attributed text with a Done
// button, for bulletins and for help texts too long to show beside their button. Set the
// properties, then present it (it is modal, as every presented screen is). It tells
// its delegate when it is done: Done, a tap near Done, or a change of the window's size.
// Main thread.

#include "platform/ui/Geometry.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WeakTarget.h"

#include <QFont>
#include <memory>

class QPushButton;
class QScrollArea;
class QTextBrowser;
class QTextDocument;

namespace interface {

class Metrics;
class SCOModalViewControllerDelegate;

class SCO_InfoViewController : public platform::ui::ViewController {
    Q_OBJECT

public:
    explicit SCO_InfoViewController(QWidget* parent = nullptr);
    ~SCO_InfoViewController() override;

    platform::ui::Rect viewFrame;
    platform::ui::Rect textViewFrame;
    // Replaced at load by a copy with enlarged fonts.
    std::shared_ptr<QTextDocument> attributedString;
    QFont font;
    platform::ui::EdgeInsets padding;

    SCOModalViewControllerDelegate* delegate() const;
    void setDelegate(SCOModalViewControllerDelegate* delegate);

    QTextBrowser* textView() const { return textView_; }
    QPushButton* doneButton() const { return doneBtn_; }
    QWidget* containerView() const { return containerView_; }

    void dismissView();
    // A tap at `position` in the container: near enough the Done button, it closes.
    void handleSingleTap(QPoint position);
    static QFont getFontForTextButtons();

    void loadView() override;
    void viewWillLayoutSubviews() override;
    void viewWillTransitionToSize(platform::ui::Size size) override;
    unsigned supportedInterfaceOrientations() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Metrics* metrics_;
    QScrollArea* scrollView_ = nullptr;
    QWidget* containerView_ = nullptr;
    QTextBrowser* textView_ = nullptr;
    QPushButton* doneBtn_ = nullptr;
    platform::ui::WeakRef<SCOModalViewControllerDelegate> delegate_;
};

} // namespace interface
