#pragma once
// The root navigation controller, in which the application shows its title screen and onto
// which the monitoring screen is pushed. It lets the screen on top decide the orientations:
// the mask comes from the application delegate's answer for the top controller (a provider
// the application installs; until then the top screen's own mask). Main thread.

#include "platform/ui/NavigationController.h"

#include <functional>

namespace interface {

class AdxTopNavController : public platform::ui::NavigationController {
    Q_OBJECT

public:
    using OrientationMaskProvider = std::function<unsigned()>;
    // The application delegate's supportedInterfaceOrientationsForTopController.
    static void setOrientationMaskProvider(OrientationMaskProvider provider);

    explicit AdxTopNavController(platform::ui::ViewController* rootViewController, QWidget* parent = nullptr);

    bool shouldAutorotate() const override { return true; }
    unsigned supportedInterfaceOrientations() const override;
    // Portrait, upside down or landscape right when the mask allows only that; else
    // landscape left. Logged.
    int preferredInterfaceOrientationForPresentation() const;
};

} // namespace interface
