#pragma once
// The look of an alert's button: the shared control look plus the title's shadow. Defaults:
// system 17, blue titles, 44 high, a pressed button darkens to black at 10 % opacity, disabled
// titles grey.

#include "interface/DLAVAlertViewTextControlTheme.h"

#include <QSizeF>

namespace interface {

class DLAVAlertViewButtonTheme : public DLAVAlertViewTextControlTheme {
public:
    static std::shared_ptr<DLAVAlertViewButtonTheme> theme();
    DLAVAlertViewButtonTheme();

    std::shared_ptr<DLAVAlertViewButtonTheme> copy() const {
        return std::static_pointer_cast<DLAVAlertViewButtonTheme>(copyTheme());
    }
    std::shared_ptr<DLAVAlertViewButtonTheme> themeWithRegularSystemFont() const {
        return std::static_pointer_cast<DLAVAlertViewButtonTheme>(
            DLAVAlertViewTextControlTheme::themeWithRegularSystemFont());
    }
    std::shared_ptr<DLAVAlertViewButtonTheme> themeWithBoldSystemFont() const {
        return std::static_pointer_cast<DLAVAlertViewButtonTheme>(
            DLAVAlertViewTextControlTheme::themeWithBoldSystemFont());
    }
    bool hasSameValues(const DLAVAlertViewTextControlTheme& other) const override;

    QColor textShadowColor{Qt::transparent};
    double textShadowOpacity = 0;
    double textShadowRadius = 0;
    QSizeF textShadowOffset{0, 0};

protected:
    std::shared_ptr<DLAVAlertViewTextControlTheme> copyTheme() const override;
};

} // namespace interface
