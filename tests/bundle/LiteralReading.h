#ifndef LITERALREADING_H
#define LITERALREADING_H

#include <QString>

class Bundle;

// The manifest reading rules taken literally, through QJsonDocument: a text-mode read of the whole
// file decoded as a text stream, the decryption of that text, and the file text itself when the
// decryption gives no members; the object goes through ManifestReader::readObject. False, with the
// bundle untouched, when the file cannot be opened. What the reader's own fast routes must equal.
bool readManifestLiterally(const QString &path, Bundle &bundle);

// The fields of the manifest at the path, as the framework's reader reads them, into the bundle
// without its path or state: the texts and type replaced, the lists appended to. Nothing changes
// when something stands at the path that cannot be read; no file at all reads as an empty text.
void readManifestFields(Bundle &bundle, const QString &path);

#endif // LITERALREADING_H
