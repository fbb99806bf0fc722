// The confirmation and selection dialogs, shown for real (offscreen) and
// driven with keys and clicks; and the embedded pictures.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTextBlock>
#include <QWindow>

#include <memory>

#include "CaptionFit.h"
#include "ModalAnswer.h"
#include "app/CfgDlg.h"
#include "app/PwdDlg.h"
#include "app/assets/Assets.h"
#include "platform/Dialogs.h"

using namespace quillon;
using quillon::test::AnswerNextMessageBox;
using quillon::test::AnswerNextModal;

namespace {

// How a test ends a dialog.
enum class Way { ClickOk, EnterKey, ClickCancel, EscKey, CloseControl };

// Both buttons are looked up by object name before the switch, the same names the tab-order and
// geometry tests check. Keys go to whichever widget has focus, as a real key press would, so a row
// ending with Enter or Esc also depends on where focus sits at that moment.
void End(QWidget* modal, Way way)
{
    auto* ok = modal->findChild<QPushButton*>(QStringLiteral("OKBtn"));
    auto* cancel = modal->findChild<QPushButton*>(QStringLiteral("CancelBtn"));
    switch (way) {
    case Way::ClickOk:
        QTest::mouseClick(ok, Qt::LeftButton);
        break;
    case Way::EnterKey:
        // Enter goes to the focused widget, so in the password dialog it is pressed inside the
        // password box and must still accept the dialog.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        break;
    case Way::ClickCancel:
        QTest::mouseClick(cancel, Qt::LeftButton);
        break;
    case Way::EscKey:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        break;
    case Way::CloseControl:
        modal->close();  // what the title bar's close control does
        break;
    }
}

// Shows the dialog modally, runs action on it, and gives exec()'s result.
int ExecWith(QDialog& dialog, std::function<void(QWidget*)> action)
{
    // The action is armed before exec() because exec() blocks in its own event loop until the
    // dialog ends; arming it afterwards would never reach the shown dialog.
    auto answer = AnswerNextModal(std::move(action));
    const int result = dialog.exec();
    // Only a warning: exec() still returned, and the caller's own comparisons decide whether an
    // early close matters.
    if (!answer.Answered())
        qWarning("the dialog closed before it was answered");
    return result;
}

// A byte string with its NUL characters (the literal without its end mark).
template <std::size_t N>
QByteArray Bytes(const char (&text)[N])
{
    // N counts the literal's end NUL, so N - 1 keeps embedded NULs: for "A\0B", N is 4 and the
    // array holds 3 bytes, where QByteArray("A\0B") would stop at the first NUL and hold 1.
    return QByteArray(text, N - 1);
}

QString FocusName()
{
    QWidget* focus = QApplication::focusWidget();
    return focus ? focus->objectName() : QStringLiteral("<none>");
}

std::unique_ptr<QDialog> MakeDialog(const QString& kind)
{
    // Any kind other than "PwdDlg" gives a TCfgDlg; the data rows' kind strings pick between the
    // two dialogs this way.
    if (kind == QLatin1String("PwdDlg"))
        return std::make_unique<TPwdDlg>();
    return std::make_unique<TCfgDlg>();
}

// Where a click toggles an entry's check box.
QPoint CheckBoxCentre(QListWidget* list, QListWidgetItem* item)
{
    // The option mirrors how the list paints the item, so the style reports the same check
    // indicator rectangle a real click would hit.
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    // visualItemRect is in viewport coordinates, which is what the click on list->viewport()
    // expects.
    option.rect = list->visualItemRect(item);
    // HasCheckIndicator tells the style the item has a check indicator to lay out; the indicator's
    // sub-rectangle comes from that layout.
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.checkState = item->checkState();
    option.text = item->text();
    option.font = list->font();
    return list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list).center();
}

}  // namespace

// Registers Way with the meta-type system so it can be a QTest data column and be fetched with
// QFETCH.
Q_DECLARE_METATYPE(Way)

class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    // Each _data slot fills a table that the same-named test slot then runs once per row.
    void pwdDlgResult_data();
    void pwdDlgResult();
    void cfgDlgResult_data();
    void cfgDlgResult();

    void tabOrderFromFirstFocus_data();
    void tabOrderFromFirstFocus();
    void focusRestoredAtNextShowing_data();
    void focusRestoredAtNextShowing();

    void windowSettings_data();
    void windowSettings();
    void controlGeometry_data();
    void controlGeometry();
    void batchPasswordBox_data();
    void batchPasswordBox();
    void centredWheneverShown_data();
    void centredWheneverShown();

    void pwdDlgKeepsTextsExactly();
    void passwordBox();
    void cfgListIsReadOnly();
    void devSelListEntries();
    void devSelListToggle_data();
    void devSelListToggle();

    void boxesShowPlainText_data();
    void boxesShowPlainText();
    void questionAnswers_data();
    void questionAnswers();

    void embeddedPicture_data();
    void embeddedPicture();
    void iconImageDepths();
};

// Runs once before any test; if it fails, QtTest runs none of the others.
void TestDialogs::initTestCase()
{
    // The pictures must be there without an explicit InitAssets() call:
    // linking the dialogs brings them in, as in the program.
    QVERIFY(QFile::exists(QString::fromLatin1(assets::LogoGif)));
}

// ---- Results ----

void TestDialogs::pwdDlgResult_data()
{
    QTest::addColumn<Way>("way");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("passwordAfter");

    // exec() gives 1 for OK and 2 for Cancel in these rows; every cancel-like end empties
    // PasswordText even though "secret" was typed.
    QTest::newRow("OK button") << Way::ClickOk << QByteArray("secret") << 1 << QByteArray("secret");
    QTest::newRow("Enter in password box") << Way::EnterKey << QByteArray("secret") << 1 << QByteArray("secret");
    // An empty box still accepts on Enter: the result is 1 and the password an empty byte array.
    QTest::newRow("Enter, nothing typed") << Way::EnterKey << QByteArray() << 1 << QByteArray();
    QTest::newRow("Cancel button empties") << Way::ClickCancel << QByteArray("secret") << 2 << QByteArray();
    QTest::newRow("Esc acts as Cancel") << Way::EscKey << QByteArray("secret") << 2 << QByteArray();
    QTest::newRow("close control acts as Cancel") << Way::CloseControl << QByteArray("secret") << 2
                                                  << QByteArray();
}

void TestDialogs::pwdDlgResult()
{
    QFETCH(Way, way);
    QFETCH(QByteArray, typed);
    QFETCH(int, result);
    QFETCH(QByteArray, passwordAfter);

    // A fresh dialog each row, so typing or focus from an earlier row cannot carry over.
    TPwdDlg dialog;
    QString typedInto;
    const int got = ExecWith(dialog, [&](QWidget* modal) {
        // Focus is read before typing: the dialog must open with the password box focused, or
        // keyClicks would type into another control.
        typedInto = FocusName();
        QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(typed));
        End(modal, way);
    });
    QCOMPARE(typedInto, QStringLiteral("Password"));
    QCOMPARE(got, result);
    QCOMPARE(dialog.PasswordText(), passwordAfter);
    // Once exec() has returned, the dialog is hidden, whichever way it ended.
    QVERIFY(!dialog.isVisible());
}

void TestDialogs::cfgDlgResult_data()
{
    QTest::addColumn<Way>("way");
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("result");

    QTest::newRow("OK button") << Way::ClickOk << 2 << 1;
    QTest::newRow("Enter") << Way::EnterKey << 2 << 1;
    QTest::newRow("Cancel button") << Way::ClickCancel << 2 << 2;
    QTest::newRow("Esc") << Way::EscKey << 2 << 2;
    QTest::newRow("close control") << Way::CloseControl << 2 << 2;
    QTest::newRow("no entries, OK") << Way::ClickOk << 0 << 1;
    QTest::newRow("no entries, close control") << Way::CloseControl << 0 << 2;
}

void TestDialogs::cfgDlgResult()
{
    QFETCH(Way, way);
    QFETCH(int, entries);
    QFETCH(int, result);

    TCfgDlg dialog;
    // Each entry's number and last digit come from the index, so rows hold distinct lines; with 0
    // entries the loop adds none.
    for (int i = 0; i < entries; ++i)
        dialog.AddEntry(QByteArray::number(i + 1) + " - CAM (02-4B-7E-00-00-0" + QByteArray::number(i) + ") ");
    bool shown = false;
    QCOMPARE(ExecWith(dialog, [&](QWidget* modal) {
                 // Visibility is read inside the action because after exec() returns the dialog is
                 // already hidden.
                 shown = modal->isVisible();
                 End(modal, way);
             }),
             result);
    QVERIFY(shown);
    // Ending the dialog by any way neither adds nor drops entries, nor ticks any of them.
    QCOMPARE(dialog.EntryCount(), entries);
    for (int i = 0; i < entries; ++i)
        QVERIFY(!dialog.IsChecked(i));
}

// ---- Focus ----

void TestDialogs::tabOrderFromFirstFocus_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("order");  // first focus, then after each Tab

    // Each list ends where it started, so the Tab chain must close into a cycle; PwdDlg opens on
    // Password and passes through CfgList, CfgDlg opens on OKBtn, not on its list.
    QTest::newRow("PwdDlg") << "PwdDlg" << QStringList{"Password", "OKBtn", "CancelBtn", "CfgList", "Password"};
    QTest::newRow("CfgDlg") << "CfgDlg" << QStringList{"OKBtn", "CancelBtn", "DevSelList", "OKBtn"};
}

void TestDialogs::tabOrderFromFirstFocus()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, order);

    auto dialog = MakeDialog(kind);
    QStringList seen;
    ExecWith(*dialog, [&](QWidget* modal) {
        seen << FocusName();
        // Starts at 1 because order[0] is the first focus, recorded before any Tab.
        for (int i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen << FocusName();
        }
        // Closed through the close control; the result is not checked here.
        modal->close();
    });
    QCOMPARE(seen, order);
}

void TestDialogs::focusRestoredAtNextShowing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("tabs");  // Tab presses before the dialog ends
    QTest::addColumn<Way>("way");
    QTest::addColumn<QString>("focusNextTime");

    // Tab counts follow the tab-order rows: for PwdDlg, 3 Tabs go Password, OKBtn, CancelBtn,
    // CfgList.
    QTest::newRow("PwdDlg, tabbed to CfgList, closed") << "PwdDlg" << 3 << Way::CloseControl << "CfgList";
    QTest::newRow("PwdDlg, tabbed to OKBtn, Enter") << "PwdDlg" << 1 << Way::EnterKey << "OKBtn";
    // Clicking Cancel gives the button focus before the dialog ends, so CancelBtn is what comes
    // back.
    QTest::newRow("PwdDlg, Cancel clicked") << "PwdDlg" << 0 << Way::ClickCancel << "CancelBtn";
    // An untouched dialog comes back with its first focus, Password.
    QTest::newRow("PwdDlg, untouched, Esc") << "PwdDlg" << 0 << Way::EscKey << "Password";
    QTest::newRow("CfgDlg, tabbed to DevSelList, closed") << "CfgDlg" << 2 << Way::CloseControl << "DevSelList";
    QTest::newRow("CfgDlg, Cancel clicked") << "CfgDlg" << 0 << Way::ClickCancel << "CancelBtn";
    QTest::newRow("CfgDlg, untouched, OK") << "CfgDlg" << 0 << Way::EnterKey << "OKBtn";
}

void TestDialogs::focusRestoredAtNextShowing()
{
    QFETCH(QString, kind);
    QFETCH(int, tabs);
    QFETCH(Way, way);
    QFETCH(QString, focusNextTime);

    auto dialog = MakeDialog(kind);
    // qobject_cast gives null for TPwdDlg, so only the device dialog gets an entry.
    if (auto* cfg = qobject_cast<TCfgDlg*>(dialog.get()))
        cfg->AddEntry("1 - CAM (02-4B-7E-00-00-01) ");
    ExecWith(*dialog, [&](QWidget* modal) {
        for (int i = 0; i < tabs; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        End(modal, way);
    });
    // Something else takes the focus in between.
    QLineEdit other;
    other.show();
    other.activateWindow();
    other.setFocus();
    // Waiting for the other window to become active makes sure focus really left the dialog before
    // it is shown again.
    QVERIFY(QTest::qWaitForWindowActive(&other));

    // Two more showings: the remembered control must survive a showing in which nothing changes,
    // not only the first reopening.
    for (int showing = 2; showing <= 3; ++showing) {
        QString focus;
        ExecWith(*dialog, [&](QWidget* modal) {
            focus = FocusName();
            modal->close();
        });
        QCOMPARE(focus, focusNextTime);
    }
}

// ---- Window and layout ----

void TestDialogs::windowSettings_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("clientSize");
    QTest::addColumn<QString>("title");

    QTest::newRow("PwdDlg") << "PwdDlg" << QSize(233, 260) << "Confirm";
    QTest::newRow("CfgDlg") << "CfgDlg" << QSize(384, 179) << "Select Device";
}

void TestDialogs::windowSettings()
{
    QFETCH(QString, kind);
    QFETCH(QSize, clientSize);
    QFETCH(QString, title);

    auto dialog = MakeDialog(kind);
    QCOMPARE(dialog->objectName(), kind);
    QCOMPARE(dialog->windowTitle(), title);
    const Qt::WindowFlags flags = dialog->windowFlags();
    // The title bar keeps only a close control: no minimize, maximize or help button.
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));

    QSize shownSize;
    ExecWith(*dialog, [&](QWidget* modal) {
        shownSize = modal->size();
        modal->close();
    });
    QCOMPARE(shownSize, clientSize);
    // Minimum and maximum equal to the shown size mean the user cannot resize the dialog.
    QCOMPARE(dialog->minimumSize(), clientSize);
    QCOMPARE(dialog->maximumSize(), clientSize);
    // Every caption fits its control with the window fonts.
    const QStringList cut = quillon::test::CutTexts(dialog.get());
    // On failure, the message lists every cut caption, joined by "; ".
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
}

void TestDialogs::controlGeometry_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("rect");  // left, top, width, height

    // geometry() is relative to each control's parent widget. In these numbers DevSelList sits 8
    // px inside Bevel1 on every side: 16 = 8 + 8, 265 = 281 - 16, 145 = 161 - 16.
    QTest::newRow("PwdDlg CfgList") << "PwdDlg" << "CfgList" << QRect(8, 8, 217, 161);
    QTest::newRow("PwdDlg Password") << "PwdDlg" << "Password" << QRect(8, 195, 217, 21);
    QTest::newRow("PwdDlg OKBtn") << "PwdDlg" << "OKBtn" << QRect(70, 227, 75, 25);
    QTest::newRow("PwdDlg CancelBtn") << "PwdDlg" << "CancelBtn" << QRect(150, 227, 75, 25);
    QTest::newRow("CfgDlg Bevel1") << "CfgDlg" << "Bevel1" << QRect(8, 8, 281, 161);
    QTest::newRow("CfgDlg DevSelList") << "CfgDlg" << "DevSelList" << QRect(16, 16, 265, 145);
    QTest::newRow("CfgDlg OKBtn") << "CfgDlg" << "OKBtn" << QRect(300, 8, 75, 25);
    QTest::newRow("CfgDlg CancelBtn") << "CfgDlg" << "CancelBtn" << QRect(300, 38, 75, 25);
}

void TestDialogs::controlGeometry()
{
    QFETCH(QString, kind);
    QFETCH(QString, control);
    QFETCH(QRect, rect);

    auto dialog = MakeDialog(kind);
    QRect shown;
    ExecWith(*dialog, [&](QWidget* modal) {
        // A missing control leaves shown as a null QRect, which fails the comparison instead of
        // crashing.
        if (QWidget* widget = modal->findChild<QWidget*>(control))
            shown = widget->geometry();
        modal->close();
    });
    QCOMPARE(shown, rect);
}

// The batch password box: offered, it sits below the designed controls,
// which keep their places, and the dialog grows to hold it; its caption
// fits. Not offered, the dialog is as designed and the box is hidden. It
// is unticked whenever it is offered again.
void TestDialogs::batchPasswordBox_data()
{
    QTest::addColumn<QList<bool>>("offers");  // one showing each
    QTest::newRow("offered") << QList<bool>{true};
    QTest::newRow("not offered") << QList<bool>{false};
    QTest::newRow("offered, then not") << QList<bool>{true, false};
    QTest::newRow("offered twice") << QList<bool>{true, true};
}

void TestDialogs::batchPasswordBox()
{
    QFETCH(QList<bool>, offers);
    // The same rectangles as the PwdDlg rows of controlGeometry; offering the box must move none
    // of them.
    const QMap<QString, QRect> designed{{"CfgList", QRect(8, 8, 217, 161)},
                                        {"Password", QRect(8, 195, 217, 21)},
                                        {"OKBtn", QRect(70, 227, 75, 25)},
                                        {"CancelBtn", QRect(150, 227, 75, 25)}};
    // One dialog for all showings of a row, so state from one showing, such as a ticked box, must
    // not carry into the next.
    TPwdDlg dialog;
    for (const bool offered : offers) {
        dialog.OfferBatchPassword(offered);
        bool visible = false;
        // Starts true, so the check passes only if the action actually read an unticked box.
        bool tickedAtOpen = true;
        QRect box;
        QSize size;
        QMap<QString, QRect> shown;
        QStringList cut;
        const int result = ExecWith(dialog, [&](QWidget* modal) {
            // The box is found even when not offered: it is hidden, not absent.
            auto* check = modal->findChild<QCheckBox*>(QStringLiteral("BatchPassword"));
            visible = check->isVisible();
            tickedAtOpen = check->isChecked();
            box = check->geometry();
            size = modal->size();
            for (auto it = designed.begin(); it != designed.end(); ++it)
                shown[it.key()] = modal->findChild<QWidget*>(it.key())->geometry();
            cut = quillon::test::CutTexts(modal);
            // Ticked only when visible. In "offered twice", the tick from the first showing must
            // be gone when the second opens.
            if (visible)
                QTest::mouseClick(check, Qt::LeftButton);
            // Every showing ends by typing and Enter in the password box, so the result is 1
            // whether or not the box was offered.
            QTest::keyClicks(qobject_cast<TPwdDlg*>(modal)->Password(), "pw");
            QTest::keyClick(qobject_cast<TPwdDlg*>(modal)->Password(), Qt::Key_Return);
        });
        QCOMPARE(result, 1);
        QCOMPARE(visible, offered);
        QVERIFY(!tickedAtOpen);
        // Chosen only when offered and then ticked; when not offered, no click happened.
        QCOMPARE(dialog.BatchPasswordChosen(), offered);
        QCOMPARE(shown, designed);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
        if (!offered) {
            QCOMPARE(size, QSize(233, 260));
            continue;
        }
        QCOMPARE(dialog.BatchPasswordBox()->text(), QStringLiteral("Use this password for the remaining rows"));
        // 227 + 25 = 252 is the bottom edge of the OK and Cancel buttons (top 227, height 25), so
        // the box starts at or below it.
        QVERIFY(box.top() >= 227 + 25);  // below the buttons, under the password box
        QCOMPARE(box.left(), 8);
        // The box lies wholly inside the client area, and the dialog is taller than the designed
        // 260 to hold it.
        QVERIFY(QRect(QPoint(), size).contains(box));
        QVERIFY(size.width() >= 233 && size.height() > 260);
        for (const QRect& control : designed)
            QVERIFY(!control.intersects(box));
    }
}

void TestDialogs::centredWheneverShown_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("PwdDlg") << "PwdDlg";
    QTest::newRow("CfgDlg") << "CfgDlg";
}

void TestDialogs::centredWheneverShown()
{
    QFETCH(QString, kind);

    auto dialog = MakeDialog(kind);
    // Frame geometry includes the title bar, so the whole window, not just its client area, is
    // centred.
    const QPoint screenCentre = dialog->screen()->geometry().center();
    for (int showing = 1; showing <= 2; ++showing) {
        QPoint centre;
        ExecWith(*dialog, [&](QWidget* modal) {
            centre = modal->frameGeometry().center();
            // Dragging it away before closing checks that the second showing centres again rather
            // than keeping the last position.
            modal->move(5, 5);  // the user drags it away
            modal->close();
        });
        // manhattanLength is |dx| + |dy|, so at most 2 px of offset in total: (1, 1) passes, (2,
        // 1) fails.
        QVERIFY2((centre - screenCentre).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("showing %1: centre %2,%3, screen centre %4,%5")
                                .arg(showing)
                                .arg(centre.x())
                                .arg(centre.y())
                                .arg(screenCentre.x())
                                .arg(screenCentre.y())));
    }
}

// ---- Texts and controls ----

void TestDialogs::pwdDlgKeepsTextsExactly()
{
    TPwdDlg dialog;
    // Title() reports the window title as bytes; the dialog starts as "Confirm".
    QCOMPARE(dialog.Title(), QByteArray("Confirm"));

    // The update commands' forms: a title and values that begin with a line
    // feed, NUL padding, a Latin-1 byte.
    const QByteArray title = Bytes("\nCAM\0\0 (02-4B-7E-0A-1B-FF)");
    dialog.SetTitle(title);
    // The stored title keeps every byte, the leading line feed and the NULs included, while the
    // window shows only "CAM".
    QCOMPARE(dialog.Title(), title);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("CAM"));

    // "[*]" in a device name is text, not the window-modified placeholder.
    dialog.SetTitle("\nA[*]B (02-4B-7E-0A-1B-FF)");
    // winId() creates the native window so windowHandle() is not null; the handle's title is what
    // the platform receives, where QWidget would otherwise strip a "[*]" placeholder.
    dialog.winId();
    QCOMPARE(dialog.windowHandle()->title(), QStringLiteral("A[*]B (02-4B-7E-0A-1B-FF)"));
    QCOMPARE(dialog.Title(), QByteArray("\nA[*]B (02-4B-7E-0A-1B-FF)"));

    // A plain setWindowTitle is what Title() reports afterwards.
    dialog.setWindowTitle(QStringLiteral("Caf\u00e9"));
    // A title set without SetTitle reads back as Latin-1: é (U+00E9) becomes the single byte 0xE9.
    QCOMPARE(dialog.Title(), QByteArray("Caf\xe9"));

    const QList<QByteArray> lines{
        "Setting info :",
        "IP Address      \t: \n192.168.1.20",
        Bytes("Device Name     \t: \nCAM\0\0\0"),
        "Description     \t: \nCaf\xe9",
    };
    dialog.ClearLines();
    for (const QByteArray& line : lines)
        dialog.AddLine(line);
    // Lines() gives back each added line's bytes unchanged, line feeds and NULs included.
    QCOMPARE(dialog.Lines(), lines);

    const QTextDocument* document = dialog.CfgList()->document();
    // One block per line; the shown text drops the line feed after ": " and the NUL padding, and
    // shows byte 0xE9 as é.
    QCOMPARE(document->blockCount(), 4);
    QCOMPARE(document->findBlockByNumber(0).text(), QStringLiteral("Setting info :"));
    QCOMPARE(document->findBlockByNumber(1).text(), QStringLiteral("IP Address      \t: 192.168.1.20"));
    QCOMPARE(document->findBlockByNumber(2).text(), QStringLiteral("Device Name     \t: CAM"));
    QCOMPARE(document->findBlockByNumber(3).text(), QStringLiteral("Description     \t: Caf\u00e9"));

    dialog.ClearLines();
    QVERIFY(dialog.Lines().isEmpty());
    // Clearing empties both the stored lines and the shown text.
    QCOMPARE(dialog.CfgList()->toPlainText(), QString());
}

void TestDialogs::passwordBox()
{
    TPwdDlg dialog;
    QString shown;
    // The dialog and then a message box, as a cancelled update shows them,
    // answered in the order the answers were armed.
    auto typed = AnswerNextModal([&](QWidget* modal) {
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ab"));
        // Sent as a raw key event with explicit text, so the line edit receives é as typed text.
        QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_Eacute,
                            QStringLiteral("\u00e9"), Qt::NoModifier);
        // The box shows one * per character: three for "abé".
        shown = modal->findChild<QLineEdit*>(QStringLiteral("Password"))->displayText();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    // Armed second and answered second, after the password dialog's own answer.
    auto box = AnswerNextMessageBox();
    const int result = dialog.exec();
    ShowMessage(QStringLiteral("Cancel Configuration"));
    QVERIFY(typed.Answered());
    QVERIFY(box.Answered());
    QCOMPARE(box.Text(), QStringLiteral("Cancel Configuration"));
    QCOMPARE(result, 1);
    QCOMPARE(shown, QStringLiteral("***"));
    QCOMPARE(dialog.PasswordText(), QByteArray("ab\xe9"));  // one byte per character

    // No length limit (a line edit's default stops at 32767).
    const QByteArray longText(40000, 'x');
    dialog.SetPasswordText(longText);
    QCOMPARE(dialog.PasswordText(), longText);
    // An empty byte array empties the box.
    dialog.SetPasswordText(QByteArray());
    QCOMPARE(dialog.Password()->text(), QString());
}

void TestDialogs::cfgListIsReadOnly()
{
    TPwdDlg dialog;
    dialog.ClearLines();
    dialog.AddLine("Setting info :");
    QString after;
    ExecWith(dialog, [&](QWidget* modal) {
        auto* list = modal->findChild<QPlainTextEdit*>(QStringLiteral("CfgList"));
        // The list is focused directly; typing, Backspace and Delete all go to it and none may
        // change its text.
        list->setFocus();
        QTest::keyClicks(list, QStringLiteral("typed"));
        QTest::keyClick(list, Qt::Key_Backspace);
        QTest::keyClick(list, Qt::Key_Delete);
        after = list->toPlainText();
        modal->close();
    });
    QCOMPARE(after, QStringLiteral("Setting info :"));
}

void TestDialogs::devSelListEntries()
{
    TCfgDlg dialog;
    // Entries carry line feeds as in the update commands; EntryText returns the bytes unchanged
    // while the list shows them without line feeds and with 0xE9 as é.
    const QByteArray first("1 - \nCAM (02-4B-7E-0A-1B-01) ");
    const QByteArray second("\n2 - \nCAM\xe9 (02-4B-7E-0A-1B-02) ");
    dialog.AddEntry(first);
    dialog.AddEntry(second);

    QCOMPARE(dialog.EntryCount(), 2);
    QCOMPARE(dialog.EntryText(0), first);
    QCOMPARE(dialog.EntryText(1), second);
    QListWidget* list = dialog.DevSelList();
    QCOMPARE(list->item(0)->text(), QStringLiteral("1 - CAM (02-4B-7E-0A-1B-01) "));
    QCOMPARE(list->item(1)->text(), QStringLiteral("2 - CAM\u00e9 (02-4B-7E-0A-1B-02) "));
    QVERIFY(!dialog.IsChecked(0));
    QVERIFY(!dialog.IsChecked(1));
    // Out-of-range indices, -1 and 2 with two entries, read as unchecked and give an empty text
    // rather than failing.
    QVERIFY(!dialog.IsChecked(-1));
    QVERIFY(!dialog.IsChecked(2));
    QCOMPARE(dialog.EntryText(2), QByteArray());

    int rowHeight = 0;
    ExecWith(dialog, [&](QWidget* modal) {
        // Row height is measured inside the showing, once the list is laid out: 13 px per row.
        rowHeight = list->visualItemRect(list->item(1)).height();
        modal->close();
    });
    QCOMPARE(rowHeight, 13);

    // Clearing and adding again starts unticked, so no tick survives by index.
    dialog.ClearEntries();
    QCOMPARE(dialog.EntryCount(), 0);
    dialog.AddEntry("1 - CAM (02-4B-7E-0A-1B-01) ");
    QVERIFY(!dialog.IsChecked(0));
}

void TestDialogs::devSelListToggle_data()
{
    // Steps on entry 1: b = click its check box, t = click its text,
    // s = Space key on the list.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("checked");

    // b alone ticks; t only selects, so "ts" ticks through Space on the now current entry; "bs"
    // ends unticked because Space untoggles what the box click ticked.
    QTest::newRow("box clicked") << "b" << true;
    QTest::newRow("box clicked twice") << "bb" << false;
    QTest::newRow("text clicked") << "t" << false;
    QTest::newRow("Space on entry") << "ts" << true;
    QTest::newRow("Space twice") << "tss" << false;
    QTest::newRow("box, then Space") << "bs" << false;
}

void TestDialogs::devSelListToggle()
{
    QFETCH(QString, steps);
    QFETCH(bool, checked);

    TCfgDlg dialog;
    dialog.AddEntry("1 - CAM (02-4B-7E-0A-1B-01) ");
    dialog.AddEntry("\n2 - CAM (02-4B-7E-0A-1B-02) ");
    dialog.AddEntry("\n3 - CAM (02-4B-7E-0A-1B-03) ");
    QListWidget* list = dialog.DevSelList();
    const int result = ExecWith(dialog, [&](QWidget* modal) {
        // Entry 1 is the middle of three, so a click that lands on a neighbour shows up as a tick
        // on entry 0 or 2, which the final checks reject.
        QListWidgetItem* item = list->item(1);
        for (const QChar step : steps) {
            if (step == QLatin1Char('b')) {
                // Clicks go to the viewport, whose coordinates both visualItemRect and
                // CheckBoxCentre use.
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CheckBoxCentre(list, item));
            } else if (step == QLatin1Char('t')) {
                const QRect rect = list->visualItemRect(item);
                // The middle of the row's width, away from the indicator point that CheckBoxCentre
                // gives.
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                                  QPoint(rect.left() + rect.width() / 2, rect.center().y()));
            } else {
                // Space goes to the list and acts on its current entry.
                QTest::keyClick(list, Qt::Key_Space);
            }
        }
        // The dialog's OK: through the OK button, as Enter would go to the
        // list's current entry otherwise unchanged.
        QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("OKBtn")), Qt::LeftButton);
    });
    QCOMPARE(result, 1);
    // Only entry 1 may change; its neighbours stay unticked.
    QCOMPARE(dialog.IsChecked(1), checked);
    QVERIFY(!dialog.IsChecked(0));
    QVERIFY(!dialog.IsChecked(2));
}

// ---- Message, error and question boxes ----

void TestDialogs::boxesShowPlainText_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("shown");
    // The error box shows the text with a full stop added; the message and question boxes show it
    // unchanged.
    QTest::newRow("message") << int(BoxKind::Message) << "<img src=\"/dev/zero\"> &lt;b&gt;";
    QTest::newRow("error") << int(BoxKind::Error) << "<img src=\"/dev/zero\"> &lt;b&gt;.";
    QTest::newRow("question") << int(BoxKind::Question) << "<img src=\"/dev/zero\"> &lt;b&gt;";
}

// Texts carry device bytes: every box shows them as they are.
void TestDialogs::boxesShowPlainText()
{
    QFETCH(int, kind);
    QFETCH(QString, shown);
    // Markup and entities must stay literal: the tag is not shown as an image and &lt; is not
    // turned into <.
    const QString text = QStringLiteral("<img src=\"/dev/zero\"> &lt;b&gt;");
    QString seen;
    Qt::TextFormat format = Qt::AutoText;
    auto answer = AnswerNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        seen = box->text();
        format = box->textFormat();
        // grab() renders the box offscreen, so its text is painted in the format under test.
        box->grab();
        // Esc closes every kind; for the question it must answer No, as the QVERIFY on
        // AskQuestion's result checks.
        QTest::keyClick(box, Qt::Key_Escape);
    });
    if (kind == int(BoxKind::Message))
        ShowMessage(text);
    else if (kind == int(BoxKind::Error))
        ShowError(text);
    else
        QVERIFY(!AskQuestion(text));
    // Plain text format is required for all three kinds, not just a matching text.
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(seen, shown);
}

void TestDialogs::questionAnswers_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes") << "Yes" << true;
    QTest::newRow("No") << "No" << false;
    // Enter picks the question's default button, which is No.
    QTest::newRow("Enter: the default") << "Enter" << false;
    QTest::newRow("Esc") << "Esc" << false;
    QTest::newRow("close control") << "close" << false;
    // With a box handler installed, AskQuestion tells the handler, tagged as a question, and
    // answers No without showing a box.
    QTest::newRow("box handler installed: told, answered No") << "box handler" << false;
    // A question handler's answer is returned as is, and the box handler must not be called.
    QTest::newRow("question handler installed: its answer") << "question handler" << true;
}

void TestDialogs::questionAnswers()
{
    QFETCH(QString, how);
    QFETCH(bool, yes);
    const QString text = QStringLiteral("Send?");
    if (how == "box handler") {
        QStringList told;
        const BoxHandler previous = SetBoxHandler([&](BoxKind kind, const QString& t) {
            // "Q:" only for the question kind, so a wrong kind shows up in the comparison.
            told << (kind == BoxKind::Question ? "Q:" : "?:") + t;
        });
        const bool answer = AskQuestion(text);
        // Restored before comparing, because a failing QCOMPARE returns at once and would leave
        // this test's handler in place for later tests.
        SetBoxHandler(previous);
        QCOMPARE(answer, yes);
        QCOMPARE(told, QStringList{"Q:Send?"});
        return;
    }
    if (how == "question handler") {
        QStringList asked;
        const QuestionHandler previous = SetQuestionHandler([&](const QString& t) {
            asked << t;
            return true;
        });
        // QFAIL inside the handler fails the test if AskQuestion tells instead of asks.
        const BoxHandler previousBoxes = SetBoxHandler([](BoxKind, const QString&) { QFAIL("told instead of asked"); });
        const bool answer = AskQuestion(text);
        // Handlers are restored in the reverse order they were set, before any comparison can
        // return early.
        SetBoxHandler(previousBoxes);
        SetQuestionHandler(previous);
        QCOMPARE(answer, yes);
        QCOMPARE(asked, QStringList{text});
        return;
    }
    // how is captured by value; the action runs inside AskQuestion's modal loop.
    auto answer = AnswerNextModal([how](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Send?"));
        if (how == "Yes")
            box->button(QMessageBox::Yes)->click();
        else if (how == "No")
            box->button(QMessageBox::No)->click();
        else if (how == "Enter")
            QTest::keyClick(box, Qt::Key_Return);
        else if (how == "Esc")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->close();
    });
    // The answer comes back as a bool: true only for the Yes button.
    QCOMPARE(AskQuestion(text), yes);
}

// ---- Pictures ----

void TestDialogs::embeddedPicture_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("maxColours");  // palette PNG; 0: direct colour or not a PNG
    QTest::addColumn<int>("pngColourType");  // -1: not a PNG

    // PNG colour types from the PNG standard: 3 indexed, 2 RGB, 6 RGB with alpha; the GIF and ICO
    // rows skip the PNG checks with -1.
    QTest::newRow("logo") << assets::LogoGif << QSize(149, 49) << 0 << -1;
    QTest::newRow("refresh") << assets::RefreshPng << QSize(16, 16) << 16 << 3;
    QTest::newRow("exit") << assets::ExitPng << QSize(16, 16) << 0 << 2;  // RGB, 24-bit
    QTest::newRow("icon png") << assets::IconPng << QSize(256, 256) << 0 << 6;
    QTest::newRow("icon ico") << assets::IconIco << QSize(128, 128) << 0 << -1;
}

void TestDialogs::embeddedPicture()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(int, maxColours);
    QFETCH(int, pngColourType);

    // The logo needs Qt's GIF reader; checking first makes a missing plugin fail with a direct
    // message.
    QVERIFY(QImageReader::supportedImageFormats().contains("gif"));
    QImageReader reader(path);
    const QImage image = reader.read();
    // On failure, the reader's error string is printed.
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), size);
    // Palette PNGs read as indexed images whose colour table holds between 1 and maxColours
    // entries.
    if (maxColours > 0) {
        QVERIFY(image.colorCount() > 0);
        QVERIFY(image.colorCount() <= maxColours);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // 26 bytes reach the PNG colour type: 8-byte signature, 4-byte chunk length, "IHDR" at 12 to
    // 15, width and height at 16 to 23, bit depth at 24, colour type at 25.
    const QByteArray bytes = file.read(26);
    if (pngColourType >= 0) {
        QCOMPARE(bytes.mid(12, 4), QByteArray("IHDR"));
        QCOMPARE(int(quint8(bytes[25])), pngColourType);
    }
    if (path.endsWith(QLatin1String(".gif"))) {
        // A global colour table of 32 entries.
        QVERIFY(bytes.startsWith("GIF8"));
        // Byte 10 of a GIF header is the logical screen's packed field.
        const int packed = quint8(bytes[10]);
        // The top bit says a global colour table is present.
        QVERIFY(packed & 0x80);
        // The low three bits n give 2 << n entries: 32 needs n = 4.
        QCOMPARE(2 << (packed & 7), 32);
    }
}

void TestDialogs::iconImageDepths()
{
    // 128 x 128 in 24-bit colour, 48, 32 and 16 in 32-bit colour.
    QFile file(QString::fromLatin1(assets::IconIco));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The 6-byte header plus four 16-byte directory entries; the loop reads up to byte 61.
    QVERIFY(bytes.size() > 6 + 4 * 16);
    // ICO fields are little-endian 16-bit words: low byte first.
    auto word = [&](int at) { return int(quint8(bytes[at])) | int(quint8(bytes[at + 1])) << 8; };
    // Type 1 marks an icon; the next word is the number of images.
    QCOMPARE(word(2), 1);  // icon
    QCOMPARE(word(4), 4);  // images
    const int sizes[] = {128, 48, 32, 16};
    const int depths[] = {24, 32, 32, 32};
    for (int i = 0; i < 4; ++i) {
        // Directory entries start after the 6-byte header, 16 bytes each: entry 2 starts at 38.
        const int entry = 6 + 16 * i;
        // Width and height are single bytes at the start of each entry.
        QCOMPARE(int(quint8(bytes[entry])), sizes[i]);
        QCOMPARE(int(quint8(bytes[entry + 1])), sizes[i]);
        // The bit count word sits 6 bytes into each entry.
        QCOMPARE(word(entry + 6), depths[i]);
    }

    QImageReader reader(QString::fromLatin1(assets::IconIco));
    // The reader must see all four images, in directory order.
    QCOMPARE(reader.imageCount(), 4);
    QList<int> read;
    for (int i = 0; i < 4; ++i) {
        QVERIFY(reader.jumpToImage(i));
        const QImage image = reader.read();
        QVERIFY(!image.isNull());
        read << image.width();
    }
    QCOMPARE(read, QList<int>({128, 48, 32, 16}));
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
