/*
 * Sends each Qt message to the innermost live MessageCapture or, with none alive, to a test
 * failure. Captures form a stack: each one remembers the capture it replaced and puts it back when
 * destroyed, so nested captures must end in reverse order.
 */
#include "MessageGuard.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {
MessageCapture *activeCapture = nullptr;
}

void kvxTestMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (activeCapture) {
        // A context may carry a null category, which is kept as an empty string.
        activeCapture->captured.append(
            { type, QString::fromLatin1(context.category ? context.category : ""), text });
        return;
    }
    ADD_FAILURE() << "unexpected Qt message (type " << int(type) << ", category "
                  << (context.category ? context.category : "") << "): " << qPrintable(text);
}

void installStrictMessageHandler()
{
    qInstallMessageHandler(kvxTestMessageHandler);
}

MessageCapture::MessageCapture()
    : previous(activeCapture)
{
    activeCapture = this;
}

MessageCapture::~MessageCapture()
{
    activeCapture = previous;
}

QList<MessageCapture::Message> MessageCapture::messages() const
{
    return captured;
}

QStringList MessageCapture::texts() const
{
    QStringList result;
    for (const Message &message : captured)
        result.append(message.text);
    return result;
}
