// Values of the build: the firmware revision, the build variant and the
// release date. Shown in the login prompt and stored in os_version; a build
// may set them from outside (-DQN_REVISION=... and so on).
#pragma once

#ifndef QN_REVISION
#define QN_REVISION 1000
#endif
#ifndef QN_BUILD_VARIANT
#define QN_BUILD_VARIANT "std"
#endif
#ifndef QN_RELEASE_DATE
#define QN_RELEASE_DATE "2024-06-01"
#endif

inline constexpr const char* FIRMWARE_PRODUCT = "Quenlit";
inline constexpr int FIRMWARE_REVISION = QN_REVISION;
inline constexpr const char* FIRMWARE_VARIANT = QN_BUILD_VARIANT;
inline constexpr const char* FIRMWARE_RELEASE_DATE = QN_RELEASE_DATE;
inline constexpr const char* FIRMWARE_NOTICE = "(c) 2024 The Quenlit developers";
