// Rich text read into a text document (the interface kit's help and bulletin views), on Qt's
// offscreen platform.

#include "FuzzSupport.h"
#include "interface/RtfReader.h"

#include <QApplication>
#include <QTextDocument>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication app(*argc, *argv);
    fuzzsupport::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QTextDocument document;
    (void)interface::RtfReader::read(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)),
                                     document);
    return 0;
}
