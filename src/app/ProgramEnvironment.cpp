#include "app/ProgramEnvironment.h"

#include "audio/Novocaine/RozeAudioSession.h"
#include "interface/Metrics.h"
#include "interface/SCO_Globals.h"
#include "remote/DefaultRemoteMonitoringEnvironment.h"
#include "session/AdxFileSystemModel.h"
#include "session/SessionRebuild.h"

namespace app {

ProgramEnvironment::ProgramEnvironment(bool withWindow, std::shared_ptr<session::RecordingInventoryCloud> cloud)
    : withWindow_(withWindow), cloud_(std::move(cloud)) {}

void ProgramEnvironment::logAudioSessionSetup() {
    audio::RozeAudioSession::sharedInstance().logAudioSessionSetupImplementation(true);
}

void ProgramEnvironment::makeInterfaceSingletons() {
    if (!withWindow_)
        return;
    interface::Metrics::sharedInstance();
    interface::SCO_Globals::sharedInstance();
}

void ProgramEnvironment::makeFileSystemModel() {
    auto& model = session::AdxFileSystemModel::sharedInstance();
    if (cloud_)
        model.setCloud(cloud_);
}

void ProgramEnvironment::analyzeStorageForRecordings() {
    // The start's scan: a folder it cannot look at is told to the owner.
    auto& model = session::AdxFileSystemModel::sharedInstance();
    model.analyzeStorageForRecordings(true);
    // What can be rebuilt of the sessions a cut left without their history is rebuilt from their
    // recordings, on a worker of its own.
    session::SessionRebuild::shared().start(
        session::SessionRebuild::jobsOf(model.startFindings(), model.recordingFilenamesAndPaths()));
}

std::string ProgramEnvironment::deviceName() {
    // Made after the launcher has fixed the data folder, which keeps the installation's
    // identifier.
    return DefaultRemoteMonitoringEnvironment().iCloudDeviceName();
}

} // namespace app
