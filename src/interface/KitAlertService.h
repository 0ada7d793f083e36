#pragma once
// The alert service of the running program: an alert asked for by the engine or the frame
// (from any thread) is shown as a themed DLAVAlertView from the main queue, and its answers
// come back through the request's blocks on the main queue. Installed at launch by
// installAlertService(), once the application object exists.
//
// Button indices are the request's: the cancel button 0, the other buttons 1, 2, ... in
// order (also when there is no cancel button), -1 for none.

#include "frame/AlertService.h"

namespace interface {

class KitAlertService final : public frame::AlertService {
public:
    void show(frame::AlertRequest request) override;
};

// Makes the kit's service the process's alert service.
void installAlertService();

} // namespace interface
