#pragma once
// A screen that is not there yet: it names itself, says so, and closes with one button,
// reporting to its delegate as the real screen would report a cancel (no information object).
// The title screen opens it in place of a screen that another part of the program will bring.
// Main thread.

#include "platform/ui/ViewController.h"
#include "platform/ui/WeakTarget.h"
#include "screens/title/TitleScreenRules.h"

#include <QString>

class QLabel;
class QPushButton;

namespace interface {
class ModalViewControllerDelegate;
}

namespace screens {

class PlaceholderScreen : public platform::ui::ViewController {
    Q_OBJECT

public:
    // `name`: the screen it stands for, as the owner would call it; `reporter`: how its report
    // is routed.
    PlaceholderScreen(QString name, TitleScreenRules::Reporter reporter, QWidget* parent = nullptr);

    TitleScreenRules::Reporter reporter() const { return reporter_; }
    const QString& name() const { return name_; }
    void setDelegate(interface::ModalViewControllerDelegate* delegate);
    QPushButton* closeButton() const { return closeButton_; }
    QLabel* messageLabel() const { return message_; }

    void loadView() override;
    void viewWillLayoutSubviews() override;
    unsigned supportedInterfaceOrientations() const override;

    void closeButtonClicked();

private:
    void layoutFromMetrics();

    QString name_;
    TitleScreenRules::Reporter reporter_;
    platform::ui::WeakRef<interface::ModalViewControllerDelegate> delegate_;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};

} // namespace screens
