#include "interface/KitAlertService.h"

#include "interface/DLAVAlertView.h"
#include "interface/DLAVAlertViewDelegate.h"
#include "platform/Dispatch.h"

#include <memory>

namespace interface {
namespace {

// Answers one request's alert; kept alive by the alert's completion block.
class RequestDelegate final : public DLAVAlertViewDelegate {
public:
    explicit RequestDelegate(frame::AlertRequest request) : request_(std::move(request)) {}

    void alertViewClickedButtonAtIndex(DLAVAlertView&, int buttonIndex) override {
        if (request_.clicked)
            request_.clicked(requestIndex(buttonIndex));
    }
    void alertViewDidDismissWithButtonIndex(DLAVAlertView&, int buttonIndex) override {
        if (request_.dismissed)
            request_.dismissed(requestIndex(buttonIndex));
    }

private:
    // Without a cancel button the alert numbers its other buttons from 0; the request from 1.
    int requestIndex(int alertIndex) const {
        if (alertIndex < 0 || !request_.cancelButtonTitle.empty())
            return alertIndex;
        return alertIndex + 1;
    }

    frame::AlertRequest request_;
};

} // namespace

void KitAlertService::show(frame::AlertRequest request) {
    platform::dispatch::asyncMain([request = std::move(request)]() mutable {
        auto delegate = std::make_shared<RequestDelegate>(request);
        std::optional<std::string> cancel;
        if (!request.cancelButtonTitle.empty())
            cancel = request.cancelButtonTitle;
        auto alert =
            DLAVAlertView::create(request.title, request.message, delegate.get(), cancel, request.otherButtonTitles);
        alert->setTag(request.tag);
        alert->setDestroys(request.destroys);
        // The delegate lives as long as the alert's completion block, which is released after
        // the last callback.
        alert->showWithCompletion([delegate](DLAVAlertView&, int) {});
    });
}

void installAlertService() {
    frame::AlertService::install(std::make_shared<KitAlertService>());
}

} // namespace interface
