#ifndef MANIFESTREADER_H
#define MANIFESTREADER_H

#include "FileAccess.h"
#include "ManifestFields.h"
#include "ManifestFormat.h"

#include <QByteArray>
#include <QString>

class Bundle;
class QJsonObject;

// What the reading of a manifest learnt beside the bundle's fields, for whoever explains a start:
// the keys the reader does not take, and who may change the file.
struct ManifestNotes
{
    UnknownKeys unknownKeys;
    FileAccess::Ownership file;
};

// The largest manifest file the reader opens.
constexpr qint64 maximumManifestSize = ManifestFormat::maximumSize;

// The bytes of the manifest file at the path exactly as the reader takes them: read through
// FileAccess::readRegularFile with maximumManifestSize as the bound, then every carriage return
// dropped, as a text-mode device would. For whatever else reads manifests, so that it sees what
// the framework sees and trusts no size that a file reports.
FileAccess::ReadOutcome readManifestFile(const QString &path, QByteArray &bytes,
                                         FileAccess::ReadFailure *failure = nullptr);

// How a manifest file (plain or encrypted) becomes a bundle's fields.
namespace ManifestReader {

// Reads the manifest at the path into the new bundle and sets Parsed or Invalid. False when
// there is no file at the path or the manifest is not valid. With `failure`, why the file was not
// read; with notes, what the reading learnt beside the fields (see ManifestNotes; what they held
// is replaced): the keys are left empty when the file gives no object, the ownership unknown when
// the file was not read.
bool load(Bundle &bundle, const QString &path, FileAccess::ReadFailure *failure = nullptr,
          ManifestNotes *notes = nullptr);

// load for a reader that can try again: false, with the bundle left as it was, when something
// stands at the path but could not be read (a shortage of descriptors or memory looks the same as
// a file that cannot be opened); the caller then decides, with load, what counts. True otherwise,
// with load's outcome in the state. The file is read through the folder reader, so that a thread
// reading a folder's manifests keeps the folder open, into `buffer`, which the caller keeps from
// one call to the next so that its memory serves every file (what it holds afterwards means
// nothing; a buffer grown for one large file is let go). With notes, they are filled as load fills
// them.
bool tryLoad(Bundle &bundle, const QString &path, FileAccess::FolderReader &reader,
             QByteArray &buffer, ManifestNotes *notes = nullptr);

// The fields of a manifest's top-level object, as the document route reads them, into the
// bundle: texts kept within their limits (see ManifestFormat::keptText), the type and kinds by
// their words; the texts and the type replaced, the lists appended to. Sets neither the path nor
// the state.
void readObject(Bundle &bundle, const QJsonObject &manifest);

// A manifest file as the reader reads it, before the JSON: what was found at the path and the
// text, as UTF-8 (the file's bytes decoded as a text stream decodes them), and the text decrypted
// with the build's key (empty when it does not decrypt).
struct Text
{
    enum Status { Read, Unopenable, Missing };
    Status status = Missing;
    FileAccess::ReadFailure failure; // why it was not read
    QByteArray fileText;
    QByteArray decrypted;
};
Text readText(const QString &path);

} // namespace ManifestReader

#endif // MANIFESTREADER_H
