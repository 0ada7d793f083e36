#pragma once
// The support screen: feedback (the product's feedback page, rating), an e-mail to the maker's
// support address through the desktop's mail composer, the FAQ page, and a problem report
// written into the data folder. Rows whose address the build does not name are not offered.
// It reports its closing (Done) to its delegate with no information object.
//
// Thread: main. Build settings read: TESSIVON_SUPPORT_EMAIL, TESSIVON_FAQ_URL,
// TESSIVON_FEEDBACK_PAGE_URL, TESSIVON_RATING_URL (see SupportRows).

#include "platform/ui/ViewController.h"
#include "platform/ui/WeakTarget.h"

#include <QString>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace platform::ui {
class NavigationBar;
}
namespace interface {
class ModalViewControllerDelegate;
}

namespace screens {

// The support screen's table as plain rows: which ones the build offers, in order.
struct SupportRows {
    enum class Row { FeedbackPage, RateApp, EmailSupport, Faq, ProblemReport };
    struct Addresses {
        std::string supportEmail;
        std::string faqURL;
        std::string feedbackPageURL;
        std::string ratingURL;
        static Addresses ofBuild();
    };
    // Section 0 (feedback) and section 1 (support).
    static std::vector<Row> section(int section, const Addresses& addresses);
    // The screen's title, and the title screen's button that opens it: "Feedback & Support", or
    // "Support" where the build offers no feedback row.
    static std::string titleKey(const Addresses& addresses);
    static std::string titleButtonKey(const Addresses& addresses);
    // "RE: The Tessivon App V<short>(<build>)".
    static std::string supportMailSubject();
    static std::string supportMailBody();

    // Where a row's label and button stand across a table `width` wide with `margin` kept free
    // at each side. The metrics' columns are made for the landscape screen: in a narrower window
    // (a portrait one) the button is pulled in to end inside the margin, never left of the
    // label's start, and the label ends before the button.
    struct Columns {
        int labelWidth = 0;
        int buttonX = 0;
    };
    static Columns rowColumns(int width, int margin, int labelX, int labelWidth, int buttonX, int buttonWidth);
};

class SupportViewController : public platform::ui::ViewController {
    Q_OBJECT

public:
    explicit SupportViewController(QWidget* parent = nullptr);

    void setDelegate(interface::ModalViewControllerDelegate* delegate);
    void setAddresses(SupportRows::Addresses addresses) { addresses_ = std::move(addresses); }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillLayoutSubviews() override;
    unsigned supportedInterfaceOrientations() const override;

    void closeFormButtonClicked();
    void openFacebookURL();
    void openAppStoreURL();
    void faqButtonClicked();
    void emailfeedbackButtonClicked();
    void problemReportButtonClicked();
    // Writes the problem report and tells the owner where it is (or why it could not be).
    void submitUserProblemReport();

    QPushButton* doneButton() const { return doneButton_; }
    QPushButton* buttonFor(SupportRows::Row row) const;
    QLabel* labelFor(SupportRows::Row row) const;
    const std::vector<SupportRows::Row>& rows() const { return rowOrder_; }

private:
    struct RowViews {
        SupportRows::Row row;
        QLabel* label = nullptr;
        QPushButton* button = nullptr;
    };
    void addNavigationBar();
    void createTable();
    void layoutFromMetrics();
    RowViews makeRow(SupportRows::Row row);
    void say(const std::string& title, const std::string& message);

    SupportRows::Addresses addresses_;
    platform::ui::WeakRef<interface::ModalViewControllerDelegate> delegate_;
    platform::ui::NavigationBar* navigationBar_ = nullptr;
    QPushButton* doneButton_ = nullptr;
    QWidget* table_ = nullptr;
    std::vector<QLabel*> headers_;
    std::vector<std::vector<RowViews>> sections_;
    std::vector<SupportRows::Row> rowOrder_;
};

} // namespace screens
