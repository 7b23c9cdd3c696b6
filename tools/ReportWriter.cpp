/*
 * Writes a start report in three forms: a text table, JSON and a DOT graph. table() and dot() each
 * build one string and return it. writeJson() streams instead: writeJsonObject() walks the report
 * and pushes fragments into a JsonText, which collects them in a byte buffer and passes that to a
 * ChunkWriter for the file whenever the next fragment does not fit. The JSON is put together from
 * literal text, so its key order, commas and indentation live in those literals and have to be
 * kept right by hand.
 */
#include "ReportWriter.h"

#include "ChunkWriter.h"
#include "Console.h"
#include "JsonString.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QVector>

#include <cstring>

namespace {

// The terminal colour code of a state, or null for a resolved or initialized bundle without a
// problem, which needs no emphasis. A state that is not listed, also one outside the enumeration,
// is red.
const char *stateColour(qint32 state, bool problem)
{
    switch (state) {
    case Active:
        return "32"; // green
    case Resolved:
    case Initialized:
        return problem ? "33" : nullptr; // yellow
    default:
        return "31"; // red
    }
}

// Paths under the current folder are shown relative to it: the table stays readable.
QString shownPath(const QString &path)
{
    // A path outside the current folder comes back with leading ".." steps and is shown in full
    // instead: from /srv/app, /srv/lib/x.json would be ../lib/x.json.
    const QString relative = QDir::current().relativeFilePath(path);
    return relative.startsWith(QLatin1String("..")) ? path : relative;
}

// A DOT string of the text. Its parts from outside are made printable first, so that the graph
// shows their control characters as escapes, in a terminal and in the picture alike.
QString dotText(const QString &text)
{
    QString escaped = text;
    // Backslashes come first. Done after the quotes, this step would double the backslash just put
    // before a quote: a"b would become a\\"b, and the quote would end the DOT string. The line
    // feed comes later for the same reason, turning into the two characters that DOT draws as a
    // line break.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    escaped.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The fill colour of a bundle's box in the graph. Unlike stateColour() it takes no account of a
// problem, and an unknown value gets white.
const char *stateFill(qint32 state)
{
    switch (state) {
    case Invalid:
        return "#d9d9d9";
    case Parsed:
    case Resolved:
        return "#fff2b3";
    case Unresolved:
        return "#f4b6b6";
    case Loading:
    case Initialized:
        return "#cfe2f3";
    case LoadFailed:
        return "#e06666";
    case Active:
        return "#b6d7a8";
    default:
        return "#ffffff";
    }
}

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
        // The buffer is kept at its full size and used marks how much of it is text, so appending
        // is a copy and an addition, without a size change per piece.
        bytes.resize(pieceSize);
    }

    // N counts the literal's closing null, which is left out. The length is known when compiling,
    // so nothing scans the text for its end.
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
        // Negated as unsigned, so that the smallest int works too: -2147483648 has no positive
        // int, but 0u - quint32(value) is 2147483648.
        quint32 rest = value < 0 ? 0u - quint32(value) : quint32(value);
        // The digits come out lowest first and are copied in reverse: -305 gives 5, 0, 3 and the
        // sign, and is written as -305. The loop runs at least once, so 0 gives one digit; ten
        // digits and a sign fit the 16 places.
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
        // Room for the worst case, a backslash before each character and the two quotes: 3
        // characters need up to 8 bytes.
        char *const start = room(2 * text.size() + 2);
        char *const end = JsonString::writePrintable(start, text);
        // Null means that some character needs Qt's form. used has not moved, so whatever was put
        // into the room is dropped or written over by raw().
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
        // The indentation is fixed at 8 spaces for the texts and 4 for the closing bracket, which
        // fits just a key of the top object. An empty list still gives its two brackets on
        // separate lines.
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
        // The last piece need not be full, and nothing else sends it: without this call the end of
        // the text would stay in the buffer.
        handOver();
        writer->finish();
    }

private:
    // Gives a place for size more bytes, valid until the next call, which may hand over or grow
    // the buffer. The caller adds to used what it really wrote, which may be less than it asked
    // for.
    char *room(int size)
    {
        if (used + size > bytes.size()) {
            handOver();
            // Still too small means that the piece alone exceeds the buffer. With 1048576 bytes
            // and a piece of 3000000, the larger of 2097152 and 3000000 is taken; the next
            // handOver() goes back to pieceSize.
            if (used + size > bytes.size())
                bytes.resize(qMax(bytes.size() * 2, used + size));
        }
        return bytes.data() + used;
    }

    void handOver()
    {
        if (used == 0)
            return;
        // Cut to the text itself, as the rest of the buffer holds leftovers. After the move bytes
        // must not be used until spare() has given it another buffer, whose size is then set to
        // what room() counts on.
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

QString bundlesText(int count)
{
    return count == 1 ? QStringLiteral("1 bundle") : QStringLiteral("%1 bundles").arg(count);
}

// What keeps the most bundles from starting, the largest causes first.
QString rootCauseLines(const StartReport &report, bool colour)
{
    if (report.rootCauses.isEmpty())
        return QString();
    constexpr int shown = 10;
    QString text = Console::colour(QStringLiteral("what keeps bundles from starting:"), "1", colour)
        + QLatin1Char('\n');
    for (int i = 0; i < qMin(shown, report.rootCauses.size()); ++i) {
        const RootCause &cause = report.rootCauses.at(i);
        text += QStringLiteral("  %1 blocks %2\n")
                    .arg(Console::printable(cause.text), bundlesText(cause.blocked));
    }
    if (report.rootCauses.size() > shown)
        text += QStringLiteral("  and %1 more causes (--json lists them all)\n")
                    .arg(report.rootCauses.size() - shown);
    return text;
}

// The bundles' warnings, one line each under the manifest it concerns.
QString warningLines(const StartReport &report, bool colour)
{
    QString text;
    for (const BundleRow &row : report.bundles) {
        for (const QString &warning : row.warnings) {
            if (text.isEmpty())
                text = Console::colour(QStringLiteral("warnings:"), "33", colour)
                    + QLatin1Char('\n');
            text += QStringLiteral("  ") + Console::printable(shownPath(row.manifest))
                + QStringLiteral(": ") + Console::printable(warning) + QLatin1Char('\n');
        }
    }
    return text;
}

} // namespace

QString ReportWriter::table(const StartReport &report, bool colour)
{
    const QStringList headers
        = { QStringLiteral("MANIFEST"), QStringLiteral("NAME"),  QStringLiteral("VERSION"),
            QStringLiteral("TYPE"),     QStringLiteral("STATE"), QStringLiteral("REASON") };
    // Every text from outside is escaped before the widths are taken: the terminal shows the
    // escapes, not what the controls would do.
    QVector<QStringList> cells;
    for (const BundleRow &row : report.bundles) {
        cells.append({ Console::printable(shownPath(row.manifest)), Console::printable(row.name),
                       Console::printable(row.version), StartAnalysis::typeName(row.type),
                       StartAnalysis::stateName(row.state), Console::printable(row.reason) });
    }
    QVector<int> widths;
    // Each width starts at its header's length, so a column of empty cells still fits its title:
    // NAME starts at 4, and a name of 9 characters raises it to 9.
    for (const QString &header : headers)
        widths.append(header.size());
    for (const QStringList &line : qAsConst(cells)) {
        for (int c = 0; c < line.size(); ++c)
            widths[c] = qMax(widths.at(c), line.at(c).size());
    }

    QString text;
    // row is the index into report.bundles, or -1 for the header. It is needed because the state's
    // colour depends on the problem flag, which is not among the cells. Cells are padded before
    // they are coloured, since leftJustified() would count the colour codes as columns.
    auto appendLine = [&](const QStringList &line, int row) {
        QString out;
        for (int c = 0; c < line.size(); ++c) {
            const bool last = c == line.size() - 1;
            QString cell = last ? line.at(c) : line.at(c).leftJustified(widths.at(c));
            if (row >= 0 && c == 4)
                cell = Console::colour(
                    cell, stateColour(report.bundles.at(row).state, report.bundles.at(row).problem),
                    colour);
            else if (row < 0)
                cell = Console::colour(cell, "1", colour);
            out += cell;
            if (!last)
                out += QStringLiteral("  ");
        }
        // Strips the separator left by an empty reason, and the padding of the state too where no
        // colour code follows it.
        while (out.endsWith(QLatin1Char(' ')))
            out.chop(1);
        text += out + QLatin1Char('\n');
    };
    appendLine(headers, -1);
    for (int r = 0; r < cells.size(); ++r)
        appendLine(cells.at(r), r);

    // A large installation starts tens of thousands of bundles: the line names the first ones,
    // the JSON all of them.
    constexpr int shownInOrder = 20;
    QStringList order;
    for (int i = 0; i < qMin(report.startOrder.size(), shownInOrder); ++i)
        order.append(Console::printable(report.bundles.value(report.startOrder.at(i)).name));
    if (report.startOrder.size() > shownInOrder)
        order.append(QStringLiteral("and %1 more (--json lists them all)")
                         .arg(report.startOrder.size() - shownInOrder));
    text += QLatin1Char('\n');
    text += (report.ran ? QStringLiteral("start order") : QStringLiteral("would start, in order"))
        + (report.startOrder.size() > shownInOrder
               ? QStringLiteral(" (%1 bundles)").arg(report.startOrder.size())
               : QString())
        + QStringLiteral(": ")
        + (order.isEmpty() ? QStringLiteral("(none)") : order.join(QStringLiteral(", ")))
        + QLatin1Char('\n');
    if (report.cycle)
        text += Console::colour(QStringLiteral("the Required links form a cycle: nothing starts"),
                                "31", colour)
            + QLatin1Char('\n');
    if (report.ran) {
        // Each service with the bundle that registered it, where a bundle did.
        const QHash<QString, int> owners = ReportWriter::serviceOwners(report);
        QStringList services;
        for (const QString &name : report.services) {
            const int owner = owners.value(name, -1);
            services.append(owner >= 0 ? QStringLiteral("%1 (%2)").arg(name, report.label(owner))
                                       : name);
        }
        text += QStringLiteral("services: ")
            + (services.isEmpty() ? QStringLiteral("(none)")
                                  : Console::printable(services.join(QStringLiteral(", "))))
            + QLatin1Char('\n');
    }
    if (report.end.early)
        text += Console::colour(Console::printable(report.end.text), "31", colour)
            + QLatin1Char('\n');
    text += rootCauseLines(report, colour);
    text += warningLines(report, colour);
    return text;
}

// Replays the registrations in order, so the last change to a name decides: registered by bundle
// 2, unregistered, then registered by bundle 5 leaves 5. A refused request changes nothing, as the
// name stays with its holder. A name that was given back and not taken again is absent from the
// result.
QHash<QString, int> ReportWriter::serviceOwners(const StartReport &report)
{
    QHash<QString, int> owners;
    for (const ServiceRow &row : report.registrations) {
        if (row.outcome == RegistryEvent::Registered)
            owners.insert(row.name, row.bundle);
        else if (row.outcome == RegistryEvent::Unregistered)
            owners.remove(row.name);
    }
    return owners;
}

namespace {

// A negative index means that there is no bundle to point at; readers of the JSON see null instead
// of -1.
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
    // The leading comma relies on "cycle" having been written just before.
    out.literal(",\n    \"end\": {\n        \"bundle\": ");
    indexOrNull(end.bundle, out);
    out.literal(",\n        \"call\": ");
    // Without a bundle there is no call to name, so the key stays with null, while "library" below
    // is left out altogether when there is none.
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
        // "heldBy" exists only for a refused request, and stands between "bundle" and "outcome"
        // because the keys ascend.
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

// Written directly, byte for byte what QJsonDocument::toJson(Indented) writes for the same object
// (keys in ascending order, four spaces per level): building the JSON tree of a large
// installation costs more than the whole start it describes.
void writeJsonObject(const StartReport &report, JsonText &out)
{
    // Each row names its state and type: the few texts are made once, not once a row.
    QVector<QString> stateNames;
    // The lookups below index by the state's own value, which is right as long as Invalid is 0 and
    // the states up to Active have no gaps. typeNames needs the same: NoType, OnlyLoad and
    // Initialize must be 0, 1 and 2.
    for (qint32 state = Invalid; state <= Active; ++state)
        stateNames.append(StartAnalysis::stateName(state));
    const QString typeNames[]
        = { StartAnalysis::typeName(NoType), StartAnalysis::typeName(OnlyLoad),
            StartAnalysis::typeName(Initialize) };
    out.literal("{\n    \"bundles\": [");
    for (int b = 0; b < report.bundles.size(); ++b) {
        const BundleRow &row = report.bundles.at(b);
        // The first element of an array brings no comma and each later one brings its own, so
        // nothing has to be taken back at the end. The other arrays follow the same pattern.
        if (b == 0)
            out.literal("\n        {\n            \"dependencies\": [");
        else
            out.literal(",\n        {\n            \"dependencies\": [");
        for (int d = 0; d < row.dependencies.size(); ++d) {
            const DependencyRow &dependency = row.dependencies.at(d);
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
        out.literal("\n            ],\n            \"manifest\": ");
        out.string(row.manifest);
        out.literal(",\n            \"name\": ");
        out.string(row.name);
        out.literal(",\n            \"reason\": ");
        out.string(row.reason);
        out.literal(",\n            \"state\": ");
        // A state outside the table goes through stateName() rather than past the end of the
        // vector.
        out.string(row.state >= Invalid && row.state <= Active
                       ? stateNames.at(row.state)
                       : StartAnalysis::stateName(row.state));
        out.literal(",\n            \"type\": ");
        out.string(row.type >= NoType && row.type <= Initialize
                       ? typeNames[row.type]
                       : StartAnalysis::typeName(row.type));
        out.literal(",\n            \"version\": ");
        out.string(row.version);
        // The key is present only when the bundle has warnings, so a reader must accept its
        // absence.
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
    out.literal("\n    ],\n    \"cycle\": ");
    if (report.cycle)
        out.literal("true");
    else
        out.literal("false");
    // Some keys depend on the report. Each such block carries its own leading comma, so it can be
    // missing without breaking the object around it.
    if (report.end.early)
        writeEnd(report.end, out);
    // The keys in the order QJsonDocument sorts them.
    if (report.ran)
        writeRegistrations(report.registrations, out);
    if (!report.rootCauses.isEmpty()) {
        out.literal(",\n    \"rootCauses\": [");
        for (int c = 0; c < report.rootCauses.size(); ++c) {
            if (c == 0)
                out.literal("\n        {\n            \"blocks\": ");
            else
                out.literal(",\n        {\n            \"blocks\": ");
            out.number(report.rootCauses.at(c).blocked);
            out.literal(",\n            \"cause\": ");
            out.string(report.rootCauses.at(c).text);
            out.literal("\n        }");
        }
        out.literal("\n    ]");
    }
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

void ReportWriter::writeJson(const StartReport &report, std::FILE *file)
{
    // The writer is declared first so that it outlives out, which keeps a pointer to it. The
    // buffer starts at 1 << 20 = 1048576 bytes.
    ChunkWriter writer(file);
    JsonText out(&writer, 1 << 20);
    writeJsonObject(report, out);
    out.finish();
}

QString ReportWriter::dot(const StartReport &report)
{
    // A set, since the test below runs once per bundle, and searching the list each time would
    // make the cost grow with the square of the installation.
    const QSet<int> chosen(report.startOrder.begin(), report.startOrder.end());
    QString text
        = QStringLiteral("digraph kvx {\n"
                         "    rankdir=LR;\n"
                         "    node [shape=box, style=\"rounded,filled\", fontname=\"Helvetica\"];\n"
                         "    edge [fontname=\"Helvetica\", fontsize=10];\n");
    for (int i = 0; i < report.bundles.size(); ++i) {
        const BundleRow &row = report.bundles.at(i);
        // A bundle without a name is labelled with the last part of its manifest's path.
        const QString name = row.name.isEmpty() ? QDir(row.manifest).dirName() : row.name;
        QString label = Console::printable(name) + QLatin1Char('\n')
            + Console::printable(row.version) + QLatin1Char('\n')
            + StartAnalysis::stateName(row.state);
        // The index is filled in first; the texts then go into one arg() call, so a "%3" inside a
        // name is not taken for a place to fill. Boxes are identified by index, which is unique
        // even if two bundles share a name.
        text += QStringLiteral("    b%1 [label=%2, fillcolor=\"%3\"%4];\n")
                    .arg(i)
                    .arg(dotText(label), QLatin1String(stateFill(row.state)),
                         chosen.contains(i) ? QStringLiteral(", penwidth=3") : QString());
    }
    for (int i = 0; i < report.bundles.size(); ++i) {
        const BundleRow &row = report.bundles.at(i);
        if (row.state == Invalid)
            continue;
        for (int d = 0; d < row.dependencies.size(); ++d) {
            const DependencyRow &dependency = row.dependencies.at(d);
            const QString style
                = dependency.kind == Optional ? QStringLiteral("dashed") : QStringLiteral("solid");
            QString target = QStringLiteral("b%1").arg(dependency.satisfiedBy);
            if (dependency.satisfiedBy < 0) {
                // The first dependency that found no bundle points at a placeholder, so the gap
                // shows; resolution never tried the ones after it.
                target = QStringLiteral("m%1_%2").arg(i).arg(d);
                // The placeholder's name joins both indexes, so it is unique in the graph:
                // dependency 2 of bundle 4 is m4_2, and the m keeps it apart from the bundles' own
                // boxes.
                text += QStringLiteral("    %1 [label=%2, style=\"dashed\", fillcolor=\"white\", "
                                       "color=\"#cc0000\"];\n")
                            .arg(target,
                                 dotText(Console::printable(dependency.name) + QLatin1Char('\n')
                                         + Console::printable(dependency.version)
                                         + QStringLiteral("\nnot found")));
                text += QStringLiteral("    b%1 -> %2 [style=%3, color=\"#cc0000\"];\n")
                            .arg(i)
                            .arg(target, style);
                break;
            }
            // The edge runs from the bundle to the one that satisfies it, dashed for an optional
            // link, with the version the dependency states as its label.
            text += QStringLiteral("    b%1 -> %2 [style=%3, label=%4];\n")
                        .arg(i)
                        .arg(target, style, dotText(Console::printable(dependency.version)));
        }
    }
    text += QStringLiteral("}\n");
    return text;
}
