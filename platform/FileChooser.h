// Choosing a file to save to or to open: the toolkit's file dialogs, behind
// a seam that tests replace.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace quillon {

enum class FileChoice { Save, Open };

struct FileRequest {
    FileChoice kind = FileChoice::Open;
    QString caption;
    QString filter;         // "CSV files (*.csv);;JSON files (*.json)"
    QString defaultSuffix;  // added to a saved name without one
};

// The chosen file's path; empty when the user cancelled.
using FileChooserHandler = std::function<QString(const FileRequest& request)>;

// Asks the user, modal on `parent`: the toolkit's dialog, or the handler a
// test installed.
QString ChooseFile(QWidget* parent, const FileRequest& request);

// Replaces the dialogs (an empty handler restores them). Returns the one
// installed before.
FileChooserHandler SetFileChooser(FileChooserHandler handler);

}  // namespace quillon
