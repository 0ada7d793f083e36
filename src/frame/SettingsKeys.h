#pragma once
// Keys of the settings store, spelled exactly as the store holds them. One constant per key;
// a key that several classes read lives here, once.

#include <string_view>

namespace settings_keys {

inline constexpr std::string_view kSettingPrefix = "orlwick.setting.";

// Crash-recovery bookkeeping: risky work records its step before it runs.
inline constexpr std::string_view kActivityInProgressTransientState = "kActivityInProgressTransientState";
inline constexpr std::string_view kActivityInProgressRozePrimaryState = "kActivityInProgressRozePrimaryState";

// Crash-recovery breadcrumbs, continued (the launch check reads and clears them).
inline constexpr std::string_view kActivityInProgressFlag = "kActivityInProgressFlag";
inline constexpr std::string_view kActivityInProgressLastTimestamp = "kActivityInProgressLastTimestamp";
inline constexpr std::string_view kActivityInProgressCACurrentMediaTime = "kActivityInProgressCACurrentMediaTime";
inline constexpr std::string_view kActivityInProgressLastTimeInterval = "kActivityInProgressLastTimeInterval";
inline constexpr std::string_view kActivityInProgressLastState = "kActivityInProgressLastState";
inline constexpr std::string_view kActivityInProgressFatalError = "kActivityInProgressFatalError";
inline constexpr std::string_view kActivityInProgressRozeSecondaryState = "kActivityInProgressRozeSecondaryState";
inline constexpr std::string_view kActivityInProgressLockState = "kActivityInProgressLockState";
inline constexpr std::string_view kActivityInProgressMemoryUsage = "kActivityInProgressMemoryUsage";
inline constexpr std::string_view kActivityInProgressMemoryWarning = "kActivityInProgressMemoryWarning";
inline constexpr std::string_view kActivityInProgressBackgroundState = "kActivityInProgressBackgroundState";
inline constexpr std::string_view kActivityInProgressAppWillTerminate = "kActivityInProgressAppWillTerminate";
inline constexpr std::string_view kActivityInProgressTerminationReason = "kActivityInProgressTerminationReason";
inline constexpr std::string_view kActivityInProgressBeingDebugged = "kActivityInProgressBeingDebugged";
inline constexpr std::string_view kActivityInProgressVersion = "kActivityInProgressVersion";
inline constexpr std::string_view kActivityInProgressBuild = "kActivityInProgressBuild";

// Settings with a default written at every start. A key under the prefix is named kSetting_
// followed by the rest of the key as stored; other keys by their own text.
inline constexpr std::string_view kSetting_audiorangestart = "orlwick.setting.audiorangestart";
inline constexpr std::string_view kSetting_audiorangeend = "orlwick.setting.audiorangeend";
inline constexpr std::string_view kPreferBluetoothMonitoring = "PreferBluetoothMonitoring";
inline constexpr std::string_view kWhistleFrequency = "WhistleFrequency";
inline constexpr std::string_view kWhistleDuration = "WhistleDuration";
inline constexpr std::string_view kWhistleVolume = "WhistleVolume";
inline constexpr std::string_view kTriWhistleFrequency1 = "triWhistleFrequency1";
inline constexpr std::string_view kTriWhistleDuration1 = "triWhistleDuration1";
inline constexpr std::string_view kTriWhistleVolume1 = "triWhistleVolume1";
inline constexpr std::string_view kTriWhistleFrequency2 = "triWhistleFrequency2";
inline constexpr std::string_view kTriWhistleDuration2 = "triWhistleDuration2";
inline constexpr std::string_view kTriWhistleVolume2 = "triWhistleVolume2";
inline constexpr std::string_view kTriWhistleFrequency3 = "triWhistleFrequency3";
inline constexpr std::string_view kTriWhistleDuration3 = "triWhistleDuration3";
inline constexpr std::string_view kTriWhistleVolume3 = "triWhistleVolume3";
inline constexpr std::string_view kSetting_boostVolumeOfReprimandAndPraiseCommands = "orlwick.setting.boostVolumeOfReprimandAndPraiseCommands";
inline constexpr std::string_view kSetting_colorAudioAnalysis = "orlwick.setting.colorAudioAnalysis";
inline constexpr std::string_view kSetting_iCloudRemoteMonitoring = "orlwick.setting.iCloudRemoteMonitoring";
inline constexpr std::string_view kSetting_iCloudRemoteMonitoringPeriodicUpdateInterval = "orlwick.setting.iCloudRemoteMonitoringPeriodicUpdateInterval";
inline constexpr std::string_view kSetting_iCloudRemoteMonitoringConsecutiveBarkingUpdateInterval = "orlwick.setting.iCloudRemoteMonitoringConsecutiveBarkingUpdateInterval";
inline constexpr std::string_view kSetting_kSettingName_iCloudRemoteMonitoringUsingCellularData = "orlwick.setting.kSettingName_iCloudRemoteMonitoringUsingCellularData";
inline constexpr std::string_view kSetting_MyEmailServer = "orlwick.setting.MyEmailServer";
inline constexpr std::string_view kSetting_ReprimandInitialInterval = "orlwick.setting.ReprimandInitialInterval";
inline constexpr std::string_view kSetting_ReprimandMinimumIntervalBetweenReprimands = "orlwick.setting.ReprimandMinimumIntervalBetweenReprimands";
inline constexpr std::string_view kSetting_ReprimandNumberOfBarks = "orlwick.setting.ReprimandNumberOfBarks";
inline constexpr std::string_view kSetting_ReprimandIntervalForBarks = "orlwick.setting.ReprimandIntervalForBarks";
inline constexpr std::string_view kSetting_ReprimandRequiredQuietGap = "orlwick.setting.ReprimandRequiredQuietGap";
inline constexpr std::string_view kSetting_PraiseIfSilentForInterval = "orlwick.setting.PraiseIfSilentForInterval";
inline constexpr std::string_view kSetting_PraiseIfSilentWithinElapsedSinceReprimand = "orlwick.setting.PraiseIfSilentWithinElapsedSinceReprimand";
inline constexpr std::string_view kSettingName_AutoMicrophoneSensitivity = "kSettingName_AutoMicrophoneSensitivity";
inline constexpr std::string_view kSettingName_LowMicrophoneSensitivity = "kSettingName_LowMicrophoneSensitivity";
inline constexpr std::string_view kSetting_FrequencyDogDisturbed = "orlwick.setting.FrequencyDogDisturbed";
inline constexpr std::string_view kSetting_FrequencyDogIsolated = "orlwick.setting.FrequencyDogIsolated";
inline constexpr std::string_view kSetting_FrequencyDogAnxious = "orlwick.setting.FrequencyDogAnxious";
inline constexpr std::string_view kSetting_FrequencyDogPlaying = "orlwick.setting.FrequencyDogPlaying";
inline constexpr std::string_view kSetting_FrequencyDogDistressed = "orlwick.setting.FrequencyDogDistressed";
inline constexpr std::string_view kSetting_EmailConfig_IsSecure = "orlwick.setting.EmailConfig_IsSecure";
inline constexpr std::string_view kSetting_EmailConfig_IsSSLValidated = "orlwick.setting.EmailConfig_IsSSLValidated";
inline constexpr std::string_view kSetting_mailConfig_HasBeenTestedSuccessfully = "orlwick.setting.mailConfig_HasBeenTestedSuccessfully";
inline constexpr std::string_view kSetting_EmailedAlerts = "orlwick.setting.EmailedAlerts";
inline constexpr std::string_view kSetting_EmailedAlertsPeriodicDispatchInterval = "orlwick.setting.EmailedAlertsPeriodicDispatchInterval";
inline constexpr std::string_view kSetting_EmailedAlertsConsecutiveBarkingDispatchInterval = "orlwick.setting.EmailedAlertsConsecutiveBarkingDispatchInterval";
inline constexpr std::string_view kSetting_MicrophoneSensitivityFactor = "orlwick.setting.MicrophoneSensitivityFactor";
inline constexpr std::string_view kSetting_MicrophoneSensitivityFactorBluetooth = "orlwick.setting.MicrophoneSensitivityFactorBluetooth";
inline constexpr std::string_view kSettingName_LocationMonitoring_Enabled = "kSettingName_LocationMonitoring_Enabled";
// Running means of the output volume and their counts; the Bluetooth route keeps its own.
inline constexpr std::string_view kSetting_MonitoringOutputVolume = "orlwick.setting.MonitoringOutputVolume";
inline constexpr std::string_view kSetting_MonitoringOutputVolumeObservations = "orlwick.setting.MonitoringOutputVolumeObservations";
inline constexpr std::string_view kSetting_ReviewOutputVolume = "orlwick.setting.ReviewOutputVolume";
inline constexpr std::string_view kSetting_ReviewOutputVolumeObservations = "orlwick.setting.ReviewOutputVolumeObservations";
inline constexpr std::string_view kSetting_MonitoringOutputVolumeBluetooth = "orlwick.setting.MonitoringOutputVolumeBluetooth";
inline constexpr std::string_view kSetting_MonitoringOutputVolumeObservationsBluetooth = "orlwick.setting.MonitoringOutputVolumeObservationsBluetooth";
inline constexpr std::string_view kSetting_ReviewOutputVolumeBluetooth = "orlwick.setting.ReviewOutputVolumeBluetooth";
inline constexpr std::string_view kSetting_ReviewOutputVolumeObservationsBluetooth = "orlwick.setting.ReviewOutputVolumeObservationsBluetooth";
inline constexpr std::string_view kSettingName_AppHasExperienced4096IssuesA = "kSettingName_AppHasExperienced4096IssuesA";
// Written at every start whatever the store holds (seconds, seconds, seconds, metres).
inline constexpr std::string_view kSettingName_LocationMonitoring_MinInterval = "kSettingName_LocationMonitoring_MinInterval";
inline constexpr std::string_view kSettingName_LocationMonitoring_MaxInterval = "kSettingName_LocationMonitoring_MaxInterval";
inline constexpr std::string_view kSettingName_LocationMonitoring_NoiseInterval = "kSettingName_LocationMonitoring_NoiseInterval";
inline constexpr std::string_view kSettingName_LocationMonitoring_RequiredAccuracy = "kSettingName_LocationMonitoring_RequiredAccuracy";
// Settings without a default: they read NO until the settings screen writes them.
inline constexpr std::string_view kSetting_ReprimandEnabled = "orlwick.setting.ReprimandEnabled";
inline constexpr std::string_view kSetting_BeforeWhistleEnabled = "orlwick.setting.BeforeWhistleEnabled";
inline constexpr std::string_view kSetting_AfterWhistleEnabled = "orlwick.setting.AfterWhistleEnabled";
inline constexpr std::string_view kSetting_BeforeTritoneWhistleEnabled = "orlwick.setting.BeforeTritoneWhistleEnabled";
inline constexpr std::string_view kSetting_AfterTritoneWhistleEnabled = "orlwick.setting.AfterTritoneWhistleEnabled";
// Written by their own owners: the recordings folder choice and the one-time file migration.
inline constexpr std::string_view kSetting_isiTunesFileSharingEnabled = "orlwick.setting.isiTunesFileSharingEnabled";
inline constexpr std::string_view kHaveFilesBeenOrganised = "kHaveFilesBeenOrganised";

// Any value stored here makes the engine treat the processor as slow (the cheaper rate
// conversion of the recording); the engine stores NO after repeated overruns.
inline constexpr std::string_view kIsFastProcessorOverrideSetting = "kIsFastProcessorOverrideSetting";

// E-mail alerts: the owner's server and the recipients. The recipient stems are followed
// directly by the number 1 to 10 ("...EmailAddressNo3").
inline constexpr std::string_view kSetting_EmailConfig_Server = "orlwick.setting.EmailConfig_Server";
inline constexpr std::string_view kSetting_EmailConfig_Login = "orlwick.setting.EmailConfig_Login";
inline constexpr std::string_view kSetting_EmailConfig_Password = "orlwick.setting.EmailConfig_Password";
inline constexpr std::string_view kSetting_EmailConfig_From = "orlwick.setting.EmailConfig_From";
inline constexpr std::string_view kSetting_EmailedAlertsEmailAddressNo = "orlwick.setting.EmailedAlertsEmailAddressNo";
inline constexpr std::string_view kSetting_EmailedAlertsConfirmationCodeNo = "orlwick.setting.EmailedAlertsConfirmationCodeNo";

// Cloud: the folder that stands for the cloud container (the launcher's folder option wins),
// and the number of the last remote-monitoring feed session of this installation.
inline constexpr std::string_view kSetting_CloudContainerFolder = "orlwick.setting.CloudContainerFolder";
inline constexpr std::string_view kSetting_kSettingName_iCloudRemoteMonitoringSessionNumber = "orlwick.setting.kSettingName_iCloudRemoteMonitoringSessionNumber";

// Bulletins: the file waiting to be shown (a file name in the caches folder), the prefix of the
// "Last-Modified" stamp kept per bulletin (followed by its name), the version for which the keys
// were last tidied, and the newest release the version file announced ("2.1.0").
inline constexpr std::string_view kBulletinPending = "kBulletinPending";
inline constexpr std::string_view kBulletin_V = "kBulletin_V";
inline constexpr std::string_view kBulletinCurrentVersion = "kBulletinCurrentVersion";
inline constexpr std::string_view kBulletinVersionSavedKey = "kBulletinVersionSavedKey";
// Whether the recorded praise is played when the dog has been quiet after a reprimand.
inline constexpr std::string_view kSetting_PraiseEnabled = "orlwick.setting.PraiseEnabled";

} // namespace settings_keys
