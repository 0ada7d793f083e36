#pragma once
// What the launch asks of the application's own set-up: write the default settings.

namespace frame {

class AppCustomisation {
public:
    virtual ~AppCustomisation() = default;
    // `isInitialRun`: this is the first start of the installation.
    virtual void initialiseDefaultSettings(bool isInitialRun) = 0;
};

} // namespace frame
