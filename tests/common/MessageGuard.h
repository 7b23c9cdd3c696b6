#ifndef MESSAGEGUARD_H
#define MESSAGEGUARD_H

#include <QStringList>
#include <QtGlobal>

// The library writes no message but one debug message on a failed library load, and Qt's own
// warnings count too. Every test runs under a handler that fails the test on any message; a test
// that expects messages captures them with a MessageCapture for its scope.
class MessageCapture
{
public:
    MessageCapture();
    ~MessageCapture();

    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    struct Message
    {
        QtMsgType type;
        QString category;
        QString text;
    };

    QList<Message> messages() const;
    QStringList texts() const;

private:
    MessageCapture *previous;
    QList<Message> captured;

    friend void kvxTestMessageHandler(QtMsgType, const QMessageLogContext &, const QString &);
};

void installStrictMessageHandler();

#endif // MESSAGEGUARD_H
