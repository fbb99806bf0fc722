// The window in the fonts a desktop may give it, at 1x and 2x.
//
// Each run sees one font family only (QUILLON_TEST_FONT: a fontconfig
// configuration of the run's own accepts that family and rejects every
// other installed font) on a 1366x768 screen, at the scale QT_SCALE_FACTOR
// gives. Without QUILLON_TEST_FONT the run sees the installed fonts as they
// are. Runs inside a private network namespace (the window opens the reply
// port).
#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHeaderView>
#include <QComboBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include "AppFixture.h"
#include "CaptionFit.h"
#include "RunTestClasses.h"
#include "app/ColumnFit.h"
#include "app/FindField.h"
#include "app/DeviceGrid.h"
#include "app/MainWindow.h"
#include "platform/Adapters.h"
#include "table/DeviceTable.h"

using namespace quillon;
using namespace quillon::test;

namespace {

constexpr QSize ScreenSize{1366, 768};

QString TestFont() { return qEnvironmentVariable("QUILLON_TEST_FONT"); }

qreal Scale()
{
    bool ok = false;
    const qreal scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    return ok && scale > 0 ? scale : 1.0;
}

// One device row per hexadecimal digit: its MAC ends in that digit
// throughout, its addresses are made of one decimal digit, so that the
// widest of each shows whatever the font.
void FillWidestRows(DeviceTable& table)
{
    const QByteArray hex = "0123456789ABCDEF";
    for (int i = 0; i < hex.size(); ++i) {
        const int row = table.AppendDeviceRow();
        const QByteArray h(2, hex[i]);
        table.SetCell(DeviceTable::ColMac, row, "02-4B-7E-" + h + "-" + h + "-" + h);
        const QByteArray part(3, "0123456789"[i % 10]);
        const QByteArray address = part + "." + part + "." + part + "." + part;
        for (int column : {DeviceTable::ColDeviceIp, DeviceTable::ColIpAddress, DeviceTable::ColNetMask,
                           DeviceTable::ColGateway})
            table.SetCell(column, row, "\n" + address);
    }
}

const QList<int> MacAndAddressColumns{DeviceTable::ColRowNumber, DeviceTable::ColMac, DeviceTable::ColDeviceIp,
                                      DeviceTable::ColIpAddress, DeviceTable::ColNetMask, DeviceTable::ColGateway};

}  // namespace

class TestFonts : public QObject {
    Q_OBJECT

private slots:
    void init() { UseLoopbackAdapter(); }
    void cleanup() { SetAdapterEnumerator({}); }

    // The run really draws in the font and at the scale it is meant to.
    void fontAndScaleInUse()
    {
        Windows ws;
        const QString used = QFontInfo(ws.grid()->font()).family();
        if (!TestFont().isEmpty())
            QVERIFY2(used == TestFont(), qPrintable(QStringLiteral("%1 is drawn instead of %2; is it installed?")
                                                        .arg(used, TestFont())));
        QCOMPARE(ws.w().devicePixelRatioF(), Scale());
        QCOMPARE(ws.w().screen()->geometry().size(), ScreenSize);
        qInfo("%s at %gx: the window opens at %dx%d (client %dx%d), columns %s", qPrintable(used), Scale(),
              ws.w().width(), ws.w().height(), ws.w().centralWidget()->width(), ws.w().centralWidget()->height(),
              qPrintable([&] {
                  QStringList widths;
                  for (int c = 0; c < DeviceTable::ColumnCount; ++c)
                      widths << QString::number(ws.grid()->columnWidth(c));
                  return widths.join(QLatin1Char(' '));
              }()));
    }

    // At its opening size the window shows every caption, header and the
    // widest MAC and address whole, the window is within the screen, and the controls keep their designed places: the grid takes
    // the extra width, the logo keeps to the right edge.
    void openingSizeShowsEverything()
    {
        Windows ws;
        TMainF& w = ws.w();
        FillWidestRows(ws.table());
        const QStringList cutCells = CutCells(ws.grid(), MacAndAddressColumns);
        QVERIFY2(cutCells.isEmpty(), qPrintable(cutCells.join(QStringLiteral("; "))));
        // Every caption and header; the status panels' height is the
        // designed status bar's (a font taller than 12 pixels loses a pixel
        // row of its descenders there).
        QStringList cut = CutTexts(&w);
        cut.removeIf([](const QString& c) { return c.startsWith(QLatin1String("StatusPanel")) && c.contains(QLatin1String("(height)")); });
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));

        const QRect screen = w.screen()->availableGeometry();
        QVERIFY2(screen.contains(w.frameGeometry()),
                 qPrintable(QStringLiteral("window %1,%2 %3x%4 on a screen of %5x%6")
                                .arg(w.frameGeometry().x())
                                .arg(w.frameGeometry().y())
                                .arg(w.frameGeometry().width())
                                .arg(w.frameGeometry().height())
                                .arg(screen.width())
                                .arg(screen.height())));

        const int dx = w.centralWidget()->width() - 822;
        QVERIFY(dx >= 0);
        QCOMPARE(w.centralWidget()->height(), 296);
        QCOMPARE(w.DevList->geometry(), QRect(0, 80, 793 + dx, 121));
        QCOMPARE(w.Logo->geometry(), QRect(672 + dx, 0, 150, 50));
        QCOMPARE(w.StatusMsg->geometry(), QRect(0, 279, 822 + dx, 17));
        QCOMPARE(w.EdtFind->geometry(), QRect(448, 14, 200, 21));
        QCOMPARE(w.EthList->geometry(), QRect(152, 208, 313, 21));
        // Captioned controls keep their places; where the caption needs it
        // they are wider (to the right; the label to the left), never
        // reaching their neighbours.
        const auto keeps = [](QWidget* control, QRect designed, bool growsLeft) {
            const QRect now = control->geometry();
            return now.top() == designed.top() && now.height() == designed.height() &&
                   (growsLeft ? now.right() == designed.right() : now.left() == designed.left()) &&
                   now.width() >= designed.width();
        };
        QVERIFY(keeps(w.BtnRefresh, {216, 8, 80, 33}, false));
        QVERIFY(keeps(w.BtnExit, {344, 8, 80, 33}, false));
        QVERIFY(keeps(w.BtnUpdSel, {176, 240, 90, 36}, false));
        QVERIFY(keeps(w.BtnUpdMul, {288, 240, 90, 36}, false));
        QVERIFY(keeps(w.BtnUpdAll, {392, 240, 90, 36}, false));
        QVERIFY(keeps(w.BtnConDev, {528, 240, 100, 36}, false));
        QVERIFY(keeps(w.ChkBcast, {512, 208, 185, 25}, false));
        QVERIFY(keeps(w.Label1, {48, 208, 95, 16}, true));
        QVERIFY(w.BtnRefresh->geometry().right() < w.BtnExit->geometry().left());
        QVERIFY(w.BtnExit->geometry().right() < w.EdtFind->geometry().left());
        QVERIFY(w.BtnUpdSel->geometry().right() < w.BtnUpdMul->geometry().left());
        QVERIFY(w.BtnUpdMul->geometry().right() < w.BtnUpdAll->geometry().left());
        QVERIFY(w.BtnUpdAll->geometry().right() < w.BtnConDev->geometry().left());
        QVERIFY(w.Label1->geometry().left() >= 0);
        // The grid's columns fill it: no scrolling sideways at the opening
        // size.
        int sum = 0;
        for (int c = 0; c < DeviceTable::ColumnCount; ++c) {
            QVERIFY(w.DevList->columnWidth(c) >= DeviceTable::ColumnWidths[std::size_t(c)]);
            sum += w.DevList->columnWidth(c);
        }
        QCOMPARE(sum, 756 + dx);
    }

    // Enlarged, the columns keep their fitted widths and share the extra
    // width; back at the designed size they keep their fitted widths and
    // the grid scrolls sideways instead of cutting them.
    void resizedWindowKeepsTextsWhole_data()
    {
        QTest::addColumn<int>("extraWidth");
        QTest::newRow("wider") << 300;
        QTest::newRow("designed size") << -1;
    }
    void resizedWindowKeepsTextsWhole()
    {
        QFETCH(int, extraWidth);
        Windows ws;
        TMainF& w = ws.w();
        FillWidestRows(ws.table());
        const QSize target = extraWidth < 0 ? w.minimumSize() : w.size() + QSize(extraWidth, 0);
        w.resize(target);
        QTRY_COMPARE(w.size(), target);
        const QStringList cutCells = CutCells(ws.grid(), MacAndAddressColumns);
        QVERIFY2(cutCells.isEmpty(), qPrintable(cutCells.join(QStringLiteral("; "))));
        const QStringList cut = CutTexts(w.DevList);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
    }

    // A font narrow enough for the designed widths gets exactly those, and
    // the window needs no more than its designed size.
    void narrowFontGetsDesignedWidths()
    {
        Windows ws;
        TMainF& w = ws.w();
        QFont narrow = w.DevList->font();
        narrow.setPixelSize(7);
        w.DevList->setFont(narrow);
        QCOMPARE(w.DevList->FittedExtraWidth(), 0);
        w.resize(w.minimumSize());
        QTRY_COMPARE(w.centralWidget()->size(), QSize(822, 296));
        for (int c = 0; c < DeviceTable::ColumnCount; ++c)
            QCOMPARE(w.DevList->columnWidth(c), DeviceTable::ColumnWidths[std::size_t(c)]);
    }
};

// Where a window opens, for screens of several sizes.
class TestOpeningGeometry : public QObject {
    Q_OBJECT

private slots:
    void opening_data()
    {
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        const QRect designed(187, 112, 822, 316);
        QTest::newRow("designed fits") << designed.size() << QRect(0, 0, 1366, 768) << designed;
        QTest::newRow("wider fits") << QSize(950, 316) << QRect(0, 0, 1366, 768) << QRect(187, 112, 950, 316);
        QTest::newRow("moved left to fit") << QSize(1300, 316) << QRect(0, 0, 1366, 768) << QRect(66, 112, 1300, 316);
        QTest::newRow("no wider than the screen") << QSize(1500, 316) << QRect(0, 0, 1366, 768)
                                                  << QRect(0, 112, 1366, 316);
        QTest::newRow("screen with an offset") << QSize(1000, 316) << QRect(1366, 24, 1024, 744)
                                               << QRect(1366, 112, 1000, 316);
        QTest::newRow("screen smaller than designed") << QSize(1000, 316) << QRect(0, 0, 683, 384)
                                                      << QRect(0, 68, 822, 316);
        QTest::newRow("unknown screen") << QSize(1000, 316) << QRect() << QRect(187, 112, 1000, 316);
    }
    void opening()
    {
        QFETCH(QSize, wanted);
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        QCOMPARE(OpeningGeometry(QRect(187, 112, 822, 316), wanted, available), expected);
    }
};

int main(int argc, char** argv)
{
    QTemporaryDir config;
    if (!config.isValid())
        qFatal("no temporary folder");
    // One font family only.
    if (!TestFont().isEmpty()) {
        QFile fonts(config.filePath(QStringLiteral("fonts.conf")));
        if (!fonts.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(fonts.fileName()));
        fonts.write(QByteArrayLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                                      "<fontconfig>\n"
                                      "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
                                      "  <selectfont>\n"
                                      "    <acceptfont><pattern><patelt name=\"family\"><string>") +
                    TestFont().toHtmlEscaped().toUtf8() +
                    QByteArrayLiteral("</string></patelt></pattern></acceptfont>\n"
                                      "    <rejectfont><pattern/></rejectfont>\n"
                                      "  </selectfont>\n"
                                      "</fontconfig>\n"));
        fonts.close();
        qputenv("FONTCONFIG_FILE", fonts.fileName().toLocal8Bit());
    }
    // A 1366x768 screen at the run's scale.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        QFile screen(config.filePath(QStringLiteral("screen.json")));
        if (!screen.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(screen.fileName()));
        screen.write(QStringLiteral(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": %1, "height": %2,
                                        "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                         .arg(qRound(ScreenSize.width() * Scale()))
                         .arg(qRound(ScreenSize.height() * Scale()))
                         .toUtf8());
        screen.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screen.fileName().toLocal8Bit());
    }
    QApplication app(argc, argv);
    return RunTestClasses<TestFonts, TestOpeningGeometry>(argc, argv);
}

#include "tst_fonts.moc"
