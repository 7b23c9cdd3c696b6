#include "JsonReport.h"

#include "ChunkWriter.h"
#include "JsonString.h"

#include <QVector>

#include <cstring>

namespace {

// The JSON text, written into one buffer that grows by doubling. A report of a large
// installation is tens of megabytes: every piece is copied once, without a string per value.
class JsonText
{
public:
    // The text goes to the writer in pieces of about pieceSize bytes as it is made.
    JsonText(ChunkWriter *writer, int pieceSize)
        : writer(writer)
        , pieceSize(pieceSize)
    {
        bytes.resize(pieceSize);
    }

    template<size_t N> void literal(const char (&text)[N]) { raw(text, int(N - 1)); }

    void raw(const char *text, int size)
    {
        char *at = room(size);
        std::memcpy(at, text, size_t(size));
        used += size;
    }

    void number(int value)
    {
        char digits[16];
        int count = 0;
        quint32 rest = value < 0 ? 0u - quint32(value) : quint32(value);
        do {
            digits[count++] = char('0' + rest % 10);
            rest /= 10;
        } while (rest);
        if (value < 0)
            digits[count++] = '-';
        char *at = room(count);
        for (int i = 0; i < count; ++i)
            at[i] = digits[count - 1 - i];
        used += count;
    }

    // The text as a JSON string. Printable ASCII goes as it is, '"' and '\\' with a backslash
    // before them, as Qt writes them (warnings quote what they name); anything else is rare in
    // manifests and left to Qt's writer, so that the escapes are exactly its own.
    void string(const QString &text)
    {
        char *const start = room(2 * text.size() + 2);
        char *const end = JsonString::writePrintable(start, text);
        if (!end) {
            const QByteArray qtForm = JsonString::qtForm(text);
            raw(qtForm.constData(), qtForm.size());
            return;
        }
        used += int(end - start);
    }

    // An array of strings at the first level of the top object.
    void strings(const QStringList &texts)
    {
        literal("[");
        for (int i = 0; i < texts.size(); ++i) {
            if (i == 0)
                literal("\n        ");
            else
                literal(",\n        ");
            string(texts.at(i));
        }
        literal("\n    ]");
    }

    // Hands what is left to the writer and waits until it has all been written.
    void finish()
    {
        handOver();
        writer->finish();
    }

private:
    char *room(int size)
    {
        if (used + size > bytes.size()) {
            handOver();
            if (used + size > bytes.size())
                bytes.resize(qMax(bytes.size() * 2, used + size));
        }
        return bytes.data() + used;
    }

    void handOver()
    {
        if (used == 0)
            return;
        bytes.truncate(used);
        writer->write(std::move(bytes));
        bytes = writer->spare();
        bytes.resize(pieceSize);
        used = 0;
    }

    QByteArray bytes;
    int used = 0;
    ChunkWriter *writer;
    int pieceSize;
};

void indexOrNull(int index, JsonText &out)
{
    if (index >= 0)
        out.number(index);
    else
        out.literal("null");
}

// "end": how a real start's process ended before the start did.
void writeEnd(const StartEnd &end, JsonText &out)
{
    out.literal(",\n    \"end\": {\n        \"bundle\": ");
    indexOrNull(end.bundle, out);
    out.literal(",\n        \"call\": ");
    if (end.bundle >= 0)
        out.string(end.call);
    else
        out.literal("null");
    out.literal(",\n        \"how\": ");
    out.string(end.how);
    if (end.library >= 0) {
        out.literal(",\n        \"library\": ");
        out.number(end.library);
    }
    out.literal(",\n        \"text\": ");
    out.string(end.text);
    out.literal("\n    }");
}

// "registrations": what the activators asked of the registry, in order.
void writeRegistrations(const QVector<ServiceRow> &rows, JsonText &out)
{
    out.literal(",\n    \"registrations\": [");
    for (int i = 0; i < rows.size(); ++i) {
        const ServiceRow &row = rows.at(i);
        if (i == 0)
            out.literal("\n        {\n            \"bundle\": ");
        else
            out.literal(",\n        {\n            \"bundle\": ");
        indexOrNull(row.bundle, out);
        if (row.outcome == RegistryEvent::Refused) {
            out.literal(",\n            \"heldBy\": ");
            indexOrNull(row.holder, out);
        }
        out.literal(",\n            \"outcome\": ");
        switch (row.outcome) {
        case RegistryEvent::Registered:
            out.literal("\"registered\"");
            break;
        case RegistryEvent::Refused:
            out.literal("\"refused\"");
            break;
        case RegistryEvent::Unregistered:
            out.literal("\"unregistered\"");
            break;
        }
        out.literal(",\n            \"service\": ");
        out.string(row.name);
        out.literal("\n        }");
    }
    out.literal("\n    ]");
}
// "dependencies": the patterns of one bundle, with what satisfied each.
void writeDependencies(const QVector<DependencyRow> &dependencies, JsonText &out)
{
    out.literal("[");
    for (int d = 0; d < dependencies.size(); ++d) {
        const DependencyRow &dependency = dependencies.at(d);
        if (d == 0)
            out.literal("\n                {\n                    \"kind\": ");
        else
            out.literal(",\n                {\n                    \"kind\": ");
        if (dependency.kind == Optional)
            out.literal("\"Optional\"");
        else
            out.literal("\"Required\"");
        out.literal(",\n                    \"name\": ");
        out.string(dependency.name);
        out.literal(",\n                    \"satisfiedBy\": ");
        if (dependency.satisfiedBy >= 0)
            out.number(dependency.satisfiedBy);
        else
            out.literal("null");
        out.literal(",\n                    \"version\": ");
        out.string(dependency.version);
        out.literal("\n                }");
    }
    out.literal("\n            ]");
}

// The few texts that name states and types, made once, not once a row.
class RowNames
{
public:
    RowNames()
    {
        for (qint32 state = Invalid; state <= Active; ++state)
            stateNames.append(StartAnalysis::stateName(state));
        for (qint32 type = NoType; type <= Initialize; ++type)
            typeNames.append(StartAnalysis::typeName(type));
    }
    QString state(qint32 state) const
    {
        return state >= Invalid && state <= Active ? stateNames.at(state)
                                                   : StartAnalysis::stateName(state);
    }
    QString type(qint32 type) const
    {
        return type >= NoType && type <= Initialize ? typeNames.at(type)
                                                    : StartAnalysis::typeName(type);
    }

private:
    QVector<QString> stateNames;
    QVector<QString> typeNames;
};

// One object of "bundles", its keys in the order QJsonDocument sorts them.
void writeBundle(const BundleRow &row, const RowNames &names, JsonText &out)
{
    out.literal("\n        {\n            \"dependencies\": ");
    writeDependencies(row.dependencies, out);
    out.literal(",\n            \"manifest\": ");
    out.string(row.manifest);
    out.literal(",\n            \"name\": ");
    out.string(row.name);
    out.literal(",\n            \"reason\": ");
    out.string(row.reason);
    out.literal(",\n            \"state\": ");
    out.string(names.state(row.state));
    out.literal(",\n            \"type\": ");
    out.string(names.type(row.type));
    out.literal(",\n            \"version\": ");
    out.string(row.version);
    if (!row.warnings.isEmpty()) {
        out.literal(",\n            \"warnings\": [");
        for (int w = 0; w < row.warnings.size(); ++w) {
            if (w == 0)
                out.literal("\n                ");
            else
                out.literal(",\n                ");
            out.string(row.warnings.at(w));
        }
        out.literal("\n            ]");
    }
    out.literal("\n        }");
}

// "rootCauses": what keeps bundles from starting, the largest cause first.
void writeRootCauses(const QVector<RootCause> &causes, JsonText &out)
{
    out.literal(",\n    \"rootCauses\": [");
    for (int c = 0; c < causes.size(); ++c) {
        if (c == 0)
            out.literal("\n        {\n            \"blocks\": ");
        else
            out.literal(",\n        {\n            \"blocks\": ");
        out.number(causes.at(c).blocked);
        out.literal(",\n            \"cause\": ");
        out.string(causes.at(c).text);
        out.literal("\n        }");
    }
    out.literal("\n    ]");
}

// Written directly, byte for byte what QJsonDocument::toJson(Indented) writes for the same object
// (keys in ascending order, four spaces per level): building the JSON tree of a large
// installation costs more than the whole start it describes.
void writeJsonObject(const StartReport &report, JsonText &out)
{
    const RowNames names;
    out.literal("{\n    \"bundles\": [");
    for (int b = 0; b < report.bundles.size(); ++b) {
        if (b > 0)
            out.literal(",");
        writeBundle(report.bundles.at(b), names, out);
    }
    out.literal("\n    ],\n    \"cycle\": ");
    if (report.cycle)
        out.literal("true");
    else
        out.literal("false");
    if (report.end.early)
        writeEnd(report.end, out);
    // The keys in the order QJsonDocument sorts them.
    if (report.ran)
        writeRegistrations(report.registrations, out);
    if (!report.rootCauses.isEmpty())
        writeRootCauses(report.rootCauses, out);
    if (report.ran) {
        out.literal(",\n    \"services\": ");
        out.strings(report.services);
    }
    out.literal(",\n    \"startOrder\": [");
    for (int i = 0; i < report.startOrder.size(); ++i) {
        if (i == 0)
            out.literal("\n        ");
        else
            out.literal(",\n        ");
        out.number(report.startOrder.at(i));
    }
    out.literal("\n    ]");
    if (!report.warnings.isEmpty()) {
        out.literal(",\n    \"warnings\": ");
        out.strings(report.warnings);
    }
    out.literal("\n}\n");
}

} // namespace

void JsonReport::write(const StartReport &report, std::FILE *file)
{
    ChunkWriter writer(file);
    JsonText out(&writer, 1 << 20);
    writeJsonObject(report, out);
    out.finish();
}
