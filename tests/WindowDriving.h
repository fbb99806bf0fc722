// Driving the windows' update commands from tests: what the window sends to
// the device port, and the confirmation dialog answered as a user would.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <optional>
#include <poll.h>

#include "ModalAnswer.h"
#include "app/PwdDlg.h"
#include "platform/UdpSocket.h"
#include "protocol/Wire.h"

namespace quillon::test {

// The device port: every request the program sends lands here.
class RequestCapture {
public:
    RequestCapture()
    {
        socket_.SetReuseAddress(true);
        socket_.Bind("0.0.0.0", DevicePort);
    }
    // The next request, waiting up to `ms` while the event loop runs.
    std::optional<QByteArray> Next(int ms = 2000)
    {
        QElapsedTimer clock;
        clock.start();
        do {
            pollfd fd{socket_.Descriptor(), POLLIN, 0};
            if (::poll(&fd, 1, 0) == 1) {
                char buffer[2048];
                if (const auto r = socket_.Receive(buffer, sizeof buffer))
                    return QByteArray(buffer, int(r->length));
            }
            QTest::qWait(5);
        } while (clock.elapsed() < ms);
        return std::nullopt;
    }
    // True when the program sent nothing more. Its sends are made on this
    // thread: once the events waiting here have run, a marker sent now
    // queues behind anything it sent, so the marker must come next.
    bool Quiet()
    {
        QCoreApplication::processEvents();
        static constexpr char Marker[] = "request-capture-marker";
        UdpSocket sender;
        sender.SendTo(Marker, sizeof Marker, "127.0.0.1", DevicePort);
        const auto next = Next();
        return next && *next == QByteArray(Marker, sizeof Marker);
    }

private:
    UdpSocket socket_;
};

// Types a text key by key; characters beyond ASCII arrive as Latin-1 keys.
inline void TypeText(QWidget* widget, const QString& text)
{
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(c.toUpper().unicode()), QString(c), {});
}

// Answers the confirmation dialog: types the password and presses Enter.
inline ModalAnswer ConfirmWith(const QString& password)
{
    return AnswerNextModal([password](QWidget* modal) {
        auto* dialog = qobject_cast<TPwdDlg*>(modal);
        QVERIFY(dialog);
        TypeText(dialog->Password(), password);
        QTest::keyClick(dialog->Password(), Qt::Key_Return);
    });
}

}  // namespace quillon::test
