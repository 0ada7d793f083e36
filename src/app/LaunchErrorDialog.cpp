#include "app/LaunchErrorDialog.h"

#include <cctype>

#include <QMessageBox>
#include <QString>

namespace app {

std::string LaunchErrorDialog::text(const std::string& line) {
    constexpr std::string_view prefix = "tessivon: ";
    std::string body = line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line;
    if (!body.empty())
        body[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(body[0])));
    return body + "\n\nTessivon cannot start. Run \"tessivon --help\" in a terminal for the options.";
}

void LaunchErrorDialog::show(const std::string& line) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Tessivon cannot start"),
                    QString::fromStdString(text(line)), QMessageBox::Ok);
    box.setObjectName(kObjectName);
    box.setAccessibleName(QStringLiteral("Tessivon cannot start"));
    box.exec();
}

} // namespace app
