/*
 * Copies the version constants into Qt's application metadata and formats them back as the
 * --version text. VersionText reads the values that SetApplicationMetadata stored, so that call
 * must come first for these values to appear.
 */
#include "app/AppInfo.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace quillon {

void SetApplicationMetadata()
{
    QCoreApplication::setApplicationName(QStringLiteral("quillon"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(ProductVersion));
    QCoreApplication::setOrganizationName(QString::fromLatin1(CompanyName));
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(ProductName));
}

QString VersionText()
{
    return QStringLiteral("%1 %2\n%3, %4\n")
        .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion(),
             QGuiApplication::applicationDisplayName(), QCoreApplication::organizationName());
}

}  // namespace quillon
