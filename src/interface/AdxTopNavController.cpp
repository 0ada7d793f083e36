/*
 * Answers orientation queries from one provider shared by all controllers of this class, falling
 * back to the top screen, and picks a preferred orientation from the resulting mask.
 */
#include "interface/AdxTopNavController.h"

#include "frame/Common.h"
#include "platform/Log.h"
#include "platform/ui/ScreenDescription.h"

namespace interface {
namespace {

AdxTopNavController::OrientationMaskProvider& provider() {
    // Built on first use, so it can be set before any controller exists.
    static AdxTopNavController::OrientationMaskProvider p;
    return p;
}

} // namespace

void AdxTopNavController::setOrientationMaskProvider(OrientationMaskProvider p) {
    provider() = std::move(p);
}

AdxTopNavController::AdxTopNavController(platform::ui::ViewController* rootViewController, QWidget* parent)
    : NavigationController(rootViewController, parent) {}

unsigned AdxTopNavController::supportedInterfaceOrientations() const {
    // An empty provider tests false, so installing one brings back the fallback below.
    if (provider())
        return provider()();
    auto* top = topViewController();
    return top ? top->supportedInterfaceOrientations() : platform::ui::kMaskLandscape;
}

int AdxTopNavController::preferredInterfaceOrientationForPresentation() const {
    using namespace platform::ui;
    unsigned mask = supportedInterfaceOrientations();
    int orientation = kOrientationLandscapeLeft;
    // The tests are for equality, not for a contained bit: a mask allowing both portrait and
    // landscape right matches none and leaves landscape left.
    if (mask == kMaskPortrait)
        orientation = kOrientationPortrait;
    else if (mask == kMaskPortraitUpsideDown)
        orientation = kOrientationPortraitUpsideDown;
    else if (mask == kMaskLandscapeRight)
        orientation = kOrientationLandscapeRight;
    ADX_LOG("Preferred Orientation: %s", frame::Common::interfaceOrientationToString(orientation).c_str());
    return orientation;
}

} // namespace interface
