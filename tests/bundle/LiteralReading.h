#ifndef LITERALREADING_H
#define LITERALREADING_H

#include <QString>

class Bundle;

// The manifest reading rules taken literally, through QJsonDocument: a text-mode read of the whole
// file decoded as a text stream, the decryption of that text, and the file text itself when the
// decryption gives no members; the object goes through Bundle::parseManifest. False, with the
// bundle untouched, when the file cannot be opened. What the reader's own fast routes must equal.
bool readManifestLiterally(const QString &path, Bundle &bundle);

#endif // LITERALREADING_H
