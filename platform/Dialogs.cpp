/*
 * Modal boxes for messages, errors and questions. Each call goes first to a handler installed
 * through a setter, and otherwise shows a real QMessageBox titled by ApplicationTitle. The
 * handlers live in function-local statics, so one installation affects every later call.
 * AskQuestion tries its own question handler before the box handler.
 */
#include "platform/Dialogs.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace quillon {

namespace {

// A function-local static, created on first call and shared by ShowMessage, ShowError and
// AskQuestion.
BoxHandler& Handler()
{
    static BoxHandler handler;
    return handler;
}

QuestionHandler& AskHandler()
{
    static QuestionHandler handler;
    return handler;
}

void ShowBox(QMessageBox::Icon icon, const QString& text)
{
    // No parent: the box is application modal and centred on the screen.
    QMessageBox box(icon, ApplicationTitle(), text, QMessageBox::Ok);
    // The object names let tests find the box: "ErrorBox" for the critical icon, "MessageBox"
    // otherwise.
    box.setObjectName(icon == QMessageBox::Critical ? QStringLiteral("ErrorBox") : QStringLiteral("MessageBox"));
    // Texts carry device and user bytes: never markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

QString ApplicationTitle()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (name.isEmpty() && QCoreApplication::instance() != nullptr)
        name = QCoreApplication::applicationName();
    // Everything from the first full stop on is dropped, so "quillon.bin.old" becomes "quillon".
    const auto dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    // Only the case changes after the first character: "QUILLON" gives "Quillon".
    return name.left(1) + name.mid(1).toLower();
}

QString ErrorBoxText(const QString& text)
{
    // '!' sorts before '.', so "Done!" is kept as it is, while "Failed" becomes "Failed.". "Done."
    // is also kept, since '.' is not greater than itself.
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

BoxHandler SetBoxHandler(BoxHandler handler)
{
    BoxHandler previous = std::move(Handler());
    Handler() = std::move(handler);
    return previous;
}

void ShowMessage(const QString& text)
{
    if (Handler())
        return Handler()(BoxKind::Message, text);
    ShowBox(QMessageBox::NoIcon, text);
}

void ShowError(const QString& text)
{
    if (Handler())
        return Handler()(BoxKind::Error, ErrorBoxText(text));
    ShowBox(QMessageBox::Critical, ErrorBoxText(text));
}

QuestionHandler SetQuestionHandler(QuestionHandler handler)
{
    QuestionHandler previous = std::move(AskHandler());
    AskHandler() = std::move(handler);
    return previous;
}

bool AskQuestion(const QString& text)
{
    if (AskHandler())
        return AskHandler()(text);
    if (Handler()) {
        Handler()(BoxKind::Question, text);
        // With only a box handler there is nobody to answer, so the answer of the default button,
        // No, is returned.
        return false;
    }
    QMessageBox box(QMessageBox::Warning, ApplicationTitle(), text, QMessageBox::Yes | QMessageBox::No);
    box.setObjectName(QStringLiteral("QuestionBox"));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace quillon
