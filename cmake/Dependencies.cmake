# Every outside library the non-interface code uses, gathered behind one interface target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(DEP REQUIRED IMPORTED_TARGET
  sqlite3 icu-uc icu-i18n libplist-2.0 fftw3f portaudio-2.0 libpulse alsa jack
  libavformat libavcodec libavutil libswresample
  vmime libcurl openssl libgps)

find_library(RESAMPLE_LIBRARY NAMES resample REQUIRED)
find_path(RESAMPLE_INCLUDE_DIR NAMES libresample.h REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

# The graphs draw with OpenGL ES 1.1 in an offscreen EGL context (Mesa); only the screens link it.
pkg_check_modules(GLES1 REQUIRED IMPORTED_TARGET egl glesv1_cm)

add_library(tessivon_deps INTERFACE)
target_link_libraries(tessivon_deps INTERFACE PkgConfig::DEP ${RESAMPLE_LIBRARY} Threads::Threads
  nlohmann_json::nlohmann_json)
target_include_directories(tessivon_deps INTERFACE ${RESAMPLE_INCLUDE_DIR})

find_package(Qt6 REQUIRED COMPONENTS Widgets Gui DBus)
