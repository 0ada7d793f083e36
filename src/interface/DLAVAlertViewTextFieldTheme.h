#pragma once
// The look of an alert's text field: the shared control look plus text alignment and border
// style. Defaults: system 17, 33 high, centred text, clear background that turns light blue
// while the field is edited, rounded-rectangle border.

#include "interface/DLAVAlertViewTextControlTheme.h"

namespace interface {

class DLAVAlertViewTextFieldTheme : public DLAVAlertViewTextControlTheme {
public:
    // Text alignments and border styles, numbered as the design numbers them.
    static constexpr int kTextAlignmentLeft = 0;
    static constexpr int kTextAlignmentCenter = 1;
    static constexpr int kTextAlignmentRight = 2;
    static constexpr int kBorderStyleNone = 0;
    static constexpr int kBorderStyleLine = 1;
    static constexpr int kBorderStyleBezel = 2;
    static constexpr int kBorderStyleRoundedRect = 3;

    static std::shared_ptr<DLAVAlertViewTextFieldTheme> theme();
    DLAVAlertViewTextFieldTheme();

    std::shared_ptr<DLAVAlertViewTextFieldTheme> copy() const {
        return std::static_pointer_cast<DLAVAlertViewTextFieldTheme>(copyTheme());
    }
    std::shared_ptr<DLAVAlertViewTextFieldTheme> themeWithRegularSystemFont() const {
        return std::static_pointer_cast<DLAVAlertViewTextFieldTheme>(
            DLAVAlertViewTextControlTheme::themeWithRegularSystemFont());
    }
    std::shared_ptr<DLAVAlertViewTextFieldTheme> themeWithBoldSystemFont() const {
        return std::static_pointer_cast<DLAVAlertViewTextFieldTheme>(
            DLAVAlertViewTextControlTheme::themeWithBoldSystemFont());
    }
    bool hasSameValues(const DLAVAlertViewTextControlTheme& other) const override;

    int textAlignment = kTextAlignmentCenter;
    int borderStyle = kBorderStyleRoundedRect;

protected:
    std::shared_ptr<DLAVAlertViewTextControlTheme> copyTheme() const override;
};

} // namespace interface
