/*
 * Opens the toolkit's file dialog for saving or opening, unless a handler installed by
 * SetFileChooser answers instead. The handler is a function-local static shared by every call.
 */
#include "platform/FileChooser.h"

#include <QFileDialog>

namespace quillon {

namespace {

FileChooserHandler& Installed()
{
    static FileChooserHandler handler;
    return handler;
}

}  // namespace

QString ChooseFile(QWidget* parent, const FileRequest& request)
{
    if (Installed())
        return Installed()(request);
    QFileDialog dialog(parent, request.caption, QString(), request.filter);
    dialog.setAcceptMode(request.kind == FileChoice::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Save accepts any name, new or existing; Open accepts only a file that exists.
    dialog.setFileMode(request.kind == FileChoice::Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    QString path = dialog.selectedFiles().first();
    // A saved name without a suffix takes that of the chosen filter, or the
    // default one.
    if (request.kind == FileChoice::Save && QFileInfo(path).suffix().isEmpty()) {
        // "report" chosen under the JSON filter becomes "report.json". Under a CSV filter with
        // defaultSuffix "csv" it becomes "report.csv". A name that already has a suffix is left
        // alone.
        if (dialog.selectedNameFilter().contains(QLatin1String("*.json")))
            path += QStringLiteral(".json");
        else if (!request.defaultSuffix.isEmpty())
            path += QLatin1Char('.') + request.defaultSuffix;
    }
    return path;
}

FileChooserHandler SetFileChooser(FileChooserHandler handler)
{
    FileChooserHandler previous = std::move(Installed());
    Installed() = std::move(handler);
    return previous;
}

}  // namespace quillon
